import { Check, Code2, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { copiarTexto } from "../../../platform/links";

export default function CodeBlockCard({ code, lang }: { code: string; lang: string }) {
  const [copiado, setCopiado] = useState(false);
  useEffect(() => {
    if (!copiado) return;
    const t = setTimeout(() => setCopiado(false), 1200);
    return () => clearTimeout(t);
  }, [copiado]);
  const lineas = code.split("\n");
  return (
    <div className="my-2 overflow-hidden rounded-lg border bg-[var(--overlay-weak)]" data-tarjeta-codigo={lang}>
      <div className="flex items-center gap-2 border-b px-3 py-1.5 text-xs text-muted-foreground">
        <Code2 className="size-3.5" aria-hidden />
        <span className="flex-1">{lang}</span>
        <button
          type="button"
          aria-label={copiado ? "Copied" : "Copy code"}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-[var(--overlay)]"
          onClick={() => void copiarTexto(code).then((ok) => ok && setCopiado(true))}
        >
          {copiado ? <Check className="size-3.5" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
          {copiado ? "Copied" : "Copy"}
        </button>
      </div>
      <div className="overflow-x-auto [scrollbar-width:none]" style={{ fontSize: 12.5 }}>
        <table className="w-full border-collapse font-mono">
          <tbody>
            {lineas.map((l, i) => (
              <tr key={i} style={{ height: 20 }}>
                <td className="w-8 select-none border-r pr-2 text-right align-top text-muted-foreground" style={{ fontSize: 11 }}>
                  {i + 1}
                </td>
                <td className="whitespace-pre pl-3">{l === "" ? " " : l}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
