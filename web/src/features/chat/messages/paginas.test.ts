// Reading a conversation back while it grows and while pages overlap: the agent of this test
// pages from its newest end as the real one does, holds rows the list never shows, grows while a
// page is on its way, and answers in any order.
import { describe, expect, it } from "vitest";
import type { Message } from "../engine/types";
import { aplicarLectura, anclaDe, leerAnteriores, PaginaSinAncla, type Anteriores } from "./paginas";
import { conDesplazados, listaMostrada } from "./text";

const POR_PAGINA = 60;

// A small seeded generator: a failing case can be run again.
function azar(semilla: number) {
  let s = semilla >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

class Agente {
  filas: Message[] = [];
  private n = 0;
  constructor(
    private r: () => number,
    private conHerramientas: boolean,
  ) {}
  crecer(cuantos: number) {
    for (let i = 0; i < cuantos; i++) {
      const k = this.n++;
      // Tool rows: stored and counted by the agent, never answered to the page.
      if (this.conHerramientas && this.r() < 0.15) this.filas.push({ id: `t${k}`, role: "tool", content: "{}", created_at: "" });
      else this.filas.push({ id: `m${k}`, role: k % 2 ? "assistant" : "user", content: `mensaje ${k}`, created_at: "" });
    }
  }
  // order=latest: the page that ends `offset` rows before the newest, oldest first.
  pagina(offset: number, limite: number): Message[] {
    const fin = Math.max(0, this.filas.length - offset);
    return this.filas.slice(Math.max(0, fin - limite), fin).filter((m) => m.role !== "tool");
  }
  mostrables() {
    return this.filas.filter((m) => m.role !== "tool").map((m) => m.id);
  }
}

// What the message list holds of one conversation, changed as the list changes it.
class Lista {
  estado: Anteriores = { antiguos: [], ancla: null, fin: false };
  actuales: Message[];
  fallos = 0;
  constructor(private agente: Agente) {
    this.actuales = agente.pagina(0, POR_PAGINA);
  }
  refrescar() {
    const nueva = this.agente.pagina(0, POR_PAGINA);
    const antiguos = conDesplazados(this.estado.antiguos, this.actuales, nueva);
    this.estado = antiguos === null ? { antiguos: [], ancla: null, fin: false } : { ...this.estado, antiguos };
    this.actuales = nueva;
  }
  async cargar(pedir: (o: number) => Promise<Message[]>) {
    const ancla = anclaDe(this.estado.antiguos, this.actuales, this.estado.ancla);
    // Nothing stored to read back from: the conversation is what the newest page holds.
    if (!ancla) return void (this.estado = { ...this.estado, fin: true });
    const conocidos = new Set([...this.estado.antiguos, ...this.actuales].map((m) => m.id));
    let lectura;
    try {
      lectura = await leerAnteriores(pedir, ancla, conocidos, POR_PAGINA);
    } catch (e) {
      // Chased by growth for every read: shown as a failed load, which the user loads again.
      if (!(e instanceof PaginaSinAncla)) throw e;
      this.fallos++;
      return;
    }
    const aplicada = aplicarLectura(this.estado, this.actuales, ancla, lectura);
    if (aplicada) this.estado = aplicada;
  }
  mostrados() {
    return listaMostrada(this.estado.antiguos, this.actuales).map((m) => m.id);
  }
}

async function leerHastaElPrincipio(caso: { largo: number; semilla: number; crece: number; solapes: number; herramientas: boolean }) {
  const r = azar(caso.semilla);
  const agente = new Agente(r, caso.herramientas);
  agente.crecer(caso.largo);
  const lista = new Lista(agente);
  let creciendo = caso.crece > 0;
  // The agent answers after a few turns of the event loop, and grows meanwhile.
  const pedir = async (offset: number) => {
    const pausa = Math.floor(r() * 4);
    for (let i = 0; i < pausa; i++) await Promise.resolve();
    if (creciendo && r() < 0.3) agente.crecer(1 + Math.floor(r() * (caso.crece as number)));
    const pagina = agente.pagina(offset, POR_PAGINA);
    for (let i = 0; i < pausa; i++) await Promise.resolve();
    return pagina;
  };
  for (let vuelta = 0; vuelta < 400 && !lista.estado.fin; vuelta++) {
    // Several loads started at once, as fast wheel scrolling starts them.
    const cargas = Array.from({ length: 1 + Math.floor(r() * caso.solapes) }, () => lista.cargar(pedir));
    if (caso.crece && r() < 0.5) lista.refrescar();
    await Promise.all(cargas);
    if (caso.crece && r() < 0.5) lista.refrescar();
  }
  // Growth stops; the newest page is read again, and the reading goes on to the start.
  creciendo = false;
  lista.refrescar();
  for (let vuelta = 0; vuelta < 400 && !lista.estado.fin; vuelta++) await lista.cargar(pedir);
  return { vistos: lista.mostrados(), esperado: agente.mostrables(), fin: lista.estado.fin, fallos: lista.fallos };
}

describe("reading a conversation back", () => {
  const largos = [1, 2, 59, 60, 61, 119, 120, 121, 3000];
  it.each(largos.flatMap((largo) => [false, true].map((herramientas) => ({ largo, herramientas }))))(
    "$largo messages (tool rows: $herramientas): each once and in order, with or without growth and overlapping loads",
    async ({ largo, herramientas }) => {
      for (let semilla = 1; semilla <= (largo >= 3000 ? 6 : 20); semilla++) {
        for (const [crece, solapes] of [
          [0, 1],
          [0, 4],
          [3, 1],
          [3, 4],
          [40, 3],
        ]) {
          const { vistos, esperado, fin, fallos } = await leerHastaElPrincipio({ largo, semilla, crece, solapes, herramientas });
          const caso = `seed ${semilla}, growth ${crece}, loads at once ${solapes}`;
          expect(fin, caso).toBe(true);
          expect(vistos, caso).toEqual(esperado);
          // Only a conversation that outgrows every read may fail one, and it says so.
          if (!crece) expect(fallos, caso).toBe(0);
        }
      }
    },
    60_000,
  );

  it("a page that never reaches what is held is a failed read, not the conversation's start", async () => {
    const ancla = { id: "m100", offset: 10 };
    // An agent that answers the same messages whatever the offset, none of them held.
    const ajena = Array.from({ length: 60 }, (_, i): Message => ({ id: `x${i}`, role: "user", content: `x${i}`, created_at: "" }));
    await expect(leerAnteriores(async () => ajena, ancla, new Set(["m100", "m101"]), POR_PAGINA)).rejects.toBeInstanceOf(PaginaSinAncla);
  });

  it("an agent that ignores paging and answers the whole conversation gives it once", async () => {
    const todos = Array.from({ length: 300 }, (_, i): Message => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: `m${i}`, created_at: "" }));
    const actuales = todos.slice(240);
    let estado: Anteriores = { antiguos: [], ancla: null, fin: false };
    for (let vuelta = 0; vuelta < 5 && !estado.fin; vuelta++) {
      const ancla = anclaDe(estado.antiguos, actuales, estado.ancla)!;
      const lectura = await leerAnteriores(async () => todos, ancla, new Set([...estado.antiguos, ...actuales].map((m) => m.id)), POR_PAGINA);
      estado = aplicarLectura(estado, actuales, ancla, lectura)!;
    }
    expect(estado.fin).toBe(true);
    expect(listaMostrada(estado.antiguos, actuales).map((m) => m.id)).toEqual(todos.map((m) => m.id));
  });
});
