// The recipe library: every recipe the connected agent can do, grouped and searchable.
// Choosing one writes its prompt into the active conversation's composer with the first
// gap selected.
import { ArrowRight, Search, Sparkles } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../../platform/i18n/opcional";
import FloatingPanel from "../../../ui/shared/FloatingPanel";
import { marcarSeleccion } from "../../../ui/shared/useResponsiveLayout";
import { EVENTOS_PAGINA, emitirEnPagina, type DetalleComponerPrompt } from "../../../platform/pageEvents";
import { sonidos } from "../../../platform/sonidos";
import { useCatalogoSkills } from "./skillCatalog";
import { ICONOS_RECETA } from "./PantallaReceta";
import { GRUPOS, RECETAS, requisitosCumplidos, type ContextoDisponibilidad, type GrupoReceta, type Receta } from "./recetas";

type Textos = (clave: string) => string;

/** The recipes the agent can do that match the search, by group in display order. */
export function recetasDeBiblioteca(
  contexto: ContextoDisponibilidad,
  busqueda: string,
  t: Textos,
): { grupo: GrupoReceta; recetas: Receta[] }[] {
  const q = busqueda.trim().toLowerCase();
  const coincide = (r: Receta) =>
    !q ||
    [t(`${r.id}.titular`), t(`${r.id}.pide`), t(`${r.id}.gancho`), t(`grupos.${r.grupo}`)].some((x) =>
      x.toLowerCase().includes(q),
    );
  const visibles = RECETAS.filter((r) => requisitosCumplidos(r, contexto) && coincide(r));
  return GRUPOS.map((grupo) => ({ grupo, recetas: visibles.filter((r) => r.grupo === grupo) })).filter(
    (g) => g.recetas.length > 0,
  );
}

export default function BibliotecaRecetas({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation("recetas");
  const [busqueda, setBusqueda] = useState("");
  const { contexto } = useCatalogoSkills(open);
  const texto: Textos = (clave) => textoOpcional(t, clave);
  const grupos = recetasDeBiblioteca(contexto, busqueda, texto);

  const usar = (r: Receta) => {
    const { texto: prompt, seleccion } = marcarSeleccion(t(`${r.id}.prompt`));
    sonidos.select();
    onClose();
    emitirEnPagina<DetalleComponerPrompt>(EVENTOS_PAGINA.componerPrompt, {
      text: prompt,
      seleccion: seleccion ?? undefined,
      enEstaConversacion: true,
    });
  };

  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      variant="work"
      title={t("biblioteca.titulo")}
      icon={<Sparkles className="size-4" aria-hidden />}
      headerExtra={
        <label className="flex h-8 items-center gap-1.5 rounded-md border px-2 text-sm">
          <Search className="size-4 text-muted-foreground" aria-hidden />
          <input
            type="search"
            value={busqueda}
            onChange={(e) => setBusqueda(e.target.value)}
            placeholder={t("biblioteca.buscar")}
            aria-label={t("biblioteca.buscar")}
            className="w-40 bg-transparent outline-none"
          />
        </label>
      }
    >
      <div className="mx-auto flex max-w-3xl flex-col gap-4 p-4" data-biblioteca-recetas>
        <p className="text-sm text-muted-foreground">{t("biblioteca.entradilla")}</p>
        {grupos.length === 0 && (
          <p className="py-8 text-center text-sm text-muted-foreground" data-biblioteca-vacia>
            {busqueda.trim() ? t("biblioteca.sinResultados", { busqueda: busqueda.trim() }) : t("biblioteca.vacio")}
          </p>
        )}
        {grupos.map(({ grupo, recetas }) => (
          <section key={grupo} data-grupo={grupo}>
            <h3 className="sticky top-0 z-10 flex items-center gap-2 bg-background/95 py-1.5 text-xs font-semibold uppercase tracking-wide text-muted-foreground">
              {t(`grupos.${grupo}`)} <span className="font-normal">{recetas.length}</span>
            </h3>
            <ul className="flex flex-col">
              {recetas.map((r) => {
                const Icono = ICONOS_RECETA[r.id];
                const gancho = texto(`${r.id}.gancho`);
                return (
                  <li key={r.id}>
                    <button
                      type="button"
                      data-receta-biblioteca={r.id}
                      title={gancho || undefined}
                      onClick={() => usar(r)}
                      className="group flex w-full items-center gap-3 rounded-lg px-2 py-2.5 text-left hover:bg-[var(--overlay)]"
                    >
                      <span className="grid size-8 shrink-0 place-items-center text-rose-500" aria-hidden>
                        {Icono && <Icono className="size-5" />}
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="block font-medium">{t(`${r.id}.titular`)}</span>
                        <span className="block truncate text-sm italic text-muted-foreground">«{t(`${r.id}.pide`)}»</span>
                        {gancho && <span className="hidden text-xs text-muted-foreground lg:block">{gancho}</span>}
                      </span>
                      <span className="flex shrink-0 items-center gap-1 text-sm text-primary opacity-0 group-hover:opacity-100 group-focus-visible:opacity-100">
                        {t("biblioteca.usar")} <ArrowRight className="size-4" aria-hidden />
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
    </FloatingPanel>
  );
}
