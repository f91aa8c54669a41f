// A full data disk: a refused tag, archive or pin change is taken back (it would look kept and be
// gone at the next start), a refused setting stays in memory for the retry, and the main window
// keeps a lasting mark until a write is kept again; other refusals keep their own notice.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n, { applyLanguage } from "../platform/i18n";
import { olvidarDiscoAvisado, ponerAvisoDeGuardado, useDiscoLleno, type AvisoDeGuardado } from "../platform/diskFull";
import { invocar_comando } from "../platform/ipc/client";
import { useConfigStore } from "../platform/stores/config";
import { instalarPuente } from "../test/bridge";
import { avisar, ToastProvider } from "../ui/toast/ToastProvider";
import { useTagsStore } from "../features/conversations/tags/useTagsStore";
import { useAvisoDiscoLleno } from "./shell/avisoDiscoLleno";
import { BandaDiscoLleno } from "./shell/BandaDiscoLleno";
import { RUTAS } from "./routes";

// The native side's texts for a write the disk refused: the config file's and the cache's.
const SIN_ESPACIO_CONFIG = { kind: "internal", message: "failed to persist config: /datos/kav/config.json.tmp: No space left on device (os error 28)" };
const SIN_ESPACIO_CACHE = { kind: "internal", message: "sqlite: database or disk is full" };

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});
// Back to Spanish the way the page changes language: a language asked for earlier whose texts
// are still loading then stays unapplied, instead of switching the page in the middle of a test.
async function enEspanol() {
  applyLanguage("es");
  await vi.waitFor(() => expect(i18n.language).toBe("es"));
}
// Every notice the saves gave, counted apart from the page.
let avisos: AvisoDeGuardado[] = [];
beforeEach(async () => {
  await enEspanol();
  olvidarDiscoAvisado();
  useTagsStore.setState({ pinnedSessionIds: [], archivedSessionIds: [], sessionTags: {}, fileTags: {} });
  avisos = [];
  ponerAvisoDeGuardado((t) => {
    avisos.push(t);
    avisar(t);
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => ponerAvisoDeGuardado(null));

const titulo = "No queda espacio en el disco";
const marca = () => document.querySelector("[data-disco-lleno]");
const pinta = (ruta: string = RUTAS.chat) =>
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={[ruta]}>
        <BandaDiscoLleno />
      </MemoryRouter>
    </ToastProvider>,
  );

describe("a full data disk", () => {
  it("takes back each refused tag, archive and pin change, keeps a refused setting in memory, and marks the window until a retry is kept", async () => {
    let hayEspacio = false;
    const { de } = instalarPuente({
      get_config: () => useConfigStore.getState().config,
      update_config: () => (hayEspacio ? null : Promise.reject(SIN_ESPACIO_CONFIG)),
      toggle_pinned_session: () => Promise.reject(SIN_ESPACIO_CACHE),
      toggle_archived_session: () => Promise.reject(SIN_ESPACIO_CACHE),
      toggle_session_tag: () => Promise.reject(SIN_ESPACIO_CACHE),
      set_file_tags: () => Promise.reject(SIN_ESPACIO_CACHE),
    });
    useTagsStore.setState({ pinnedSessionIds: ["s0"], fileTags: { "/a.pdf": ["tag-2"] } });
    pinta();
    expect(marca()).toBeNull();
    let ok: boolean | undefined;
    await act(async () => {
      ok = await useConfigStore.getState().setTheme("dark");
    });
    expect(ok).toBe(false);
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
    expect(await screen.findByText(titulo)).toBeTruthy();
    expect(screen.getByText(/no se están guardando/)).toBeTruthy();

    await act(async () => {
      expect(await useTagsStore.getState().togglePinSession("s1")).toBe(false);
      useTagsStore.getState().archiveSession("s2");
      useTagsStore.getState().toggleSessionTag("s3", "tag-1");
      useTagsStore.getState().setFileTags("/a.pdf", ["tag-1"]);
    });
    // Each change the disk refused is back as it was, nothing of it shown as kept.
    await waitFor(() => {
      const s = useTagsStore.getState();
      expect(s.pinnedSessionIds).toEqual(["s0"]);
      expect(s.archivedSessionIds).toEqual([]);
      expect(s.sessionTags.s3 ?? []).toEqual([]);
      expect(s.fileTags["/a.pdf"]).toEqual(["tag-2"]);
    });
    // One lasting mark, no notice per change.
    expect(document.querySelectorAll("[data-disco-lleno]")).toHaveLength(1);
    expect(avisos).toEqual([]);
    expect(screen.queryByText(i18n.t("common:errors.saveConfigFailed"))).toBeNull();
    expect(screen.queryByText(i18n.t("chat:tags.fallo.fijar"))).toBeNull();

    // Still no room: the retry leaves the mark; with room, the setting kept in memory is saved.
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    });
    await waitFor(() => expect(de("update_config").length).toBe(2));
    expect(marca()).not.toBeNull();
    hayEspacio = true;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    });
    await waitFor(() => expect(marca()).toBeNull());
    expect((de("update_config").at(-1)!.args!.config as { ui: { theme: string } }).ui.theme).toBe("dark");
  });

  it("other refusals keep their own words and leave no mark, and a kept pin says so", async () => {
    instalarPuente({
      update_config: () => Promise.reject({ kind: "internal", message: "failed to persist config: permission denied (os error 13)" }),
      toggle_pinned_session: () => null,
      toggle_archived_session: () => Promise.reject({ kind: "internal", message: "sqlite: database is locked" }),
      // A failing disk, which is not a full one.
      toggle_session_tag: () =>
        Promise.reject({ kind: "internal", message: "internal error: sqlite: disk I/O error: Input/output error (os error 5)" }),
    });
    pinta();
    await act(async () => {
      await useConfigStore.getState().setTheme("light");
      expect(await useTagsStore.getState().togglePinSession("s2")).toBe(true);
      useTagsStore.getState().archiveSession("s4");
      useTagsStore.getState().toggleSessionTag("s5", "tag-1");
    });
    expect(await screen.findByText(i18n.t("common:errors.saveConfigFailed"), {}, { timeout: 5000 })).toBeTruthy();
    expect(useTagsStore.getState().pinnedSessionIds).toContain("s2");
    // Not a full disk: kept on screen, with its own words.
    expect(await screen.findByText(i18n.t("chat:tags.fallo.archivar"), {}, { timeout: 5000 })).toBeTruthy();
    expect(useTagsStore.getState().archivedSessionIds).toContain("s4");
    expect(await screen.findByText(i18n.t("chat:tags.fallo.asignar"), {}, { timeout: 5000 })).toBeTruthy();
    expect(useTagsStore.getState().sessionTags.s5).toEqual(["tag-1"]);
    expect(marca()).toBeNull();
  });

  it("found full by the native side, the main window shows the mark and the floating avatar does not; a kept save takes it away, a read does not", async () => {
    const oyentes = new Map<string, Set<(p: unknown) => void>>();
    const { llamadas } = instalarPuente({ update_config: () => null, list_sessions: () => [] });
    window.__KAV_IPC__!.listen = (nombre: string, cb: (p: unknown) => void) => {
      if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
      oyentes.get(nombre)!.add(cb);
      return () => oyentes.get(nombre)!.delete(cb);
    };
    function Pagina({ principal }: { principal: boolean }) {
      useAvisoDiscoLleno(principal);
      return null;
    }
    const avatar = render(
      <MemoryRouter initialEntries={[RUTAS.avatar]}>
        <Pagina principal={false} />
        <BandaDiscoLleno />
      </MemoryRouter>,
    );
    await act(async () => {});
    expect(oyentes.get("kav:disco-lleno")?.size ?? 0).toBe(0);
    act(() => useDiscoLleno.setState({ lleno: true }));
    expect(marca()).toBeNull();
    avatar.unmount();
    act(() => useDiscoLleno.setState({ lleno: false }));

    render(
      <MemoryRouter initialEntries={[RUTAS.chat]}>
        <Pagina principal />
        <BandaDiscoLleno />
      </MemoryRouter>,
    );
    await waitFor(() => expect(oyentes.get("kav:disco-lleno")?.size).toBe(1));
    await act(async () => {
      for (const cb of oyentes.get("kav:disco-lleno") ?? []) cb(null);
    });
    expect(await screen.findByText(titulo)).toBeTruthy();
    expect(llamadas).toHaveLength(0);

    await act(async () => {
      await invocar_comando("list_sessions");
    });
    expect(marca()).not.toBeNull();
    await act(async () => {
      await useConfigStore.getState().setTheme("dark");
    });
    await waitFor(() => expect(marca()).toBeNull());
  });
});
