// The agent files a reply mentions, folded behind one chip.
import { Check, Copy, FolderOpen } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import { downloadAgentFile, FileIcon, fileNameOf } from "../../conversations";

function Archivo({ ruta, onFile }: { ruta: string; onFile?: (r: string) => void }) {
  const [copiado, setCopiado] = useState(false);
  const corte = Math.max(ruta.lastIndexOf("/"), ruta.lastIndexOf("\\"));
  return (
    <li className="flex min-w-0 max-w-full items-center gap-1 rounded-md border px-2 py-1 text-xs" data-archivo-consultado={ruta}>
      <button
        type="button"
        className="flex min-w-0 items-center gap-1 hover:underline"
        onClick={() => {
          sonidos.open();
          if (onFile) onFile(ruta);
          else void downloadAgentFile(ruta);
        }}
      >
        <FileIcon path={ruta} className="size-3.5 shrink-0" />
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

// Lists the user opened, by conversation and files. A reply is drawn anew when the live one
// gives way to the stored one, or when the list redraws it; its list stays as the user left it.
const ABIERTAS_MAX = 200;
const abiertas = new Set<string>();
function recordar(clave: string, abierto: boolean) {
  abiertas.delete(clave);
  if (!abierto) return;
  abiertas.add(clave);
  if (abiertas.size > ABIERTAS_MAX) abiertas.delete(abiertas.values().next().value!);
}

export default function ConsultedFiles({ rutas, sessionId, onFile }: { rutas: string[]; sessionId?: string | null; onFile?: (r: string) => void }) {
  const { t } = useTranslation("chat");
  const clave = `${sessionId ?? ""}\n${rutas.join("\n")}`;
  const [abierto, setAbierto] = useState(() => abiertas.has(clave));
  // A live reply's list grows while it streams: what is open is kept under its latest files.
  if (abierto && !abiertas.has(clave)) recordar(clave, true);
  if (!rutas.length) return null;
  return (
    <div className="mt-2">
      <button
        type="button"
        aria-expanded={abierto}
        className="flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs hover:bg-[var(--overlay)]"
        onClick={() => {
          sonidos.select();
          recordar(clave, !abierto);
          setAbierto(!abierto);
        }}
      >
        <FolderOpen className="size-3.5" aria-hidden />
        {t("sources.count", { count: rutas.length })}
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
