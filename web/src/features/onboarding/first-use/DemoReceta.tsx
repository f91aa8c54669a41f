import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { CaraAvatar, usePrefiereMenosMovimiento } from "../../avatar";
import { MaquetaResultado } from "../recipes/PantallaReceta";
import type { Receta } from "../recipes/recetas";
import { caracteresEscritos, etapaDemo, MS_POR_TECLA, msDeEscritura, MS_HASTA_RESPUESTA } from "./stepRules";

/** A small pretend conversation: the recipe's request typed out, the agent at work, its answer. */
export default function DemoReceta({ receta }: { receta: Receta }) {
  const { t } = useTranslation("recetas");
  const { t: tc } = useTranslation("common");
  const quieto = usePrefiereMenosMovimiento();
  const pide = t(`${receta.id}.pide`);
  const [ms, setMs] = useState(0);

  useEffect(() => {
    setMs(0);
    if (quieto) return;
    const inicio = Date.now();
    const fin = msDeEscritura(pide.length) + MS_HASTA_RESPUESTA;
    const reloj = setInterval(() => {
      const pasado = Date.now() - inicio;
      setMs(pasado);
      if (pasado >= fin) clearInterval(reloj);
    }, MS_POR_TECLA);
    return () => clearInterval(reloj);
  }, [receta.id, pide, quieto]);

  const escritos = quieto ? pide.length : caracteresEscritos(pide.length, ms);
  const etapa = quieto ? "respondido" : etapaDemo(pide.length, ms);

  return (
    <div className="overflow-hidden rounded-xl border bg-card text-left text-sm shadow-sm" data-demo={receta.id} data-etapa={etapa}>
      <div className="flex items-center gap-1.5 border-b bg-[var(--overlay-weak)] px-3 py-2">
        {["bg-rose-400", "bg-amber-400", "bg-emerald-400"].map((c) => (
          <span key={c} aria-hidden className={`size-2.5 rounded-full ${c}`} />
        ))}
        <span className="ml-2 truncate text-xs font-medium">{t(`${receta.id}.titular`)}</span>
      </div>
      <div className="space-y-3 p-3">
        <div className="ml-auto w-fit max-w-[85%] rounded-2xl rounded-br-sm bg-rose-600 px-3 py-2 text-white" data-burbuja-usuario>
          {pide.slice(0, escritos)}
          {etapa === "escribiendo" && <span aria-hidden className="ml-0.5 inline-block h-4 w-px animate-pulse bg-white align-middle" />}
        </div>
        {etapa !== "escribiendo" && (
          <div className="flex items-start gap-2 text-muted-foreground" data-agente>
            <CaraAvatar size={28} estado={etapa === "respondido" ? "happy" : "working"} />
            <div className="min-w-0 flex-1 space-y-2">
              {etapa === "trabajando" ? (
                <p className="flex items-center gap-2">
                  <Sparkles className="size-4 shrink-0 text-rose-500" aria-hidden />
                  <span>{t(`${receta.id}.hace`)}</span>
                  <span aria-hidden className="size-3 animate-spin rounded-full border-2 border-current border-t-transparent" />
                </p>
              ) : (
                <>
                  <p className="text-foreground">{tc("primerUso.demo.respuesta")}</p>
                  <div className="rounded-lg border bg-background p-3">
                    <MaquetaResultado tipo={receta.escena?.resultado ?? "documento"} />
                  </div>
                </>
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
