// The web pages the agent consulted for a reply.
import { Check, Copy, ExternalLink, Globe } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { FuenteMensaje } from "../engine/types";
import { copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import { urlSegura } from "../../conversations";

/** The favicon service is a build setting; without it no icon is drawn. */
const SERVICIO_FAVICON = (import.meta.env.VITE_KAV_FAVICON_URL as string | undefined)?.replace(/\/+$/, "") ?? "";

export function hostDe(href: string): string {
  try {
    return new URL(href).host;
  } catch {
    return href.slice(0, 20);
  }
}

function Fuente({ f }: { f: FuenteMensaje }) {
  const [copiado, setCopiado] = useState(false);
  const [sinIcono, setSinIcono] = useState(false);
  const host = hostDe(f.href);
  const dominio = host.replace(/^www\./, "");
  // The agent's addresses pass the same scheme allow-list as links in a reply; one that
  // fails it is shown, not linked.
  const enlace = urlSegura(f.href);
  const Caja = enlace ? "a" : "span";
  return (
    <li className="group relative">
      <Caja
        {...(enlace ? { href: enlace, target: "_blank", rel: "noreferrer noopener" } : {})}
        className="flex max-w-64 items-center gap-1.5 rounded-md border px-2 py-1 text-xs hover:bg-[var(--overlay)]"
      >
        {SERVICIO_FAVICON && !sinIcono && (
          <img
            alt=""
            className="size-3.5"
            src={`${SERVICIO_FAVICON}/s2/favicons?domain=${encodeURIComponent(dominio)}&sz=32`}
            onError={() => setSinIcono(true)}
          />
        )}
        <span className="truncate font-medium">{f.title || host}</span>
        <span className="truncate text-muted-foreground">{host}</span>
        {enlace && <ExternalLink className="size-3 shrink-0" aria-hidden />}
      </Caja>
      <button
        type="button"
        aria-label="Copy"
        className="absolute -right-1 -top-1 hidden rounded bg-background p-0.5 group-hover:block"
        onClick={() =>
          void copiarTexto(f.href).then((ok) => {
            if (!ok) return;
            sonidos.copy();
            setCopiado(true);
            setTimeout(() => setCopiado(false), 1500);
          })
        }
      >
        {copiado ? <Check className="size-3" aria-hidden /> : <Copy className="size-3" aria-hidden />}
      </button>
      {f.snippet && (
        <div className="superficie-flotante pointer-events-none absolute bottom-full left-0 z-20 mb-1 hidden w-64 rounded-md border p-2 text-xs group-hover:block">
          <div className="font-medium">{f.title || host}</div>
          <div className="line-clamp-3 text-muted-foreground">{f.snippet}</div>
        </div>
      )}
    </li>
  );
}

export default function SourcesList({ fuentes }: { fuentes: FuenteMensaje[] }) {
  const { t } = useTranslation("chat");
  if (!fuentes.length) return null;
  return (
    <div className="mt-2">
      <div className="mb-1 flex items-center gap-1 text-xs text-muted-foreground">
        <Globe className="size-3.5" aria-hidden /> {t("sources.title")} ({fuentes.length})
      </div>
      <ul className="flex flex-wrap gap-1.5">
        {fuentes.map((f) => (
          <Fuente key={f.id || f.href} f={f} />
        ))}
      </ul>
    </div>
  );
}
