import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../components/toast/ToastProvider";
import i18n from "../i18n";
import { instalarPuente } from "../test/puente";
import { coincide, estadoCaducidad, type VaultCredential } from "./credenciales";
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
});
