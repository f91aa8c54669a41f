// Tags of a page: the field under its title and the page's context menu in the sidebar
// (tags, a new tag, its colour). Tags are compared without accents or case.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Check, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { NOTE_COLORS, normalizeForSearch, parseTagList, tieneEtiqueta, todasLasEtiquetas, type VozedavNote } from "./notes";
import { useVozedavStore } from "./useVozedavStore";

export const COLORES_PAGINA: Record<string, string> = { rose: "#e11d48", amber: "#d97706", emerald: "#059669", blue: "#2563eb", purple: "#9333ea" };

function ponerEtiquetas(nota: VozedavNote, tags: string[]) {
  if (tags.length === nota.tags.length && tags.every((t, i) => t === nota.tags[i])) return;
  useVozedavStore.getState().updateNote(nota.id, { tags });
}

export function CampoEtiquetas({ nota }: { nota: VozedavNote }) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const [texto, setTexto] = useState("");
  const sugerencias = todasLasEtiquetas(notes.filter((n) => n.id !== nota.id)).filter((tag) => !tieneEtiqueta(nota, tag));
  const anadir = () => {
    if (!texto.trim()) return;
    ponerEtiquetas(nota, parseTagList([...nota.tags, texto].join(",")));
    setTexto("");
  };
  return (
    <div className="flex flex-wrap items-center gap-1 text-xs" data-etiquetas-pagina>
      {nota.tags.map((tag) => (
        <span key={tag} className="flex items-center gap-0.5 rounded-full bg-[var(--nota-tinte)] px-2 py-0.5">
          #{tag}
          <button type="button" aria-label={t("workspace.removeTag", { tag })} title={t("workspace.removeTag", { tag })} onClick={() => ponerEtiquetas(nota, nota.tags.filter((x) => x !== tag))}>
            <X className="size-3" aria-hidden />
          </button>
        </span>
      ))}
      <input
        value={texto}
        list={`etiquetas-${nota.id}`}
        placeholder={t("workspace.addTags")}
        aria-label={t("workspace.addTags")}
        onChange={(e) => setTexto(e.target.value)}
        onBlur={anadir}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            anadir();
          } else if (e.key === "Escape") {
            e.stopPropagation();
            setTexto("");
          }
        }}
        className="min-w-[8rem] flex-1 bg-transparent px-1 py-0.5 outline-none"
      />
      <datalist id={`etiquetas-${nota.id}`}>
        {sugerencias.map((tag) => (
          <option key={tag} value={tag} />
        ))}
      </datalist>
    </div>
  );
}

export function MenuPagina({ nota, nuevaEtiqueta, children }: { nota: VozedavNote; nuevaEtiqueta: () => void; children: ReactNode }) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const etiquetas = todasLasEtiquetas(notes);
  const item = "flex cursor-default items-center gap-2 rounded px-2 py-1 outline-none data-[highlighted]:bg-[var(--nota-hover)]";
  return (
    // Not modal: the "new tag" prompt opens from the menu and must own the focus at once.
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-[70] min-w-[12rem] rounded-md border bg-[var(--nota-papel)] p-1 shadow-lg" data-menu-pagina data-tokens-notas>
          <ContextMenu.Label className="truncate px-2 py-1 font-semibold">{nota.title || t("workspace.untitled")}</ContextMenu.Label>
          <ContextMenu.Separator className="my-1 h-px bg-[var(--nota-borde)]" />
          <ContextMenu.Label className="px-2 text-[11px] uppercase text-[var(--nota-tenue)]">{t("workspace.tags")}</ContextMenu.Label>
          {etiquetas.length === 0 && <div className="px-2 py-1 text-[var(--nota-tenue)]">{t("workspace.noTagsAvailable")}</div>}
          {etiquetas.map((tag) => {
            const puesta = tieneEtiqueta(nota, tag);
            return (
              <ContextMenu.CheckboxItem
                key={tag}
                checked={puesta}
                className={item}
                onCheckedChange={() => ponerEtiquetas(nota, puesta ? nota.tags.filter((x) => normalizeForSearch(x) !== normalizeForSearch(tag)) : [...nota.tags, tag])}
              >
                <span className="w-3">
                  <ContextMenu.ItemIndicator>
                    <Check className="size-3" aria-hidden />
                  </ContextMenu.ItemIndicator>
                </span>
                #{tag}
              </ContextMenu.CheckboxItem>
            );
          })}
          <ContextMenu.Item className={item} onSelect={nuevaEtiqueta}>
            {t("workspace.newTag")}
          </ContextMenu.Item>
          <ContextMenu.Separator className="my-1 h-px bg-[var(--nota-borde)]" />
          <ContextMenu.Label className="px-2 text-[11px] uppercase text-[var(--nota-tenue)]">{t("workspace.noteColor")}</ContextMenu.Label>
          <ContextMenu.RadioGroup value={nota.color} onValueChange={(color) => useVozedavStore.getState().updateNote(nota.id, { color: color as VozedavNote["color"] })}>
            {NOTE_COLORS.map((c) => (
              <ContextMenu.RadioItem key={c} value={c} className={item}>
                <span className="size-3 rounded-full border" style={{ background: COLORES_PAGINA[c] ?? "transparent" }} aria-hidden />
                {t(`workspace.colors.${c}`)}
                <ContextMenu.ItemIndicator className="ml-auto">
                  <Check className="size-3" aria-hidden />
                </ContextMenu.ItemIndicator>
              </ContextMenu.RadioItem>
            ))}
          </ContextMenu.RadioGroup>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
