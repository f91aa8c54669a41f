import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { contentHash, noteFileText, parseFrontMatter } from "./notes";
import { reiniciarVozedav, usarRelojVozedav, useVozedavStore } from "./useVozedavStore";
import { asentar, RelojFalso, ZonaFalsa } from "./fakeExchangeArea";

const s = () => useVozedavStore.getState();
const nota = (id: string) => s().notes.find((n) => n.id === id)!;
const cuerpo = (texto: string | undefined) => (texto === undefined ? undefined : parseFrontMatter(texto).body);

let zona: ZonaFalsa;
let reloj: RelojFalso;
let puente: ReturnType<ZonaFalsa["instalar"]>;

beforeEach(() => {
  reiniciarVozedav();
  reloj = new RelojFalso();
  usarRelojVozedav(reloj);
  zona = new ZonaFalsa();
  puente = zona.instalar();
  s().setNotesTenant("g1:ana");
});
afterEach(() => {
  reiniciarVozedav();
  usarRelojVozedav(null);
});

async function paginaEscrita(titulo: string, contenido: string, folderId: string | null = null) {
  const n = s().createNote(titulo, folderId, contenido);
  reloj.avanzar(450);
  await asentar();
  expect(nota(n.id).remoteFile).not.toBeNull();
  return n.id;
}

describe("writes", () => {
  it("typing writes once, 450 ms after the last keystroke", async () => {
    const id = await paginaEscrita("Diario", "");
    puente.llamadas.length = 0;
    for (let i = 1; i <= 50; i++) {
      s().updateNote(id, { content: "x".repeat(i) });
      reloj.avanzar(100);
      await asentar(2);
    }
    expect(puente.de("write_exchange_file")).toHaveLength(0);
    reloj.avanzar(349);
    await asentar();
    expect(puente.de("write_exchange_file")).toHaveLength(0);
    reloj.avanzar(1);
    await asentar();
    expect(puente.de("write_exchange_file")).toHaveLength(1);
    expect(cuerpo(zona.archivos.get("diario.md"))).toBe("x".repeat(50));
    expect(nota(id)).toMatchObject({ syncing: false, syncError: false, localRevision: 51, syncedRevision: 51 });
  });

  it("an edit made during a write is written right after it", async () => {
    const id = await paginaEscrita("Plan", "uno");
    s().updateNote(id, { content: "dos" });
    const w = zona.retenerSiguiente("write_exchange_file");
    puente.llamadas.length = 0;
    reloj.avanzar(450);
    await w.llegada;
    s().updateNote(id, { content: "tres" });
    expect(nota(id).syncing).toBe(true);
    w.liberar();
    await asentar();
    // Written without waiting for the debounce of the last edit.
    expect(puente.de("write_exchange_file").map((l) => cuerpo(l.args?.content as string))).toEqual(["dos", "tres"]);
    expect(cuerpo(zona.archivos.get("plan.md"))).toBe("tres");
    expect(nota(id)).toMatchObject({ syncing: false, localRevision: nota(id).syncedRevision });
  });

  it("a write that fails keeps the text, shows the error, and is written once the area answers", async () => {
    const id = await paginaEscrita("Compra", "pan");
    zona.caida = true;
    s().updateNote(id, { content: "pan y leche" });
    reloj.avanzar(450);
    await asentar();
    expect(nota(id)).toMatchObject({ content: "pan y leche", syncError: true, syncing: false });
    expect(nota(id).localRevision).toBeGreaterThan(nota(id).syncedRevision);
    const cache = JSON.parse(localStorage.getItem("kav_vozedav_notes_v2:g1%3Aana")!);
    expect(cache.notes[0].content).toBe("pan y leche");

    zona.caida = false;
    await s().syncNotesWithRemote();
    await asentar();
    expect(cuerpo(zona.archivos.get("compra.md"))).toBe("pan y leche");
    expect(nota(id)).toMatchObject({ syncError: false, syncing: false });
  });

  it("a page written by the agent without front matter gets the seven fields and an id at its first change", async () => {
    zona.archivos.set("apuntes.md", "Texto del agente");
    await s().syncNotesWithRemote();
    const n = s().notes[0];
    expect(n).toMatchObject({ title: "apuntes", documentIdPersisted: false });
    s().updateNote(n.id, { content: "Texto del agente\n\nY mío" });
    reloj.avanzar(450);
    await asentar();
    const fm = parseFrontMatter(zona.archivos.get("apuntes.md")!);
    expect(Object.keys(fm.frontmatter)).toEqual(["titulo", "etiquetas", "color", "fijada", "creado", "actualizado", "id"]);
    expect(fm.frontmatter.id).toBe(n.documentId);
    expect(nota(n.id).documentIdPersisted).toBe(true);
  });
});

describe("conflicts", () => {
  it("the agent's change and an unsent edit give two pages, neither text lost", async () => {
    const id = await paginaEscrita("Informe", "v1");
    const archivo = zona.archivos.get("informe.md")!;
    zona.archivos.set("informe.md", archivo.replace(/v1$/, "v1 del agente"));
    s().updateNote(id, { content: "v1 mía" });
    reloj.avanzar(450);
    await asentar();

    const titulos = s().notes.map((n) => n.title);
    expect(titulos).toEqual(["Informe — copia en conflicto", "Informe"]);
    const [copia, original] = s().notes;
    expect(copia).toMatchObject({ content: "v1 mía", conflict: true, remoteFile: "informe-copia-en-conflicto.md" });
    expect(original).toMatchObject({ id, content: "v1 del agente", syncing: false });
    expect(original.localRevision).toBe(original.syncedRevision);
    expect(s().activeNoteId).toBe(copia.id);
    expect(cuerpo(zona.archivos.get("informe.md"))).toBe("v1 del agente");
    expect(cuerpo(zona.archivos.get("informe-copia-en-conflicto.md"))).toBe("v1 mía");
    expect(copia.documentId).not.toBe(original.documentId);
  });

  it("the pull: a dirty page whose file changed is split; a clean one takes the file", async () => {
    const sucia = await paginaEscrita("A", "a");
    const limpia = await paginaEscrita("B", "b");
    zona.archivos.set("a.md", zona.archivos.get("a.md")!.replace(/a$/, "a del agente"));
    zona.archivos.set("b.md", zona.archivos.get("b.md")!.replace(/b$/, "b del agente"));
    // Unsent and no longer waiting: the last write failed.
    zona.caida = true;
    s().updateNote(sucia, { content: "a mía" });
    reloj.avanzar(450);
    await asentar();
    expect(nota(sucia).syncError).toBe(true);
    zona.caida = false;

    await s().syncNotesWithRemote();
    await asentar();
    expect(nota(limpia).content).toBe("b del agente");
    expect(nota(sucia).content).toBe("a del agente");
    const copia = s().notes.find((n) => n.conflict)!;
    expect(copia.content).toBe("a mía");
    expect(cuerpo(zona.archivos.get(copia.remoteFile!))).toBe("a mía");
  });

  it("a file deleted by the agent: a clean page goes, one with unsent edits is rescued as a new file", async () => {
    const limpia = await paginaEscrita("Limpia", "x");
    const sucia = await paginaEscrita("Sucia", "y");
    zona.caida = true;
    s().updateNote(sucia, { content: "y mía" });
    reloj.avanzar(450);
    await asentar();
    zona.caida = false;
    zona.archivos.delete("limpia.md");
    zona.archivos.delete("sucia.md");

    await s().syncNotesWithRemote();
    await asentar();
    expect(s().notes.some((n) => n.id === limpia)).toBe(false);
    expect(nota(sucia)).toMatchObject({ title: "Sucia — copia recuperada", conflict: true, content: "y mía" });
    expect(cuerpo(zona.archivos.get("sucia-copia-recuperada.md"))).toBe("y mía");
  });

  it("a listing that fails part-way deletes nothing locally", async () => {
    const f = s().createFolder("Proyectos");
    const id = await paginaEscrita("Dentro", "z", f.id);
    zona.fallarUnaVez.push("list_exchange_entries");
    zona.archivos.delete("Proyectos/dentro.md");
    // The root listing fails first: the pull stops and keeps everything.
    await s().syncNotesWithRemote();
    expect(nota(id)).toBeDefined();
    zona.fallarUnaVez.push("read_exchange_file");
    zona.archivos.set("otra.md", "otra");
    await s().syncNotesWithRemote();
    expect(nota(id)).toBeDefined();
  });
});

describe("moves and renames", () => {
  it("a move writes the new file before deleting the old; a failed delete is finished by the next write", async () => {
    const f = s().createFolder("Archivo");
    await asentar();
    const id = await paginaEscrita("Acta", "texto");
    zona.fallarUnaVez.push("delete_exchange_entry");
    s().moveNoteToFolder(id, f.id);
    await asentar();
    expect(zona.archivos.has("Archivo/acta.md")).toBe(true);
    expect(zona.archivos.has("acta.md")).toBe(true);
    expect(nota(id)).toMatchObject({ pendingDeletePath: "acta.md", syncError: true, remoteFile: "Archivo/acta.md" });

    // A pull meanwhile does not take the old file for a page of its own.
    await s().syncNotesWithRemote();
    await asentar();
    expect(zona.archivos.has("acta.md")).toBe(false);
    expect(s().notes.filter((n) => n.title === "Acta")).toHaveLength(1);
    expect(nota(id)).toMatchObject({ pendingDeletePath: null, syncError: false });
  });

  it("a move whose new file changed meanwhile keeps both files", async () => {
    const f = s().createFolder("Archivo");
    const id = await paginaEscrita("Acta", "texto");
    zona.fallarUnaVez.push("delete_exchange_entry");
    s().moveNoteToFolder(id, f.id);
    await asentar();
    zona.archivos.set("Archivo/acta.md", "cambiado por el agente");
    await s().flushNoteWrite(id);
    expect(zona.archivos.has("acta.md")).toBe(true);
    expect(nota(id)).toMatchObject({ pendingDeletePath: "acta.md", syncError: true });
  });

  it("renaming to another page's title in the same space gives '-2' and removes the old file", async () => {
    await paginaEscrita("Ideas", "1");
    const id = await paginaEscrita("Borrador", "2");
    await s().renameNote(id, "Ideas");
    expect(nota(id)).toMatchObject({ title: "Ideas", remoteFile: "ideas-2.md", desiredFilename: null });
    expect([...zona.archivos.keys()].sort()).toEqual(["ideas-2.md", "ideas.md"]);
    await expect(s().renameNote(id, "a/b")).rejects.toThrow("invalid note name");
    await expect(s().renameNote(id, "  ")).rejects.toThrow("invalid note name");
  });

  it("renaming a space onto an existing folder fails and changes nothing", async () => {
    const f = s().createFolder("Uno");
    zona.carpetas.add("Dos");
    await asentar();
    await expect(s().renameFolder(f.id, "Dos")).rejects.toThrow("workspace name collision");
    expect(s().folders.map((x) => x.name)).toEqual(["Uno"]);
    expect(s().pendingFolderDeletes).toEqual([]);
  });

  it("renaming a space moves its pages and removes the empty old folder", async () => {
    const f = s().createFolder("Viejo");
    await paginaEscrita("P", "p", f.id);
    await s().renameFolder(f.id, "Nuevo");
    expect([...zona.archivos.keys()]).toEqual(["Nuevo/p.md"]);
    expect(zona.carpetas.has("Viejo")).toBe(false);
    expect(s().pendingFolderDeletes).toEqual([]);
  });
});

describe("reads racing writes", () => {
  it("a page first written while the listing was on its way stays, and stays open", async () => {
    await paginaEscrita("Vieja", "x");
    const n = s().createNote("Página sin título", null, "");
    const listado = zona.retenerRespuestaSiguiente("list_exchange_entries");
    const lectura = s().syncNotesWithRemote();
    await listado.llegada;
    // The listing is made without the new page; its first write lands before the answer.
    reloj.avanzar(450);
    await asentar();
    expect(nota(n.id).remoteFile).toBe("pagina-sin-titulo.md");
    listado.liberar();
    await lectura;
    await asentar();
    expect(s().notes.map((x) => x.id)).toContain(n.id);
    expect(s().activeNoteId).toBe(n.id);
    // The next read finds its file and keeps the one page.
    await s().syncNotesWithRemote();
    expect(s().notes.filter((x) => x.title === "Página sin título")).toHaveLength(1);
  });
});

describe("accounts", () => {
  it("switching the account in the middle of a write drops its answer; the page stays dirty in its cache", async () => {
    const id = await paginaEscrita("Privada", "a");
    s().updateNote(id, { content: "b" });
    const w = zona.retenerSiguiente("write_exchange_file");
    reloj.avanzar(450);
    await w.llegada;
    s().setNotesTenant("g1:luis");
    expect(s().notes).toEqual([]);
    w.liberar();
    await asentar();
    expect(s().notes).toEqual([]);
    const cache = JSON.parse(localStorage.getItem("kav_vozedav_notes_v2:g1%3Aana")!);
    const guardada = cache.notes.find((n: { id: string }) => n.id === id);
    expect(guardada.content).toBe("b");
    expect(guardada.localRevision).toBeGreaterThan(guardada.syncedRevision);

    // Back on the first account: the unsent edit is written at once.
    puente.llamadas.length = 0;
    s().setNotesTenant("g1:ana");
    await asentar();
    expect(nota(id).syncing).toBe(false);
    expect(contentHash(zona.archivos.get("privada.md")!)).toBe(nota(id).remoteContentHash);
    expect(cuerpo(zona.archivos.get("privada.md"))).toBe("b");
  });

  it("no account: an empty workspace and nothing written", async () => {
    s().setNotesTenant(null);
    expect(s().notes).toEqual([]);
    const n = s().createNote("Suelta");
    reloj.avanzar(450);
    await asentar();
    expect(puente.de("write_exchange_file")).toHaveLength(0);
    expect(nota(n.id).syncing).toBe(true);
    expect(noteFileText(nota(n.id))).toContain("titulo: Suelta");
  });
});
