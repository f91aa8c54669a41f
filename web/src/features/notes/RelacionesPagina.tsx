// What a page links to and which pages mention it. Loaded on demand: reading links means
// parsing every page's Markdown.
import { X } from "lucide-react";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { extractNoteLinks } from "./noteLinks";
import type { VozedavNote } from "./notes";
import { paginasConIdentidad } from "./PageLinkPicker";
import { useVozedavStore } from "./useVozedavStore";

export default function RelacionesPagina({ nota, cerrar }: { nota: VozedavNote; cerrar: () => void }) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const abrir = (id: string) => useVozedavStore.getState().setActiveNoteId(id);

  const salientes = useMemo(() => {
    const vistos = new Set<string>();
    return extractNoteLinks(nota.content).filter((l) => !vistos.has(l.documentId) && vistos.add(l.documentId));
  }, [nota.content]);
  const entrantes = useMemo(
    () => notes.filter((n) => n.id !== nota.id && extractNoteLinks(n.content).some((l) => l.documentId === nota.documentId)),
    [notes, nota.id, nota.documentId],
  );
  const boton = "w-full truncate rounded px-2 py-1 text-left hover:bg-[var(--nota-hover)] disabled:opacity-60 disabled:hover:bg-transparent";

  return (
    <aside className="flex w-[min(310px,100%)] shrink-0 flex-col gap-3 overflow-y-auto border-l p-3 text-[13px]" aria-label={t("workspace.relations")} data-relaciones>
      <div className="flex items-center justify-between">
        <h4 className="font-semibold">{t("workspace.relations")}</h4>
        <button type="button" aria-label={t("workspace.closeRelations")} title={t("workspace.closeRelations")} onClick={cerrar}>
          <X className="size-4" aria-hidden />
        </button>
      </div>
      <section aria-label={t("workspace.outgoingLinks")} data-salientes>
        <h5 className="mb-1 text-xs font-semibold uppercase text-[var(--nota-tenue)]">{t("workspace.outgoingLinks")}</h5>
        {salientes.length === 0 ? (
          <p className="text-[var(--nota-tenue)]">{t("workspace.noOutgoingLinks")}</p>
        ) : (
          <ul>
            {salientes.map((l) => {
              const destino = paginasConIdentidad(notes, l.documentId);
              if (destino.length === 1)
                return (
                  <li key={l.documentId}>
                    <button type="button" className={boton} onClick={() => abrir(destino[0].id)}>
                      {destino[0].title || t("workspace.untitled")}
                    </button>
                  </li>
                );
              const motivo = destino.length === 0 ? t("workspace.brokenLink") : t("workspace.ambiguousLink");
              return (
                <li key={l.documentId}>
                  <button type="button" disabled className={boton} title={motivo}>
                    {l.label || t("workspace.brokenLink")}
                    <span className="block text-xs text-[var(--nota-tenue)]">{motivo}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <section aria-label={t("workspace.backlinks")} data-entrantes>
        <h5 className="mb-1 text-xs font-semibold uppercase text-[var(--nota-tenue)]">{t("workspace.backlinks")}</h5>
        {entrantes.length === 0 ? (
          <p className="text-[var(--nota-tenue)]">{t("workspace.noBacklinks")}</p>
        ) : (
          <ul>
            {entrantes.map((n) => (
              <li key={n.id}>
                <button type="button" className={boton} onClick={() => abrir(n.id)}>
                  {n.title || t("workspace.untitled")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </aside>
  );
}
