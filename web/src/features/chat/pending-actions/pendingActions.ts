// Actions of the agent waiting for a person's decision, and colleagues' requests to allow one
// always. Fed by presence announcements and by readings from the server.
import { create } from "zustand";
import { reloj, type IdTemporizador, type Reloj } from "../engine/clock";
import { invocar_comando } from "../../../platform/ipc/client";
import { registrarPorUsuario } from "../../../platform/userRegistry";

export interface AccionPendiente {
  id: string;
  servicios: string[];
  herramientas: string[];
  objetivo: string | null;
  contenido: unknown[];
  solicitante: string | null;
  dinero: boolean;
  /** Milliseconds since the epoch. */
  caduca: number;
}

export interface PeticionSiempre {
  id: string;
  por: string;
  herramientas: string[];
  servicios: string[];
}

export const CADUCIDAD_POR_DEFECTO_S = 180;
export const MS_REVISAR_CADUCADAS = 2000;
const MAX_MARCAS = 200;

const textos = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const texto = (v: unknown) => (typeof v === "string" ? v : null);

// The agent may send the content as a list, or as one object or text: each is what the action
// will send, and the card must offer to show it.
function contenidoDe(v: unknown): unknown[] {
  if (Array.isArray(v)) return v;
  if (v === null || v === undefined || v === "") return [];
  return [v];
}

export function construirAccion(o: Record<string, unknown>, t: number): AccionPendiente {
  const caducaEn = typeof o.caduca_en === "number" && Number.isFinite(o.caduca_en) ? o.caduca_en : CADUCIDAD_POR_DEFECTO_S;
  return {
    id: String(o.id),
    servicios: textos(o.servicios),
    herramientas: textos(o.herramientas),
    objetivo: texto(o.objetivo),
    contenido: contenidoDe(o.contenido),
    solicitante: texto(o.solicitante),
    dinero: !!o.dinero,
    caduca: t + caducaEn * 1000,
  };
}

/** The card's action as shown, when the one read again differs only by the clock it was read at. */
function conservada(vieja: AccionPendiente | undefined, nueva: AccionPendiente): AccionPendiente {
  if (!vieja || Math.abs(vieja.caduca - nueva.caduca) >= 1000) return nueva;
  const { caduca: _a, ...v } = vieja;
  const { caduca: _b, ...n } = nueva;
  return JSON.stringify(v) === JSON.stringify(n) ? vieja : nueva;
}

/** Remembers when each id was last seen, forgetting the oldest beyond a bound. */
class Marcas {
  private m = new Map<string, number>();
  poner(id: string, t: number) {
    this.m.delete(id);
    this.m.set(id, t);
    while (this.m.size > MAX_MARCAS) this.m.delete(this.m.keys().next().value as string);
  }
  leer(id: string) {
    return this.m.get(id);
  }
  vaciar() {
    this.m.clear();
  }
}

const anunciadas = new Marcas();
const resueltas = new Marcas();

interface EstadoAcciones {
  pendientes: AccionPendiente[];
  peticiones: PeticionSiempre[];
  aplicar(o: Record<string, unknown>): void;
  poner(lista: unknown, t0: number): void;
  quitar(id: string): void;
  descartarPeticion(id: string): void;
}

export const useAccionesPendientesStore = create<EstadoAcciones>((set, get) => ({
  pendientes: [],
  peticiones: [],

  aplicar(o) {
    if (o.id === undefined || o.id === null) return;
    const id = String(o.id);
    const ahora = reloj().ahora();
    switch (o.tipo) {
      case "peticion_siempre":
        if (get().peticiones.some((p) => p.id === id)) return;
        set({
          peticiones: [
            ...get().peticiones,
            { id, por: String(o.por ?? ""), herramientas: textos(o.herramientas), servicios: textos(o.servicios) },
          ],
        });
        return;
      case "accion_pendiente":
        anunciadas.poner(id, ahora);
        if (get().pendientes.some((a) => a.id === id)) return;
        set({ pendientes: [...get().pendientes, construirAccion(o, ahora)] });
        return;
      case "accion_resuelta":
        resueltas.poner(id, ahora);
        if (get().pendientes.some((a) => a.id === id)) set({ pendientes: get().pendientes.filter((a) => a.id !== id) });
        return;
    }
  },

  poner(lista, t0) {
    if (!Array.isArray(lista)) return;
    const ahora = reloj().ahora();
    const delServidor = lista
      .filter((o): o is Record<string, unknown> => !!o && typeof o === "object" && o.id != null)
      .filter((o) => (resueltas.leer(String(o.id)) ?? -Infinity) < t0)
      .map((o) => construirAccion(o, ahora));
    const ids = new Set(delServidor.map((a) => a.id));
    const antes = get().pendientes;
    const recientes = antes.filter((a) => !ids.has(a.id) && (anunciadas.leer(a.id) ?? -Infinity) >= t0);
    // An answer that says what the cards already show keeps them as they are: each new object
    // would draw its card again, and this list is read again at every presence state.
    const porId = new Map(antes.map((a) => [a.id, a]));
    const nuevas = [...delServidor.map((a) => conservada(porId.get(a.id), a)), ...recientes];
    if (nuevas.length === antes.length && nuevas.every((a, i) => a === antes[i])) return;
    set({ pendientes: nuevas });
  },

  quitar(id) {
    resueltas.poner(id, reloj().ahora());
    if (get().pendientes.some((a) => a.id === id)) set({ pendientes: get().pendientes.filter((a) => a.id !== id) });
  },

  descartarPeticion(id) {
    set({ peticiones: get().peticiones.filter((p) => p.id !== id) });
  },
}));

/** Reads the actions waiting on the server; an answer never brings back one resolved meanwhile. */
export async function leerAccionesPendientes(): Promise<void> {
  const t0 = reloj().ahora();
  try {
    const lista = await invocar_comando<unknown>("leer_acciones_pendientes");
    useAccionesPendientesStore.getState().poner(lista, t0);
  } catch {
    /* the panel keeps what it has */
  }
}

/** Removes every action whose time has passed. */
export function quitarCaducadas(ahora = reloj().ahora()) {
  const { pendientes, quitar } = useAccionesPendientesStore.getState();
  for (const a of pendientes) if (a.caduca <= ahora) quitar(a.id);
}

// Expired actions leave while any is listed, whichever screen shows them (or none): the sweep
// belongs to the list, not to a panel that exists only inside an open conversation.
let barrido: { reloj: Reloj; id: IdTemporizador } | null = null;
function vigilarCaducadas(hay: boolean) {
  if (hay && barrido === null) {
    const r = reloj();
    barrido = { reloj: r, id: r.cada(MS_REVISAR_CADUCADAS, () => quitarCaducadas()) };
  } else if (!hay && barrido !== null) {
    barrido.reloj.cancelar(barrido.id);
    barrido = null;
  }
}
useAccionesPendientesStore.subscribe((s) => vigilarCaducadas(s.pendientes.length > 0));

registrarPorUsuario({
  clear() {
    anunciadas.vaciar();
    resueltas.vaciar();
    useAccionesPendientesStore.setState({ pendientes: [], peticiones: [] });
  },
});

export type Verbo = "enviar" | "publicar" | "borrar" | "mover" | "crear" | "cambiar" | "otra";

const VERBOS: [Verbo, string[]][] = [
  ["enviar", ["SEND", "REPLY", "FORWARD"]],
  ["publicar", ["POST", "PUBLISH", "SHARE", "TWEET"]],
  ["borrar", ["DELETE", "REMOVE", "TRASH"]],
  ["mover", ["MOVE", "COPY", "ARCHIVE"]],
  ["crear", ["CREATE", "ADD", "INSERT", "UPLOAD", "NEW"]],
  ["cambiar", ["UPDATE", "EDIT", "PATCH", "MODIFY", "RENAME"]],
];

/** What a tool does, from its name ("GMAIL_SEND_EMAIL" sends); a leading word does not count. */
export function verboDeHerramienta(nombre: string | undefined | null): Verbo {
  const n = (nombre ?? "").toUpperCase();
  for (const [verbo, palabras] of VERBOS) {
    if (new RegExp(`_(${palabras.join("|")})(_|$)`).test(n)) return verbo;
  }
  return "otra";
}

/** The content of an action as lines, for the card's toggle. */
export function aplanarContenido(v: unknown, max = 4000): string {
  const lineas: string[] = [];
  const recorrer = (x: unknown, clave: string | null) => {
    if (x === null || x === undefined || x === "") return;
    if (Array.isArray(x)) {
      for (const y of x) recorrer(y, null);
      return;
    }
    if (typeof x === "object") {
      for (const [k, y] of Object.entries(x as Record<string, unknown>)) recorrer(y, k);
      return;
    }
    lineas.push(clave !== null ? `${clave}: ${String(x)}` : String(x));
  };
  recorrer(v, null);
  return lineas.join("\n").slice(0, max);
}
