// The chat screen against a fake agent: conversations, their messages, search and the tag store
// live in the fake bridge's shared state, so the page's commands change what it answers next.
import type { Page } from "@playwright/test";
import { configVista, instalarPuenteFalso, type Guion } from "./fakeBridge";

export interface SesionFalsa {
  id: string;
  title?: string | null;
  updated_at?: string | null;
  preview?: string | null;
  is_active?: boolean;
  iniciada_por?: string | null;
  iniciada_por_usuario?: string | null;
}

export interface MensajeFalso {
  id: string;
  role: "user" | "assistant";
  content: string;
  created_at?: string;
  sources?: unknown[];
}

export interface EstadoInicial {
  sesiones?: SesionFalsa[];
  mensajes?: Record<string, MensajeFalso[]>;
  tags?: Record<string, unknown>;
}

export function tagsVacios() {
  return { tags: [], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: [] };
}

export function guionPantalla(inicial: EstadoInicial = {}): Guion {
  const datos = JSON.stringify({
    sesiones: inicial.sesiones ?? [],
    mensajes: inicial.mensajes ?? {},
    tags: inicial.tags ?? tagsVacios(),
  });
  // Every command reads the same state, seeded on first use.
  const sembrar = `if (!estado.chat) estado.chat = ${datos};`;
  const js = (cuerpo: string) => ({ js: sembrar + cuerpo });
  return {
    list_sessions: js("return estado.chat.sesiones;"),
    list_messages: js(`const todos = estado.chat.mensajes[args.sessionId] || [];
      const limite = args.limit ?? 60, desde = args.offset ?? 0;
      const fin = Math.max(0, todos.length - desde);
      return todos.slice(Math.max(0, fin - limite), fin);`),
    search_sessions: js(`const q = String(args.query || "").trim().toLowerCase();
      if (q.length < 2) return {aciertos: [], origen: "servidor"};
      const aciertos = [];
      for (const s of estado.chat.sesiones) {
        for (const m of estado.chat.mensajes[s.id] || []) {
          const i = m.content.toLowerCase().indexOf(q);
          if (i >= 0) { aciertos.push({id: s.id, title: s.title, snippet: m.content.slice(0, i) + ">>>" + m.content.slice(i, i + q.length) + "<<<" + m.content.slice(i + q.length), en_trabajo: false}); break; }
        }
      }
      return {aciertos, origen: "servidor"};`),
    create_session: js(`const id = "nueva-" + (estado.chat.sesiones.length + 1);
      const s = {id, title: null, updated_at: new Date().toISOString(), preview: null, message_count: 0};
      if (!estado.ocultarNuevas) estado.chat.sesiones.unshift(s);
      return s;`),
    rename_session: js(`const s = estado.chat.sesiones.find((x) => x.id === args.id); if (s) s.title = args.title; return null;`),
    list_profiles: { ok: [{ id: "p1", name: "Lía", active: true }] },
    runtime_status: { ok: { status: { api_reachable: true, api_message: "ok" } } },
    get_tags_state: js("return estado.chat.tags;"),
    toggle_session_tag: js(`const t = estado.chat.tags; const l = t.session_tags[args.sessionId] || [];
      t.session_tags[args.sessionId] = l.includes(args.tagId) ? l.filter((x) => x !== args.tagId) : [...l, args.tagId]; return null;`),
    toggle_archived_session: js(`const t = estado.chat.tags; const l = t.archived_session_ids;
      t.archived_session_ids = l.includes(args.sessionId) ? l.filter((x) => x !== args.sessionId) : [...l, args.sessionId]; return null;`),
    toggle_pinned_session: js(`const t = estado.chat.tags; const l = t.pinned_session_ids;
      t.pinned_session_ids = l.includes(args.sessionId) ? l.filter((x) => x !== args.sessionId) : [args.sessionId, ...l]; return null;`),
    migrate_tags_from_local_storage: js("return estado.chat.tags;"),
    reanudar_runs: { ok: [] },
    streams_en_marcha: { ok: [] },
    presencia_escuchar: { ok: null },
    presencia_latido: { ok: null },
    leer_acciones_pendientes: { ok: [] },
    list_cron_jobs: { ok: [] },
    list_vault_credentials: { ok: [] },
    reemplazar_conversacion_ajena: { ok: null },
    send_message: { ok: null },
    // The agent's inbox takes every file: only images may travel without it.
    upload_attachment: { js: "return '/opt/data/work/inbox/' + args.file.name;" },
    fetch_media: { error: { kind: "io", message: "no" } },
  };
}

export async function abrirChat(page: Page, pagina: string, o: EstadoInicial & { ruta?: string; guion?: Guion; ui?: Record<string, unknown> } = {}) {
  await instalarPuenteFalso(page, { config: configVista((c) => Object.assign(c.ui, o.ui ?? {})), usuario: "ana", guion: { ...guionPantalla(o), ...(o.guion ?? {}) } });
  await page.goto(pagina + "/#" + (o.ruta ?? "/chat"));
  await page.locator("[data-pantalla=chat]").waitFor();
  await page.locator("[data-pantalla-entrada]").waitFor({ state: "detached" });
}

export const fila = (page: Page, id: string) => page.locator(`[data-sesion="${id}"]`);

const ahora = () => new Date().toISOString();
/** Two conversations, the first with a question and its reply: enough for a screen to be whole. */
export const conversacionCorta = {
  sesiones: [
    { id: "s1", title: "Informe trimestral", updated_at: ahora(), preview: "¿Lo resumes?" },
    { id: "s2", title: "Viaje a Lisboa", updated_at: ahora(), preview: "Billetes" },
  ],
  mensajes: {
    s1: [
      { id: "m1", role: "user" as const, content: "¿Me resumes el informe?", created_at: ahora() },
      { id: "m2", role: "assistant" as const, content: "Claro: **ventas** al alza.", created_at: ahora() },
    ],
  },
};

/** An account holder who may edit the assistant: the one the first-use wizard is for. */
export const guionTitularDelAsistente: Guion = {
  get_personalizacion: { ok: { disponible: true, datos: { identidad: { nombre: "Lía" }, preferencias: {}, reglas: { identidad: { nombre: { tipo: "texto", max: 40 } } }, logo: null, permisos: { puede_editar: true } } } },
  guardar_identidad: { js: "return args.identidad;" },
  listar_integraciones: { ok: { disponible: true, datos: { puede_gestionar: true, servicios: [] } } },
};

