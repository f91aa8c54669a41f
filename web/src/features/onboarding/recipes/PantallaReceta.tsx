import { motion } from "motion/react";
import {
  Bell, CalendarClock, FileSpreadsheet, FileText, Globe, Mail, PieChart, ScanText, Search, Sparkles, Stamp, Table, type LucideIcon,
} from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../../platform/i18n/opcional";
import { cn } from "../../../platform/cn";
import type { Receta, ResultadoEscena } from "./recetas";

export const ICONOS_RECETA: Record<string, LucideIcon | undefined> = {
  presupuesto: FileText,
  infografia: PieChart,
  recordatorio: Bell,
  "buscar-web": Search,
  "informe-web": Globe,
  "documento-marca": Stamp,
  "factura-datos": Table,
  "pdf-escaneado": ScanText,
  "consolidar-excel": FileSpreadsheet,
  "resumir-correo": Mail,
  "tarea-programada": CalendarClock,
};

const entrar = (retraso = 0) => ({
  initial: { opacity: 0, y: 8 },
  animate: { opacity: 1, y: 0 },
  transition: { duration: 0.45, ease: [0.22, 1, 0.36, 1] as const, delay: retraso },
});

export function MaquetaResultado({ tipo }: { tipo: ResultadoEscena }) {
  const linea = "h-1.5 rounded-full bg-[var(--overlay-strong)]";
  if (tipo === "lista")
    return (
      <div className="space-y-1.5">
        {[0, 1, 2].map((i) => (
          <div key={i} className="flex items-center gap-2">
            <span className="size-3 rounded-sm border border-rose-500 bg-rose-500/20" />
            <span className={cn(linea, "flex-1")} />
          </div>
        ))}
      </div>
    );
  if (tipo === "informe")
    return (
      <div className="grid grid-cols-3 gap-2">
        {["42", "7,3", "118"].map((n) => (
          <div key={n} className="rounded-md border p-2 text-center text-sm font-semibold">
            {n}
          </div>
        ))}
      </div>
    );
  if (tipo === "pagina")
    return (
      <div className="flex h-14 items-end gap-1.5">
        {[40, 75, 55, 90, 65].map((h, i) => (
          <span key={i} className="flex-1 rounded-t bg-rose-500/60" style={{ height: `${h}%` }} />
        ))}
      </div>
    );
  return (
    <div className="space-y-1.5">
      <div className="h-2.5 w-1/2 rounded-full bg-rose-500/50" />
      <div className={linea} />
      <div className={linea} />
      <div className={cn(linea, "w-2/3")} />
    </div>
  );
}

export default function PantallaReceta({ receta, compacta = false }: { receta: Receta; compacta?: boolean }) {
  const { t } = useTranslation("recetas");
  const [etapa, setEtapa] = useState(0);
  useEffect(() => {
    setEtapa(0);
    const ts = [250, 900, 1800].map((ms, i) => setTimeout(() => setEtapa(i + 1), ms));
    return () => ts.forEach(clearTimeout);
  }, [receta.id]);

  const Icono = ICONOS_RECETA[receta.id] ?? Sparkles;
  const gancho = textoOpcional(t, `${receta.id}.gancho`);

  return (
    <div className="flex w-full flex-col items-center gap-4 text-center" data-receta={receta.id}>
      <div
        aria-hidden
        className={cn(
          "relative grid w-full place-items-center overflow-hidden rounded-xl border bg-[var(--overlay-weak)]",
          compacta ? "h-24" : "h-40 sm:h-52",
        )}
      >
        <span className="absolute size-40 rounded-full border border-rose-500/15" />
        <span className="absolute size-24 rounded-full border border-rose-500/25" />
        <Icono className="absolute size-28 text-rose-500/10" />
        <Icono className="relative size-10 text-rose-500" />
      </div>
      <motion.h2 {...entrar()} className={cn("font-semibold", compacta ? "text-lg" : "text-2xl")}>
        {t(`${receta.id}.titular`)}
      </motion.h2>
      {gancho && (
        <motion.p {...entrar(0.1)} className="text-sm text-muted-foreground">
          {gancho}
        </motion.p>
      )}
      <div className="w-full max-w-md space-y-3 rounded-xl border bg-card p-4 text-left text-sm">
        {etapa >= 1 && (
          <motion.div {...entrar()} className="ml-auto w-fit max-w-[85%] rounded-2xl rounded-br-sm bg-rose-600 px-3 py-2 text-white">
            {t(`${receta.id}.pide`)}
          </motion.div>
        )}
        {etapa >= 2 && (
          <motion.div {...entrar()} className="flex items-start gap-2 text-muted-foreground">
            <Sparkles className="mt-0.5 size-4 shrink-0 text-rose-500" aria-hidden />
            <span>{t(`${receta.id}.hace`)}</span>
            {etapa === 2 && (
              <span className="flex gap-1 pt-2" aria-hidden>
                {[0, 1, 2].map((i) => (
                  <motion.span
                    key={i}
                    className="size-1 rounded-full bg-current"
                    animate={{ opacity: [0.2, 1, 0.2] }}
                    transition={{ duration: 1.1, repeat: Infinity, delay: i * 0.18 }}
                  />
                ))}
              </span>
            )}
          </motion.div>
        )}
        {etapa >= 3 && (
          <motion.div {...entrar()} className="rounded-lg border bg-background p-3">
            <MaquetaResultado tipo={receta.escena?.resultado ?? "documento"} />
          </motion.div>
        )}
      </div>
    </div>
  );
}
