// The agent files a reply mentions, folded behind one chip.
import { Check, Copy, FolderOpen } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { copiarTexto } from "../lib/enlaces";
import { sonidos } from "../lib/sonidos";
import { downloadAgentFile } from "./descargas";
import { fileNameOf } from "./rutas";

function Archivo({ ruta, onFile }: { ruta: string; onFile?: (r: string) => void }) {
  const [copiado, setCopiado] = useState(false);
  const corte = Math.max(ruta.lastIndexOf("/"), ruta.lastIndexOf("\\"));
  return (
    <li className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs">
      <button
        type="button"
        className="flex min-w-0 items-center gap-1 hover:underline"
        onClick={() => {
          sonidos.open();
          if (onFile) onFile(ruta);
          else void downloadAgentFile(ruta);
        }}
      >
        <span className="truncate font-medium">{fileNameOf(ruta)}</span>
        {corte > 0 && <span className="truncate text-muted-foreground">{ruta.slice(0, corte)}</span>}
      </button>
      <button
        type="button"
        aria-label="Copy"
        onClick={() =>
          void copiarTexto(ruta).then((ok) => {
            if (!ok) return;
            sonidos.copy();
            setCopiado(true);
            setTimeout(() => setCopiado(false), 1500);
          })
        }
      >
        {copiado ? <Check className="size-3" aria-hidden /> : <Copy className="size-3" aria-hidden />}
      </button>
    </li>
  );
}

export default function ConsultedFiles({ rutas, onFile }: { rutas: string[]; onFile?: (r: string) => void }) {
  const { t } = useTranslation("chat");
  const [abierto, setAbierto] = useState(false);
  if (!rutas.length) return null;
  return (
    <div className="mt-2">
      <button
        type="button"
        aria-expanded={abierto}
        className="flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs hover:bg-[var(--overlay)]"
        onClick={() => {
          sonidos.select();
          setAbierto((a) => !a);
        }}
      >
        <FolderOpen className="size-3.5" aria-hidden />
        {t("sources.filesCount", { count: rutas.length })}
      </button>
      {abierto && (
        <ul className="mt-1 flex flex-wrap gap-1.5">
          {rutas.map((r) => (
            <Archivo key={r} ruta={r} onFile={onFile} />
          ))}
        </ul>
      )}
    </div>
  );
}
