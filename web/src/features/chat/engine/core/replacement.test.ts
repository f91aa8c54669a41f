// Replacement alone: a conversation this desktop may not continue gives way to a new one, which is
// shown under its route and gets the text, once, and is never replaced in turn.
import { describe, expect, it, vi } from "vitest";
import { RUN_IDLE } from "../types";
import { Reemplazos } from "./replacement";
import { nucleoDePrueba } from "../__tests__/partsKit";
import { instalarPuenteChat, vaciar } from "../__tests__/chatBridge";

// `muestra`: opening the new conversation shows it (else the user went on to another meanwhile).
function montar({ muestra = true } = {}) {
  const puente = instalarPuenteChat({ reemplazar_conversacion_ajena: () => ({ id: "nueva", message_count: 0 }) });
  const { nucleo, deps } = nucleoDePrueba();
  const creadasAqui = new Set<string>(["vieja"]);
  const abiertas: (string | null)[] = [];
  const enviados: string[] = [];
  const reemplazos = new Reemplazos({
    nucleo,
    lista: {
      abrirConversacion: (s) => {
        abiertas.push(s);
        if (muestra) nucleo.poner({ activeSessionId: s });
      },
    },
    creadasAqui,
    enviar: (t) => enviados.push(t),
  });
  nucleo.poner({ activeSessionId: "vieja" });
  return { puente, nucleo, deps, creadasAqui, abiertas, enviados, reemplazos };
}

describe("a replaced conversation", () => {
  it.each<[string, number | null | undefined, string[]]>([
    ["an empty replacement counts as created here", 0, ["nueva"]],
    ["one the agent filled already does not", 4, []],
    ["one whose count is unknown does", null, ["nueva"]],
  ])("%s", (_, cuantos, creadas) => {
    const m = montar();
    m.nucleo.cambiarRuns(() => ({ vieja: { ...RUN_IDLE, runId: "r" }, nueva: RUN_IDLE, otra: RUN_IDLE }));
    m.reemplazos.reemplazarConversacion("vieja", { id: "nueva", message_count: cuantos });
    expect([...m.creadasAqui]).toEqual(creadas);
    expect(m.abiertas).toEqual(["nueva"]);
    expect(m.deps.navegar).toHaveBeenCalledWith("/chat/nueva", { replace: true });
    expect(Object.keys(m.nucleo.estado.runStates)).toEqual(["otra"]);
    expect(m.reemplazos.reemplazadaPor("vieja")).toBe("nueva");
  });

  it.each<[string, boolean]>([
    ["vieja", true],
    ["nueva", true],
    ["otra", false],
  ])("%s is implicated in a replacement: %s", (s, implicada) => {
    const m = montar();
    m.reemplazos.reemplazarConversacion("vieja", { id: "nueva" });
    expect(m.reemplazos.implicada(s)).toBe(implicada);
  });
});

describe("a replacement after a refused turn", () => {
  it("sends the text to the new conversation once it is the one shown", async () => {
    const m = montar();
    const fallo = vi.fn();
    await m.reemplazos.reemplazarTrasError("vieja", "Hola", fallo);
    expect(m.puente.de("reemplazar_conversacion_ajena")).toEqual([{ sessionId: "vieja", forzar: true }]);
    expect(m.enviados).toEqual(["Hola"]);
    m.reemplazos.comprobarEnvioTrasCambiar();
    expect(m.enviados).toEqual(["Hola"]);
    expect(fallo).not.toHaveBeenCalled();
  });

  it("waits for the new conversation while another one is shown", async () => {
    const m = montar({ muestra: false });
    await m.reemplazos.reemplazarTrasError("vieja", "Hola", () => {});
    expect(m.enviados).toEqual([]);
    m.nucleo.poner({ activeSessionId: "nueva" });
    m.reemplazos.comprobarEnvioTrasCambiar();
    expect(m.enviados).toEqual(["Hola"]);
  });

  it.each<[string, () => unknown]>([
    ["the agent gives no conversation", () => null],
    ["its answer has no id", () => ({ title: "x" })],
    ["the command fails", () => Promise.reject(new Error("sin agente"))],
  ])("tells the failure when %s", async (_, respuesta) => {
    const m = montar();
    m.puente.manejadores.reemplazar_conversacion_ajena = respuesta;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const fallo = vi.fn();
    await m.reemplazos.reemplazarTrasError("vieja", "Hola", fallo);
    await vaciar();
    expect(fallo).toHaveBeenCalledTimes(1);
    expect(m.enviados).toEqual([]);
    expect(m.reemplazos.implicada("vieja")).toBe(false);
  });

  it("forgetting the user drops the replacements and the text that waited", async () => {
    const m = montar({ muestra: false });
    await m.reemplazos.reemplazarTrasError("vieja", "Hola", () => {});
    m.reemplazos.olvidar();
    m.nucleo.poner({ activeSessionId: "nueva" });
    m.reemplazos.comprobarEnvioTrasCambiar();
    expect(m.enviados).toEqual([]);
    expect(m.reemplazos.reemplazadaPor("vieja")).toBeUndefined();
  });
});
