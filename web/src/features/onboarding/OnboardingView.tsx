import BarraArrastre from "../../ui/shared/BarraArrastre";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { AnimatePresence, motion, type PanInfo } from "motion/react";
import { ArrowRight, Check } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import SoftBackground from "../../ui/shared/SoftBackground";
import LanguageSelect from "../../ui/shared/LanguageSelect";
import { ES_ESCRITORIO } from "../../platform/platform";
import { sonidos } from "../../platform/sonidos";
import PantallaReceta from "./recipes/PantallaReceta";
import { recetasConEscenaSinGateway } from "./recipes/recetas";
import { cn } from "../../platform/cn";
import { useMarcaPrimeraPantalla } from "../../platform/firstScreen";

export const UMBRAL_DESLIZAR_PX = 60;

export default function OnboardingView({ onTerminar }: { onTerminar: () => void }) {
  useMarcaPrimeraPantalla();
  const { t } = useTranslation("common");
  const diapositivas = useMemo(() => recetasConEscenaSinGateway(), []);
  const [indice, setIndice] = useState(0);
  const terminado = useRef(false);
  const ultima = diapositivas.length - 1;

  const terminar = useCallback(() => {
    if (terminado.current) return;
    terminado.current = true;
    onTerminar();
  }, [onTerminar]);

  const siguiente = useCallback(() => {
    sonidos.select();
    if (indice >= ultima) terminar();
    else setIndice(indice + 1);
  }, [indice, ultima, terminar]);

  const anterior = useCallback(() => setIndice((i) => Math.max(0, i - 1)), []);

  useEffect(() => {
    if (diapositivas.length === 0) terminar();
  }, [diapositivas.length, terminar]);

  useEffect(() => {
    const alPulsar = (e: KeyboardEvent) => {
      // Enter on a focused button already activates it; acting here too would skip a slide.
      const enControl = (e.target as Element | null)?.closest?.("button, a, input, textarea, select");
      if (e.key === "Enter" && enControl) return;
      if (e.key === "ArrowRight" || e.key === "Enter") {
        e.preventDefault();
        siguiente();
      } else if (e.key === "ArrowLeft") anterior();
      else if (e.key === "Escape") terminar();
    };
    window.addEventListener("keydown", alPulsar);
    return () => window.removeEventListener("keydown", alPulsar);
  }, [siguiente, anterior, terminar]);

  if (diapositivas.length === 0) return null;
  const receta = diapositivas[Math.min(indice, ultima)];

  const alSoltar = (_: unknown, info: PanInfo) => {
    if (info.offset.x < -UMBRAL_DESLIZAR_PX) siguiente();
    else if (info.offset.x > UMBRAL_DESLIZAR_PX) anterior();
  };

  return (
    <div className="relative flex h-full flex-col overflow-hidden" data-pantalla="onboarding">
      <SoftBackground />
      {ES_ESCRITORIO && (
        <BarraArrastre sinDobleClic className="relative z-10 flex h-12 shrink-0 items-center justify-end gap-3 px-3">
          <LanguageSelect />
          <ControlesDeVentana />
        </BarraArrastre>
      )}
      <div className="relative z-10 flex min-h-0 flex-1 items-center justify-center px-6">
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={receta.id}
            className="w-full max-w-xl"
            initial={{ opacity: 0, x: 24 }}
            animate={{ opacity: 1, x: 0 }}
            exit={{ opacity: 0, x: -24 }}
            transition={{ duration: 0.3 }}
            drag="x"
            dragConstraints={{ left: 0, right: 0 }}
            dragElastic={0.12}
            onDragEnd={alSoltar}
          >
            <PantallaReceta receta={receta} />
          </motion.div>
        </AnimatePresence>
      </div>
      {!ES_ESCRITORIO && <LanguageSelect className="relative z-10 justify-center" />}
      <div className="relative z-10 flex flex-col items-center gap-4 pb-8 pt-4">
        <div className="flex items-center gap-1.5">
          {diapositivas.map((r, i) => (
            <button
              key={r.id}
              type="button"
              aria-label={t("onboarding.diapositiva", { n: i + 1, total: diapositivas.length })}
              aria-current={i === indice}
              onClick={() => setIndice(i)}
              className={cn("h-1.5 rounded-full bg-foreground/30 transition-all", i === indice ? "w-6 bg-rose-500" : "w-1.5")}
            />
          ))}
        </div>
        <button
          type="button"
          autoFocus
          data-foco-principal
          onClick={siguiente}
          className="flex h-10 items-center gap-2 rounded-full bg-rose-600 px-6 text-sm font-medium text-white hover:bg-rose-700"
        >
          {indice >= ultima ? (
            <>
              {t("onboarding.empezar")} <Check className="size-4" aria-hidden />
            </>
          ) : (
            <>
              {t("onboarding.continuar")} <ArrowRight className="size-4" aria-hidden />
            </>
          )}
        </button>
        <button type="button" onClick={terminar} className="text-sm text-muted-foreground hover:underline">
          {t("onboarding.omitir")}
        </button>
      </div>
    </div>
  );
}
