// What the agent is doing, in plain words: a tool call classified into an activity with a
// short object, never naming private files or secrets; the trail of steps; the plan's tasks.
import type { ActivityStep, EstadoTarea, PlanTask, TipoIcono } from "./types";

export interface Clasificacion {
  clave: string;
  tipo: TipoIcono;
  objeto?: string;
}

const POR_NOMBRE: [string, TipoIcono, string[]][] = [
  ["activity.image", "imagen", ["image", "imagen", "dalle", "flux", "diffusion", "picture"]],
  ["activity.writingFile", "file", ["write", "patch", "create", "edit", "escribir"]],
  ["activity.loadingSkill", "sparkles", ["skill"]],
  ["activity.mail", "globe", ["mail", "imap", "smtp", "correo"]],
  ["activity.remote", "globe", ["ssh", "remote", "server", "servidor", "host", "connect", "docker", "deploy"]],
  ["activity.searchingWeb", "globe", ["web", "search", "tavily", "fetch", "url", "http", "browse", "buscar"]],
  ["activity.readingFiles", "file", ["file", "read", "view", "cat", "open", "download", "archivo"]],
  ["activity.exploring", "search", ["list", "grep", "find", "glob", "tree", "scan"]],
  ["activity.running", "code", ["shell", "terminal", "command", "cmd", "exec", "bash", "run", "process", "script"]],
  ["activity.calculating", "code", ["python", "calc", "pandas", "sql", "data", "excel", "csv"]],
];

export function clasificar_por_nombre(nombre: string): Clasificacion {
  const n = nombre.toLowerCase();
  for (const [clave, tipo, pistas] of POR_NOMBRE) {
    if (pistas.some((p) => n.includes(p))) return { clave, tipo };
  }
  return { clave: "activity.working", tipo: "sparkles" };
}

// ---------------------------------------------------------------------------------------------
// Text helpers

const CONTROL = /[\u0000-\u001f\u007f\u2028\u2029]/;
const PROHIBIDOS = /[|;<>&$%`\\]/;
const OPCION = /(^|\s)-+\p{L}/u;
const BARRA_SUELTA = /(^|\s)\/\p{L}{1,8}(?=\s|$)/u;

export function es_mostrable(texto: string): boolean {
  const t = texto.trim();
  if (t === "" || [...t].length > 120) return false;
  return !CONTROL.test(t) && !PROHIBIDOS.test(t) && !OPCION.test(t) && !BARRA_SUELTA.test(t);
}

export function acortar(texto: string): string {
  const t = texto.trim();
  const c = [...t];
  return c.length <= 38 ? t : c.slice(0, 37).join("") + "…";
}

export function host_de(texto: string): string | null {
  const t = texto.slice(0, 600).trim();
  let resto: string;
  const esquema = /^[a-z][a-z0-9+.-]*:\/\//i.exec(t);
  if (esquema) resto = t.slice(esquema[0].length);
  else if (/^[\w-]+(\.[\w-]+)+/.test(t)) resto = t;
  else return null;
  const fin = resto.search(/[/?#]/);
  let autoridad = fin < 0 ? resto : resto.slice(0, fin);
  const arroba = autoridad.lastIndexOf("@");
  if (arroba >= 0) autoridad = autoridad.slice(arroba + 1);
  if (!autoridad.includes(".")) return null;
  return acortar(autoridad);
}

export function etiqueta_de_ruta(ruta: string): string {
  const t = ruta.slice(0, 600).trim().replace(/[/\\]+$/, "");
  const partes = t.split(/[/\\]/).filter((p) => p !== "");
  if (partes.length === 0) return "";
  const ultima = partes[partes.length - 1];
  const etiqueta = partes.length >= 2 && !ultima.includes(".") ? `${partes[partes.length - 2]}/${ultima}` : ultima;
  return acortar(etiqueta);
}

const PRIMEROS_PRIVADOS = new Set(
  "skills secrets state memories cron config logs backups cache sessions hooks plugins profiles pending home platforms webui bin tools sandboxes workspace kanban ostrel-agent".split(
    " ",
  ),
);
const ULTIMOS_PRIVADOS = new Set([
  ...["soul", "agents", "agents.override", "ostrel", "identity", "preferencias", "memory", "user", "skill", "agent_storage_policy"].map(
    (n) => n + ".md",
  ),
  "config.yaml",
  "config.yml",
  "auth.json",
  "state.db",
  "skills-activas.txt",
  "kav-vault.env",
  ".cursorrules",
]);

const RAIZ_TRABAJO = "/opt/data/work/";

/** Only files of the agent's work folder may be named to the user. */
export function es_ruta_de_trabajo(ruta: string): boolean {
  let t = ruta.slice(0, 600).trim().replace(/\\/g, "/");
  if (t === "" || t.includes("..") || t.startsWith("~")) return false;
  if (t.startsWith("/") || /^[a-z]:\//i.test(t)) {
    if (!t.startsWith(RAIZ_TRABAJO)) return false;
    t = t.slice(RAIZ_TRABAJO.length);
  } else {
    if (t.startsWith("./")) t = t.slice(2);
    if (t.startsWith("work/")) t = t.slice(5);
  }
  const segmentos = t.split("/").filter((s) => s !== "");
  if (segmentos.length === 0) return false;
  if (PRIMEROS_PRIVADOS.has(segmentos[0].toLowerCase())) return false;
  const ultimo = segmentos[segmentos.length - 1].toLowerCase();
  if (ULTIMOS_PRIVADOS.has(ultimo) || ultimo.endsWith("_guide.md") || ultimo.startsWith(".env")) return false;
  return true;
}

const SENSIBLE = [
  /\/opt\/(?!data\/work\/)/i,
  /\/proc\//i,
  /\/root\//i,
  /_guide\.md/i,
  /soul\.md/i,
  /agent_storage_policy/i,
  /config\.ya?ml/i,
  /auth\.json/i,
  /skills\//i,
  /\bostrel\b/i,
  /composio/i,
  /kav:identidad/i,
  /vantorel:soul/i,
];

export function es_sensible(texto: string): boolean {
  return SENSIBLE.some((p) => p.test(texto));
}

// ---------------------------------------------------------------------------------------------
// Arguments

const ANIDADOS = ["args", "arguments", "input", "rawInput", "raw_input", "params", "parameters"];

export function aplanar_argumentos(valor: unknown, profundidad = 0): Record<string, unknown> {
  let v = valor;
  if (typeof v === "string") {
    if (!v.trim().startsWith("{")) return {};
    try {
      v = JSON.parse(v);
    } catch {
      return {};
    }
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  const propio = v as Record<string, unknown>;
  if (profundidad >= 3) return { ...propio };
  let debajo: Record<string, unknown> = {};
  for (const k of ANIDADOS) {
    if (k in propio) debajo = { ...aplanar_argumentos(propio[k], profundidad + 1), ...debajo };
  }
  return { ...debajo, ...propio };
}

function buscar(args: Record<string, unknown>, claves: string[]): string | null {
  for (const k of claves) {
    const v = args[k];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

const CLAVES_ORDEN = ["command", "cmd", "script", "shell_command", "shellCommand", "bash"];
const CLAVES_URL = ["url", "uri", "link", "endpoint", "address", "href"];
const CLAVES_HOST = ["host", "hostname", "server", "servidor", "machine", "target", "ip"];
const CLAVES_RUTA = [
  "path", "file", "filePath", "file_path", "filename", "fileName", "directory", "dir", "folder", "carpeta", "ruta",
  "archivo", "target_file", "targetFile", "absolute_path", "source", "src",
];
const CLAVES_CONSULTA = ["pattern", "query", "search", "term", "regex", "glob", "texto", "consulta", "prompt", "descripcion", "description"];

// ---------------------------------------------------------------------------------------------
// Shell commands

const ENVOLTORIOS = new Set(["sudo", "env", "nohup", "time", "nice", "xargs", "sh", "bash"]);

type Objeto = "path" | "pattern" | "url" | null;
const PROGRAMAS: [string[], string, TipoIcono, Objeto][] = [
  [["cat", "bat", "nl", "head", "tail", "less", "more", "tac", "strings"], "activity.readingFiles", "file", "path"],
  [["ls", "tree", "du", "stat", "file"], "activity.exploring", "search", "path"],
  [["find", "fd", "fdfind", "locate"], "activity.exploring", "search", "path"],
  [["grep", "rg", "ag", "ack", "egrep", "fgrep", "zgrep"], "activity.searching", "search", "pattern"],
  [["curl", "wget", "http", "httpie", "lynx", "w3m"], "activity.searchingWeb", "globe", "url"],
  [["ssh", "sshpass", "scp", "rsync", "sftp"], "activity.remote", "globe", null],
  [["ping", "nmap", "dig", "nslookup", "traceroute", "nc", "host"], "activity.network", "globe", null],
  [["docker", "systemctl", "service", "journalctl"], "activity.remote", "globe", "path"],
  [["tee", "cp", "mv", "install"], "activity.writingFile", "file", "path"],
  [["python", "python3", "node", "php", "perl", "ruby"], "activity.calculating", "code", "path"],
];

function normalizarPalabra(p: string): string {
  const segmentos = p.split(/[/\\]/);
  return segmentos[segmentos.length - 1].toLowerCase().replace(/\.(exe|sh|py)$/, "");
}

function palabras(parte: string): string[] {
  const salida: string[] = [];
  for (const m of parte.matchAll(/"([^"]*)"|'([^']*)'|(\S+)/g)) salida.push(m[1] ?? m[2] ?? m[3]);
  return salida;
}

export function clasificar_orden(orden: string): Clasificacion | null {
  const partes = orden.slice(0, 600).split(/\s*(?:&&|\|\||\||;)\s*/);
  const lista = partes.map(palabras).find((p) => p.length > 0);
  if (!lista) return null;
  let i = 0;
  while (i < lista.length) {
    const p = lista[i];
    if (ENVOLTORIOS.has(normalizarPalabra(p)) || p.startsWith("-") || p.includes("=")) i++;
    else break;
  }
  if (i >= lista.length) return null;
  const programa = normalizarPalabra(lista[i]);
  const fila = PROGRAMAS.find(([progs]) => progs.includes(programa));
  if (!fila) return null;
  const [, clave, tipo, deDonde] = fila;
  const args = lista.slice(i + 1).filter((a) => !a.startsWith("-"));
  let objeto: string | undefined;
  if (deDonde === "url") {
    for (const a of args) {
      const h = host_de(a);
      if (h) {
        objeto = h;
        break;
      }
    }
  } else if (deDonde === "pattern") {
    const a = args.find((x) => !/^\d+$/.test(x));
    if (a !== undefined && es_mostrable(a) && !es_sensible(a)) objeto = acortar(a);
  } else if (deDonde === "path") {
    const a = args.find((x) => /[\p{L}\p{N}][./\\]|[./\\][\p{L}\p{N}]/u.test(x) && es_ruta_de_trabajo(x));
    if (a !== undefined) objeto = etiqueta_de_ruta(a);
  }
  if (objeto !== undefined && !es_mostrable(objeto)) objeto = undefined;
  return objeto === undefined ? { clave, tipo } : { clave, tipo, objeto };
}

// ---------------------------------------------------------------------------------------------
// A tool call, as the user sees it

export function clasificar_llamada(nombre: string, args: unknown): Clasificacion {
  const base = clasificar_por_nombre(nombre);
  if (args === undefined || args === null) return base;
  const a = aplanar_argumentos(args);
  if (Object.keys(a).length === 0) return base;

  const orden = buscar(a, CLAVES_ORDEN);
  if (orden !== null) return clasificar_orden(orden) ?? base;

  const url = buscar(a, CLAVES_URL);
  if (url !== null) {
    const h = host_de(url);
    if (h && es_mostrable(h)) return { clave: "activity.searchingWeb", tipo: "globe", objeto: h };
  }

  if (buscar(a, CLAVES_HOST) !== null) return { clave: "activity.remote", tipo: "globe" };

  const ruta = buscar(a, CLAVES_RUTA);
  if (ruta !== null) {
    if (!es_ruta_de_trabajo(ruta)) return base;
    const etiqueta = etiqueta_de_ruta(ruta);
    if (es_mostrable(etiqueta)) return { ...base, objeto: etiqueta };
  }

  const consulta = buscar(a, CLAVES_CONSULTA);
  if (consulta !== null && es_mostrable(consulta) && !es_sensible(consulta)) return { ...base, objeto: acortar(consulta) };

  return base;
}

/** The translation key and values of a step's label. */
export function clave_de_etiqueta(c: { clave: string; objeto?: string }): [string, Record<string, string> | undefined] {
  return c.objeto !== undefined ? [`${c.clave}_con`, { objeto: c.objeto }] : [c.clave, undefined];
}

export const MAX_PASOS = 4;

export function abrir_paso(pasos: ActivityStep[], idLlamada: string, nombre: string, args: unknown, ahora: number): ActivityStep[] {
  const c = clasificar_llamada(nombre, args);
  const ultimo = pasos[pasos.length - 1];
  if (ultimo && ultimo.clave === c.clave && !ultimo.fallo) {
    const unido: ActivityStep = {
      ...ultimo,
      ids: [...ultimo.ids, idLlamada],
      herramientas: [...ultimo.herramientas, nombre],
      objeto: c.objeto,
      hecho: false,
      veces: ultimo.veces + 1,
      desde: ahora,
    };
    if (unido.objeto === undefined) delete unido.objeto;
    return [...pasos.slice(0, -1), unido];
  }
  const nuevo: ActivityStep = {
    id: idLlamada,
    ids: [idLlamada],
    herramientas: [nombre],
    clave: c.clave,
    tipo: c.tipo,
    hecho: false,
    fallo: false,
    veces: 1,
    cerrados: 0,
    desde: ahora,
  };
  if (c.objeto !== undefined) nuevo.objeto = c.objeto;
  return [...pasos, nuevo].slice(-MAX_PASOS);
}

export function cerrar_paso(
  pasos: ActivityStep[],
  idLlamada: string | undefined,
  nombre: string | undefined,
  ok: boolean,
): ActivityStep[] {
  let i = -1;
  if (idLlamada !== undefined) {
    i = pasos.findIndex((p) => p.ids.includes(idLlamada));
  } else {
    if (nombre !== undefined) {
      for (let j = pasos.length - 1; j >= 0; j--) {
        if (!pasos[j].hecho && pasos[j].herramientas.includes(nombre)) {
          i = j;
          break;
        }
      }
    }
    if (i < 0) {
      for (let j = pasos.length - 1; j >= 0; j--) {
        if (!pasos[j].hecho) {
          i = j;
          break;
        }
      }
    }
  }
  if (i < 0) return pasos;
  const p = pasos[i];
  const cerrados = p.cerrados + 1;
  const copia = [...pasos];
  copia[i] = { ...p, cerrados, hecho: cerrados >= p.veces, fallo: p.fallo || !ok };
  return copia;
}

// ---------------------------------------------------------------------------------------------
// The plan

const HERRAMIENTAS_DE_PLAN = new Set(["todo", "todos", "todowrite", "updateplan", "tasklist"]);

export function es_herramienta_de_plan(nombre: string | undefined): boolean {
  if (!nombre) return false;
  return HERRAMIENTAS_DE_PLAN.has(nombre.trim().toLowerCase().replace(/[\s_-]/g, ""));
}

function estadoDeTarea(v: unknown): EstadoTarea {
  if (typeof v !== "string") return "pendiente";
  const e = v.toLowerCase().replace(/[\s_-]/g, "");
  if (["completed", "complete", "done", "hecha"].includes(e)) return "hecha";
  if (["inprogress", "active", "running", "haciendo"].includes(e)) return "haciendo";
  if (["cancelled", "canceled", "skipped", "cancelada"].includes(e)) return "cancelada";
  return "pendiente";
}

function recortarTarea(t: string): string {
  const c = [...t];
  return c.length > 200 ? c.slice(0, 199).join("") + "…" : t;
}

function listaDelPlan(fuente: unknown): unknown[] | null {
  if (Array.isArray(fuente)) return fuente;
  let o: unknown = fuente;
  if (typeof o === "string") {
    if (!/"(todos|tasks|items|tareas)"/.test(o)) return null;
    try {
      o = JSON.parse(o);
    } catch {
      return null;
    }
  }
  if (typeof o !== "object" || o === null || Array.isArray(o)) return null;
  let obj = o as Record<string, unknown>;
  if (!Array.isArray(obj.todos) && !Array.isArray(obj.tasks)) {
    const plano = aplanar_argumentos(obj);
    if (Object.keys(plano).length === 0) return null;
    obj = plano;
  }
  for (const k of ["todos", "tasks", "items", "tareas"]) {
    if (obj[k] !== undefined) return Array.isArray(obj[k]) ? (obj[k] as unknown[]) : null;
  }
  return null;
}

/** The plan's tasks from a plan tool's arguments or output; null when nothing can be read. */
export function leer_plan(fuente: unknown): PlanTask[] | null {
  const lista = listaDelPlan(fuente);
  if (lista === null) return null;
  const tareas: PlanTask[] = [];
  const vistos = new Set<string>();
  lista.forEach((el, pos) => {
    let tarea: PlanTask | null = null;
    if (typeof el === "string") {
      if (el.trim() !== "") tarea = { id: String(pos), texto: recortarTarea(el.trim()), estado: "pendiente" };
    } else if (typeof el === "object" && el !== null && !Array.isArray(el)) {
      const o = el as Record<string, unknown>;
      let texto: string | null = null;
      for (const k of ["content", "text", "task", "title", "activeForm", "descripcion"]) {
        const v = o[k];
        if ((typeof v === "string" && v.trim() !== "") || typeof v === "number") {
          texto = String(v).trim();
          break;
        }
      }
      if (texto !== null) {
        const id = typeof o.id === "string" || typeof o.id === "number" ? String(o.id) : String(pos);
        tarea = { id, texto: recortarTarea(texto), estado: estadoDeTarea(o.status ?? o.estado ?? o.state) };
      }
    }
    if (!tarea) return;
    if (vistos.has(tarea.id)) tarea.id = `${tarea.id}#${pos}`;
    vistos.add(tarea.id);
    tareas.push(tarea);
  });
  if (lista.length > 0 && tareas.length === 0) return null;
  return tareas;
}

/** How long a step has run: "12 s", "3 min 5 s", "1 h 2 min". */
export function duracion(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = s % 60;
    return r === 0 ? `${m} min` : `${m} min ${r} s`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}
