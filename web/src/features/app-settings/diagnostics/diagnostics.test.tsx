import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../platform/i18n";
import { instalarPuente } from "../../../test/bridge";
import { tieneCapacidad, useCapacidadesGateway } from "./capabilities";
import { avisoDePerfiles, enmascarar, informe, SONDAS } from "./diagnostics";
import SeccionDiagnostico from "./SeccionDiagnostico";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
const t = i18n.getFixedT("es");

describe("masking", () => {
  it("hides every value under a secret-looking name at any depth, lists element by element", () => {
    const entrada = {
      api_key: "sk-123",
      nested: { Authorization: "Bearer x", safe: "visible", lista: [{ session_cookie: "c" }, { nombre: "n" }] },
      TOKENS: ["a", "b"],
      MyPassword: null,
      credentials_count: 3,
      keyboard: { layout: "es" },
      host: "agente.example",
      numeros: [1, 2],
    };
    expect(enmascarar(entrada)).toEqual({
      api_key: "[oculto]",
      nested: { Authorization: "[oculto]", safe: "visible", lista: [{ session_cookie: "[oculto]" }, { nombre: "n" }] },
      TOKENS: ["[oculto]", "[oculto]"],
      MyPassword: "[oculto]",
      credentials_count: "[oculto]",
      keyboard: "[oculto]",
      host: "agente.example",
      numeros: [1, 2],
    });
    expect(enmascarar("texto")).toBe("texto");
    expect(entrada.api_key).toBe("sk-123");
  });
});

describe("profiles warning", () => {
  const ok = (raw: unknown) => ({ status: "ok" as const, raw });
  it("names every profile and the one Kav uses", () => {
    const casos: [unknown, string | null][] = [
      [[{ name: "default", is_default: false }, { name: "ventas", is_default: true }], "Kav trabaja solo con «ventas»"],
      [[{ id: "x" }, { id: "default", name: "Principal" }], "Kav trabaja solo con «Principal»"],
      [[{ name: "a" }, {}, 3], "Este agente tiene 2 perfiles (a, ?)"],
      [[{ name: "único" }], null],
      [{ name: "a" }, null],
    ];
    for (const [raw, esperado] of casos) {
      const aviso = avisoDePerfiles(t, ok(raw));
      if (esperado === null) expect(aviso).toBeNull();
      else expect(aviso).toContain(esperado);
    }
    expect(avisoDePerfiles(t, { status: "fail", detail: "x" })).toBeNull();
  });
});

describe("report", () => {
  it("lists the probes in order, with the warning first and secrets hidden", () => {
    const texto = informe(t, {
      conversations: { status: "ok", raw: [{ id: "s1", api_key: "sk-live-9" }] },
      profiles: { status: "ok", raw: [{ name: "default" }, { name: "ventas" }] },
      board: { status: "absent", detail: "gateway returned 404: Not Found" },
      vault: { status: "fail", detail: "gateway is not reachable: refused" },
    });
    const partes = texto.split("\n\n");
    expect(partes[0]).toBe("Diagnóstico de Kav");
    expect(partes[1]).toMatch(/^AVISO: Este agente tiene 2 perfiles \(default, ventas\)/);
    expect(partes[2]).toBe('- Conversaciones: OK\n[\n  {\n    "id": "s1",\n    "api_key": "[oculto]"\n  }\n]');
    expect(partes[3]).toBe("- Conversaciones (respuesta sin traducir): (sin probar)");
    expect(texto).toContain("- Tablero de tareas: NO DISPONIBLE en este servidor -> gateway returned 404: Not Found");
    expect(texto).toContain("- Credenciales: ERROR -> gateway is not reachable: refused");
    expect(texto).not.toContain("sk-live-9");
    expect(texto.match(/^- /gm)).toHaveLength(SONDAS.length);
  });
});

describe("diagnostics section", () => {
  it("runs the probes one after the other and copies a masked report", async () => {
    const orden: string[] = [];
    const responder = (nombre: string, valor: unknown) => () => {
      orden.push(nombre);
      return valor;
    };
    const fallar = (nombre: string, message: string) => () => {
      orden.push(nombre);
      throw { kind: "gateway_response", message };
    };
    instalarPuente({
      list_sessions: responder("list_sessions", [{ id: "s1" }]),
      sesiones_en_crudo: responder("sesiones_en_crudo", { bot: "kav", cookie: "sess=abc" }),
      list_profiles: responder("list_profiles", [{ name: "default", is_default: true }, { name: "ventas" }]),
      list_exchange_entries: responder("list_exchange_entries", []),
      list_kanban_tasks: fallar("list_kanban_tasks", "gateway returned 404: Not Found"),
      list_vault_credentials: fallar("list_vault_credentials", "gateway returned 500: boom"),
      list_cron_jobs: responder("list_cron_jobs", []),
      list_skills: responder("list_skills", []),
      list_toolsets: responder("list_toolsets", []),
      gateway_capabilities: responder("gateway_capabilities", { features: { run_steer: false } }),
      runtime_status: responder("runtime_status", { ok: true, api_key: "sk-9" }),
    });
    const escrito: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(async (s: string) => void escrito.push(s)) }, configurable: true });
    render(<SeccionDiagnostico />);
    expect(screen.queryByRole("button", { name: /Copiar informe/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Ejecutar diagnóstico/ }));
    await waitFor(() => expect(document.querySelector('[data-sonda="connection"]')?.getAttribute("data-estado")).toBe("ok"));
    expect(orden).toEqual([
      "list_sessions", "sesiones_en_crudo", "list_profiles", "list_exchange_entries", "list_kanban_tasks",
      "list_vault_credentials", "list_cron_jobs", "list_skills", "list_toolsets", "gateway_capabilities", "runtime_status",
    ]);
    expect(document.querySelector('[data-sonda="board"]')?.getAttribute("data-estado")).toBe("absent");
    expect(document.querySelector('[data-sonda="board"]')?.textContent).toContain("No disponible en esta instalación.");
    expect(document.querySelector('[data-sonda="vault"]')?.textContent).toContain("gateway returned 500: boom");
    expect(screen.getByRole("note").textContent).toContain("Kav trabaja solo con «default»");

    fireEvent.click(screen.getByText("Conversaciones (respuesta sin traducir)"));
    expect(document.querySelector("[data-crudo]")?.textContent).toContain('"cookie": "[oculto]"');

    fireEvent.click(screen.getByRole("button", { name: /Copiar informe/ }));
    await waitFor(() => expect(escrito).toHaveLength(1));
    expect(escrito[0]).toContain("- Tablero de tareas: NO DISPONIBLE en este servidor");
    expect(escrito[0]).not.toMatch(/sess=abc|sk-9/);
  }, 30_000);
});

describe("gateway capabilities", () => {
  it("a feature is offered unless the gateway says exactly false", async () => {
    expect(tieneCapacidad(null, "session_fork")).toBe(true);
    expect(tieneCapacidad({ features: { session_fork: false } }, "session_fork")).toBe(false);
    expect(tieneCapacidad({ features: { session_fork: 0 } }, "session_fork")).toBe(true);
    expect(tieneCapacidad({ features: { run_steer: null } }, "run_steer")).toBe(true);

    const puente = instalarPuente({ gateway_capabilities: () => ({ features: { run_steer: false, session_fork: true } }) });
    const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const { result } = renderHook(() => useCapacidadesGateway(), {
      wrapper: ({ children }: { children: ReactNode }) => <QueryClientProvider client={cliente}>{children}</QueryClientProvider>,
    });
    expect(result.current.has("run_steer")).toBe(true);
    await waitFor(() => expect(result.current.has("run_steer")).toBe(false));
    expect(result.current.has("session_fork")).toBe(true);
    expect(puente.de("gateway_capabilities")).toHaveLength(1);
    expect(cliente.getQueryData(["gateway-capabilities"])).toEqual({ features: { run_steer: false, session_fork: true } });
  }, 30_000);
});
