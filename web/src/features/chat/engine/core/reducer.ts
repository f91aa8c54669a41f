// What one stream event changes in a turn's run state (the events that end a turn are the engine's own).
import i18n from "../../../../platform/i18n";
import { abrir_paso, cerrar_paso, clave_de_etiqueta, es_herramienta_de_plan, leer_plan } from "../activity";
import type { EventoTurno } from "../events";
import { reloj } from "../clock";
import type { PendingApproval, RunState } from "../types";

export function tarjetaDe(ev: Extract<EventoTurno, { type: "approval.request" }>): PendingApproval {
  return { runId: ev.runId, requestId: ev.requestId, choices: ev.choices, command: ev.command, patternKeys: ev.patternKeys };
}

export function conTarjeta(lista: PendingApproval[], t: PendingApproval): PendingApproval[] {
  return [...lista.filter((a) => a.requestId !== t.requestId), t];
}

const t = (clave: string, opciones?: Record<string, unknown>): string => i18n.t(clave, opciones) as string;

/**
 * Applies an event to `nuevo` (the turn's state copied for it) and returns it; `automatica` says
 * the approval it asks for was answered already.
 */
export function aplicarEvento(nuevo: RunState, ev: EventoTurno, automatica: boolean): RunState {
  switch (ev.type) {
    case "run.phase":
      if (ev.label !== undefined || ev.phase !== undefined)
        nuevo.currentActivity = { label: t("chat:activity.thinking"), type: "thinking" };
      break;
    case "tool.started": {
      if (es_herramienta_de_plan(ev.toolName)) {
        const plan = leer_plan(ev.args);
        if (plan) nuevo.tareas = plan;
      }
      nuevo.pasos = abrir_paso(nuevo.pasos, ev.toolCallId, ev.toolName, ev.args, reloj().ahora());
      const ultimo = nuevo.pasos[nuevo.pasos.length - 1];
      const [clave, valores] = clave_de_etiqueta(ultimo);
      nuevo.currentActivity = { label: t(`chat:${clave}`, valores), type: ultimo.tipo };
      break;
    }
    case "tool.completed":
    case "tool.failed": {
      if (ev.type === "tool.completed" && es_herramienta_de_plan(ev.toolName)) {
        const plan = leer_plan(ev.output);
        if (plan) nuevo.tareas = plan;
      }
      nuevo.pasos = cerrar_paso(nuevo.pasos, ev.toolCallId, ev.toolName, ev.type === "tool.completed");
      nuevo.currentActivity = null;
      break;
    }
    case "assistant.delta":
      nuevo.text = nuevo.text + ev.delta;
      nuevo.currentActivity = null;
      break;
    case "assistant.message":
      nuevo.text = ev.content;
      nuevo.currentActivity = null;
      break;
    case "approval.request":
      if (!automatica) nuevo.awaitingApprovals = conTarjeta(nuevo.awaitingApprovals, tarjetaDe(ev));
      break;
    case "approval.responded":
      nuevo.awaitingApprovals = nuevo.awaitingApprovals.filter((a) => a.requestId !== ev.requestId);
      break;
    case "error":
      nuevo.errorMessage = ev.message;
      nuevo.runId = null;
      break;
    case "todo_state": {
      const plan = leer_plan({ type: ev.type, todos: ev.todos });
      if (plan) nuevo.tareas = plan;
      break;
    }
    default:
      break;
  }
  return nuevo;
}
