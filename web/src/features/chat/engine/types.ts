// The shapes the chat engine keeps per conversation.

export type TipoIcono = "imagen" | "file" | "sparkles" | "globe" | "search" | "code";

export interface ActividadActual {
  /** Already translated. */
  label: string;
  /** An icon kind of the steps, or "thinking". */
  type: TipoIcono | "thinking";
}

export interface ActivityStep {
  id: string;
  ids: string[];
  herramientas: string[];
  clave: string;
  objeto?: string;
  tipo: TipoIcono;
  hecho: boolean;
  fallo: boolean;
  veces: number;
  cerrados: number;
  desde: number;
}

export type EstadoTarea = "pendiente" | "haciendo" | "hecha" | "cancelada";

export interface PlanTask {
  id: string;
  texto: string;
  estado: EstadoTarea;
}

export interface PendingApproval {
  runId: string;
  requestId: string;
  choices: string[];
  command: string;
  patternKeys: string[];
}

export interface RunState {
  /** null: idle; "pending": sent, nothing heard yet; else the run id of the turn's payloads. */
  runId: string | null;
  text: string;
  currentActivity: ActividadActual | null;
  pasos: ActivityStep[];
  tareas: PlanTask[];
  awaitingApprovals: PendingApproval[];
  errorMessage: string | null;
  cancelled: boolean;
  lastSentText: string | null;
}

export const RUN_IDLE: RunState = Object.freeze({
  runId: null,
  text: "",
  currentActivity: null,
  pasos: [],
  tareas: [],
  awaitingApprovals: [],
  errorMessage: null,
  cancelled: false,
  lastSentText: null,
}) as RunState;

export const PENDIENTE = "pending";

export interface FuenteMensaje {
  id: string;
  href: string;
  title: string;
  snippet: string;
}

export interface Message {
  id: string;
  role: string;
  content: string;
  created_at: string;
  sources?: FuenteMensaje[];
  indicacion?: boolean;
  /** The end of a reply heard from halfway (a turn joined while it ran). */
  parcial?: boolean;
  /** The partial reply of a turn the user stopped. */
  detenida?: boolean;
  /** A local bubble that shows something else than what went to the agent: the text sent. */
  enviado?: string;
  /**
   * A stopped turn's bubble the agent never stored: the id of the stored message it stands
   * before, so that it keeps its place among older pages too.
   */
  antesDe?: string;
}

/** The error text that marks a turn that ended without a word; shown as written, without a code. */
export const ERROR_SIN_RESPUESTA = "errores.sinRespuesta";
