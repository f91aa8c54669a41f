import { describe, expect, it } from "vitest";
import { agrupar, codigoDeError, construirCatalogo, detalleDeError, filtrar, normalizar, type Servicio } from "./catalog";
import { tintes } from "./brands";

const textos: Record<string, string> = { pagos: "Facturación y pagos", otros: "Otros", correo: "Correo y calendario" };
const texto = (c: string) => textos[c] ?? c;

const servicios: Servicio[] = [
  { servicio: "stripe", nombre: "Stripe", categoria: "pagos", estado: "desconectado", nivel: "dinero" },
  { servicio: "zoho", nombre: "Zoho CRM", categoria: "ventas", estado: "conectado" },
  { servicio: "gmail", nombre: "Gmail", categoria: "correo", marca: "gmail", estado: "reconectar" },
  { servicio: "outlook", nombre: "Outlook", categoria: "correo", marca: "microsoftoutlook", estado: "desconectado" },
  { servicio: "agenda", nombre: "Ágenda", categoria: "correo", estado: "desconectado" },
  { servicio: "calendar", nombre: "Calendar", categoria: "correo", estado: "conectado" },
];

describe("catalogue list", () => {
  it("merges a server service with the key template of the same id into one entry", () => {
    const lista = construirCatalogo(servicios);
    const stripe = lista.filter((e) => e.id === "stripe");
    expect(stripe).toHaveLength(1);
    expect(stripe[0].sesion?.servicio).toBe("stripe");
    expect(stripe[0].clave?.id).toBe("stripe");
    expect(lista.find((e) => e.id === "zoho")?.categoria).toBe("otros");
    expect(lista.find((e) => e.id === "outlook")?.marca).toBe("microsoftoutlook");
    expect(lista.find((e) => e.id === "calendar")?.marca).toBe("calendar");
    // Every template not offered by the server follows, in its catalogue category.
    expect(lista).toHaveLength(servicios.length + 15);
    expect(lista.find((e) => e.id === "brevo")?.categoria).toBe("marketing");
    expect(lista.find((e) => e.id === "brevo")?.sesion).toBeUndefined();
    expect(lista.slice(0, servicios.length).map((e) => e.id)).toEqual(servicios.map((s) => s.servicio));
  });

  it("keeps only sign-in services, without their key alternative, when asked", () => {
    const lista = construirCatalogo(servicios, true);
    expect(lista.map((e) => e.id)).toEqual(servicios.map((s) => s.servicio));
    expect(lista.every((e) => !e.clave)).toBe(true);
  });

  it("drops server entries with unusable ids or repeated ones", () => {
    const raros = [
      { servicio: "Mal-Id", nombre: "X", categoria: "web", estado: "conectado" },
      { servicio: "stripe", nombre: "Stripe", categoria: "pagos", estado: "conectado" },
      { servicio: "stripe", nombre: "Otra", categoria: "pagos", estado: "desconectado" },
      { nombre: "sin id" },
    ] as unknown as Servicio[];
    const ids = construirCatalogo(raros).map((e) => e.id);
    expect(ids.filter((i) => i === "stripe")).toHaveLength(1);
    expect(ids).not.toContain("Mal-Id");
  });

  it("searches names and category texts without accents or case", () => {
    const lista = construirCatalogo(servicios);
    expect(normalizar("  FacturaciÓn ")).toBe("facturacion");
    const pagos = filtrar(lista, { texto: "facturacion", soloConectadas: false }, texto).map((e) => e.id);
    expect(pagos).toEqual(expect.arrayContaining(["stripe"]));
    expect(pagos.every((id) => lista.find((e) => e.id === id)!.categoria === "pagos" || /factura/i.test(id))).toBe(true);
    expect(filtrar(lista, { texto: "agenda", soloConectadas: false }, texto).map((e) => e.id)).toEqual(["agenda"]);
    expect(filtrar(lista, { texto: "", soloConectadas: true }, texto).map((e) => e.id).sort()).toEqual(["calendar", "gmail", "zoho"]);
  });

  it("groups in category order, connected first, then to reconnect, then by name", () => {
    const lista = construirCatalogo(servicios);
    const grupos = agrupar(lista, { texto: "", soloConectadas: false, categoria: "todas" });
    expect(grupos[0].id).toBe("correo");
    expect(grupos[0].entradas.map((e) => e.id)).toEqual(["calendar", "gmail", "agenda", "outlook"]);
    expect(grupos.at(-1)?.id).toBe("otros");
    const orden = grupos.map((g) => g.id);
    expect(orden.indexOf("pagos")).toBeLessThan(orden.indexOf("gestion"));
  });

  it("shows the featured ones first only while nothing narrows the list", () => {
    const lista = construirCatalogo(servicios);
    const destacados = ["holded", "gmail", "noexiste"];
    const grupos = agrupar(lista, { texto: "", soloConectadas: false, categoria: "todas", destacados });
    expect(grupos[0]).toMatchObject({ id: "habituales" });
    expect(grupos[0].entradas.map((e) => e.id)).toEqual(["holded", "gmail"]);
    expect(grupos.find((g) => g.id === "correo")!.entradas.map((e) => e.id)).not.toContain("gmail");
    for (const f of [{ texto: "g" }, { soloConectadas: true }, { categoria: "correo" as const }]) {
      const g = agrupar(lista, { texto: "", soloConectadas: false, categoria: "todas", destacados, ...f });
      expect(g.some((x) => x.id === "habituales")).toBe(false);
    }
  });
});

describe("failure codes", () => {
  it.each([
    ['gateway error 409: {"codigo":"ya-conectado","detail":"x"}', "ya-conectado", "x"],
    ['status 403 {"detail":"solo-titular"}', "solo-titular", "solo-titular"],
    ["sin json", "", ""],
    ["roto {no es json", "", ""],
    ['{"detail":{"codigo":"plan_insuficiente"}}', "plan_insuficiente", ""],
  ])("%j", (message, codigo, detalle) => {
    expect(codigoDeError({ kind: "gateway_response", message })).toBe(codigo);
    expect(detalleDeError({ kind: "gateway_response", message })).toBe(detalle);
  });
});

describe("brand tints", () => {
  it.each([
    ["000000", "#000000", "#9e9e9e"],
    ["FFFFFF", "#737373", "#ffffff"],
    ["635BFF", "#0b00e6", "#635bff"],
    ["zz", "#64748b", "#94a3b8"],
  ])("%s", (hex, claro, oscuro) => expect(tintes(hex)).toEqual({ claro, oscuro }));
});
