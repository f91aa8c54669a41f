// The novelties of a version: the available recipes newer than the version last seen.
// Opening the novelties moves that mark to the running version, so new recipes are
// pointed out for one visit only.
import { useEffect, useState } from "react";
import { invocar_comando } from "../../../platform/ipc/client";
import { app } from "../../../platform/ipc/facilities";
import { useConfigStore } from "../../../platform/stores/config";
import { useCatalogoSkills } from "./skillCatalog";
import { novedades, type Receta } from "./recetas";

/** The flag beside the settings button: an available recipe is newer than the mark. */
export function useHayNovedades(): boolean {
  const vistasHasta = useConfigStore((s) => s.config.ui.novedades_vistas_hasta);
  const { recetasConEscena } = useCatalogoSkills();
  return novedades(recetasConEscena, vistasHasta).length > 0;
}

/**
 * One visit of the novelties: the recipes to show, which of them are new against the mark
 * as it was when the visit began (none on a first visit), and the mark moved to the
 * running version. A failed mark leaves the novelties for the next visit.
 */
export function useVisitaNovedades(): { recetas: Receta[]; nuevas: Set<string> } {
  const [referencia] = useState(() => useConfigStore.getState().config.ui.novedades_vistas_hasta);
  const { recetasConEscena } = useCatalogoSkills();

  useEffect(() => {
    // The page's copy follows the stored mark even when the visit already ended.
    void (async () => {
      try {
        const version = await app.version();
        await invocar_comando("marcar_novedades_vistas", { version });
        useConfigStore.getState().marcarLocal((c) => ({ ...c, ui: { ...c.ui, novedades_vistas_hasta: version } }));
      } catch (e) {
        console.warn("[Kav] no se pudo anotar la visita a Novedades:", e);
      }
    })();
  }, []);

  return { recetas: recetasConEscena, nuevas: new Set(novedades(recetasConEscena, referencia).map((r) => r.id)) };
}
