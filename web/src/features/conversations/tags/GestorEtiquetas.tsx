// The tag manager of the settings: create, edit, delete and restore the default tags.
import { Check, Pencil, Plus, RotateCcw, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { sonidos } from "../../../platform/sonidos";
import { cn } from "../../../platform/cn";
import { ICONO_POR_DEFECTO, TAG_COLORS, TAG_ICONS, cargarEtiquetas, useTagsStore } from "./useTagsStore";

interface Formulario {
  id: string | null;
  nombre: string;
  color: string;
  icono: string;
}

const colorAlAzar = () => TAG_COLORS[Math.floor(Math.random() * TAG_COLORS.length)];

export default function GestorEtiquetas() {
  const { t } = useTranslation("settings");
  const tags = useTagsStore((s) => s.tags);
  const sessionTags = useTagsStore((s) => s.sessionTags);
  const [form, setForm] = useState<Formulario | null>(null);
  const campo = useRef<HTMLInputElement>(null);

  useEffect(() => void cargarEtiquetas(), []);
  useEffect(() => {
    if (form) campo.current?.focus();
  }, [form?.id, !!form]); // eslint-disable-line react-hooks/exhaustive-deps

  const usos = (id: string) => Object.values(sessionTags).filter((l) => l.includes(id)).length;
  const nombre = form?.nombre.trim() ?? "";
  const guardar = () => {
    if (!form || !nombre) return;
    const store = useTagsStore.getState();
    if (form.id) {
      store.updateTag(form.id, { name: nombre, color: form.color, icon: form.icono });
      sonidos.select();
    } else {
      store.createTag(nombre, form.color, form.icono);
      sonidos.confirmar();
    }
    setForm(null);
  };

  return (
    <section className="flex flex-col gap-3" data-gestor-etiquetas>
      <p className="text-sm text-muted-foreground">{t("tags.description")}</p>
      {!form && (
        <button
          type="button"
          className="flex w-fit items-center gap-1 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground"
          onClick={() => {
            sonidos.click();
            setForm({ id: null, nombre: "", color: colorAlAzar(), icono: TAG_ICONS[0] });
          }}
        >
          <Plus className="size-4" aria-hidden /> {t("tags.newTag")}
        </button>
      )}
      {form && (
        <form
          className="flex flex-col gap-3 rounded-lg border p-3"
          onSubmit={(e) => {
            e.preventDefault();
            guardar();
          }}
        >
          <header className="flex items-center">
            <h3 className="flex-1 font-semibold">{form.id ? t("tags.save") : t("tags.newTag")}</h3>
            <button
              type="button"
              aria-label={t("tags.cancel")}
              onClick={() => {
                sonidos.cancel();
                setForm(null);
              }}
            >
              <X className="size-4" aria-hidden />
            </button>
          </header>
          <label className="flex flex-col gap-1 text-sm">
            {t("tags.tagName")}
            <span className="flex items-center gap-2 rounded-md border px-2">
              <span aria-hidden>{form.icono}</span>
              <input
                ref={campo}
                value={form.nombre}
                placeholder={t("tags.tagNamePlaceholder")}
                onChange={(e) => setForm({ ...form, nombre: e.target.value })}
                className="h-8 flex-1 bg-transparent outline-none"
              />
            </span>
          </label>
          <div className="flex flex-col gap-1 text-sm">
            {t("tags.tagIcon")}
            <div className="flex flex-wrap gap-1">
              {TAG_ICONS.map((ic) => (
                <button
                  key={ic}
                  type="button"
                  aria-pressed={form.icono === ic}
                  aria-label={ic}
                  onClick={() => setForm({ ...form, icono: ic })}
                  className={cn("grid size-8 place-items-center rounded-md border", form.icono === ic && "scale-110 ring-2 ring-primary")}
                >
                  {ic}
                </button>
              ))}
            </div>
          </div>
          <div className="flex flex-col gap-1 text-sm">
            {t("tags.tagColor")}
            <div className="flex flex-wrap gap-1.5">
              {TAG_COLORS.map((c) => (
                <button
                  key={c}
                  type="button"
                  aria-pressed={form.color === c}
                  aria-label={c}
                  onClick={() => setForm({ ...form, color: c })}
                  className="grid size-7 place-items-center rounded-full text-white"
                  style={{ background: c }}
                >
                  {form.color === c && <Check className="size-4" aria-hidden />}
                </button>
              ))}
            </div>
          </div>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1 text-sm" onClick={() => setForm(null)}>
              {t("tags.cancel")}
            </button>
            <button type="submit" disabled={!nombre} className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground disabled:opacity-50">
              {form.id ? t("tags.save") : t("tags.create")}
            </button>
          </div>
        </form>
      )}
      {tags.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("tags.noTags")}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {tags.map((tag) => (
            <li key={tag.id} className="flex items-center gap-2 rounded-md px-2 py-1 hover:bg-[var(--overlay)]" data-fila-etiqueta={tag.id}>
              <span className="grid size-8 place-items-center rounded-md" style={{ background: tag.color + "20", color: tag.color }} aria-hidden>
                {tag.icon || ICONO_POR_DEFECTO}
              </span>
              <span className="flex-1 text-sm">
                {tag.name} <span className="text-muted-foreground">({usos(tag.id)})</span>
              </span>
              <button
                type="button"
                title={t("tags.edit")}
                aria-label={`${t("tags.edit")} ${tag.name}`}
                onClick={() => setForm({ id: tag.id, nombre: tag.name, color: tag.color, icono: tag.icon || ICONO_POR_DEFECTO })}
                className="rounded p-1 hover:bg-[var(--overlay-strong)]"
              >
                <Pencil className="size-4" aria-hidden />
              </button>
              <button
                type="button"
                title={t("tags.delete")}
                aria-label={`${t("tags.delete")} ${tag.name}`}
                onClick={() => {
                  sonidos.delete();
                  useTagsStore.getState().deleteTag(tag.id);
                }}
                className="rounded p-1 text-destructive hover:bg-[var(--overlay-strong)]"
              >
                <Trash2 className="size-4" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        className="flex w-fit items-center gap-1 rounded-md border px-3 py-1 text-sm hover:bg-[var(--overlay)]"
        onClick={() => {
          sonidos.click();
          useTagsStore.getState().resetDefaultTags();
        }}
      >
        <RotateCcw className="size-4" aria-hidden /> {t("tags.resetDefaults")}
      </button>
    </section>
  );
}
