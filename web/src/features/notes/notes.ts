// A page of the workspace is a Markdown file with a short front matter block, kept in the
// agent's exchange area so the agent reads and writes the same files. These are the pure
// rules of that format: front matter, file names, the content hash, note links.

export const NOTE_COLORS = ["default", "rose", "amber", "emerald", "blue", "purple"] as const;
export type NoteColor = (typeof NOTE_COLORS)[number];

export interface VozedavNote {
  id: string;
  title: string;
  content: string;
  folderId: string | null;
  tags: string[];
  color: NoteColor;
  pinned: boolean;
  createdAt: string;
  updatedAt: string;
  wordCount: number;
  remoteFile: string | null;
  syncing: boolean;
  syncError: boolean;
  localRevision: number;
  syncedRevision: number;
  remoteContentHash: string | null;
  pendingDeletePath: string | null;
  desiredFilename: string | null;
  conflict: boolean;
  documentId: string;
  documentIdPersisted: boolean;
  sourceFrontmatter?: string;
}

export interface VozedavFolder {
  id: string;
  name: string;
  expanded: boolean;
}

export const esNotaSucia = (n: VozedavNote) => n.localRevision > n.syncedRevision;

/** `n` random lower-case base-36 characters. */
export function aleatorio36(n: number): string {
  let s = "";
  while (s.length < n) s += Math.random().toString(36).slice(2);
  return s.slice(0, n);
}

export const nuevoIdNota = (ahora = Date.now()) => `n-${ahora}-${aleatorio36(4)}`;
export const nuevoIdCarpeta = (ahora = Date.now()) => `f-${ahora}-${aleatorio36(4)}`;
export const nuevoIdConflicto = (ahora = Date.now()) => `conflict-${ahora}-${aleatorio36(4)}`;

export function newDocumentId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `kav-${Date.now().toString(36)}-${aleatorio36(10)}`;
}

/** FNV-1a (32 bits) over the UTF-16 code units, in base 36. */
export function contentHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return (h >>> 0).toString(36);
}

export function countWords(text: string): number {
  const t = text.trim();
  return t === "" ? 0 : t.split(/\s+/).length;
}

export function notesTenantKey(groupId: string | null | undefined, userName: string | null | undefined): string | null {
  const usuario = (userName ?? "").trim();
  if (!groupId || !usuario) return null;
  return `${groupId}:${usuario}`;
}

export function noteFileName(title: string): string {
  const base = title
    .trim()
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `${base || "nota"}.md`;
}

export function uniqueNoteFileName(title: string, taken: Iterable<string>): string {
  const ocupados = new Set(taken);
  const base = noteFileName(title).slice(0, -3);
  if (!ocupados.has(`${base}.md`)) return `${base}.md`;
  for (let n = 2; ; n++) {
    const nombre = `${base}-${n}.md`;
    if (!ocupados.has(nombre)) return nombre;
  }
}

export interface FrontMatter {
  frontmatter: Record<string, string>;
  sourceFrontmatter?: string;
  body: string;
}

const BLOQUE = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n)?([\s\S]*)$/;

export function parseFrontMatter(text: string): FrontMatter {
  const m = BLOQUE.exec(text);
  if (!m) return { frontmatter: {}, body: text };
  const frontmatter: Record<string, string> = {};
  for (const linea of m[1].split(/\r?\n/)) {
    const dos = linea.indexOf(":");
    if (dos < 0) continue;
    const clave = linea.slice(0, dos).trim();
    if (!clave) continue;
    frontmatter[clave] = linea.slice(dos + 1).trim();
  }
  return { frontmatter, sourceFrontmatter: m[1], body: m[2].replace(/^\r?\n/, "") };
}

// A value is written bare on its line: a line break inside it would start a new field.
const valorEnLinea = (v: string) => v.replace(/[\r\n]+/g, " ");

export function serializeFrontMatter(doc: {
  frontmatter: [string, string | undefined | null][];
  sourceFrontmatter?: string;
  body: string;
}): string {
  const pendientes = doc.frontmatter.filter((c): c is [string, string] => c[1] !== undefined && c[1] !== null);
  const usados = new Set<string>();
  let lineas: string[];
  if (doc.sourceFrontmatter !== undefined) {
    const valores = new Map(pendientes);
    lineas = doc.sourceFrontmatter.split(/\r?\n/).map((linea) => {
      if (/^[\s:#]/.test(linea)) return linea;
      const dos = linea.indexOf(":");
      if (dos < 0) return linea;
      const clave = linea.slice(0, dos);
      if (!valores.has(clave) || usados.has(clave)) return linea;
      usados.add(clave);
      return `${clave}: ${valorEnLinea(valores.get(clave)!)}`;
    });
  } else {
    lineas = [];
  }
  for (const [clave, valor] of pendientes) {
    if (!usados.has(clave)) lineas.push(`${clave}: ${valorEnLinea(valor)}`);
  }
  if (doc.sourceFrontmatter === undefined && lineas.length === 0) return doc.body;
  return `---\n${lineas.join("\n")}\n---\n\n${doc.body}`;
}

export function noteFileText(note: VozedavNote): string {
  return serializeFrontMatter({
    sourceFrontmatter: note.sourceFrontmatter,
    frontmatter: [
      ["titulo", note.title],
      ["etiquetas", note.tags.join(", ")],
      ["color", note.color],
      ["fijada", note.pinned ? "true" : "false"],
      ["creado", note.createdAt],
      ["actualizado", note.updatedAt],
      ["id", note.documentId],
    ],
    body: note.content,
  });
}

export const esColor = (c: unknown): c is NoteColor => typeof c === "string" && (NOTE_COLORS as readonly string[]).includes(c);

/** A page read from its file, keeping the identity and revision of the record it replaces. */
export function noteFromFile(
  existing: VozedavNote | undefined,
  text: string,
  path: string,
  folderId: string | null,
  fileName: string,
  now: string,
): VozedavNote {
  const { frontmatter: fm, sourceFrontmatter, body } = parseFrontMatter(text);
  const idDoc = (fm.id ?? "").trim();
  const revision = existing?.localRevision ?? 0;
  return {
    id: existing?.id ?? `remote:${path}`,
    title: (fm.titulo ?? "").trim() || fileName.replace(/\.md$/, ""),
    content: body,
    folderId,
    tags: (fm.etiquetas ?? "").split(",").map((t) => t.trim()).filter(Boolean),
    color: esColor(fm.color) ? fm.color : "default",
    pinned: fm.fijada === "true",
    createdAt: fm.creado || existing?.createdAt || now,
    updatedAt: fm.actualizado || now,
    wordCount: countWords(body),
    remoteFile: path,
    syncing: false,
    syncError: false,
    localRevision: revision,
    syncedRevision: revision,
    remoteContentHash: contentHash(text),
    pendingDeletePath: null,
    desiredFilename: null,
    conflict: false,
    documentId: idDoc || existing?.documentId || newDocumentId(),
    documentIdPersisted: idDoc !== "",
    sourceFrontmatter,
  };
}

const texto = (v: unknown, porDefecto: string) => (typeof v === "string" ? v : porDefecto);
const entero = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : undefined);
const textoONulo = (v: unknown) => (typeof v === "string" ? v : null);

/** A cached record made whole; nothing stored is trusted to have every field. */
export function normalizarNota(raw: unknown, now: string): VozedavNote | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const content = texto(r.content, "");
  const local = entero(r.localRevision) ?? 0;
  const synced = Math.min(entero(r.syncedRevision) ?? local, local);
  const tieneIdDoc = typeof r.documentId === "string" && r.documentId !== "";
  return {
    id: typeof r.id === "string" && r.id ? r.id : nuevoIdNota(),
    title: texto(r.title, "").replace(/[\r\n]+/g, " "),
    content,
    folderId: textoONulo(r.folderId),
    tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === "string") : [],
    color: esColor(r.color) ? r.color : "default",
    pinned: r.pinned === true,
    createdAt: texto(r.createdAt, now),
    updatedAt: texto(r.updatedAt, now),
    wordCount: entero(r.wordCount) ?? countWords(content),
    remoteFile: textoONulo(r.remoteFile),
    syncing: false,
    syncError: r.syncError === true,
    localRevision: local,
    syncedRevision: synced,
    remoteContentHash: textoONulo(r.remoteContentHash),
    pendingDeletePath: textoONulo(r.pendingDeletePath),
    desiredFilename: textoONulo(r.desiredFilename),
    conflict: r.conflict === true,
    documentId: tieneIdDoc ? (r.documentId as string) : newDocumentId(),
    documentIdPersisted: tieneIdDoc ? r.documentIdPersisted === true : false,
    ...(typeof r.sourceFrontmatter === "string" ? { sourceFrontmatter: r.sourceFrontmatter } : {}),
  };
}

export function normalizarCarpeta(raw: unknown): VozedavFolder | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  return {
    id: typeof r.id === "string" && r.id ? r.id : nuevoIdCarpeta(),
    name: texto(r.name, ""),
    expanded: r.expanded !== false,
  };
}

// ---- links between pages ----

const ESQUEMA = "kav-note://";

export const noteLinkHref = (documentId: string) => ESQUEMA + encodeURIComponent(documentId);

export function parseNoteLink(href: string | null | undefined): string | null {
  if (typeof href !== "string" || !href.startsWith(ESQUEMA)) return null;
  try {
    const id = decodeURIComponent(href.slice(ESQUEMA.length)).trim();
    return id || null;
  } catch {
    return null;
  }
}

// "[" is escaped as well as "]" and "\\": an unbalanced "[" in a label would otherwise open
// a link of its own and cut the label short.
export const noteLinkMarkdown = (label: string, documentId: string) =>
  `[${label.replace(/[\\[\]]/g, (c) => `\\${c}`)}](${noteLinkHref(documentId)})`;

// A link typed by hand after a word gets a blank in between; one replacing "[[" or a
// selection goes exactly where the user put it.
export const conBlancoDelante = (porCorchetes: boolean, vacia: boolean, desde: number, anterior: string) =>
  !porCorchetes && vacia && desde > 0 && !/\s/.test(anterior);

/** The first line of a message as a title: leading "#", "*", "-" and blanks removed, cut. */
export function tituloDesdeMensaje(texto: string, largo: number, porDefecto: string): string {
  const primera = texto.split(/\r?\n/)[0].replace(/^[#*\-\s]+/, "").trim();
  return primera ? Array.from(primera).slice(0, largo).join("") : porDefecto;
}

// ---- search and names ----

export const normalizeForSearch = (t: string) =>
  t.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLocaleLowerCase("es");

export function matchesSearch(note: Pick<VozedavNote, "title" | "content" | "tags">, query: string): boolean {
  const palabras = normalizeForSearch(query).split(/\s+/).filter(Boolean);
  if (palabras.length === 0) return true;
  const texto = normalizeForSearch(`${note.title}\n${note.content}\n${note.tags.join(" ")}`);
  return palabras.every((p) => texto.includes(p));
}

export function isValidEntryName(name: string, taken: Iterable<string>): boolean {
  const n = name.trim();
  // eslint-disable-next-line no-control-regex
  if (!n || n === "." || n === ".." || /[\\/\u0000-\u001f]/.test(n)) return false;
  const clave = normalizeForSearch(n);
  for (const t of taken) if (normalizeForSearch(t) === clave) return false;
  return true;
}

/** Tags typed as a list: split at commas, leading "#" dropped, empty and repeated ones (compared normalised) left out. */
export function parseTagList(text: string): string[] {
  const vistas = new Set<string>();
  const out: string[] = [];
  for (const trozo of text.split(",")) {
    const tag = trozo.trim().replace(/^#+/, "").trim();
    if (!tag || /[\r\n]/.test(tag)) continue;
    const clave = normalizeForSearch(tag);
    if (vistas.has(clave)) continue;
    vistas.add(clave);
    out.push(tag);
  }
  return out;
}

/** Every tag of the pages once (first spelling kept), in Spanish order. */
export function todasLasEtiquetas(notes: Pick<VozedavNote, "tags">[]): string[] {
  return parseTagList(notes.flatMap((n) => n.tags).join(",")).sort((a, b) => a.localeCompare(b, "es"));
}

export const tieneEtiqueta = (n: Pick<VozedavNote, "tags">, tag: string) => n.tags.some((t) => normalizeForSearch(t) === normalizeForSearch(tag));

/** Web addresses a page may link or show: http and https only. */
export function esUrlWeb(texto: string): boolean {
  try {
    const u = new URL(texto.trim());
    return (u.protocol === "http:" || u.protocol === "https:") && u.hostname !== "";
  } catch {
    return false;
  }
}
