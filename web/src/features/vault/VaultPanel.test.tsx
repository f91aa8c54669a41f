import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import { instalarPuente } from "../../test/bridge";
import { coincide, estadoCaducidad, type VaultCredential } from "./credentials";
import VaultPanel from "./VaultPanel";

// Files run in parallel on a shared machine: waits on the page get a wider bound.
configure({ asyncUtilTimeout: 10_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});

const api: VaultCredential = { kind: "api", slug: "KAV_CORREO", name: "Correo", endpoint: "https://api.mail.example", auth: null, renew_on: "2026-12-30" };
const login: VaultCredential = { kind: "login", slug: "KAV_BANCO", name: "Banco", username: "ana", login_url: "https://banco.example", auth: null, renew_on: "2026-01-01" };

describe("vault list rules", () => {
  it("filters by kind and searched text, and tells expiry states", () => {
    expect(coincide(api, "todas", "MAIL.example")).toBe(true);
    expect(coincide(api, "login", "")).toBe(false);
    expect(coincide(login, "login", "ana banco")).toBe(false);
    expect(coincide(login, "login", "ana https://banco")).toBe(true);
    const hoy = new Date("2026-12-17T10:00:00Z");
    expect(estadoCaducidad("2026-12-17", hoy)).toBe("renovar");
    expect(estadoCaducidad("2027-01-16", hoy)).toBe("renovar");
    expect(estadoCaducidad("2027-01-17", hoy)).toBeNull();
    expect(estadoCaducidad("2026-12-16", hoy)).toBe("caducada");
    expect(estadoCaducidad("pronto", hoy)).toBeNull();
    expect(estadoCaducidad(null, hoy)).toBeNull();
  });
});

describe("vault panel", () => {
  it("lists credentials with their badges and saves a new API key without ever showing it again", async () => {
    vi.setSystemTime(new Date("2026-12-17T10:00:00Z"));
    let lista = [api, login];
    const puente = instalarPuente({
      list_vault_credentials: () => lista,
      write_vault_credential: (a) => {
        const c = a!.credential as Record<string, string>;
        lista = [...lista, { kind: "api", slug: "KAV_N8N", name: c.name, endpoint: c.endpoint, auth: null, renew_on: null }];
        return lista;
      },
    });
    render(
      <QueryClientProvider client={new QueryClient()}>
        <ToastProvider>
          <VaultPanel open onClose={() => {}} />
        </ToastProvider>
      </QueryClientProvider>,
    );
    await screen.findByText("Correo");
    expect(document.querySelector('[data-credencial="KAV_CORREO"] [data-caducidad]')?.getAttribute("data-caducidad")).toBe("renovar");
    expect(document.querySelector('[data-credencial="KAV_BANCO"] [data-caducidad]')?.getAttribute("data-caducidad")).toBe("caducada");
    expect(screen.getByText(/ana · https:\/\/banco.example/)).toBeTruthy();

    fireEvent.click(screen.getByText("Añadir credencial"));
    fireEvent.click(document.querySelector('[data-tipo="api"]')!);
    // The manual form opens with the caret in its first field, "Nombre".
    expect(document.activeElement).toBe(document.querySelector('input[name="name"]'));
    const escribir = (n: string, v: string) => fireEvent.change(document.querySelector(`input[name="${n}"]`)!, { target: { value: v } });
    escribir("name", " n8n ");
    escribir("api_key", "sk-secreto-123");
    expect(document.querySelector('input[name="api_key"]')?.getAttribute("type")).toBe("password");
    escribir("endpoint", "https://n8n.example/api");
    fireEvent.submit(document.querySelector("form")!);
    await screen.findByText("n8n");
    expect(puente.de("write_vault_credential")[0].args).toEqual({
      credential: { kind: "api", name: "n8n", api_key: "sk-secreto-123", endpoint: "https://n8n.example/api" },
    });
    expect(document.body.innerHTML).not.toContain("sk-secreto-123");
    vi.useRealTimers();
  }, 30_000);

  it("stores a key template's credential with its auth text and hands the check prompt to a new chat", async () => {
    let lista: VaultCredential[] = [];
    const puente = instalarPuente({
      list_vault_credentials: () => lista,
      listar_integraciones: () => ({ disponible: false }),
      write_vault_credential: (a) => {
        const c = a!.credential as Record<string, string>;
        lista = [{ kind: "api", slug: "KAV_MAILCHIMP", name: c.name, endpoint: c.endpoint, auth: c.auth, renew_on: null }];
        return lista;
      },
    });
    const prompts: string[] = [];
    const oir = (e: Event) => prompts.push((e as CustomEvent<{ text: string }>).detail.text);
    window.addEventListener("kav:compose-prompt", oir);
    const cerrar = vi.fn();
    render(
      <QueryClientProvider client={new QueryClient()}>
        <ToastProvider>
          <VaultPanel open onClose={cerrar} />
        </ToastProvider>
      </QueryClientProvider>,
    );
    await screen.findByText("Aún no has guardado ninguna credencial");
    fireEvent.click(screen.getByText("Integraciones"));
    fireEvent.click(await screen.findByText("Mailchimp"));
    await screen.findByText("Listas de suscriptores y campañas de email.");
    const nombre = document.querySelector('input[name="name"]') as HTMLInputElement;
    expect(nombre.value).toBe("Mailchimp");
    const clave = document.querySelector('input[name="apiKey"]') as HTMLInputElement;
    expect(clave.type).toBe("password");
    expect(document.querySelector('input[name="renew_on"]')).toBeNull();

    fireEvent.change(clave, { target: { value: "   " } });
    fireEvent.submit(document.querySelector("form")!);
    await new Promise((r) => setTimeout(r, 50));
    expect(puente.de("write_vault_credential")).toHaveLength(0);

    fireEvent.change(nombre, { target: { value: " Boletín " } });
    fireEvent.change(clave, { target: { value: "abc123-us21" } });
    fireEvent.submit(document.querySelector("form")!);
    await waitFor(() => expect(cerrar).toHaveBeenCalled());
    expect(puente.de("write_vault_credential")[0].args).toEqual({
      credential: {
        kind: "api",
        name: "Boletín",
        api_key: "abc123-us21",
        endpoint: "https://us21.api.mailchimp.com/3.0",
        auth: "Cabecera: Authorization: Bearer <_API>",
        renew_on: null,
      },
    });
    expect(prompts).toHaveLength(1);
    expect(prompts[0]).toContain("«Boletín»");
    expect(prompts[0]).toContain("/ping");
    expect(prompts[0]).toMatch(/^Lee del vault .* Si algo falla, dime el error exacto y qué crees que hay que revisar\.$/);
    expect(prompts[0]).not.toContain("abc123-us21");
    expect(prompts[0]).not.toContain("$t(");
    window.removeEventListener("kav:compose-prompt", oir);
  }, 30_000);

  it("connects the company service with the chosen reach, refusing when both are nothing", async () => {
    let registro: Record<string, unknown> = { activo: false, puede_cambiar: true };
    const puente = instalarPuente({
      list_vault_credentials: () => [],
      leer_vantorel_empresa: () => registro,
      conectar_vantorel_empresa: (a) => {
        registro = { activo: true, alcance: (a as { alcance: unknown }).alcance, correo: "ana@empresa.example", caduca: 1_900_000_000, puede_cambiar: true };
        return registro;
      },
    });
    render(
      <QueryClientProvider client={new QueryClient()}>
        <ToastProvider>
          <VaultPanel open onClose={() => {}} />
        </ToastProvider>
      </QueryClientProvider>,
    );
    const boton = (await screen.findByText("Conectar VantoREL")) as HTMLButtonElement;
    expect(boton.disabled).toBe(false);
    fireEvent.change(document.querySelector('select[name="crm"]')!, { target: { value: "nada" } });
    expect(boton.disabled).toBe(true);
    fireEvent.change(document.querySelector('select[name="facturacion"]')!, { target: { value: "escribir" } });
    fireEvent.change(document.querySelector('select[name="duracion"]')!, { target: { value: "30" } });
    const antes = Math.floor(Date.now() / 1000);
    fireEvent.click(boton);
    await screen.findByText("Conectado con la cuenta ana@empresa.example.");
    const args = puente.de("conectar_vantorel_empresa")[0].args as { alcance: unknown; caduca: number; textos: unknown };
    expect(args.alcance).toEqual({ crm: "nada", facturacion: "escribir" });
    expect(args.caduca - antes).toBeGreaterThanOrEqual(30 * 86_400);
    expect(args.caduca - antes).toBeLessThanOrEqual(30 * 86_400 + 60);
    expect(args.textos).toEqual({
      titulo: "Ya puedes volver a Kav",
      cuerpo: "Has aceptado la conexión con VantoREL. Puedes cerrar esta pestaña.",
      error: "No se ha podido conectar. Vuelve a Kav e inténtalo otra vez.",
    });
    expect(screen.getByText("CRM y Tareas: Nada · Facturación: Leer y escribir")).toBeTruthy();
  }, 30_000);
});
