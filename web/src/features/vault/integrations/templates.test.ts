import { describe, expect, it } from "vitest";
import { credencialDePlantilla } from "../FormularioPlantilla";
import { cuenta, estadoCaducidad, fechaDentroDe, PLANTILLAS, plantillaPorId, sitio, sufijoClave } from "./templates";

describe("address helpers", () => {
  it.each([
    ["miweb.es/", "https://miweb.es"],
    ["  http://tienda.example//  ", "http://tienda.example"],
    ["HTTPS://Tienda.example/shop/", "HTTPS://Tienda.example/shop"],
    ["ftp.example", "https://ftp.example"],
    ["   ", ""],
  ])("site %j → %j", (entrada, salida) => expect(sitio(entrada)).toBe(salida));

  it.each([
    ["MiEmpresa", "miempresa"],
    ["https://miempresa.freshdesk.com/a/tickets", "miempresa"],
    [" http://Acme.ipzmarketing.com ", "acme"],
    ["acme/", "acme"],
  ])("account %j → %j", (entrada, salida) => expect(cuenta(entrada)).toBe(salida));

  it.each([
    ["0123abcd-us21", "us21"],
    ["a-b-eu3", "eu3"],
    ["singuion", ""],
    ["termina-", ""],
  ])("key suffix %j → %j", (clave, dc) => expect(sufijoClave(clave)).toBe(dc));
});

describe("key templates", () => {
  it("are the sixteen services, each with a key or a password that is hidden", () => {
    expect(PLANTILLAS.map((p) => p.id).sort()).toEqual(
      ["brevo", "facturadirecta", "factorial", "freshdesk", "holded", "mailchimp", "mailrelay", "n8n", "notion", "pipedrive",
        "prestashop", "stripe", "telegram", "typeform", "woocommerce", "wordpress"].sort(),
    );
    for (const p of PLANTILLAS) {
      for (const f of p.fields) expect(f.secret, `${p.id}.${f.id}`).toBe(f.id === "apiKey" || f.id === "password");
      expect(p.fields.some((f) => f.secret), p.id).toBe(true);
      expect(p.auth, p.id).toMatch(/<_(API|USUARIO|CLAVE)>/);
    }
  });

  it.each([
    ["holded", { apiKey: "k" }, { kind: "api", endpoint: "https://api.holded.com/api/v2", api_key: "k" }],
    ["mailchimp", { apiKey: "abc-us21" }, { kind: "api", endpoint: "https://us21.api.mailchimp.com/3.0" }],
    ["mailrelay", { subdomain: "https://Acme.ipzmarketing.com", apiKey: "k" }, { endpoint: "https://acme.ipzmarketing.com/api/v1" }],
    ["freshdesk", { subdomain: "soporte", apiKey: "k" }, { endpoint: "https://soporte.freshdesk.com/api/v2" }],
    ["prestashop", { siteUrl: "tienda.example/", apiKey: "k" }, { endpoint: "https://tienda.example/api" }],
    ["n8n", { siteUrl: "http://n8n.local:5678/", apiKey: "k" }, { endpoint: "http://n8n.local:5678/api/v1" }],
    ["typeform", { apiKey: "k" }, { endpoint: "https://api.typeform.com" }],
    ["woocommerce", { siteUrl: "tienda.example", username: "ck_1", password: "cs_2" },
      { kind: "login", username: "ck_1", password: "cs_2", login_url: "https://tienda.example/wp-json/wc/v3" }],
    ["wordpress", { siteUrl: "https://blog.example/", username: "ana", password: "abcd efgh" },
      { kind: "login", login_url: "https://blog.example/wp-json/wp/v2" }],
  ])("%s builds the stored credential", (id, valores, esperado) => {
    const p = plantillaPorId(id)!;
    const c = credencialDePlantilla(p, " Mi conexión ", valores, "");
    expect(c).toMatchObject({ ...esperado, name: "Mi conexión", auth: p.auth, renew_on: null });
  });

  it("stores nothing while the name or a field is blank, and the expiry as chosen", () => {
    const brevo = plantillaPorId("brevo")!;
    expect(credencialDePlantilla(brevo, "Brevo", { apiKey: "   " }, "")).toBeNull();
    expect(credencialDePlantilla(brevo, "  ", { apiKey: "k" }, "")).toBeNull();
    expect(credencialDePlantilla(plantillaPorId("woocommerce")!, "W", { siteUrl: "a", username: "b" }, "")).toBeNull();
    expect(credencialDePlantilla(brevo, "Brevo", { apiKey: "k" }, "2027-03-01")?.renew_on).toBe("2027-03-01");
    const fija = { ...brevo, expiry: { kind: "fixed" as const, days: 90 } };
    expect(credencialDePlantilla(fija, "Brevo", { apiKey: "k" }, "", new Date("2026-12-17T23:30:00Z"))?.renew_on).toBe("2027-03-17");
    expect(PLANTILLAS.filter((p) => p.expiry?.kind === "ask").map((p) => p.id).sort()).toEqual(["brevo", "n8n"]);
  });
});

describe("expiry helpers", () => {
  it("counts the UTC calendar date N days ahead", () => {
    expect(fechaDentroDe(1, new Date("2026-12-31T23:59:00Z"))).toBe("2027-01-01");
    expect(fechaDentroDe(0, new Date("2024-02-29T00:00:00Z"))).toBe("2024-02-29");
    expect(fechaDentroDe(366, new Date("2024-01-01T12:00:00Z"))).toBe("2025-01-01");
  });

  it("tells expired, soon and ok by the days left to the date's local midnight", () => {
    const ahora = new Date(2026, 11, 17, 15, 0, 0);
    const dentro = (d: number) => {
      const f = new Date(2026, 11, 17 + d);
      return `${f.getFullYear()}-${String(f.getMonth() + 1).padStart(2, "0")}-${String(f.getDate()).padStart(2, "0")}`;
    };
    expect(estadoCaducidad(dentro(30), ahora)).toBe("soon");
    expect(estadoCaducidad(dentro(31), ahora)).toBe("ok");
    expect(estadoCaducidad(dentro(0), ahora)).toBe("soon");
    expect(estadoCaducidad(dentro(-1), ahora)).toBe("expired");
    for (const malo of [null, undefined, "", "mañana", "2026-02-30", "2026-13-01"]) expect(estadoCaducidad(malo, ahora)).toBe("none");
  });
});
