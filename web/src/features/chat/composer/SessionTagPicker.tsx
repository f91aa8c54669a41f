// The tags of the open conversation, toggled from the composer.
import { Tag as IconoEtiqueta } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ICONO_POR_DEFECTO, useTagsStore, type Tag } from "../../conversations";
import { sonidos } from "../../../platform/sonidos";

const SIN_ETIQUETAS: string[] = [];

export function ListaDeEtiquetas({
  elegidas,
  alternar,
  titulo,
  alGestionar,
}: {
  elegidas: string[];
  alternar: (t: Tag) => void;
  titulo: string;
  alGestionar?: () => void;
}) {
  const { t } = useTranslation("chat");
  const tags = useTagsStore((s) => s.tags);
  return (
    <div className="superficie-flotante w-56 rounded-lg border p-1 shadow-lg" role="menu">
      <div className="px-2 py-1 text-xs font-semibold text-muted-foreground">{titulo}</div>
      {tags.length === 0 && <div className="px-2 py-1 text-sm text-muted-foreground">{t("tags.noTagsAvailable")}</div>}
      {tags.map((tag) => {
        const puesta = elegidas.includes(tag.id);
        return (
          <button
            key={tag.id}
            type="button"
            role="menuitemcheckbox"
            aria-checked={puesta}
            onClick={() => alternar(tag)}
            className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]"
          >
            <span aria-hidden>{tag.icon || ICONO_POR_DEFECTO}</span>
            <span className="flex-1 truncate" style={puesta ? { color: tag.color } : undefined}>
              {tag.name}
            </span>
            <span className="size-2 rounded-full" style={{ background: tag.color }} aria-hidden />
            <span className="w-3 text-xs">{puesta ? "✓" : ""}</span>
          </button>
        );
      })}
      {alGestionar && (
        <>
          <div className="my-1 border-t" />
          <button type="button" className="w-full rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)]" onClick={alGestionar}>
            {t("tags.manageTags")}
          </button>
        </>
      )}
    </div>
  );
}

export default function SessionTagPicker({
  sessionId,
  disabled,
  alGestionar,
}: {
  sessionId: string | null;
  disabled: boolean;
  alGestionar: () => void;
}) {
  const { t } = useTranslation("chat");
  const [abierto, setAbierto] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const ids = useTagsStore((s) => (sessionId ? (s.sessionTags[sessionId] ?? SIN_ETIQUETAS) : SIN_ETIQUETAS));
  const tags = useTagsStore((s) => s.tags);
  const puestas = ids.flatMap((id) => tags.filter((x) => x.id === id));
  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && setAbierto(false);
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && setAbierto(false);
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [abierto]);
  return (
    <div ref={ref} className="relative">
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={abierto}
        disabled={disabled || !sessionId}
        title={puestas.length ? "Etiquetas: " + puestas.map((x) => x.name).join(", ") : t("tags.assignedToThisSession")}
        aria-label={t("tags.assignedToThisSession")}
        onClick={() => setAbierto((a) => !a)}
        className="relative flex h-8 items-center gap-1 rounded-md px-2 text-sm hover:bg-[var(--overlay)] disabled:opacity-40"
      >
        {puestas[0] ? <span aria-hidden>{puestas[0].icon || ICONO_POR_DEFECTO}</span> : <IconoEtiqueta className="size-4" aria-hidden />}
        {t("tags.assignedToThisSession")}
        {puestas.length > 1 && <span className="rounded-full bg-primary px-1 text-[10px] text-primary-foreground">{puestas.length}</span>}
      </button>
      {abierto && sessionId && (
        <div className="absolute bottom-full left-0 z-50 mb-1">
          <ListaDeEtiquetas
            elegidas={ids}
            titulo={t("tags.assignedToThisSession")}
            alternar={(tag) => {
              sonidos.select();
              useTagsStore.getState().toggleSessionTag(sessionId, tag.id);
            }}
            alGestionar={() => {
              setAbierto(false);
              alGestionar();
            }}
          />
        </div>
      )}
    </div>
  );
}
