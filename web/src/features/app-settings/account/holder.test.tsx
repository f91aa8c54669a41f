import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { AJUSTES } from "../../../platform/buildSettings";
import { useAuthStore } from "../../../platform/stores/auth";
import { instalarPuente, type Manejador } from "../../../test/bridge";
import { ganancias, integracionesDe, precio, rasgos, rolesDePlanes, type Plan, type Planes } from "./plans";
import SeccionCuenta from "./SeccionCuenta";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
const panelAntes = AJUSTES.panelUrl;
beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ authed: true, username: "ana.garcia" });
  AJUSTES.panelUrl = "https://panel.example";
});
afterEach(() => {
  AJUSTES.panelUrl = panelAntes;
});

const plan = (slug: string, p: Partial<Plan> = {}): Plan => ({ slug, nombre: slug.toUpperCase(), precio_centimos: 0, ...p });
const basico = plan("basico", { plazas: 1, cuota_tokens: 1_000_000, gama_integraciones: "estandar", precio_centimos: 1900 });
const equipo = plan("equipo", { plazas: 5, cuota_tokens: 3_500_000, gama_integraciones: "media", precio_centimos: 4900 });
const empresa = plan("empresa", { plazas: 5, uso_relativo: 2.5, gama_integraciones: "superior", precio_centimos: 9900 });
const catalogo = (actual: string | null): Planes => ({ planes: [basico, equipo, empresa], actual: { plan: actual } });

describe("plan catalogue rules", () => {
  it.each<[string | null, string[]]>([
    ["equipo", ["inferior", "actual", "superior"]],
    ["basico", ["actual", "superior", "superior"]],
    ["empresa", ["inferior", "inferior", "actual"]],
    ["desconocido", ["otro", "otro", "otro"]],
    [null, ["otro", "otro", "otro"]],
  ])("current %s gives roles %j", (actual, roles) => expect(rolesDePlanes(catalogo(actual))).toEqual(roles));

  it.each<[string, Plan, Plan, [string, Record<string, unknown>][]]>([
    ["more seats, more quota, higher range", equipo, basico,
      [["masPlazas", { count: 4 }], ["masCuota", { veces: "3,5" }], ["masIntegraciones", { gama: "media" }]]],
    ["a usage factor wins over the quota ratio", empresa, basico,
      [["masPlazas", { count: 4 }], ["uso", { veces: "2,5" }], ["masIntegraciones", { gama: "superior" }]]],
    ["a factor no larger than the current one gains nothing", plan("x", { uso_relativo: 1 }), basico, []],
    ["a lower plan gains nothing", basico, equipo, []],
    ["no quota on the current plan: no ratio", plan("x", { cuota_tokens: 10 }), plan("y", { cuota_tokens: 0 }), []],
    ["an unknown range of the current plan ranks below all", plan("x", { gama_integraciones: "estandar" }),
      plan("y", { gama_integraciones: "platino" }), [["masIntegraciones", { gama: "estandar" }]]],
    ["an unknown range of the card gains nothing", plan("x", { gama_integraciones: "platino" }), basico, []],
  ])("%s", (_, tarjeta, actual, esperado) => {
    expect(ganancias(tarjeta, actual, "es").map((l) => [l.clave, l.valores])).toEqual(esperado);
  });

  it("plain features, integrations and prices", () => {
    expect(rasgos(empresa, "en").map((l) => [l.clave, l.valores])).toEqual([
      ["personas", { count: 5 }], ["uso", { veces: "2.5" }], ["integracionesGama", { gama: "superior" }],
    ]);
    expect(rasgos(plan("x"), "es")).toEqual([]);
    expect(precio(basico, "es")).toMatch(/^19,00\s€$/);
    expect(precio({ ...basico, moneda: "USD" }, "en")).toBe("$19.00");
    expect(precio({ ...basico, moneda: "EURO" }, "es")).toBe("19.00 EURO");
    expect(precio(basico, "ca-valencia")).toBe(precio(basico, "ca"));
    const uno = [{ servicio: "gmail" }];
    const dos = [{ servicio: "slack" }];
    expect(integracionesDe(plan("x", { integraciones: uno, integraciones_destacadas: dos }))).toBe(uno);
    expect(integracionesDe(plan("x", { integraciones: [], integraciones_destacadas: dos }))).toBe(dos);
    expect(integracionesDe(plan("x"))).toEqual([]);
  });
});

function montar(manejadores: Record<string, Manejador>, rol = "owner") {
  const p = instalarPuente({
    leer_yo: () => ({ nombre: "Ana", usuario: "ana.garcia", rol }),
    listar_sesiones_abiertas: () => ({ sesiones: [] }),
    leer_cuota: () => ({ porcentaje: 10, ilimitado: false }),
    leer_actividad: () => null,
    leer_planes: () => catalogo("equipo"),
    leer_politicas: () => [],
    "app:version": () => "1.0.0",
    "opener:open_url": () => null,
    ...manejadores,
  });
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <ToastProvider>
        <SeccionCuenta />
      </ToastProvider>
    </QueryClientProvider>,
  );
  return p;
}
const abiertas = (p: ReturnType<typeof montar>) => p.de("opener:open_url").map((l) => (l.args as { url: string }).url);

describe("plans block", () => {
  it("shows the current plan, what each other plan gains, and opens the change link", async () => {
    const muchas = Array.from({ length: 7 }, (_, i) => ({ servicio: `s${i}`, nombre: `Servicio ${i}` }));
    const p = montar({ leer_planes: () => ({ ...catalogo("equipo"), planes: [basico, equipo, { ...empresa, integraciones: muchas }] }) });
    const cabecera = await screen.findByRole("button", { name: /Tu plan: EQUIPO/ });
    expect(cabecera.textContent).toContain("Lo que ganarías con un plan superior.");
    fireEvent.click(cabecera);
    const tarjeta = (slug: string) => document.querySelector<HTMLElement>(`[data-plan=${slug}]`)!;
    expect(within(tarjeta("equipo")).getByText("Plan actual")).toBeTruthy();
    expect(within(tarjeta("equipo")).queryByRole("button", { name: "Cambiar a este plan" })).toBeNull();
    expect(tarjeta("equipo").textContent).toContain("Hasta 5 personas");
    expect(tarjeta("empresa").textContent).toContain("Uso ×2,5");
    expect(tarjeta("empresa").textContent).toContain("Integraciones de la gama superior");
    expect(tarjeta("empresa").textContent).toMatch(/99,00\s€/);
    // A lower plan gains nothing, so it lists its own features.
    expect(tarjeta("basico").textContent).toContain("1 persona");
    expect(tarjeta("basico").textContent).toContain("Integraciones de la gama estándar");

    const mas = within(tarjeta("empresa")).getByRole("button", { name: "y 2 más" });
    expect(mas.getAttribute("title")).toBe(muchas.map((m) => m.nombre).join(", "));
    fireEvent.click(mas);
    expect(within(tarjeta("empresa")).getByText(muchas.map((m) => m.nombre).join(", "))).toBeTruthy();

    fireEvent.click(within(tarjeta("empresa")).getByRole("button", { name: "Cambiar a este plan" }));
    fireEvent.click(screen.getByRole("button", { name: "Hablar con ventas" }));
    await waitFor(() => expect(abiertas(p)).toHaveLength(2));
    expect(abiertas(p)[0]).toBe("https://panel.example/productos/varezede?plan=empresa#otros-planes");
    expect(abiertas(p)[1]).toContain("nuevo=ventas");
  }, 30_000);

  it.each<[string, string, Record<string, Manejador>]>([
    ["for someone who is not the holder", "member", {}],
    ["for an empty catalogue", "owner", { leer_planes: () => ({ planes: [], actual: { plan: null } }) }],
    ["for a server without plans", "owner", { leer_planes: () => null }],
  ])("is hidden %s", async (_, rol, m) => {
    const p = montar(m, rol);
    await screen.findByText("10 %");
    if (rol === "owner") await waitFor(() => expect(p.de("leer_planes")).toHaveLength(1));
    expect(document.querySelector("[data-bloque-cuenta=planes]")).toBeNull();
  }, 30_000);

  it("an unknown current plan shows the catalogue title and only plain features", async () => {
    montar({ leer_planes: () => catalogo("viejo") });
    fireEvent.click(await screen.findByRole("button", { name: /^Planes/ }));
    expect(document.querySelectorAll("[data-rol=otro]")).toHaveLength(3);
    expect(screen.queryByText("Plan actual")).toBeNull();
    expect(screen.queryByText(/más en el equipo/)).toBeNull();
    expect(screen.getAllByText("Hasta 5 personas")).toHaveLength(2);
  }, 30_000);
});

describe("policies block", () => {
  it("lists the standing decisions, changes and forgets one, and reports a failure", async () => {
    let politicas = [
      { herramienta: "GMAIL_SEND_EMAIL", servicio: "Gmail", decision: "siempre" },
      { herramienta: "SLACK_DELETE_MESSAGE", servicio: "Slack", decision: "no" },
    ];
    let falla = false;
    const p = montar({
      leer_politicas: () => politicas,
      guardar_politica: (a) => {
        if (falla) throw { kind: "gateway_response", message: "gateway error (500): boom" };
        politicas = politicas.map((x) => (x.herramienta === a!.herramienta ? { ...x, decision: String(a!.decision) } : x));
        return { ok: true };
      },
      borrar_politica: (a) => {
        politicas = politicas.filter((x) => x.herramienta !== a!.herramienta);
        return { ok: true };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Qué puede hacer Kav sin preguntar" }));
    const fila = (h: string) => document.querySelector<HTMLElement>(`[data-politica=${h}]`)!;
    await waitFor(() => expect(fila("GMAIL_SEND_EMAIL")).toBeTruthy());
    expect(fila("GMAIL_SEND_EMAIL").textContent).toContain("enviar · Gmail");
    expect(fila("SLACK_DELETE_MESSAGE").textContent).toContain("borrar · Slack");
    const select = within(fila("SLACK_DELETE_MESSAGE")).getByRole("combobox", { name: "Qué hace Kav" }) as HTMLSelectElement;
    expect(select.value).toBe("no");
    fireEvent.change(select, { target: { value: "siempre" } });
    await waitFor(() => expect((within(fila("SLACK_DELETE_MESSAGE")).getByRole("combobox") as HTMLSelectElement).value).toBe("siempre"));
    expect(p.de("guardar_politica")[0].args).toEqual({ herramienta: "SLACK_DELETE_MESSAGE", decision: "siempre" });

    fireEvent.click(within(fila("GMAIL_SEND_EMAIL")).getByRole("button", { name: "Volver a preguntar" }));
    await waitFor(() => expect(fila("GMAIL_SEND_EMAIL")).toBeNull());
    expect(p.de("borrar_politica")[0].args).toEqual({ herramienta: "GMAIL_SEND_EMAIL" });

    falla = true;
    fireEvent.change(within(fila("SLACK_DELETE_MESSAGE")).getByRole("combobox"), { target: { value: "no" } });
    expect(await screen.findByText("No se pudo cambiar. Prueba otra vez.")).toBeTruthy();
    expect(screen.queryByText(/boom/)).toBeNull();
    await waitFor(() => expect((within(fila("SLACK_DELETE_MESSAGE")).getByRole("combobox") as HTMLSelectElement).value).toBe("siempre"));

    fireEvent.click(within(fila("SLACK_DELETE_MESSAGE")).getByRole("button", { name: "Volver a preguntar" }));
    expect(await screen.findByText("Todavía nada: Kav pregunta antes de cada acción.")).toBeTruthy();
  }, 30_000);

  it("names services and tools as the user knows them, never by their ids", async () => {
    montar({
      leer_politicas: () => [
        { herramienta: "GOOGLECALENDAR_CREATE_EVENT", servicio: "googlecalendar", decision: "siempre" },
        { herramienta: "HUBSPOT_UPDATE_CONTACT", servicio: "hubspot", decision: "no" },
      ],
      listar_integraciones: () => ({
        disponible: true,
        datos: { puede_gestionar: true, servicios: [{ servicio: "googlecalendar", nombre: "Google Calendar", categoria: "calendario", estado: "conectado" }] },
      }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Qué puede hacer Kav sin preguntar" }));
    const fila = (h: string) => document.querySelector<HTMLElement>(`[data-politica=${h}]`)!;
    await waitFor(() => expect(fila("GOOGLECALENDAR_CREATE_EVENT")?.textContent).toContain("crear · Google Calendar"));
    // The tool's id is there, small, under the words.
    expect(fila("GOOGLECALENDAR_CREATE_EVENT").querySelector("[data-herramienta]")!.textContent).toBe("GOOGLECALENDAR_CREATE_EVENT");
    // A service the catalogue does not list keeps its key, as a name.
    expect(fila("HUBSPOT_UPDATE_CONTACT").textContent).toContain("cambiar algo · Hubspot");
    // The service is named as the user knows it, never by its key.
    expect(fila("GOOGLECALENDAR_CREATE_EVENT").querySelector(".text-sm")!.textContent).not.toMatch(/googlecalendar/);
  }, 30_000);

  it("disappears on a server without policies", async () => {
    const p = montar({ leer_politicas: () => null });
    fireEvent.click(await screen.findByRole("button", { name: "Qué puede hacer Kav sin preguntar" }));
    await waitFor(() => expect(document.querySelector("[data-bloque-cuenta=politicas]")).toBeNull());
    expect(p.de("leer_politicas")).toHaveLength(1);
  }, 30_000);
});

describe("support links", () => {
  it("open the panel's support for a fault and for an idea, only for the holder with a panel", async () => {
    const p = montar({});
    fireEvent.click(await screen.findByRole("button", { name: "Reportar un fallo" }));
    fireEvent.click(screen.getByRole("button", { name: "Enviar una idea" }));
    await waitFor(() => expect(abiertas(p)).toHaveLength(2));
    expect(abiertas(p)[0]).toContain("nuevo=ayuda");
    expect(abiertas(p)[1]).toContain("nuevo=idea");
  }, 30_000);

  it.each<[string, string, string]>([
    ["a member", "member", "https://panel.example"],
    ["no panel address", "owner", ""],
  ])("are absent for %s", async (_, rol, panel) => {
    AJUSTES.panelUrl = panel;
    const p = montar({}, rol);
    await screen.findByText("10 %");
    await waitFor(() => expect(p.de("leer_yo").length).toBeGreaterThan(0));
    expect(screen.queryByText("Reportar un fallo")).toBeNull();
    expect(document.querySelector("[data-bloque-cuenta=soporte]")).toBeNull();
  }, 30_000);
});
