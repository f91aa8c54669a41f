import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, configure, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { diferido, instalarPuente, type Manejador } from "../../../test/bridge";
import BotonGuardarAsistente from "./BotonGuardarAsistente";
import EditorAsistente from "./EditorAsistente";
import { camposOrdenados, motivoLogo, pestanas } from "./rules";
import { useBorradorAsistente, useEditorAsistente } from "./useEditorAsistente";

configure({ asyncUtilTimeout: 10_000 });
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
afterEach(() => {
  useBorradorAsistente.getState().descartar();
  vi.restoreAllMocks();
});

describe("the assistant's fields laid out", () => {
  it("orders known fields first and keeps the server's order for the rest", () => {
    const reglas = { extra: { tipo: "texto" }, tono: { tipo: "lista_enum" }, otro: { tipo: "bool" }, nombre: { tipo: "texto" } };
    expect(camposOrdenados("identidad", reglas).map(([c]) => c)).toEqual(["nombre", "tono", "extra", "otro"]);
  });

  it("builds tabs from the groups: pdf with documents, unknown groups only when they have a text", () => {
    const conocidas = new Set(["identidad", "documentos", "horario", "facturacion"]);
    expect(pestanas(["pdf", "documentos", "horario", "facturacion", "misterio"], true, (k) => conocidas.has(k))).toEqual([
      "general", "identidad", "documentos", "horario", "facturacion",
    ]);
    expect(pestanas([], false, () => true)).toEqual(["identidad"]);
  });

  it.each([
    ['gateway: 422 {"detail":{"logo":"demasiado_largo"}}', { codigo: "demasiado_largo" }],
    ['{"logo" : "formato_invalido"}', { codigo: "formato_invalido" }],
    ['{"logo":"Formato-Raro"}', "generico"],
    ["403 no_autorizado", "no_autorizado"],
    ["socket closed", "generico"],
  ])("reads a refused logo: %s", (mensaje, esperado) => {
    expect(motivoLogo(mensaje)).toEqual(esperado);
  });
});

const REGLAS = {
  identidad: {
    nombre: { tipo: "texto", requerido: true, max: 40, una_linea: true },
    rol: { tipo: "texto", max: 90 },
    organizacion: { tipo: "texto", max: 80 },
    tono: { tipo: "lista_enum", valores: ["cercano", "formal", "directo", "conciso"], max_elementos: 3 },
  },
  preferencias: {
    documentos: { moneda: { tipo: "enum", valores: ["EUR", "USD"] }, pie_de_pagina: { tipo: "texto", max_lineas: 3 } },
    pdf: { firmar_por_defecto: { tipo: "bool" } },
    horario: { inicio: { tipo: "hora" }, zona: { tipo: "zona_horaria" } },
    misterio: { algo: { tipo: "texto" } },
    suelta: { tipo: "texto" },
  },
};

function datos(puedeEditar = true) {
  return {
    disponible: true,
    datos: {
      identidad: { nombre: "Lía", rol: "Administración" },
      preferencias: { documentos: { moneda: "EUR" }, horario: { inicio: "09:00" } },
      reglas: REGLAS,
      permisos: { puede_editar: puedeEditar },
      logo: null,
    },
  };
}

function envoltorio() {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={cliente}>
      <ToastProvider>{children}</ToastProvider>
    </QueryClientProvider>
  );
}

function puente(mas: Record<string, Manejador> = {}, puedeEditar = true) {
  return instalarPuente({ get_personalizacion: () => datos(puedeEditar), ...mas });
}

describe("saving the assistant", () => {
  const montar = () => renderHook(() => useEditorAsistente(), { wrapper: envoltorio() });

  it("answers sinCambios when nothing differs, even after an edit back to the original", async () => {
    const p = puente();
    const { result } = montar();
    await waitFor(() => expect(result.current.disponible).toBe(true));
    expect(await result.current.guardar()).toBe("sinCambios");
    act(() => result.current.editarIdentidad("rol", "Otra cosa"));
    act(() => result.current.editarIdentidad("rol", "Administración"));
    expect(result.current.sucio).toBe(false);
    expect(await result.current.guardar()).toBe("sinCambios");
    expect(p.de("guardar_identidad")).toHaveLength(0);
  });

  it.each([
    ["a bad identity goes to its tab", () => ({ i: ["nombre", " "] as const }), "identidad"],
    ["a bad pdf setting goes to the documents tab", () => ({ g: ["pdf", "firmar_por_defecto", "sí"] as const }), "documentos"],
    ["a bad hour goes to the schedule tab", () => ({ g: ["horario", "inicio", "24:00"] as const }), "horario"],
  ])("%s and sends nothing", async (_, edicion, pestana) => {
    const p = puente({ guardar_identidad: (a) => a?.identidad, guardar_preferencias: (a) => a?.preferencias });
    const { result } = montar();
    await waitFor(() => expect(result.current.disponible).toBe(true));
    const e = edicion() as { i?: readonly [string, string]; g?: readonly [string, string, string] };
    act(() => {
      if (e.i) result.current.editarIdentidad(e.i[0], e.i[1]);
      if (e.g) result.current.editarPreferencia(e.g[0], e.g[1], e.g[2]);
    });
    let r = "";
    await act(async () => {
      r = await result.current.guardar();
    });
    expect(r).toBe("invalido");
    expect(result.current.pestana).toBe(pestana);
    expect(p.de("guardar_identidad")).toHaveLength(0);
    expect(p.de("guardar_preferencias")).toHaveLength(0);
  });

  it("sends the whole identity, then the whole preferences, and clears the copies", async () => {
    const p = puente({ guardar_identidad: (a) => a?.identidad, guardar_preferencias: (a) => ({ ok: true, preferencias: a?.preferencias }) });
    const { result } = montar();
    await waitFor(() => expect(result.current.disponible).toBe(true));
    act(() => result.current.editarIdentidad("organizacion", "Talleres Ruiz"));
    act(() => result.current.editarPreferencia("pdf", "firmar_por_defecto", true));
    let r = "";
    await act(async () => {
      r = await result.current.guardar();
    });
    expect(r).toBe("guardadoIdentidad");
    expect(p.llamadas.map((l) => l.comando).filter((c) => c.startsWith("guardar_"))).toEqual(["guardar_identidad", "guardar_preferencias"]);
    expect(p.de("guardar_identidad")[0].args).toEqual({ identidad: { nombre: "Lía", rol: "Administración", organizacion: "Talleres Ruiz" } });
    expect(p.de("guardar_preferencias")[0].args).toEqual({
      preferencias: { documentos: { moneda: "EUR" }, horario: { inicio: "09:00" }, pdf: { firmar_por_defecto: true } },
    });
    expect(result.current.sucio).toBe(false);
    expect(result.current.identidad.organizacion).toBe("Talleres Ruiz");
  });

  it("answers guardadoPreferencias when only the preferences changed", async () => {
    puente({ guardar_preferencias: (a) => a?.preferencias });
    const { result } = montar();
    await waitFor(() => expect(result.current.disponible).toBe(true));
    act(() => result.current.editarPreferencia("documentos", "moneda", "USD"));
    expect(await act(() => result.current.guardar())).toBe("guardadoPreferencias");
  });

  it("keeps the edits on a failure; a retry sends only what is still unsaved", async () => {
    const aviso = vi.spyOn(console, "error").mockImplementation(() => {});
    let falla = true;
    const p = puente({
      guardar_identidad: (a) => a?.identidad,
      guardar_preferencias: () => {
        if (falla) throw { kind: "gateway", message: "gateway returned 500" };
        return { ok: true };
      },
    });
    const { result } = montar();
    await waitFor(() => expect(result.current.disponible).toBe(true));
    act(() => result.current.editarIdentidad("rol", "Facturas"));
    act(() => result.current.editarPreferencia("horario", "zona", "Europe/Madrid"));
    expect(await act(() => result.current.guardar())).toBe("fallo");
    expect(aviso).toHaveBeenCalledWith("[Kav] no se pudo guardar Tu asistente:", expect.any(String));
    // The saved identity reaches the hook with the query cache's next notification, which is
    // batched on a timer: on a loaded machine the first render after the save may come before it.
    await waitFor(() => expect(result.current.identidadCambiada).toBe(false));
    expect(result.current.preferenciasCambiadas).toBe(true);
    falla = false;
    expect(await act(() => result.current.guardar())).toBe("guardadoPreferencias");
    expect(p.de("guardar_identidad")).toHaveLength(1);
    expect(p.de("guardar_preferencias")).toHaveLength(2);
  });
});

describe("assistant editor on screen", () => {
  function Pantalla({ general }: { general?: boolean }) {
    const b = useEditorAsistente();
    return (
      <>
        <BotonGuardarAsistente mostrarSeccion={() => {}} />
        <EditorAsistente borrador={b} general={general ? <p>panel general</p> : undefined} />
      </>
    );
  }
  const montar = (general = false) => render(<Pantalla general={general} />, { wrapper: envoltorio() });

  it("shows tabs from the rules, a greeting preview, errors after an edit, and the save outcome", async () => {
    const avisos = vi.spyOn(console, "warn").mockImplementation(() => {});
    const guardado = diferido<unknown>();
    puente({ guardar_identidad: () => guardado.promesa });
    montar(true);
    const tabs = await screen.findAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["General", "Identidad", "Documentos", "Horario"]);
    expect(screen.getByText("panel general")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Identidad" }));
    expect(screen.getByText("Hola, soy Lía. Administración.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Para quién trabaja"), { target: { value: "  Talleres Ruiz " } });
    expect(screen.getByText("Hola, soy Lía. Administración en Talleres Ruiz.")).toBeTruthy();
    expect(screen.getByText("Tienes cambios sin guardar. Se guardan con el botón Guardar de arriba.")).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Cómo se llama"), { target: { value: "" } });
    expect(screen.getByText("Hace falta rellenar esto.")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Identidad" }).querySelector("[data-punto-error]")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Documentos" }).querySelector("[data-punto-error]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Guardar asistente" }));
    expect(await screen.findByText("Revisa los campos marcados")).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Cómo se llama"), { target: { value: "Nora" } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar asistente" }));
    guardado.resolver({ nombre: "Nora", rol: "Administración", organizacion: "Talleres Ruiz" });
    expect(await screen.findByText("Guardado. Se notará en tu próxima conversación.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Guardar asistente" })).toBeNull());
    // The group "misterio" has no text of its own, so it has no tab either; its fields are never shown.
    expect(screen.queryByRole("tab", { name: /misterio/i })).toBeNull();
    expect(avisos).not.toHaveBeenCalledWith(expect.stringContaining("identidad."));
  });

  it("hides a field without a label and says so in the log", async () => {
    const avisos = vi.spyOn(console, "warn").mockImplementation(() => {});
    instalarPuente({
      get_personalizacion: () => ({
        ...datos(),
        datos: { ...datos().datos, reglas: { identidad: { ...REGLAS.identidad, apodo_secreto: { tipo: "texto" } }, preferencias: {} } },
      }),
    });
    montar();
    await screen.findByLabelText("Cómo se llama");
    expect(document.querySelector('[data-campo="identidad.apodo_secreto"]')).toBeNull();
    expect(avisos).toHaveBeenCalledWith("[Kav] campo sin etiqueta, oculto: identidad.apodo_secreto");
  });

  it("is read-only for whoever may not edit: disabled controls, the notice, no save button", async () => {
    puente({}, false);
    montar();
    await screen.findByLabelText("Cómo se llama");
    expect(screen.getByText("Solo el administrador de tu equipo puede cambiar esto.")).toBeTruthy();
    for (const c of document.querySelectorAll("[data-editor-asistente] input, [data-editor-asistente] select, [data-editor-asistente] textarea"))
      expect((c as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("tab", { name: "Documentos" }));
    expect((screen.getByLabelText("Moneda") as HTMLSelectElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Elegir imagen" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Guardar asistente" })).toBeNull();
  });

  it("explains a refused logo in place and shows the chosen one after a success", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let respuesta: Manejador = () => {
      throw { kind: "gateway", message: 'gateway returned 422: {"detail":{"logo":"demasiado_largo"}}' };
    };
    const p = puente({
      "dialog:open": () => "/home/ana/logo.png",
      subir_logo: (a) => respuesta(a),
      "fs:read_file": () => "iVBORw0KGgo=",
    });
    montar();
    fireEvent.click(await screen.findByRole("tab", { name: "Documentos" }));
    expect(screen.getByText("Aparecerá en la cabecera de los documentos que prepare. PNG, JPG o WEBP.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Elegir imagen" }));
    expect(await screen.findByText("Se ha quedado largo. Prueba a acortarlo.")).toBeTruthy();
    expect(p.de("subir_logo")[0].args).toEqual({ ruta: "/home/ana/logo.png" });
    expect(p.de("dialog:open")[0].args).toEqual({ multiple: false, title: "Vuestro logo", filters: [{ name: "Imagen", extensions: ["png", "jpg", "jpeg", "webp"] }] });

    respuesta = () => {
      throw { kind: "gateway", message: "403 no_autorizado" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Elegir imagen" }));
    expect(await screen.findByText("Solo el administrador de tu equipo puede cambiar esto.")).toBeTruthy();

    respuesta = () => ({ logo: { url: "https://cdn.example/logo.png" } });
    fireEvent.click(screen.getByRole("button", { name: "Elegir imagen" }));
    expect(await screen.findByText("Logo actualizado.")).toBeTruthy();
    await waitFor(() => expect(document.querySelector('[data-logo-asistente] img')?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo="));
    expect(document.querySelector("[data-muestra-documento] img")).toBeTruthy();
    expect(document.querySelector("[data-error-logo]")).toBeNull();
  });

  it("without personalisation shows only the panels, without tabs", async () => {
    instalarPuente({ get_personalizacion: () => ({ disponible: false, datos: null }) });
    montar(true);
    expect(await screen.findByText("panel general")).toBeTruthy();
    expect(screen.queryByRole("tab")).toBeNull();
  });
});

describe("edits in one go", () => {
  it("two edits before the next render both stay", async () => {
    instalarPuente({ get_personalizacion: () => datos() });
    const { result } = renderHook(() => useEditorAsistente(), { wrapper: envoltorio() });
    await waitFor(() => expect(result.current.disponible).toBe(true));
    act(() => {
      result.current.editarIdentidad("nombre", "Nora");
      result.current.editarIdentidad("rol", "Facturas");
      result.current.editarPreferencia("horario", "zona", "Europe/Madrid");
      result.current.editarPreferencia("horario", "inicio", "08:30");
    });
    expect(result.current.identidad).toEqual({ nombre: "Nora", rol: "Facturas" });
    expect(result.current.preferencias).toEqual({ documentos: { moneda: "EUR" }, horario: { inicio: "08:30", zona: "Europe/Madrid" } });
  });
});
