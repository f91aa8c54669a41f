import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { diferido, instalarPuente } from "../../../test/bridge";
import { cargarEtiquetas, DEFAULT_TAGS, olvidarCarga, useTagsStore } from "./useTagsStore";

const vacio = { tags: [], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: [] };
const s = () => useTagsStore.getState();
const esperar = () => new Promise((ok) => setTimeout(ok, 0));

beforeEach(() => {
  olvidarCarga();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => olvidarCarga());

describe("loading", () => {
  it("an empty stored list shows the eight defaults; the marks come from the answer", async () => {
    instalarPuente({ get_tags_state: () => ({ ...vacio, pinned_session_ids: ["b", "a"], session_tags: { a: ["tag-ideas"] } }) });
    await cargarEtiquetas();
    expect(s().tags.map((t) => t.id)).toEqual(DEFAULT_TAGS.map((t) => t.id));
    expect(s().pinnedSessionIds).toEqual(["b", "a"]);
    expect(s().getSessionTags("a").map((t) => t.name)).toEqual(["Ideas"]);
    expect(s().loaded).toBe(true);
  });

  it("a failed load leaves the defaults and empty marks", async () => {
    instalarPuente({ get_tags_state: () => Promise.reject({ kind: "internal", message: "sqlite: x" }) });
    await cargarEtiquetas();
    expect(s().tags).toHaveLength(8);
    expect(s().loaded).toBe(true);
  });

  it("reads the three display preferences back and nothing else", () => {
    localStorage.setItem("kav_session_tags_ui_v1", JSON.stringify({ selectedFilterTag: "t1", selectedFileFilterTag: 5, collapsedStages: { today: true, x: "no" }, isShowingArchived: true }));
    olvidarCarga();
    expect(s()).toMatchObject({ selectedFilterTag: "t1", selectedFileFilterTag: null, collapsedStages: { today: true }, isShowingArchived: false });
  });

  it("a broken old document does not block start-up and the move is tried again next time", async () => {
    localStorage.setItem("kav_session_tags_store_v1", "{roto");
    const p = instalarPuente({ get_tags_state: () => vacio, migrate_tags_from_local_storage: () => vacio });
    await cargarEtiquetas();
    expect(p.de("get_tags_state")).toHaveLength(1);
    expect(p.de("migrate_tags_from_local_storage")).toHaveLength(0);
    expect(localStorage.getItem("kav_tags_migrated_to_sqlite_v1")).toBeNull();
    expect(localStorage.getItem("kav_session_tags_store_v1")).toBe("{roto");
  });

  it("without an old document the move is only marked done", async () => {
    const p = instalarPuente({ get_tags_state: () => vacio });
    await cargarEtiquetas();
    await cargarEtiquetas();
    expect(localStorage.getItem("kav_tags_migrated_to_sqlite_v1")).toBe("1");
    expect(p.de("get_tags_state")).toHaveLength(1);
  });
});

describe("creating tags", () => {
  it("a tag given to a conversation before the answer ends with its final id, and the list is sent again", async () => {
    const respuesta = diferido<unknown>();
    const p = instalarPuente({ create_tag: () => respuesta.promesa, set_session_tags: () => null, toggle_session_tag: () => null });
    const tag = s().createTag("  Clientes  ", "#10b981");
    expect(tag).toMatchObject({ name: "Clientes", color: "#10b981", icon: "🏷️" });
    expect(tag.id).toMatch(/^tag-nueva-\d+-[0-9a-z]{4}$/);
    s().toggleSessionTag("s1", tag.id);
    s().setSelectedFilterTag(tag.id);
    respuesta.resolver({ id: "tag-final", name: "Clientes", color: "#10b981", icon: "🏷️", created_at: "x" });
    await esperar();
    expect(s().sessionTags.s1).toEqual(["tag-final"]);
    expect(s().selectedFilterTag).toBe("tag-final");
    expect(s().tags.some((t) => t.id === tag.id)).toBe(false);
    expect(p.de("set_session_tags").map((l) => l.args)).toEqual([{ sessionId: "s1", tagIds: ["tag-final"] }]);
  });

  it("a blank name through the store gives 'Nueva etiqueta'; a refused create takes the tag off everything and tells why", async () => {
    instalarPuente({ create_tag: () => Promise.reject({ kind: "internal", message: "sqlite: full" }), toggle_session_tag: () => null });
    const tag = s().createTag("   ");
    expect(tag.name).toBe("Nueva etiqueta");
    s().toggleSessionTag("s1", tag.id);
    s().setSelectedFilterTag(tag.id);
    await esperar();
    expect(s().tags.some((t) => t.id === tag.id)).toBe(false);
    expect(s().sessionTags.s1).toEqual([]);
    expect(s().selectedFilterTag).toBeNull();
  });
});

describe("changes and their failures", () => {
  it("deleting the selected filter tag clears the filter and takes it off conversations and files", async () => {
    instalarPuente({ delete_tag: () => null });
    useTagsStore.setState({ sessionTags: { s1: ["tag-ideas", "tag-trabajo"] }, fileTags: { "/a": ["tag-ideas"] }, selectedFilterTag: "tag-ideas" });
    s().deleteTag("tag-ideas");
    expect(s().selectedFilterTag).toBeNull();
    expect(s().sessionTags.s1).toEqual(["tag-trabajo"]);
    expect(s().fileTags["/a"]).toEqual([]);
    expect(JSON.parse(localStorage.getItem("kav_session_tags_ui_v1")!).selectedFilterTag).toBeNull();
  });

  it("deleting the file center's filter tag clears that filter, stored too; another tag's filter stays", () => {
    instalarPuente({ delete_tag: () => null });
    useTagsStore.setState({ selectedFilterTag: "tag-trabajo", selectedFileFilterTag: "tag-ideas" });
    s().deleteTag("tag-ideas");
    expect(s()).toMatchObject({ selectedFileFilterTag: null, selectedFilterTag: "tag-trabajo" });
    expect(JSON.parse(localStorage.getItem("kav_session_tags_ui_v1")!)).toMatchObject({ selectedFileFilterTag: null, selectedFilterTag: "tag-trabajo" });
    olvidarCarga();
    expect(s().selectedFileFilterTag).toBeNull();
  });

  it("a refused delete keeps the tag off the screen and is logged", async () => {
    instalarPuente({ delete_tag: () => Promise.reject({ kind: "internal", message: "sqlite: locked" }) });
    useTagsStore.setState({ sessionTags: { s1: ["tag-ideas"] } });
    s().deleteTag("tag-ideas");
    await esperar();
    expect(s().tags.map((t) => t.id)).not.toContain("tag-ideas");
    expect(s().sessionTags.s1).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("Failed to persist tag deletion:", expect.anything());
  });

  it("archiving an archived conversation changes nothing and calls nothing", () => {
    const p = instalarPuente({ toggle_archived_session: () => null });
    s().archiveSession("s1");
    s().archiveSession("s1");
    s().unarchiveSession("s2");
    expect(s().archivedSessionIds).toEqual(["s1"]);
    expect(p.de("toggle_archived_session")).toHaveLength(1);
  });

  it.each([
    ["toggle_session_tag", "Failed to persist session tag toggle:", () => s().toggleSessionTag("s1", "tag-ideas"), () => s().sessionTags.s1 ?? []],
    ["toggle_archived_session", "Failed to persist session archive:", () => s().archiveSession("s1"), () => s().archivedSessionIds],
    ["toggle_pinned_session", "Failed to persist session pin toggle:", () => s().togglePinSession("s1"), () => s().pinnedSessionIds],
    ["toggle_file_tag", "Failed to persist file tag toggle:", () => s().toggleFileTag(" /opt/data/work/a.pdf ", "tag-ideas"), () => s().fileTags["/opt/data/work/a.pdf"] ?? []],
    ["set_session_tags", "Failed to persist session tags:", () => s().setSessionTags("s1", ["tag-ideas"]), () => s().sessionTags.s1 ?? []],
  ])("a refused %s keeps the change and logs it", async (comando, registro, cambiar, leer) => {
    const respuesta = diferido<unknown>();
    instalarPuente({ [comando]: () => respuesta.promesa });
    cambiar();
    expect(leer()).toHaveLength(1);
    respuesta.rechazar({ kind: "internal", message: "sqlite: locked" });
    await esperar();
    expect(leer()).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith(registro, expect.anything());
  });

  it("a refused unpin leaves the list as the user left it, later changes included", async () => {
    const respuesta = diferido<unknown>();
    instalarPuente({ toggle_pinned_session: () => respuesta.promesa });
    useTagsStore.setState({ pinnedSessionIds: ["a", "b", "c"] });
    s().unpinSession("b");
    s().unpinSession("b");
    expect(s().pinnedSessionIds).toEqual(["a", "c"]);
    respuesta.rechazar({ kind: "internal", message: "no" });
    await esperar();
    expect(s().pinnedSessionIds).toEqual(["a", "c"]);
    expect(console.warn).toHaveBeenCalledWith("Failed to persist session unpin:", expect.anything());
  });

  it("pinning puts the conversation first; an empty file path does nothing", () => {
    const p = instalarPuente({ toggle_pinned_session: () => null, set_file_tags: () => null });
    s().pinSession("a");
    s().pinSession("b");
    s().pinSession("a");
    expect(s().pinnedSessionIds).toEqual(["b", "a"]);
    s().setFileTags("   ", ["tag-ideas"]);
    expect(p.de("set_file_tags")).toHaveLength(0);
  });

  it("restoring the defaults deletes every other tag and writes all eight back to the cache", async () => {
    const p = instalarPuente({ delete_tag: () => null, update_tag: () => null, migrate_tags_from_local_storage: () => vacio });
    useTagsStore.setState({ tags: [...s().tags, { id: "t-mia", name: "Mía", color: "#000000", icon: "⭐", createdAt: "" }] });
    s().deleteTag("tag-estudio");
    s().updateTag("tag-ideas", { name: "Ocurrencias" });
    s().resetDefaultTags();
    await esperar();
    expect(s().tags).toEqual(DEFAULT_TAGS.map((t) => ({ ...t })));
    expect(p.de("delete_tag").map((l) => l.args)).toEqual([{ id: "tag-estudio" }, { id: "t-mia" }]);
    // The deleted default and the renamed one go back with their own ids; no assignment is touched.
    const [escrito] = p.de("migrate_tags_from_local_storage").map((l) => (l.args as { data: Record<string, unknown> }).data);
    expect(escrito.tags).toEqual(DEFAULT_TAGS.map((t) => ({ id: t.id, name: t.name, color: t.color, icon: t.icon, created_at: t.createdAt })));
    expect([escrito.session_tags, escrito.file_tags, escrito.archived_session_ids, escrito.pinned_session_ids]).toEqual([{}, {}, [], []]);
  });

  it("an edit the cache refuses keeps its new name on screen and is logged", async () => {
    instalarPuente({ update_tag: () => Promise.reject({ kind: "internal", message: "sqlite: x" }) });
    s().updateTag("tag-ideas", { name: "Ocurrencias" });
    await esperar();
    expect(s().tags.find((t) => t.id === "tag-ideas")!.name).toBe("Ocurrencias");
    expect(console.warn).toHaveBeenCalledWith("Failed to persist tag update:", expect.anything());
  });

  it("folding a group is remembered", () => {
    s().toggleStageCollapsed("today");
    expect(s().isStageCollapsed("today")).toBe(true);
    expect(JSON.parse(localStorage.getItem("kav_session_tags_ui_v1")!).collapsedStages).toEqual({ today: true });
  });
});
