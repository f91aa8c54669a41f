// Test doubles for the workspace: an exchange area held in memory that can fail, hold a
// request back or be changed "by the agent", a kanban board, and a clock moved by hand.
import { diferido, instalarPuente } from "../../test/bridge";
import type { RelojVozedav } from "./useVozedavStore";
import type { KanbanTaskIpc } from "./tasks";

type Args = Record<string, unknown> | undefined;

export class ZonaFalsa {
  archivos = new Map<string, string>();
  carpetas = new Set<string>();
  /** Every command fails while set (the agent cannot be reached). */
  caida = false;
  /** Commands that fail even when the area is up, once each. */
  fallarUnaVez: string[] = [];
  private retenciones: { comando: string; llego: () => void; suelta: Promise<void> }[] = [];
  tablero: KanbanTaskIpc[] = [];
  private siguiente = 1;

  /** Holds the next call of `comando` until the test lets it go. */
  retenerSiguiente(comando: string) {
    const llegada = diferido<void>();
    const suelta = diferido<void>();
    this.retenciones.push({ comando, llego: () => llegada.resolver(), suelta: suelta.promesa });
    return { llegada: llegada.promesa, liberar: () => suelta.resolver() };
  }

  private retencionesDeRespuesta: { comando: string; llego: () => void; suelta: Promise<void> }[] = [];

  /** Holds the next answer of `comando` once it is made (as a server that answers late with what it read). */
  retenerRespuestaSiguiente(comando: string) {
    const llegada = diferido<void>();
    const suelta = diferido<void>();
    this.retencionesDeRespuesta.push({ comando, llego: () => llegada.resolver(), suelta: suelta.promesa });
    return { llegada: llegada.promesa, liberar: () => suelta.resolver() };
  }

  private async salida(comando: string) {
    const k = this.retencionesDeRespuesta.findIndex((r) => r.comando === comando);
    if (k < 0) return;
    const [r] = this.retencionesDeRespuesta.splice(k, 1);
    r.llego();
    await r.suelta;
  }

  private async puerta(comando: string) {
    const k = this.retenciones.findIndex((r) => r.comando === comando);
    if (k >= 0) {
      const [r] = this.retenciones.splice(k, 1);
      r.llego();
      await r.suelta;
    }
    if (this.caida) throw { kind: "gateway_unreachable", message: "gateway is not reachable: refused" };
    const i = this.fallarUnaVez.indexOf(comando);
    if (i >= 0) {
      this.fallarUnaVez.splice(i, 1);
      throw { kind: "gateway_response", message: "gateway returned 500: boom" };
    }
  }

  instalar() {
    const ruta = (a: Args) => a?.path as string;
    return instalarPuente({
      list_exchange_entries: async (a) => {
        await this.puerta("list_exchange_entries");
        const base = (a?.path as string | null) ?? null;
        const dentro = (p: string) => {
          const i = p.lastIndexOf("/");
          return (i < 0 ? null : p.slice(0, i)) === base;
        };
        const out = [...this.archivos.keys()].filter(dentro).map((p) => ({ name: p.slice(p.lastIndexOf("/") + 1), is_directory: false, mtime: 1 }));
        if (base === null) for (const c of this.carpetas) out.push({ name: c, is_directory: true, mtime: 1 });
        await this.salida("list_exchange_entries");
        return out;
      },
      read_exchange_file: async (a) => {
        await this.puerta("read_exchange_file");
        const t = this.archivos.get(ruta(a));
        if (t === undefined) throw { kind: "gateway_response", message: "gateway returned 404: not found" };
        return t;
      },
      write_exchange_file: async (a) => {
        await this.puerta("write_exchange_file");
        const p = ruta(a);
        if (p.includes("/")) this.carpetas.add(p.slice(0, p.indexOf("/")));
        this.archivos.set(p, a?.content as string);
        return null;
      },
      create_exchange_folder: async (a) => {
        await this.puerta("create_exchange_folder");
        this.carpetas.add(ruta(a));
        return null;
      },
      delete_exchange_entry: async (a) => {
        await this.puerta("delete_exchange_entry");
        const p = ruta(a);
        if (this.carpetas.delete(p)) return null;
        if (!this.archivos.delete(p)) throw { kind: "gateway_response", message: "gateway returned 404: not found" };
        return null;
      },
      list_kanban_tasks: async () => {
        await this.puerta("list_kanban_tasks");
        return this.tablero.map((t) => ({ ...t }));
      },
      create_kanban_task: async (a) => {
        await this.puerta("create_kanban_task");
        const t: KanbanTaskIpc = {
          id: `k-${this.siguiente++}`,
          title: a?.title as string,
          body: (a?.body as string | null) ?? null,
          status: "todo",
          priority: (a?.priority as number) ?? 0,
          assignee: null,
          created_at: 1765900000,
          completed_at: null,
          comment_count: null,
        };
        this.tablero.push(t);
        return { ...t };
      },
      update_kanban_task: async (a) => {
        await this.puerta("update_kanban_task");
        const t = this.tablero.find((x) => x.id === a?.id);
        if (!t) throw { kind: "gateway_response", message: "gateway returned 404: task not found" };
        if (typeof a?.title === "string") t.title = a.title;
        if ("body" in (a ?? {})) t.body = (a?.body as string | null) ?? null;
        if (typeof a?.priority === "number") t.priority = a.priority;
        return { ...t };
      },
      move_kanban_task: async (a) => {
        await this.puerta("move_kanban_task");
        const t = this.tablero.find((x) => x.id === a?.id);
        if (!t) throw { kind: "gateway_response", message: "gateway returned 404: task not found" };
        t.status = a?.status as string;
        return { ...t };
      },
      delete_kanban_task: async (a) => {
        await this.puerta("delete_kanban_task");
        this.tablero = this.tablero.filter((x) => x.id !== a?.id);
        return null;
      },
    });
  }
}

/** A clock whose timers fire only when the test moves it. */
export class RelojFalso implements RelojVozedav {
  t = Date.parse("2026-12-17T10:00:00.000Z");
  private timers: { id: number; en: number; fn: () => void }[] = [];
  private n = 0;
  ahora() {
    return this.t;
  }
  poner(fn: () => void, ms: number) {
    const id = ++this.n;
    this.timers.push({ id, en: this.t + ms, fn });
    return id;
  }
  quitar(id: unknown) {
    this.timers = this.timers.filter((x) => x.id !== id);
  }
  pendientes() {
    return this.timers.length;
  }
  avanzar(ms: number) {
    const fin = this.t + ms;
    for (;;) {
      this.timers.sort((a, b) => a.en - b.en);
      const sig = this.timers[0];
      if (!sig || sig.en > fin) break;
      this.timers.shift();
      this.t = sig.en;
      sig.fn();
    }
    this.t = fin;
  }
}

/** Lets every queued answer and continuation run (the fakes answer without real waits). */
export async function asentar(vueltas = 50) {
  for (let i = 0; i < vueltas; i++) await new Promise((ok) => setTimeout(ok, 0));
}
