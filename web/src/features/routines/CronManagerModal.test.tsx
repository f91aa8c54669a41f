import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, configure, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import { CLAVES_LOCALES } from "../../platform/storageKeys";
import { enlacesPanel } from "../../platform/links";
import { EVENTOS_PAGINA } from "../../platform/pageEvents";
import { instalarPuente } from "../../test/bridge";
import CronManagerModal from "./CronManagerModal";
import type { Rutina } from "./types";
import { useAvisosFallos } from "./useAvisosFallos";

// The whole web suite runs its files in parallel on a shared machine: renders can take
// seconds, so the waits on the page's state get a wider bound than the library's 1 s.
configure({ asyncUtilTimeout: 10_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
beforeEach(() => localStorage.clear());

function rutina(p: Partial<Rutina> & { id: string }): Rutina {
  return { name: p.id, description: null, schedule: "", human_schedule: "", status: "scheduled", last_run: null, next_run: null, target_folder: null, last_status: null, last_error: null, ...p };
}

function envoltorio() {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={cliente}>
      <ToastProvider>{children}</ToastProvider>
    </QueryClientProvider>
  );
}

describe("routines manager", () => {
  it("groups routines by state with their sentences, pauses, runs and fixes through the assistant", async () => {
    let lista = [
      rutina({ id: "a", name: "Informe", schedule: "0 9 * * 1-5", human_schedule: "0 9 * * 1-5" }),
      rutina({ id: "b", name: "Copia", schedule: "0 10 * * 6,0", human_schedule: "0 10 * * 6,0", status: "paused" }),
      rutina({ id: "c", name: "Boletín", schedule: "every 2h", human_schedule: "every 2h", status: "failed", last_status: "delivery_failed" }),
    ];
    const puente = instalarPuente({
      list_cron_jobs: () => lista,
      leer_topes_rutinas: () => ({ tope: 3, frecuencia_min: 5400 }),
      toggle_cron_job: (a) => {
        lista = lista.map((r) => (r.id === a!.jobId ? { ...r, status: a!.enabled ? "scheduled" : "paused" } : r));
        return a!.enabled;
      },
      trigger_cron_job: () => true,
    });
    const cerrar = vi.fn();
    const Envoltorio = envoltorio();
    render(
      <Envoltorio>
        <CronManagerModal open onClose={cerrar} />
      </Envoltorio>,
    );
    await screen.findByText("Informe");
    const secciones = [...document.querySelectorAll("[data-seccion]")].map((s) => s.getAttribute("data-seccion"));
    expect(secciones).toEqual(["fallidas", "activas", "pausadas"]);
    expect(screen.getByText("De lunes a viernes a las 9:00")).toBeTruthy();
    expect(screen.getByText("Cada 2 horas")).toBeTruthy();
    expect(document.querySelector("[data-topes]")?.getAttribute("data-topes")).toBe("lleno");
    expect(document.querySelector("[data-topes]")?.textContent).toContain("3 de 3 rutinas de tu plan Como mucho, una cada 90 minutos Has llegado al máximo");
    // No upgrade link in this build: no button that leads nowhere.
    expect(document.querySelector("[data-ampliar-plan]")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: /Pausadas/ }));
    expect(screen.queryByText("Informe")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Todas/ }));

    fireEvent.click(document.querySelector('[data-rutina="a"]')!);
    const detalle = document.querySelector("[data-detalle-rutina]") as HTMLElement;
    fireEvent.click(within(detalle).getByText("Pausar"));
    await waitFor(() => expect(puente.de("toggle_cron_job")).toEqual([{ comando: "toggle_cron_job", args: { jobId: "a", enabled: false } }]));
    await waitFor(() => expect(document.querySelector("[data-detalle-rutina] [data-estado]")?.getAttribute("data-estado")).toBe("pausadas"));
    fireEvent.click(within(detalle).getByText("Reanudar"));
    await waitFor(() => expect(puente.de("toggle_cron_job").at(-1)?.args).toEqual({ jobId: "a", enabled: true }));

    fireEvent.click(within(detalle).getByText("Ejecutar ahora"));
    expect(await screen.findByText("Tarea iniciada con éxito")).toBeTruthy();
    expect(puente.de("trigger_cron_job")[0].args).toEqual({ jobId: "a" });

    const prompts: { text: string; seleccion?: unknown }[] = [];
    window.addEventListener(EVENTOS_PAGINA.componerPrompt, (e) => prompts.push((e as CustomEvent).detail));
    fireEvent.click(document.querySelector('[data-rutina="c"]')!);
    fireEvent.click(screen.getByText("Corregir con Kav"));
    expect(cerrar).toHaveBeenCalled();
    expect(prompts.at(-1)?.text).toBe("Mi automatización «Boletín» (id c) no salió bien la última vez. Revisa qué pasó, explícamelo en pocas palabras y corrígela.");
  }, 30_000);

  it("says so when there are no routines", async () => {
    instalarPuente({ list_cron_jobs: () => [] });
    const Envoltorio = envoltorio();
    render(
      <Envoltorio>
        <CronManagerModal open onClose={() => {}} />
      </Envoltorio>,
    );
    expect(await screen.findByText("No hay automatizaciones configuradas")).toBeTruthy();
    expect(document.querySelector("[data-topes]")).toBeNull();
  });
});

describe("failed-routine notices", () => {
  it("shows a toast once when the desktop notification is not shown, and nothing on a first start", async () => {
    const puente = instalarPuente({ avisar_rutina_fallida: () => false });
    const Envoltorio = envoltorio();
    const primera = [rutina({ id: "viejo", last_status: "error", last_run: "1" })];
    const { rerender } = renderHook(({ l }) => useAvisosFallos(l), { wrapper: Envoltorio, initialProps: { l: primera as unknown } });
    expect(puente.de("avisar_rutina_fallida")).toEqual([]);
    expect(JSON.parse(localStorage.getItem(CLAVES_LOCALES.rutinasFallosAvisados)!)).toEqual(["viejo|1"]);

    const segunda = [...primera, rutina({ id: "n", name: "Boletín", last_status: "delivery_failed", last_run: "2" })];
    rerender({ l: segunda });
    await waitFor(() => expect(puente.de("avisar_rutina_fallida")).toHaveLength(1));
    expect(puente.de("avisar_rutina_fallida")[0].args).toEqual({
      titulo: "Una rutina no ha salido bien",
      cuerpo: "«Boletín» ha fallado esta vez. Kav puede revisarlo contigo en el chat.",
    });
    // The toast lives in the provider that wraps the hook; the same list again adds nothing.
    rerender({ l: [...segunda] });
    await act(async () => {});
    expect(puente.de("avisar_rutina_fallida")).toHaveLength(1);
  });
});

describe("routines manager at the plan's limit", () => {
  it("offers \"Ampliar plan\" beside the full bar when there is an upgrade link, and opens it", async () => {
    const producto = vi.spyOn(enlacesPanel, "producto").mockReturnValue("https://panel.example/productos/plan");
    const puente = instalarPuente({
      list_cron_jobs: () => [rutina({ id: "a", name: "Informe" }), rutina({ id: "b", name: "Copia" })],
      leer_topes_rutinas: () => ({ tope: 2, frecuencia_min: null }),
      "opener:open_url": () => null,
      "dialog:message": (a) => (a as { buttons: string[] }).buttons[1],
    });
    const Envoltorio = envoltorio();
    render(
      <Envoltorio>
        <CronManagerModal open onClose={() => {}} />
      </Envoltorio>,
    );
    const boton = await screen.findByRole("button", { name: "Ampliar plan" });
    expect(boton.closest("[data-topes]")?.getAttribute("data-topes")).toBe("lleno");
    fireEvent.click(boton);
    await waitFor(() => expect(puente.llamadas.some((l) => JSON.stringify(l).includes("https://panel.example/productos/plan"))).toBe(true));
    producto.mockRestore();
  });
});

describe("a routine's times in another time zone", () => {
  const zonaAntes = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zonaAntes;
  });

  // The agent keeps a schedule's times in UTC; the next run is shown in this computer's time.
  it.each([
    ["UTC", "0 9 * * 1-5", "De lunes a viernes a las 9:00", ", 9:00"],
    ["Pacific/Kiritimati", "0 9 * * 1-5", "De lunes a viernes a las 9:00 (hora UTC)", ", 23:00 (hora de este equipo)"],
    ["America/Los_Angeles", "30 7 * * *", "Cada día a las 7:30 (hora UTC)", ", 23:30 (hora de este equipo)"],
    ["Europe/Madrid", "once at 2030-01-15T09:00", "Una vez, el 15 de enero de 2030 a las 9:00 (hora UTC)", ", 10:00 (hora de este equipo)"],
    // An interval has no time of day to mistake: nothing is named.
    ["Pacific/Kiritimati", "every 2h", "Cada 2 horas", ", 23:00"],
  ])("in %s, %s reads as one zone or names it, in the list as in the detail", async (zona, horario, frecuencia, proxima) => {
    process.env.TZ = zona;
    const hora = horario === "30 7 * * *" ? "2030-01-15T07:30:00Z" : "2030-01-15T09:00:00Z";
    const ultima = horario === "30 7 * * *" ? "2030-01-14T07:30:00Z" : "2030-01-14T09:00:00Z";
    instalarPuente({
      list_cron_jobs: () => [rutina({ id: "a", name: "Informe", schedule: horario, human_schedule: horario, next_run: hora, last_run: ultima })],
      leer_topes_rutinas: () => ({ tope: null, frecuencia_min: null }),
    });
    const Envoltorio = envoltorio();
    render(
      <Envoltorio>
        <CronManagerModal open onClose={() => {}} />
      </Envoltorio>,
    );
    fireEvent.click(await screen.findByText("Informe"));
    // The row names the zone as the detail does: a schedule's time of day is the agent's.
    expect(document.querySelector("[data-rutina=a] [data-horario]")?.textContent).toBe(frecuencia);
    const detalle = document.querySelector("[data-detalle-rutina]") as HTMLElement;
    expect(detalle.querySelector("[data-frecuencia]")?.textContent).toBe(frecuencia);
    expect(detalle.querySelector("[data-proxima]")?.textContent?.endsWith(proxima)).toBe(true);
    // The last run is read in this computer's time, named where the next run's is.
    expect(detalle.querySelector("[data-ultima]")?.textContent?.endsWith(proxima)).toBe(true);
  }, 30_000);
});
