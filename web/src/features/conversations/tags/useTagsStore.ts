// The page's copy of tags, archive and pin marks. It changes first and tells the native cache
// afterwards. A refused change stays on screen (only a tag that could not be created is taken
// back, since it has no id to be found by later), is logged, and the user is told once that it
// was not saved.
import { create } from "zustand";
import { avisar } from "../../../ui/toast/ToastProvider";
import { avisarFalloDeGuardado, esDiscoLleno } from "../../../platform/diskFull";
import i18n from "../../../platform/i18n";
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";

export interface Tag {
  id: string;
  name: string;
  color: string;
  icon: string;
  createdAt: string;
}

interface TagIpc {
  id: string;
  name: string;
  color: string;
  icon: string;
  created_at: string;
}

export interface TagsStateIpc {
  tags: TagIpc[];
  session_tags: Record<string, string[]>;
  file_tags: Record<string, string[]>;
  archived_session_ids: string[];
  pinned_session_ids: string[];
}

export const ICONO_POR_DEFECTO = "🏷️";
export const COLOR_POR_DEFECTO = "#3b82f6";

export const TAG_COLORS = [
  "#3b82f6", "#f43f5e", "#f59e0b", "#10b981", "#8b5cf6", "#6366f1", "#06b6d4", "#ec4899", "#84cc16", "#64748b",
] as const;

export const TAG_ICONS = [
  "💼", "🔥", "📢", "🎧", "🧾", "📚", "💡", "🚀", "⭐", "🏷️", "⚡", "🎯", "💰", "📌", "🔒", "🛠️", "📊", "✨", "📝", "🌐",
] as const;

const CREADA_POR_DEFECTO = "2026-01-01T00:00:00.000Z";

export const DEFAULT_TAGS: readonly Tag[] = Object.freeze(
  (
    [
      ["tag-trabajo", "Trabajo", "#3b82f6", "💼"],
      ["tag-importante", "Importante", "#f43f5e", "🔥"],
      ["tag-marketing", "Marketing", "#f59e0b", "📢"],
      ["tag-soporte", "Soporte", "#10b981", "🎧"],
      ["tag-facturas", "Facturas", "#8b5cf6", "🧾"],
      ["tag-estudio", "Estudio", "#6366f1", "📚"],
      ["tag-ideas", "Ideas", "#06b6d4", "💡"],
      ["tag-proyectos", "Proyectos", "#ec4899", "🚀"],
    ] as const
  ).map(([id, name, color, icon]) => Object.freeze({ id, name, color, icon, createdAt: CREADA_POR_DEFECTO })),
);
const IDS_POR_DEFECTO = new Set(DEFAULT_TAGS.map((t) => t.id));

const copiaPorDefecto = (): Tag[] => DEFAULT_TAGS.map((t) => ({ ...t }));

interface Datos {
  tags: Tag[];
  sessionTags: Record<string, string[]>;
  fileTags: Record<string, string[]>;
  archivedSessionIds: string[];
  pinnedSessionIds: string[];
  selectedFilterTag: string | null;
  selectedFileFilterTag: string | null;
  collapsedStages: Record<string, boolean>;
  isShowingArchived: boolean;
  loaded: boolean;
}

export interface TagsStore extends Datos {
  createTag(name: string, color?: string, icon?: string): Tag;
  updateTag(id: string, patch: Partial<Pick<Tag, "name" | "color" | "icon">>): void;
  deleteTag(id: string): void;
  resetDefaultTags(): void;
  setSessionTags(sessionId: string, tagIds: string[]): void;
  toggleSessionTag(sessionId: string, tagId: string): void;
  removeSessionTags(sessionId: string): void;
  getSessionTags(sessionId: string): Tag[];
  setFileTags(path: string, tagIds: string[]): void;
  toggleFileTag(path: string, tagId: string): void;
  removeFileTags(path: string): void;
  getFileTags(path: string): Tag[];
  archiveSession(id: string): void;
  unarchiveSession(id: string): void;
  pinSession(id: string): void;
  unpinSession(id: string): void;
  /** Answers whether the change was kept. */
  togglePinSession(id: string): Promise<boolean>;
  isSessionArchived(id: string): boolean;
  isSessionPinned(id: string): boolean;
  isStageCollapsed(stage: string): boolean;
  toggleShowArchived(): void;
  setShowArchived(value: boolean): void;
  setSelectedFilterTag(id: string | null): void;
  setSelectedFileFilterTag(id: string | null): void;
  toggleStageCollapsed(stage: string): void;
}

const esObjeto = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textoONulo = (v: unknown) => (typeof v === "string" ? v : null);

/** The three display preferences kept between starts; anything unreadable reads as none. */
export function leerPreferencias(): Pick<Datos, "selectedFilterTag" | "selectedFileFilterTag" | "collapsedStages"> {
  let crudo: unknown = null;
  try {
    crudo = JSON.parse(leerLocal(CLAVES_LOCALES.etiquetasUiAntiguas) ?? "null");
  } catch {
    crudo = null;
  }
  const o = esObjeto(crudo) ? crudo : {};
  const plegadas: Record<string, boolean> = {};
  if (esObjeto(o.collapsedStages)) {
    for (const [k, v] of Object.entries(o.collapsedStages)) if (typeof v === "boolean") plegadas[k] = v;
  }
  return {
    selectedFilterTag: textoONulo(o.selectedFilterTag),
    selectedFileFilterTag: textoONulo(o.selectedFileFilterTag),
    collapsedStages: plegadas,
  };
}

export function estadoInicial(): Datos {
  return {
    tags: copiaPorDefecto(),
    sessionTags: {},
    fileTags: {},
    archivedSessionIds: [],
    pinnedSessionIds: [],
    ...leerPreferencias(),
    isShowingArchived: false,
    loaded: false,
  };
}

const desdeIpc = (t: TagIpc): Tag => ({
  id: String(t.id),
  name: String(t.name ?? ""),
  color: String(t.color ?? COLOR_POR_DEFECTO),
  icon: typeof t.icon === "string" && t.icon ? t.icon : ICONO_POR_DEFECTO,
  createdAt: String(t.created_at ?? ""),
});

const listaDeTextos = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
function mapaDeListas(v: unknown): Record<string, string[]> {
  const salida: Record<string, string[]> = {};
  if (esObjeto(v)) for (const [k, l] of Object.entries(v)) salida[k] = listaDeTextos(l);
  return salida;
}

function aplicarRespuesta(r: Partial<TagsStateIpc> | null | undefined): Partial<Datos> {
  const tags = Array.isArray(r?.tags) ? r!.tags.filter(esObjeto).map((t) => desdeIpc(t as unknown as TagIpc)) : [];
  return {
    tags: tags.length ? tags : copiaPorDefecto(),
    sessionTags: mapaDeListas(r?.session_tags),
    fileTags: mapaDeListas(r?.file_tags),
    archivedSessionIds: listaDeTextos(r?.archived_session_ids),
    pinnedSessionIds: listaDeTextos(r?.pinned_session_ids),
    loaded: true,
  };
}

function guardarPreferencias(s: Datos) {
  const datos: Datos = {
    tags: s.tags,
    sessionTags: s.sessionTags,
    fileTags: s.fileTags,
    archivedSessionIds: s.archivedSessionIds,
    pinnedSessionIds: s.pinnedSessionIds,
    selectedFilterTag: s.selectedFilterTag,
    selectedFileFilterTag: s.selectedFileFilterTag,
    collapsedStages: s.collapsedStages,
    isShowingArchived: s.isShowingArchived,
    loaded: s.loaded,
  };
  escribirLocal(CLAVES_LOCALES.etiquetasUiAntiguas, JSON.stringify(datos));
}

type Fallo =
  | "crear" | "editar" | "borrar" | "restaurar" | "asignar" | "archivoEtiquetas" | "archivar" | "desarchivar" | "fijar" | "desfijar";

/** A refused create: logged, taken back by the caller, and told to the user. */
function avisarFallo(registro: string, tipo: Fallo, e: unknown) {
  console.warn(registro, normalizarError(e));
  avisar({ variant: "error", title: i18n.t(`chat:tags.fallo.${tipo}`), description: i18n.t("chat:tags.fallo.deshecho") });
}

/**
 * Any other refused change: logged and told, but kept on screen. One the disk refused for want
 * of room is taken back (it would look kept and be gone at the next start), and the window's
 * lasting mark says that changes are not being kept.
 */
function avisarNoGuardado(registro: string, tipo: Fallo, e: unknown, deshacer?: () => void) {
  console.warn(registro, normalizarError(e));
  if (esDiscoLleno(e)) {
    deshacer?.();
    avisarFalloDeGuardado(e, null);
    return;
  }
  avisar({ variant: "warning", title: i18n.t(`chat:tags.fallo.${tipo}`), description: i18n.t("chat:tags.fallo.soloAqui") });
}

const mismaLista = (a: string[] | undefined, b: string[] | undefined) =>
  (a ?? []).length === (b ?? []).length && (a ?? []).every((x, i) => x === (b ?? [])[i]);

function conMiembro(lista: string[] | undefined, id: string, presente: boolean): string[] {
  const l = lista ?? [];
  if (presente) return l.includes(id) ? l : [...l, id];
  return l.filter((x) => x !== id);
}

function idTemporal(ahora: number) {
  let cola = "";
  for (let i = 0; i < 4; i++) cola += Math.floor(Math.random() * 36).toString(36);
  return `tag-nueva-${ahora}-${cola}`;
}

export const useTagsStore = create<TagsStore>((set, get) => {
  const cambiar = (f: (s: TagsStore) => Partial<Datos>) => {
    set((s) => f(s));
  };

  /** Sets one id's membership in one entry of a map of lists (session or file tags). */
  const fijarMiembro = (
    mapa: "sessionTags" | "fileTags",
    clave: string,
    id: string,
    presente: boolean,
  ) =>
    cambiar((s) => {
      const actual = s[mapa][clave];
      const nueva = conMiembro(actual, id, presente);
      if (actual && mismaLista(actual, nueva)) return {};
      return { [mapa]: { ...s[mapa], [clave]: nueva } } as Partial<Datos>;
    });

  /** One entry of a map of lists back as it was before a refused change (absent included). */
  const volverA = (mapa: "sessionTags" | "fileTags", clave: string, antes: string[] | undefined) =>
    cambiar((s) => {
      const copia = { ...s[mapa] };
      if (antes === undefined) delete copia[clave];
      else copia[clave] = antes;
      return { [mapa]: copia } as Partial<Datos>;
    });

  const marcaArchivada = (id: string, archivada: boolean, posicion?: number) =>
    cambiar((s) => {
      const esta = s.archivedSessionIds.includes(id);
      if (esta === archivada) return {};
      if (!archivada) return { archivedSessionIds: s.archivedSessionIds.filter((x) => x !== id) };
      const l = [...s.archivedSessionIds];
      l.splice(posicion ?? l.length, 0, id);
      return { archivedSessionIds: l };
    });

  const marcaFijada = (id: string, fijada: boolean, posicion = 0) =>
    cambiar((s) => {
      const esta = s.pinnedSessionIds.includes(id);
      if (esta === fijada) return {};
      if (!fijada) return { pinnedSessionIds: s.pinnedSessionIds.filter((x) => x !== id) };
      const l = [...s.pinnedSessionIds];
      l.splice(Math.min(posicion, l.length), 0, id);
      return { pinnedSessionIds: l };
    });

  return {
    ...estadoInicial(),

    createTag(name, color, icon) {
      const ahora = Date.now();
      const tag: Tag = {
        id: idTemporal(ahora),
        name: name.trim() || "Nueva etiqueta",
        color: color || COLOR_POR_DEFECTO,
        icon: icon || ICONO_POR_DEFECTO,
        createdAt: new Date(ahora).toISOString(),
      };
      cambiar((s) => ({ tags: [...s.tags, tag] }));
      invocar_comando<TagIpc>("create_tag", { name: tag.name, color: tag.color, icon: tag.icon }).then(
        (r) => {
          const final = r && typeof r.id === "string" ? r.id : null;
          if (!final || final === tag.id) return;
          const cambiadas: [string, string[]][] = [];
          cambiar((s) => {
            const sessionTags: Record<string, string[]> = {};
            for (const [sid, ids] of Object.entries(s.sessionTags)) {
              if (ids.includes(tag.id)) {
                const nuevas = ids.map((x) => (x === tag.id ? final : x));
                sessionTags[sid] = nuevas;
                cambiadas.push([sid, nuevas]);
              } else sessionTags[sid] = ids;
            }
            return {
              tags: s.tags.map((t) => (t.id === tag.id ? { ...t, id: final } : t)),
              sessionTags,
              selectedFilterTag: s.selectedFilterTag === tag.id ? final : s.selectedFilterTag,
              selectedFileFilterTag: s.selectedFileFilterTag === tag.id ? final : s.selectedFileFilterTag,
            };
          });
          for (const [sessionId, tagIds] of cambiadas) {
            invocar_comando("set_session_tags", { sessionId, tagIds }).catch(() => {});
          }
        },
        (e) => {
          cambiar((s) => {
            const sessionTags: Record<string, string[]> = {};
            for (const [sid, ids] of Object.entries(s.sessionTags)) sessionTags[sid] = ids.filter((x) => x !== tag.id);
            return {
              tags: s.tags.filter((t) => t.id !== tag.id),
              sessionTags,
              selectedFilterTag: s.selectedFilterTag === tag.id ? null : s.selectedFilterTag,
              selectedFileFilterTag: s.selectedFileFilterTag === tag.id ? null : s.selectedFileFilterTag,
            };
          });
          avisarFallo("Failed to persist new tag:", "crear", e);
        },
      );
      return tag;
    },

    updateTag(id, patch) {
      if (!get().tags.some((t) => t.id === id)) return;
      const limpio: Partial<Pick<Tag, "name" | "color" | "icon">> = {};
      for (const k of ["name", "color", "icon"] as const) if (patch[k] !== undefined) limpio[k] = patch[k];
      const antes = get().tags.find((t) => t.id === id)!;
      cambiar((s) => ({ tags: s.tags.map((t) => (t.id === id ? { ...t, ...limpio } : t)) }));
      invocar_comando("update_tag", { id, ...limpio }).catch((e) =>
        avisarNoGuardado("Failed to persist tag update:", "editar", e, () =>
          cambiar((s) => ({ tags: s.tags.map((t) => (t.id === id ? { ...t, name: antes.name, color: antes.color, icon: antes.icon } : t)) })),
        ),
      );
    },

    deleteTag(id) {
      const s0 = get();
      if (!s0.tags.some((t) => t.id === id)) return;
      // A filter left on a deleted tag would show nothing, now and after the next start.
      const eraFiltro = s0.selectedFilterTag === id || s0.selectedFileFilterTag === id;
      const sinEl = (m: Record<string, string[]>) => {
        const r: Record<string, string[]> = {};
        for (const [k, l] of Object.entries(m)) r[k] = l.filter((x) => x !== id);
        return r;
      };
      cambiar((s) => ({
        tags: s.tags.filter((t) => t.id !== id),
        sessionTags: sinEl(s.sessionTags),
        fileTags: sinEl(s.fileTags),
        selectedFilterTag: s.selectedFilterTag === id ? null : s.selectedFilterTag,
        selectedFileFilterTag: s.selectedFileFilterTag === id ? null : s.selectedFileFilterTag,
      }));
      if (eraFiltro) guardarPreferencias(get());
      invocar_comando("delete_tag", { id }).catch((e) =>
        avisarNoGuardado("Failed to persist tag deletion:", "borrar", e, () =>
          cambiar((s) => {
            if (s.tags.some((t) => t.id === id)) return {};
            const tag = s0.tags.find((t) => t.id === id)!;
            const conEl = (m: Record<string, string[]>, antes: Record<string, string[]>) => {
              const r: Record<string, string[]> = { ...m };
              for (const [k, l] of Object.entries(antes)) if (l.includes(id)) r[k] = conMiembro(r[k], id, true);
              return r;
            };
            return {
              tags: [...s.tags.slice(0, s0.tags.indexOf(tag)), tag, ...s.tags.slice(s0.tags.indexOf(tag))],
              sessionTags: conEl(s.sessionTags, s0.sessionTags),
              fileTags: conEl(s.fileTags, s0.fileTags),
            };
          }),
        ),
      );
    },

    resetDefaultTags() {
      const previas = get().tags;
      cambiar(() => ({ tags: copiaPorDefecto() }));
      let avisado = false;
      const fallo = (registro: string) => (e: unknown) => {
        if (avisado) return console.warn(registro, normalizarError(e));
        avisado = true;
        avisarNoGuardado(registro, "restaurar", e, () => cambiar(() => ({ tags: previas })));
      };
      for (const tag of previas) {
        if (!IDS_POR_DEFECTO.has(tag.id)) invocar_comando("delete_tag", { id: tag.id }).catch(fallo("Failed to persist tag deletion:"));
      }
      // A default deleted earlier must come back in the cache too, or the next start would lose
      // it again; the cache's upsert of whole tag records puts back the missing ones and the
      // original name, colour and icon of edited ones, and leaves every assignment as it is.
      invocar_comando("migrate_tags_from_local_storage", {
        data: {
          tags: DEFAULT_TAGS.map((t) => ({ id: t.id, name: t.name, color: t.color, icon: t.icon, created_at: t.createdAt })),
          session_tags: {},
          file_tags: {},
          archived_session_ids: [],
          pinned_session_ids: [],
        },
      }).catch(fallo("Failed to persist default tags:"));
    },

    setSessionTags(sessionId, tagIds) {
      const puesta = [...tagIds];
      const antes = get().sessionTags[sessionId];
      cambiar((s) => ({ sessionTags: { ...s.sessionTags, [sessionId]: puesta } }));
      invocar_comando("set_session_tags", { sessionId, tagIds: puesta }).catch((e) =>
        avisarNoGuardado("Failed to persist session tags:", "asignar", e, () => volverA("sessionTags", sessionId, antes)),
      );
    },

    toggleSessionTag(sessionId, tagId) {
      const tenia = (get().sessionTags[sessionId] ?? []).includes(tagId);
      fijarMiembro("sessionTags", sessionId, tagId, !tenia);
      invocar_comando("toggle_session_tag", { sessionId, tagId }).catch((e) =>
        avisarNoGuardado("Failed to persist session tag toggle:", "asignar", e, () =>
          fijarMiembro("sessionTags", sessionId, tagId, tenia),
        ),
      );
    },

    removeSessionTags(sessionId) {
      const antes = get().sessionTags[sessionId];
      cambiar((s) => {
        const copia = { ...s.sessionTags };
        delete copia[sessionId];
        return { sessionTags: copia };
      });
      invocar_comando("remove_session_tags", { sessionId }).catch((e) =>
        avisarNoGuardado("Failed to persist session tag removal:", "asignar", e, () => volverA("sessionTags", sessionId, antes)),
      );
    },

    getSessionTags(sessionId) {
      const s = get();
      const porId = new Map(s.tags.map((t) => [t.id, t]));
      return (s.sessionTags[sessionId] ?? []).flatMap((id) => (porId.has(id) ? [porId.get(id)!] : []));
    },

    setFileTags(path, tagIds) {
      const filePath = path.trim();
      if (!filePath) return;
      const puesta = [...tagIds];
      const antes = get().fileTags[filePath];
      cambiar((s) => ({ fileTags: { ...s.fileTags, [filePath]: puesta } }));
      invocar_comando("set_file_tags", { filePath, tagIds: puesta }).catch((e) =>
        avisarNoGuardado("Failed to persist file tags:", "archivoEtiquetas", e, () => volverA("fileTags", filePath, antes)),
      );
    },

    toggleFileTag(path, tagId) {
      const filePath = path.trim();
      if (!filePath) return;
      const tenia = (get().fileTags[filePath] ?? []).includes(tagId);
      fijarMiembro("fileTags", filePath, tagId, !tenia);
      invocar_comando("toggle_file_tag", { filePath, tagId }).catch((e) =>
        avisarNoGuardado("Failed to persist file tag toggle:", "archivoEtiquetas", e, () =>
          fijarMiembro("fileTags", filePath, tagId, tenia),
        ),
      );
    },

    removeFileTags(path) {
      const filePath = path.trim();
      if (!filePath) return;
      const antes = get().fileTags[filePath];
      cambiar((s) => {
        const copia = { ...s.fileTags };
        delete copia[filePath];
        return { fileTags: copia };
      });
      invocar_comando("remove_file_tags", { filePath }).catch((e) =>
        avisarNoGuardado("Failed to persist file tag removal:", "archivoEtiquetas", e, () => volverA("fileTags", filePath, antes)),
      );
    },

    getFileTags(path) {
      const s = get();
      const porId = new Map(s.tags.map((t) => [t.id, t]));
      return (s.fileTags[path.trim()] ?? []).flatMap((id) => (porId.has(id) ? [porId.get(id)!] : []));
    },

    archiveSession(id) {
      if (get().archivedSessionIds.includes(id)) return;
      const posicion = get().archivedSessionIds.length;
      marcaArchivada(id, true);
      invocar_comando("toggle_archived_session", { sessionId: id }).catch((e) =>
        avisarNoGuardado("Failed to persist session archive:", "archivar", e, () => marcaArchivada(id, false, posicion)),
      );
    },

    unarchiveSession(id) {
      if (!get().archivedSessionIds.includes(id)) return;
      const posicion = get().archivedSessionIds.indexOf(id);
      marcaArchivada(id, false);
      invocar_comando("toggle_archived_session", { sessionId: id }).catch((e) =>
        avisarNoGuardado("Failed to persist session unarchive:", "desarchivar", e, () => marcaArchivada(id, true, posicion)),
      );
    },

    pinSession(id) {
      if (get().pinnedSessionIds.includes(id)) return;
      marcaFijada(id, true, 0);
      invocar_comando("toggle_pinned_session", { sessionId: id }).catch((e) =>
        avisarNoGuardado("Failed to persist session pin:", "fijar", e, () => marcaFijada(id, false)),
      );
    },

    unpinSession(id) {
      if (!get().pinnedSessionIds.includes(id)) return;
      const posicion = get().pinnedSessionIds.indexOf(id);
      marcaFijada(id, false);
      invocar_comando("toggle_pinned_session", { sessionId: id }).catch((e) =>
        avisarNoGuardado("Failed to persist session unpin:", "desfijar", e, () => marcaFijada(id, true, posicion)),
      );
    },

    togglePinSession(id) {
      const estaba = get().pinnedSessionIds.includes(id);
      const posicion = estaba ? get().pinnedSessionIds.indexOf(id) : 0;
      marcaFijada(id, !estaba, 0);
      return invocar_comando("toggle_pinned_session", { sessionId: id }).then(
        () => true,
        (e) => {
          avisarNoGuardado("Failed to persist session pin toggle:", estaba ? "desfijar" : "fijar", e, () =>
            marcaFijada(id, estaba, posicion),
          );
          return false;
        },
      );
    },

    isSessionArchived: (id) => get().archivedSessionIds.includes(id),
    isSessionPinned: (id) => get().pinnedSessionIds.includes(id),
    isStageCollapsed: (stage) => !!get().collapsedStages[stage],
    toggleShowArchived: () => set((s) => ({ isShowingArchived: !s.isShowingArchived })),
    setShowArchived: (value) => set({ isShowingArchived: value }),

    setSelectedFilterTag(id) {
      set({ selectedFilterTag: id });
      guardarPreferencias(get());
    },
    setSelectedFileFilterTag(id) {
      set({ selectedFileFilterTag: id });
      guardarPreferencias(get());
    },
    toggleStageCollapsed(stage) {
      set((s) => ({ collapsedStages: { ...s.collapsedStages, [stage]: !s.collapsedStages[stage] } }));
      guardarPreferencias(get());
    },
  };
});

function documentoAntiguo(texto: string) {
  const o: unknown = JSON.parse(texto);
  const v = esObjeto(o) ? o : {};
  const tags = Array.isArray(v.tags)
    ? v.tags.filter(esObjeto).map((t) => ({ id: t.id, name: t.name, color: t.color, icon: t.icon, created_at: t.createdAt }))
    : [];
  return {
    tags,
    session_tags: esObjeto(v.sessionTags) ? v.sessionTags : {},
    file_tags: esObjeto(v.fileTags) ? v.fileTags : {},
    archived_session_ids: Array.isArray(v.archivedSessionIds) ? v.archivedSessionIds : [],
    pinned_session_ids: Array.isArray(v.pinnedSessionIds) ? v.pinnedSessionIds : [],
  };
}

let arranque: Promise<void> | null = null;

/**
 * Loads the marks once per page (the chat screen and the settings call it; only the first call
 * does anything): first the one-time move of what older versions kept in local
 * storage, then the native state. A failed move is tried again at the next start.
 */
export function cargarEtiquetas(): Promise<void> {
  arranque ??= (async () => {
    if (leerLocal(CLAVES_LOCALES.etiquetasMigradas) !== "1") {
      const viejo = leerLocal(CLAVES_LOCALES.etiquetasAntiguas);
      if (viejo === null) {
        escribirLocal(CLAVES_LOCALES.etiquetasMigradas, "1");
      } else {
        try {
          const r = await invocar_comando<TagsStateIpc>("migrate_tags_from_local_storage", { data: documentoAntiguo(viejo) });
          escribirLocal(CLAVES_LOCALES.etiquetasMigradas, "1");
          try {
            localStorage.removeItem(CLAVES_LOCALES.etiquetasAntiguas);
          } catch {
            /* storage unavailable: the flag still stops a second move */
          }
          useTagsStore.setState(aplicarRespuesta(r));
          return;
        } catch (e) {
          console.warn("Tag migration from localStorage failed, falling back to a fresh load:", e);
        }
      }
    }
    try {
      const r = await invocar_comando<TagsStateIpc>("get_tags_state");
      useTagsStore.setState(aplicarRespuesta(r));
    } catch (e) {
      console.error("Failed to load tags from local database:", e);
      useTagsStore.setState({ tags: copiaPorDefecto(), loaded: true });
    }
  })();
  return arranque;
}

/** For tests: forget the first load so it can run again against a new bridge. */
export function olvidarCarga() {
  arranque = null;
  useTagsStore.setState(estadoInicial());
}
