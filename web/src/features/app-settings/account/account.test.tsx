import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import type { ReactNode } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useUpdaterStore } from "../../updates";
import { useConfigStore } from "../../../platform/stores/config";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { CLAVES_LOCALES } from "../../../platform/storageKeys";
import { useAuthStore } from "../../../platform/stores/auth";
import { instalarPuente } from "../../../test/bridge";
import { agruparActividad, detalleDeEvento, type EventoActividad } from "./activity";
import { AvisosCuota } from "./BannerCuotaAgotada";
import { avisoDeCuotaPendiente, cuotaVisible, tonoDeConsumo } from "./quota";
import SeccionCuenta from "./SeccionCuenta";
import { claveDeMarca, verboDeHerramienta } from "./verbs";

configure({ asyncUtilTimeout: 10_000 });

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ authed: true, username: "ana.garcia" });
});

function Envoltorio({ children }: { children: ReactNode }) {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return (
    <QueryClientProvider client={cliente}>
      <ToastProvider>{children}</ToastProvider>
    </QueryClientProvider>
  );
}

describe("quota warnings", () => {
  const diciembre = new Date(2026, 11, 17);
  const enero = new Date(2027, 0, 3);

  it("announces each threshold once per person and month", () => {
    const pasos: [number | null, string | null, Date, number | null][] = [
      [79.9, "ana", diciembre, null],
      [80, "ana", diciembre, 80],
      [85, "ana", diciembre, null],
      [96, "ana", diciembre, 95],
      [97, "ana", diciembre, null],
      [81, "ana", diciembre, null],
      [82, "luis", diciembre, 80],
      [100, "marta", diciembre, null],
      [150, "marta", diciembre, null],
      [null, "marta", diciembre, null],
      [90, null, diciembre, null],
      [81, "ana", enero, 80],
    ];
    for (const [porcentaje, usuario, fecha, esperado] of pasos)
      expect(avisoDeCuotaPendiente(porcentaje, usuario, fecha), `${porcentaje} ${usuario} ${fecha.getMonth()}`).toBe(esperado);
    expect(localStorage.getItem(CLAVES_LOCALES.avisosCuota("ana", 2026, 12))).toBe("95");
    expect(localStorage.getItem("kav_avisos_cuota:ana:2027-1")).toBe("80");
  });

  it("reads an unreadable stored value as nothing announced", () => {
    localStorage.setItem("kav_avisos_cuota:ana:2026-12", "mucho");
    expect(avisoDeCuotaPendiente(96, "ana", new Date(2026, 11, 1))).toBe(95);
  });

  it("shows nothing for an unlimited plan or an unknown percentage", () => {
    expect(cuotaVisible({ porcentaje: 50, ilimitado: true })).toBeNull();
    expect(cuotaVisible({ porcentaje: null, ilimitado: false })).toBeNull();
    expect(cuotaVisible(0)).toBeNull();
    expect(cuotaVisible({ porcentaje: 12.5 })).toEqual({ porcentaje: 12.5 });
    expect([0, 79.9, 80, 94.9, 95, 120].map(tonoDeConsumo)).toEqual(["acento", "acento", "ambar", "ambar", "rojo", "rojo"]);
  });

  it("the chat screen shows the toast at 80 % and again at 95 %, never twice", async () => {
    let porcentaje = 81.7;
    const puente = instalarPuente({ leer_cuota: () => ({ porcentaje, ilimitado: false }) });
    const { unmount } = render(
      <Envoltorio>
        <AvisosCuota />
      </Envoltorio>,
    );
    expect(await screen.findByText("Llevas el 81 % de tu plan este mes")).toBeTruthy();
    expect(screen.getByText(/Cuando llegues al 100 %/)).toBeTruthy();
    unmount();

    // A new page life at the same figure stays quiet; a higher one speaks once more.
    render(
      <Envoltorio>
        <AvisosCuota />
      </Envoltorio>,
    );
    await waitFor(() => expect(puente.de("leer_cuota")).toHaveLength(2));
    porcentaje = 96;
    const otra = render(
      <Envoltorio>
        <AvisosCuota />
      </Envoltorio>,
    );
    expect(await within(otra.container.ownerDocument.body).findByText("Llevas el 96 % de tu plan este mes")).toBeTruthy();
    // The second page life, whose answer came first, said nothing.
    expect(screen.getAllByText(/Llevas el/)).toHaveLength(1);
  }, 30_000);
});

describe("action verbs and brand keys", () => {
  it("classify tool names by the first group found after an underscore", () => {
    const casos: [string, string][] = [
      ["GMAIL_SEND_EMAIL", "enviar"],
      ["SEND_EMAIL", "otra"],
      ["gmail_reply_to_thread", "enviar"],
      ["LINKEDIN_POST", "publicar"],
      ["SLACK_SEND_AND_DELETE", "enviar"],
      ["DRIVE_DELETE_FILE", "borrar"],
      ["DRIVE_TRASHCAN_LIST", "otra"],
      ["OUTLOOK_MOVE_MESSAGE", "mover"],
      ["CALENDAR_CREATE_EVENT", "crear"],
      ["HOLDED_UPDATE_CONTACT", "cambiar"],
      ["HOLDED_PAY_INVOICE", "otra"],
      ["NOTION_ADD", "crear"],
      ["", "otra"],
    ];
    for (const [herramienta, verbo] of casos) expect(verboDeHerramienta(herramienta), herramienta).toBe(verbo);
    expect(claveDeMarca("Google Drive")).toBe("googledrive");
    expect(claveDeMarca("Holded-ES_2")).toBe("holdedes2");
  });
});

const ev = (id: string, tipo: string, extra: Partial<EventoActividad> = {}): EventoActividad => ({ id, ts: 1_797_500_000, tipo, ...extra });

describe("activity grouping", () => {
  it("counts consecutive requests of one conversation once, across turn results", () => {
    const items = agruparActividad([
      ev("1", "peticion", { session_id: "s1", datos: { titulo: "Presupuesto" } }),
      ev("2", "turno_resultado", { session_id: "s1" }),
      ev("3", "peticion", { session_id: "s1" }),
      ev("4", "peticion", { session_id: "s1" }),
      ev("5", "peticion", { session_id: "s2", datos: { titulo: 7 } }),
      ev("6", "login", { datos: { dispositivo: "Kav en Linux" } }),
      ev("7", "peticion", { session_id: "s1" }),
    ]);
    expect(items.map((i) => (i.clase === "conversacion" ? `${i.sessionId}×${i.veces}:${i.titulo}` : i.evento.tipo))).toEqual([
      "s1×3:Presupuesto",
      "s2×1:null",
      "login",
      "s1×1:null",
    ]);
    expect(detalleDeEvento(ev("8", "archivo_subido", { datos: { ruta: "/opt/data/work/f/F-318.pdf" } }))).toBe("F-318.pdf");
    expect(detalleDeEvento(ev("9", "integracion_quitada", { datos: { servicio: 3 } }))).toBeNull();
    expect(detalleDeEvento(ev("10", "ajustes", { datos: { titulo: "x" } }))).toBeNull();
  });
});

describe("account section", () => {
  function puenteCuenta(cambios: Record<string, (a: Record<string, unknown> | undefined) => unknown> = {}) {
    let nombre = "Ana García";
    let sesiones = [
      { id: "a", dispositivo: "Kav en Linux", actual: true, ultimo_uso: new Date().toISOString(), recordada: true },
      { id: "b", dispositivo: "Safari en iOS", actual: false, ultimo_uso: "2026-11-30T12:00:00Z", recordada: false },
      { id: "c", dispositivo: "", actual: false, ultimo_uso: null, recordada: true },
    ];
    return instalarPuente({
      leer_yo: () => ({ nombre, usuario: "ana.garcia", rol: "owner" }),
      guardar_mi_nombre: (a) => {
        nombre = String(a!.nombre);
        return { ok: true };
      },
      listar_sesiones_abiertas: () => ({ sesiones }),
      cerrar_sesion_abierta: (a) => {
        sesiones = sesiones.filter((s) => s.id !== a!.id);
        return null;
      },
      cerrar_otras_sesiones: () => {
        const n = sesiones.filter((s) => !s.actual).length;
        sesiones = sesiones.filter((s) => s.actual);
        return { ok: true, cerradas: n };
      },
      leer_cuota: () => ({ porcentaje: 96.4, ilimitado: false }),
      leer_actividad: (a) =>
        a!.cursor == null
          ? {
              eventos: [
                ev("e1", "peticion", { session_id: "s1", datos: { titulo: "Presupuesto 2026" } }),
                ev("e2", "turno_resultado", { session_id: "s1" }),
                ev("e3", "peticion", { session_id: "s1" }),
              ],
              siguiente: 3,
            }
          : { eventos: [ev("e4", "archivo_subido", { datos: { ruta: "/opt/data/work/F-318.pdf" } })] },
      ...cambios,
    });
  }

  it("saves a trimmed new name and closes other sessions after asking", async () => {
    const puente = puenteCuenta();
    render(
      <Envoltorio>
        <SeccionCuenta />
      </Envoltorio>,
    );
    const campo = (await screen.findByRole("textbox", { name: "Tu nombre" })) as HTMLInputElement;
    const guardar = screen.getByRole("button", { name: "Guardar" }) as HTMLButtonElement;
    expect(campo.value).toBe("Ana García");
    expect(campo.placeholder).toBe("ana.garcia");
    expect(guardar.disabled).toBe(true);
    fireEvent.change(campo, { target: { value: "  Ana García " } });
    expect(guardar.disabled).toBe(true);
    fireEvent.change(campo, { target: { value: "   " } });
    expect(guardar.disabled).toBe(true);
    fireEvent.change(campo, { target: { value: "  Ana G. " } });
    fireEvent.click(guardar);
    expect(await screen.findByText("Nombre guardado")).toBeTruthy();
    expect(puente.de("guardar_mi_nombre")[0].args).toEqual({ nombre: "Ana G." });

    // Sessions: the current one has a badge and no close button; an unnamed one has a name.
    await screen.findByText("Safari en iOS");
    expect(screen.getByText("Dispositivo sin nombre")).toBeTruthy();
    expect(screen.getByText("Esta")).toBeTruthy();
    expect(document.querySelector('[data-sesion-abierta="a"] button')).toBeNull();
    // The question takes the focus on its main action and, answered "Cancelar", gives it back to
    // the button that asked it; once done, to the list (the button is gone).
    const preguntar = screen.getByRole("button", { name: "Cerrar las demás" });
    preguntar.focus();
    fireEvent.click(preguntar);
    let dialogo = screen.getByRole("alertdialog");
    expect(document.activeElement).toBe(within(dialogo).getByRole("button", { name: "Cerrar las demás" }));
    fireEvent.click(within(dialogo).getByRole("button", { name: "Cancelar" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cerrar las demás" }));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar las demás" }));
    dialogo = screen.getByRole("alertdialog");
    expect(dialogo.textContent).toContain("Se cerrarán 2 sesiones en otros dispositivos.");
    fireEvent.click(within(dialogo).getByRole("button", { name: "Cerrar las demás" }));
    expect(await screen.findByText("2 sesiones cerradas")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Safari en iOS")).toBeNull());
    expect(screen.queryByRole("button", { name: "Cerrar las demás" })).toBeNull();
    expect(document.activeElement).toBe(document.querySelector("[data-lista-sesiones-abiertas]"));
  }, 30_000);

  it("a session closed from its row leaves the focus on the row that took its place, then on the list", async () => {
    puenteCuenta();
    render(
      <Envoltorio>
        <SeccionCuenta />
      </Envoltorio>,
    );
    await screen.findByText("Safari en iOS");
    const boton = (id: string) => document.querySelector<HTMLButtonElement>(`[data-sesion-abierta="${id}"] button`);
    boton("b")!.focus();
    fireEvent.click(boton("b")!);
    await waitFor(() => expect(screen.queryByText("Safari en iOS")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(boton("c")));
    fireEvent.click(boton("c")!);
    await waitFor(() => expect(screen.queryByText("Dispositivo sin nombre")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(document.querySelector("[data-lista-sesiones-abiertas]")));
  }, 30_000);

  it("shows the consumption in red from 95 % and the grouped activity once opened", async () => {
    const puente = puenteCuenta();
    render(
      <Envoltorio>
        <SeccionCuenta />
      </Envoltorio>,
    );
    const valor = await screen.findByText("96 %");
    expect(valor.getAttribute("data-consumo")).toBe("rojo");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("96.4");

    expect(puente.de("leer_actividad")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Mi actividad" }));
    expect(await screen.findByText(/Escribió en «Presupuesto 2026» \(2 veces\)/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ver anteriores" }));
    expect(await screen.findByText(/Archivo subido · F-318\.pdf/)).toBeTruthy();
    expect(puente.de("leer_actividad").map((l) => l.args)).toEqual([
      { cursor: null, limite: 50 },
      { cursor: 3, limite: 50 },
    ]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Ver anteriores" })).toBeNull());
  }, 30_000);

  it("hides the blocks whose feature the server lacks", async () => {
    puenteCuenta({
      leer_yo: () => null,
      listar_sesiones_abiertas: () => {
        throw { kind: "gateway_response", message: "gateway returned 500: boom" };
      },
      leer_cuota: () => ({ porcentaje: null, ilimitado: true }),
      leer_actividad: () => null,
    });
    render(
      <Envoltorio>
        <SeccionCuenta />
      </Envoltorio>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Mi actividad" }));
    await waitFor(() => expect(document.querySelector('[data-bloque-cuenta="actividad"]')).toBeNull());
    await waitFor(() => expect(document.querySelector('[data-bloque-cuenta="sesiones"]')).toBeNull());
    expect(document.querySelector('[data-bloque-cuenta="nombre"]')).toBeNull();
    expect(document.querySelector('[data-bloque-cuenta="consumo"]')).toBeNull();
    expect(screen.getAllByRole("button", { name: "Cerrar sesión" })).toHaveLength(1);
  }, 30_000);

  it("shows the active connection's name and the version, and checks for updates on request", async () => {
    useAuthStore.setState({ activeGroupId: "oficina" });
    useConfigStore.setState((s) => ({
      config: { ...s.config, gateway: { ...s.config.gateway, groups: [{ id: "oficina", name: "Oficina", builtin: false, dashboard: { host: "a", port: 1, standard_port: false }, gateway: { host: "b", port: 2, standard_port: false } }] } },
    }));
    const comprobar = vi.fn(async () => {
      useUpdaterStore.setState({ status: { kind: "uptodate" } });
    });
    useUpdaterStore.setState({ status: { kind: "idle" }, check: comprobar });
    puenteCuenta({ "app:version": () => "0.1.42" });
    render(
      <Envoltorio>
        <SeccionCuenta />
      </Envoltorio>,
    );
    expect((await screen.findByText("Kav· v0.1.42")).closest("[data-bloque-cuenta]")?.getAttribute("data-bloque-cuenta")).toBe("version");
    // An address under "URL base", with the connection's name beside it.
    expect(document.querySelector('[data-bloque-cuenta="conexion"]')?.textContent).toBe("URL basehttp://a:1 · Oficina");
    fireEvent.click(screen.getByRole("button", { name: "Buscar actualizaciones" }));
    expect(comprobar).toHaveBeenCalledWith({ manual: true });
    expect(await screen.findByText("Tienes la última versión")).toBeTruthy();
  }, 30_000);
});
