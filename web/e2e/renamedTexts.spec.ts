// The screens whose texts moved to their catalogued names show each language's own text,
// never a raw key and never the Spanish one, in every language.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { abrirChat } from "./chatScreen";
import { expect, test } from "./server";

const IDIOMAS = ["es", "ca", "gl", "ca-valencia", "eu", "en"] as const;
const texto = (idioma: string, ns: string, clave: string): string => {
  const cat = JSON.parse(readFileSync(resolve(import.meta.dirname, `../src/platform/locales/${idioma}/${ns}.json`), "utf8"));
  return clave.split(".").reduce((o, p) => o?.[p], cat) as string;
};

test.describe("renamed texts in every language", () => {
  for (const idioma of IDIOMAS) {
    test(`settings, chat: the tag manager and the settings button in ${idioma}`, async ({ page, pagina }) => {
      await abrirChat(page, pagina, { ui: { locale: idioma } });
      const ajustes = page.locator("[data-abrir-ajustes]");
      await expect(ajustes).toHaveAccessibleName(new RegExp(texto(idioma, "chat", "nav.settings")));
      await ajustes.click();
      await page.locator("[data-seccion-nav=tags]").click();
      const gestor = page.locator("[data-gestor-etiquetas]");
      await expect(gestor).toContainText(texto(idioma, "settings", "tags.description"));
      await gestor.getByRole("button", { name: texto(idioma, "settings", "tags.newTag") }).click();
      await expect(gestor.getByText(texto(idioma, "settings", "tags.tagName"))).toBeVisible();
      await expect(gestor.getByPlaceholder(texto(idioma, "settings", "tags.tagNamePlaceholder"))).toBeVisible();
      await expect(gestor).toContainText(texto(idioma, "settings", "tags.tagIcon"));
      await expect(gestor).toContainText(texto(idioma, "settings", "tags.tagColor"));
      const visible = await page.locator("body").innerText();
      expect(visible).not.toMatch(/\b(tags|nav|acciones|mencion|markdown)\.[a-zA-Z]+/);
      if (idioma !== "es") expect(visible).not.toContain(texto("es", "settings", "tags.description"));
    });
  }
});
