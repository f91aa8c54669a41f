import { describe, expect, it, vi } from "vitest";

// Each case loads the language module afresh, as a page load does.
async function arrancarCon(guardado: string | null) {
  vi.resetModules();
  localStorage.clear();
  if (guardado !== null) localStorage.setItem("kav_ui_locale", guardado);
  const m = await import("./index");
  await m.languageReady;
  return m;
}

describe("language at start and on change", () => {
  it("a stored Basque code starts in Basque with its texts loaded", async () => {
    const { default: i18n } = await arrancarCon("eus");
    expect(i18n.language).toBe("eu");
    expect(document.documentElement.lang).toBe("eu");
    expect(localStorage.getItem("kav_ui_locale")).toBe("eu");
    expect(i18n.t("auth:signIn")).toBe("Hasi saioa");
  });

  it("an unknown stored code starts in Spanish", async () => {
    const { default: i18n } = await arrancarCon("pt-BR");
    expect(i18n.language).toBe("es");
    expect(localStorage.getItem("kav_ui_locale")).toBe("es");
  });

  it("applying a language sets the document and the stored code at once, the texts when loaded", async () => {
    const { default: i18n, applyLanguage, cargarTextos } = await arrancarCon(null);
    expect(applyLanguage("en-US")).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem("kav_ui_locale")).toBe("en");
    await cargarTextos("en");
    await vi.waitFor(() => expect(i18n.t("auth:signIn")).toBe("Sign in"));
  });

  it("the last of two quick changes wins", async () => {
    const { default: i18n, applyLanguage, cargarTextos } = await arrancarCon(null);
    applyLanguage("gl");
    applyLanguage("ca-valencia");
    await cargarTextos("ca-valencia");
    await vi.waitFor(() => expect(i18n.language).toBe("ca-valencia"));
    // Let the Galician load finish too: it must not switch the page back.
    await cargarTextos("gl");
    await new Promise((ok) => setTimeout(ok, 0));
    expect(i18n.language).toBe("ca-valencia");
    expect(document.documentElement.lang).toBe("ca-ES-valencia");
  });

  it("placeholders and the Spanish fallback", async () => {
    const { default: i18n, applyLanguage, cargarTextos } = await arrancarCon(null);
    expect(i18n.t("chat:errores.conCodigo", { mensaje: "Algo", codigo: "KV-U1Y9" })).toBe("Algo (código KV-U1Y9)");
    applyLanguage("en");
    await cargarTextos("en");
    await vi.waitFor(() => expect(i18n.language).toBe("en"));
    i18n.addResource("es", "chat", "soloEnEspanol", "Solo en español");
    expect(i18n.t("chat:soloEnEspanol")).toBe("Solo en español");
  });
});
