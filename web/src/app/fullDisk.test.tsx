// A full data disk: every change stays on screen for the session, and the user is told once,
// in words, that it cannot be kept; other refusals keep their own notice.
import { act, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n, { applyLanguage } from "../platform/i18n";
import { olvidarDiscoAvisado, ponerAvisoDeGuardado, type AvisoDeGuardado } from "../platform/diskFull";
import { useConfigStore } from "../platform/stores/config";
import { instalarPuente } from "../test/bridge";
import { avisar, ToastProvider } from "../ui/toast/ToastProvider";
import { useTagsStore } from "../features/conversations/tags/useTagsStore";
import { useAvisoDiscoLleno } from "./shell/avisoDiscoLleno";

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
// Every notice the saves gave, counted apart from the page: a toast leaves the page after a few
// seconds, which a loaded machine can take between two steps of a test.
let avisos: AvisoDeGuardado[] = [];
beforeEach(async () => {
  await enEspanol();
  olvidarDiscoAvisado();
  avisos = [];
  ponerAvisoDeGuardado((t) => {
    avisos.push(t);
    avisar(t);
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => ponerAvisoDeGuardado(null));

const titulo = "No queda espacio en el disco";
const pinta = () => render(<ToastProvider>{null}</ToastProvider>);

describe("a full data disk", () => {
  it("a theme, a language and a pin refused for want of space are told once, and each change stays on screen", async () => {
    instalarPuente({
      update_config: () => Promise.reject(SIN_ESPACIO_CONFIG),
      toggle_pinned_session: () => Promise.reject(SIN_ESPACIO_CACHE),
    });
    pinta();
    let ok: boolean | undefined;
    await act(async () => {
      ok = await useConfigStore.getState().setTheme("dark");
    });
    expect(ok).toBe(false);
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
    expect(await screen.findByText(titulo, {}, { timeout: 5000 })).toBeTruthy();
    expect(screen.getByText(/no puede guardarlos hasta que liberes espacio/)).toBeTruthy();

    await act(async () => {
      await useConfigStore.getState().setLocale("en");
      await useConfigStore.getState().setThemeId("bosque");
      // The pin says whether it was kept, so the menu tells no success beside the failure.
      expect(await useTagsStore.getState().togglePinSession("s1")).toBe(false);
    });
    expect(useConfigStore.getState().config.ui.theme_id).toBe("bosque");
    expect(useTagsStore.getState().pinnedSessionIds).toContain("s1");
    await vi.waitFor(() => expect(i18n.language).toBe("en"));
    await enEspanol();
    expect(avisos.map((a) => a.title)).toEqual([titulo]);
    expect(screen.queryAllByText(titulo).length).toBeLessThanOrEqual(1);
    expect(screen.queryByText(i18n.t("common:errors.saveConfigFailed"))).toBeNull();
    expect(screen.queryByText(i18n.t("chat:tags.fallo.fijar"))).toBeNull();
  });

  it("other refusals keep their own words, and a kept pin says so", async () => {
    instalarPuente({
      update_config: () => Promise.reject({ kind: "internal", message: "failed to persist config: permission denied (os error 13)" }),
      toggle_pinned_session: () => null,
    });
    pinta();
    await act(async () => {
      await useConfigStore.getState().setTheme("light");
      expect(await useTagsStore.getState().togglePinSession("s2")).toBe(true);
    });
    expect(await screen.findByText(i18n.t("common:errors.saveConfigFailed"), {}, { timeout: 5000 })).toBeTruthy();
    expect(screen.queryByText(titulo)).toBeNull();
    expect(avisos.map((a) => a.title)).not.toContain(titulo);
  });

  it("found full by the native side at start, it is told once, and a refused save after it tells nothing more", async () => {
    const oyentes = new Map<string, Set<(p: unknown) => void>>();
    const { llamadas } = instalarPuente({ update_config: () => Promise.reject(SIN_ESPACIO_CONFIG) });
    window.__KAV_IPC__!.listen = (nombre: string, cb: (p: unknown) => void) => {
      if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
      oyentes.get(nombre)!.add(cb);
      return () => oyentes.get(nombre)!.delete(cb);
    };
    function Pagina({ principal }: { principal: boolean }) {
      useAvisoDiscoLleno(principal);
      return null;
    }
    const { rerender } = render(
      <ToastProvider>
        <Pagina principal={false} />
      </ToastProvider>,
    );
    // The floating avatar's window does not listen: its page has no place for the notice.
    await act(async () => {});
    expect(oyentes.get("kav:disco-lleno")?.size ?? 0).toBe(0);
    rerender(
      <ToastProvider>
        <Pagina principal />
      </ToastProvider>,
    );
    await waitFor(() => expect(oyentes.get("kav:disco-lleno")?.size).toBe(1));
    await act(async () => {
      for (const cb of oyentes.get("kav:disco-lleno") ?? []) cb(null);
    });
    expect(await screen.findByText(titulo, {}, { timeout: 5000 })).toBeTruthy();
    expect(llamadas).toHaveLength(0);

    await act(async () => {
      await useConfigStore.getState().setTheme("dark");
      for (const cb of oyentes.get("kav:disco-lleno") ?? []) cb(null);
    });
    expect(screen.getAllByText(titulo)).toHaveLength(1);
    expect(useConfigStore.getState().config.ui.theme).toBe("dark");
  });
});
