// The stored list alone: which of this window's bubbles stay beside the agent's list, where they
// stand in it, and when the list is read again while they are missing.
import { describe, expect, it } from "vitest";
import { RUN_IDLE, type Message } from "../types";
import { MAX_SIN_GUARDAR, MAX_ULTIMAS_ENTREGAS } from "./state";
import { ListaGuardada } from "./storedList";
import { agente, consultasDePrueba, nucleoDePrueba, usuario, usarRelojDePrueba } from "../__tests__/partsKit";

const S = "s1";
const reloj = usarRelojDePrueba();

function montar() {
  const c = consultasDePrueba();
  const { nucleo } = nucleoDePrueba({ consultas: c.consultas });
  const lista = new ListaGuardada({ nucleo });
  lista.abrirConversacion(S);
  const mostrados = () => nucleo.estado.mensajes.map((m) => m.content);
  const correr = (s = S) => nucleo.cambiarRun(s, () => ({ ...RUN_IDLE, runId: "r1" }));
  return { ...c, nucleo, lista, mostrados, correr };
}

describe("a stopped reply beside the agent's list", () => {
  // The question was stored before the stop; the partial reply is this window's only.
  const pregunta = usuario("u1", "Escribe mucho");
  function detenida() {
    const m = montar();
    m.lista.mezclarMensajes(S, [pregunta]);
    m.lista.anadirDetenida(S, "Había una vez", "d1");
    return m;
  }

  it.each<[string, Message[], string[], boolean]>([
    ["the agent stored nothing of the reply", [pregunta], ["Escribe mucho", "Había una vez"], true],
    ["the agent stored the whole reply", [pregunta, agente("a1", "Había una vez un rey")], ["Escribe mucho", "Había una vez un rey"], false],
    [
      "a later turn's reply starts with the same words",
      [pregunta, usuario("u2", "Otra"), agente("a2", "Había una vez otra")],
      ["Escribe mucho", "Había una vez", "Otra", "Había una vez otra"],
      true,
    ],
    ["the stored reply holds less than the user saw", [pregunta, agente("a1", "Había")], ["Escribe mucho", "Había una vez", "Había"], true],
  ])("%s", (_, entregados, esperado, sigue) => {
    const m = detenida();
    m.lista.mezclarMensajes(S, entregados);
    expect(m.mostrados()).toEqual(esperado);
    expect(m.lista.tieneSinGuardar(S)).toBe(sigue);
  });

  it("stays through any number of lists however late, unlike a finished reply", () => {
    const m = detenida();
    m.lista.anadirLocal(S, agente("f1", "Respuesta terminada"));
    for (let i = 0; i < 10; i++) {
      reloj().avanzar(10_000);
      m.lista.mezclarMensajes(S, [pregunta]);
    }
    expect(m.mostrados()).toEqual(["Escribe mucho", "Había una vez"]);
  });

  it("keeps the question it answered when that was this window's bubble too, before the next turn's stored copy", () => {
    const m = montar();
    m.lista.mezclarMensajes(S, []);
    m.lista.anadirLocal(S, usuario("l1", "Escribe mucho"));
    m.lista.anadirDetenida(S, "Había una vez", "d1");
    m.lista.anadirLocal(S, usuario("l2", "Otra cosa"));
    for (let i = 0; i < 8; i++) {
      reloj().avanzar(10_000);
      m.lista.mezclarMensajes(S, [usuario("u2", "Otra cosa"), agente("a2", "Vale")]);
    }
    expect(m.mostrados()).toEqual(["Escribe mucho", "Había una vez", "Otra cosa", "Vale"]);
    expect(m.nucleo.estado.mensajes.slice(0, 2).map((x) => x.antesDe)).toEqual(["u2", "u2"]);
  });

  it("goes when the user leaves the conversation; a finished reply waiting for its copy stays for the return", () => {
    const m = detenida();
    m.lista.anadirLocal(S, agente("f1", "Terminada"));
    m.lista.abrirConversacion("s2");
    expect(m.mostrados()).toEqual([]);
    m.lista.abrirConversacion(S);
    expect(m.mostrados()).toEqual(["Terminada"]);
    expect(m.invalidadas()).toContain(`["messages","${S}"]`);
  });
});

describe("a finished turn's bubble the agent never stores", () => {
  // Lists delivered after the turn ended, and the seconds gone by when the last one came.
  it.each<[string, number, number, boolean]>([
    ["stays after six lists at once", 6, 0, true],
    ["stays after seven lists within a minute", 7, 59, true],
    ["goes after seven lists over a minute", 7, 60, false],
    ["stays after two lists over two minutes", 2, 120, true],
  ])("%s", (_, listas, segundos, queda) => {
    const m = montar();
    m.lista.anadirLocal(S, agente("f1", "Sin copia"));
    reloj().avanzar(segundos * 1000);
    for (let i = 0; i < listas; i++) m.lista.mezclarMensajes(S, [usuario("u1", "Hola")]);
    expect(m.mostrados().includes("Sin copia")).toBe(queda);
  });

  it("is never dropped while a turn runs in the conversation", () => {
    const m = montar();
    m.lista.anadirLocal(S, agente("f1", "Sin copia"));
    m.correr();
    reloj().avanzar(120_000);
    for (let i = 0; i < 20; i++) m.lista.mezclarMensajes(S, []);
    expect(m.mostrados()).toEqual(["Sin copia"]);
  });
});

describe("the bubbles kept per conversation", () => {
  it("the oldest loose ones give way, never the newest, and a stopped turn's do not count", () => {
    const m = montar();
    m.lista.mezclarMensajes(S, [usuario("u0", "Pregunta")]);
    m.lista.anadirDetenida(S, "A medias", "d1");
    for (let i = 1; i <= MAX_SIN_GUARDAR + 3; i++) m.lista.anadirLocal(S, usuario(`l${i}`, `Texto ${i}`));
    // What is shown follows at the next list delivered.
    m.lista.mezclarMensajes(S, [usuario("u0", "Pregunta")]);
    const c = m.mostrados();
    expect(c.filter((x) => x.startsWith("Texto"))).toHaveLength(MAX_SIN_GUARDAR);
    expect(c).toContain("A medias");
    expect(c.at(-1)).toBe(`Texto ${MAX_SIN_GUARDAR + 3}`);
    expect(c).not.toContain("Texto 3");
  });

  it("a steer that never reached the run is taken out, the newest with that text", () => {
    const m = montar();
    m.lista.anadirLocal(S, usuario("i1", "más corto", { indicacion: true }));
    m.lista.anadirLocal(S, usuario("i2", "más corto", { indicacion: true }));
    m.lista.quitarIndicacion(S, "  más corto ");
    expect(m.nucleo.estado.mensajes.map((x) => x.id)).toEqual(["i1"]);
    m.lista.quitarIndicacion(S, "más corto");
    expect(m.lista.tieneSinGuardar(S)).toBe(false);
  });

  it("a list is shown only for the open conversation, and the last lists of few conversations are remembered", () => {
    const m = montar();
    expect(m.lista.mezclarMensajes("otra", [usuario("x", "x")])).toBe(false);
    expect(m.lista.entregadosDe("otra")).toBeNull();
    const lista = [usuario("u1", "Hola")];
    expect(m.lista.mezclarMensajes(S, lista)).toBe(true);
    expect(m.lista.entregadosDe(S)).toBe(lista);
    m.lista.abrirConversacion("s9");
    m.lista.anadirLocal("s9", usuario("l", "pendiente"));
    for (let i = 0; i < MAX_ULTIMAS_ENTREGAS + 10; i++) m.lista.mezclarMensajes(`c${i}`, []);
    expect(m.lista.tamanos().ultimaEntrega).toBe(MAX_ULTIMAS_ENTREGAS);
  });
});

describe("reading the list again while bubbles are missing", () => {
  const lecturas = (m: ReturnType<typeof montar>) => m.refrescadas().filter((k) => k === '["sessions"]').length;

  it("reads the conversations, then the messages, spaced out, five times at most", async () => {
    const m = montar();
    m.lista.anadirLocal(S, agente("f1", "Sin copia"));
    m.lista.mezclarMensajes(S, []);
    const vistas: number[] = [];
    for (const ms of [1499, 1, 3000, 6000, 12000, 24000, 60000]) {
      reloj().avanzar(ms);
      await Promise.resolve();
      await new Promise((ok) => setTimeout(ok, 0));
      vistas.push(lecturas(m));
    }
    expect(vistas).toEqual([0, 1, 2, 3, 4, 5, 5]);
    expect(m.invalidadas().filter((k) => k === `["messages","${S}"]`)).toHaveLength(5);
    expect(m.lista.tamanos().comprobaciones).toBe(0);
  });

  it.each<[string, (m: ReturnType<typeof montar>) => void]>([
    ["the list delivered the bubble", (m) => m.lista.mezclarMensajes(S, [agente("a1", "Sin copia")])],
    ["a turn runs again", (m) => m.correr()],
  ])("stops once %s", async (_, suceso) => {
    const m = montar();
    m.lista.anadirLocal(S, agente("f1", "Sin copia"));
    m.lista.mezclarMensajes(S, []);
    suceso(m);
    reloj().avanzar(100_000);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(lecturas(m)).toBe(0);
  });

  it("a joined-halfway turn's end reads the list until a reply it had not seen is in it", async () => {
    const m = montar();
    const antes = [usuario("u1", "Hola"), agente("a1", "Respuesta vieja")];
    m.lista.mezclarMensajes(S, antes);
    m.lista.esperarGuardado(S);
    reloj().avanzar(1500);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(lecturas(m)).toBe(1);
    // A new question alone is no reply; the reads go on.
    m.lista.mezclarMensajes(S, [...antes, usuario("u2", "Otra")]);
    reloj().avanzar(3000);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(lecturas(m)).toBe(2);
    m.lista.mezclarMensajes(S, [...antes, usuario("u2", "Otra"), agente("a2", "Nueva")]);
    reloj().avanzar(100_000);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(lecturas(m)).toBe(2);
    expect(m.lista.tamanos().esperandoGuardado).toBe(0);
  });

  it("a conversation never read here waits for nothing: it shows the stored list when opened", () => {
    const m = montar();
    m.lista.esperarGuardado("nunca");
    expect(m.lista.tamanos()).toMatchObject({ esperandoGuardado: 0, comprobaciones: 0 });
    expect(reloj().enEspera).toBe(0);
  });

  it("closing the screen ends the reads; forgetting the user drops every bubble and list", () => {
    const m = montar();
    m.lista.anadirLocal(S, agente("f1", "Sin copia"));
    m.lista.mezclarMensajes(S, []);
    m.lista.desmontar();
    expect(reloj().enEspera).toBe(0);
    m.lista.olvidar();
    expect(m.lista.tamanos()).toMatchObject({ sinGuardar: 0, ultimaEntrega: 0 });
    expect(m.lista.entregadosDe(S)).toBeNull();
  });
});
