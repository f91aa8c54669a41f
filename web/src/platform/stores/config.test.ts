import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { diferido, instalarPuente } from "../../test/bridge";
import { sincronizarCamposNativos, useConfigStore } from "./config";
import { configPorDefecto, type AppConfig } from "./configTypes";

const inicial = useConfigStore.getState();

beforeEach(async () => {
  useConfigStore.setState(inicial, true);
  await i18n.changeLanguage("es");
});

function nativa(cambios: (c: AppConfig) => void = () => {}) {
  const c = configPorDefecto();
  c.gateway.groups = [{ id: "a", name: "A", builtin: true } as never, { id: "b", name: "B", builtin: false } as never];
  c.gateway.active_group_id = "a";
  cambios(c);
  return c;
}

describe("configuration store", () => {
  it("load fills every missing field, applies the language and marks loaded", async () => {
    instalarPuente({ get_config: () => ({ ui: { locale: "en", theme: "light" } }) });
    await useConfigStore.getState().load();
    const s = useConfigStore.getState();
    expect(s.loaded).toBe(true);
    expect(s.config.ui.theme).toBe("light");
    expect(s.config.ui.density).toBe("compact");
    expect(s.config.tts.voice).toBe("es-ES-AlvaroNeural");
    expect(document.documentElement.lang).toBe("en");
  });

  it("a failed load keeps the defaults and says so", async () => {
    instalarPuente({
      get_config: () => {
        throw { kind: "io", message: "" };
      },
    });
    await useConfigStore.getState().load();
    const s = useConfigStore.getState();
    expect(s).toMatchObject({ loaded: true, loading: false, error: "No se pudo cargar la configuración" });
    expect(s.config.ui.theme).toBe("dark");
    expect(s.config.ui.locale).toBe("es");
  });

  it("a setter shows its change at once, saves the whole record and adopts the answer", async () => {
    const guardado = diferido<unknown>();
    const p = instalarPuente({ update_config: () => guardado.promesa });
    const espera = useConfigStore.getState().setThemeId("retro");
    expect(useConfigStore.getState().config.ui.theme_id).toBe("retro");
    const enviada = p.de("update_config")[0].args!.config as AppConfig;
    expect(enviada.ui.theme_id).toBe("retro");
    expect(Object.keys(enviada)).toEqual(expect.arrayContaining(["gateway", "workspace", "ui", "runtime", "tts", "avatar_widget"]));
    guardado.resolver({ ...configPorDefecto(), ui: { ...configPorDefecto().ui, theme_id: "retro", accent_color: "#0f0" } });
    expect(await espera).toBe(true);
    expect(useConfigStore.getState().config.ui.accent_color).toBe("#0f0");
  });

  it("a failed save keeps the shown change and reports the failure", async () => {
    instalarPuente({
      update_config: () => {
        throw { kind: "internal", message: "" };
      },
    });
    expect(await useConfigStore.getState().setTheme("light")).toBe(false);
    expect(useConfigStore.getState().config.ui.theme).toBe("light");
    expect(useConfigStore.getState().error).toBe("No se pudo guardar la configuración");
  });

  it("setLocale normalises, applies and saves", async () => {
    const p = instalarPuente({ update_config: (a) => a!.config });
    await useConfigStore.getState().setLocale("CA-ES-VALENCIA");
    expect((p.de("update_config")[0].args!.config as AppConfig).ui.locale).toBe("ca-valencia");
    expect(document.documentElement.lang).toBe("ca-ES-valencia");
  });

  it("the avatar switch takes the configuration the command returns; a failure only sets the error", async () => {
    instalarPuente({ set_avatar_widget_enabled: (a) => nativa((c) => (c.avatar_widget.enabled = a!.enabled as boolean)) });
    await useConfigStore.getState().setAvatarWidgetEnabled(true);
    expect(useConfigStore.getState().config.avatar_widget.enabled).toBe(true);
    instalarPuente({
      set_avatar_widget_enabled: () => {
        throw { kind: "internal", message: "window: x" };
      },
    });
    await useConfigStore.getState().setAvatarWidgetEnabled(false);
    expect(useConfigStore.getState().config.avatar_widget.enabled).toBe(true);
    expect(useConfigStore.getState().error).toBe("window: x");
  });
});

describe("fields that native commands change are never reverted by the page's copy", () => {
  it("after a native command, the next save carries the native values", async () => {
    let almacenada = nativa();
    const p = instalarPuente({
      get_config: () => structuredClone(almacenada),
      update_config: (a) => (almacenada = a!.config as AppConfig),
      set_active_endpoint_group: (a) => {
        almacenada.gateway.active_group_id = a!.id as string;
        return null;
      },
      set_avatar_widget_enabled: (a) => {
        almacenada.avatar_widget.enabled = a!.enabled as boolean;
        return structuredClone(almacenada);
      },
    });
    await useConfigStore.getState().load();
    // Another window switched the connection and the avatar, and a folder was added natively.
    almacenada.avatar_widget.enabled = true;
    almacenada.selected_profile_id = "perfil-2";
    almacenada.carpetas_de_trabajo = [{ id: "c", ruta: "/tmp", nombre: "tmp" }];
    const { invocar_comando } = await import("../ipc/client");
    await invocar_comando("set_active_endpoint_group", { id: "b" });
    // The save starts before the re-read has answered; it must wait for it.
    await useConfigStore.getState().setTheme("light");
    const enviada = p.de("update_config").at(-1)!.args!.config as AppConfig;
    expect(enviada.gateway.active_group_id).toBe("b");
    expect(enviada.avatar_widget.enabled).toBe(true);
    expect(enviada.selected_profile_id).toBe("perfil-2");
    expect(enviada.carpetas_de_trabajo).toEqual([{ id: "c", ruta: "/tmp", nombre: "tmp" }]);
    expect(enviada.ui.theme).toBe("light");
  });

  it("a re-read keeps the page's own pending changes", async () => {
    instalarPuente({ get_config: () => nativa((c) => (c.gateway.active_group_id = "b")) });
    useConfigStore.getState().marcarLocal((c) => ({ ...c, ui: { ...c.ui, theme: "light", onboarding_visto: true } }));
    await sincronizarCamposNativos();
    const c = useConfigStore.getState().config;
    expect(c.gateway.active_group_id).toBe("b");
    expect(c.ui.theme).toBe("light");
    expect(c.ui.onboarding_visto).toBe(true);
  });
});
