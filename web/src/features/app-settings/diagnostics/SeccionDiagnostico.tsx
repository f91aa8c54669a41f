// Support check of the settings: runs the probes one after the other and copies a report.
import { AlertTriangle, Check, ChevronRight, Circle, Copy, Loader2, Minus, Play, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { copiarOFallar } from "../../../platform/links";
import { cn } from "../../../platform/cn";
import { tocar } from "../../../platform/sonidos";
import { avisoDePerfiles, ejecutarSonda, enmascarar, informe, SONDAS, type Estado, type Resultado } from "./diagnostics";

const MARCA: Record<Estado, { icono: typeof Check; clase: string }> = {
  ok: { icono: Check, clase: "bg-green-600 text-white" },
  fail: { icono: X, clase: "bg-red-600 text-white" },
  absent: { icono: Minus, clase: "bg-gray-400 text-white" },
  running: { icono: Loader2, clase: "bg-amber-500 text-white [&_svg]:animate-spin" },
  idle: { icono: Circle, clase: "bg-gray-300 text-gray-600" },
};

export default function SeccionDiagnostico() {
  const { t } = useTranslation("settings");
  const [resultados, setResultados] = useState<Record<string, Resultado>>({});
  const [abierta, setAbierta] = useState<string | null>(null);
  const [corriendo, setCorriendo] = useState(false);

  const ejecutar = async () => {
    tocar("select");
    setCorriendo(true);
    try {
      for (const s of SONDAS) {
        setResultados((r) => ({ ...r, [s.id]: { status: "running" } }));
        const r = await ejecutarSonda(s);
        setResultados((prev) => ({ ...prev, [s.id]: r }));
      }
    } finally {
      setCorriendo(false);
    }
  };
  const copiar = async () => {
    try {
      await copiarOFallar(informe(t, resultados));
      tocar("copy");
    } catch {
      // Nothing to tell: the report is still on screen.
    }
  };
  const aviso = avisoDePerfiles(t, resultados.profiles);
  const hayResultados = Object.values(resultados).some((r) => r.status !== "idle");

  return (
    <div className="flex flex-col gap-3" data-seccion-ajustes="diagnostics">
      <p className="text-sm opacity-80">{t("diagnostics.intro")}</p>
      <div className="flex gap-2">
        <button type="button" disabled={corriendo} onClick={() => void ejecutar()}
          className="flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm disabled:opacity-50">
          {corriendo ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Play className="size-4" aria-hidden />}
          {t("diagnostics.run")}
        </button>
        {hayResultados && (
          <button type="button" onClick={() => void copiar()} className="flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm">
            <Copy className="size-4" aria-hidden /> {t("diagnostics.copy")}
          </button>
        )}
      </div>
      <ul className="flex flex-col gap-1">
        {SONDAS.map((s) => {
          const r = resultados[s.id] ?? { status: "idle" as const };
          const { icono: Icono, clase } = MARCA[r.status];
          const abiertaEsta = abierta === s.id;
          const linea =
            r.status === "fail" ? r.detail : r.status === "absent" ? t("diagnostics.absent") : t(`diagnostics.${s.sentido}`);
          const cuerpo =
            r.status === "idle"
              ? t("diagnostics.notRun")
              : r.status === "fail" || r.status === "absent"
                ? r.detail
                : r.status === "ok"
                  ? JSON.stringify(enmascarar(r.raw), null, 2)
                  : "";
          return (
            <li key={s.id} className="rounded-md border" data-sonda={s.id} data-estado={r.status}>
              <button type="button" aria-expanded={abiertaEsta} onClick={() => setAbierta(abiertaEsta ? null : s.id)}
                className="flex w-full items-start gap-3 px-3 py-2 text-left">
                <span className={cn("mt-0.5 flex size-5 shrink-0 items-center justify-center rounded-full", clase)}>
                  <Icono className="size-3" aria-hidden />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block text-sm font-medium">{t(`diagnostics.${s.etiqueta}`)}</span>
                  <span className={cn("block text-xs", r.status === "fail" ? "text-red-600" : "opacity-70")}>{linea}</span>
                </span>
                <ChevronRight className={cn("size-4 shrink-0 transition-transform", abiertaEsta && "rotate-90")} aria-hidden />
              </button>
              {s.id === "profiles" && aviso && (
                <p className="mx-3 mb-2 flex gap-2 rounded bg-amber-500/15 p-2 text-xs" role="note">
                  <AlertTriangle className="size-4 shrink-0 text-amber-600" aria-hidden /> {aviso}
                </p>
              )}
              {abiertaEsta && (
                <pre className="mx-3 mb-2 max-h-56 overflow-auto whitespace-pre-wrap break-words rounded bg-black/5 p-2 font-mono text-xs dark:bg-white/5" data-crudo>
                  {cuerpo}
                </pre>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
