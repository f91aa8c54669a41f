// The settings section "Novedades": what the assistant can do, with the recipes added since
// the last visit marked; a card opens the recipe's little scene.
import { ArrowLeft, Sparkles } from "lucide-react";
import { motion } from "motion/react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../../platform/i18n/opcional";
import { tocar } from "../../../platform/sonidos";
import { useVisitaNovedades } from "./novelties";
import PantallaReceta from "./PantallaReceta";
import type { Receta } from "./recetas";

export default function SeccionNovedades() {
  const { t } = useTranslation("settings");
  const { t: tr } = useTranslation("recetas");
  const { recetas, nuevas } = useVisitaNovedades();
  const [vista, setVista] = useState<Receta | null>(null);

  if (vista)
    return (
      <div className="flex flex-col gap-4" data-seccion-ajustes="novedades" data-receta-vista={vista.id}>
        <button type="button" onClick={() => { tocar("cancel"); setVista(null); }}
          className="flex w-fit items-center gap-1 rounded-md border px-2 py-1 text-sm">
          <ArrowLeft className="size-4" aria-hidden /> {t("novedades.volver")}
        </button>
        <PantallaReceta receta={vista} compacta />
      </div>
    );

  if (!recetas.length)
    return <p className="text-sm opacity-70" data-seccion-ajustes="novedades">{t("novedades.vacio")}</p>;

  return (
    <div className="flex flex-col gap-4" data-seccion-ajustes="novedades">
      <p className="text-sm opacity-80">{t("novedades.intro")}</p>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {recetas.map((r, i) => (
          <motion.button key={r.id} type="button" data-novedad={r.id} data-nueva={nuevas.has(r.id) || undefined}
            initial={{ opacity: 0, y: 6 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.25, delay: i * 0.04 }}
            onClick={() => { tocar("open"); setVista(r); }}
            className="relative flex gap-3 rounded-xl border p-3 text-left hover:bg-[var(--overlay)]">
            {nuevas.has(r.id) && <span className="absolute right-2 top-2 size-2 rounded-full bg-red-500" data-punto-nuevo aria-hidden />}
            <Sparkles className="mt-0.5 size-4 shrink-0 text-rose-500" aria-hidden />
            <span className="min-w-0">
              <span className="block text-sm font-medium">{tr(`${r.id}.titular`)}</span>
              <span className="block text-xs opacity-70">
                {textoOpcional(tr, `${r.id}.gancho`) || tr(`${r.id}.pide`)}
              </span>
            </span>
          </motion.button>
        ))}
      </div>
    </div>
  );
}
