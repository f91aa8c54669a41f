// Approval cards: the ones answered for the whole session are answered again without asking.
import { invocar_comando, normalizarError } from "../../../../platform/ipc/client";
import type { EventoTurno } from "../events";
import type { PendingApproval } from "../types";
import { tarjetaDe } from "./reducer";
import type { NucleoChat } from "./nucleus";

export interface PuertosAprobaciones {
  nucleo: Pick<NucleoChat, "estado" | "deps" | "cambiarRun" | "t">;
  /** A denial's reason goes to the turn as the user's next text. */
  enviar: (texto: string) => void;
}

export class Aprobaciones {
  /** Per conversation, the approval keys the user allowed for the whole session. */
  private permitidos = new Map<string, Set<string>>();

  constructor(private readonly p: PuertosAprobaciones) {}

  permitidosEn(s: string): ReadonlySet<string> {
    return this.permitidos.get(s) ?? new Set();
  }

  /** Answers a request whose every key was allowed for the session; says whether it did. */
  respuestaAutomatica(s: string, ev: Extract<EventoTurno, { type: "approval.request" }>): boolean {
    const permitidas = this.permitidos.get(s);
    if (!ev.choices.includes("session") || ev.patternKeys.length === 0 || !permitidas) return false;
    if (!ev.patternKeys.every((k) => permitidas.has(k))) return false;
    invocar_comando("resolve_approval", { runId: ev.runId, requestId: ev.requestId, choice: "session" }).catch((e) => {
      console.warn("[Kav] no se pudo responder la aprobación:", e);
      this.p.nucleo.cambiarRun(s, (r) =>
        r.runId === null || r.awaitingApprovals.some((a) => a.requestId === ev.requestId)
          ? r
          : { ...r, awaitingApprovals: [...r.awaitingApprovals, tarjetaDe(ev)] },
      );
    });
    return true;
  }

  /**
   * Answers an approval card. Resolves true when the answer reached the agent; on failure the
   * card stays (the caller keeps it disabled) until the turn removes it.
   */
  async responderAprobacion(s: string, a: PendingApproval, eleccion: string, motivo?: string): Promise<boolean> {
    const { nucleo } = this.p;
    try {
      await invocar_comando("resolve_approval", { runId: a.runId, requestId: a.requestId, choice: eleccion });
    } catch (e) {
      nucleo.deps.avisar({
        variant: "error",
        title: nucleo.t("chat:toasts.resolveApprovalFailedTitle"),
        description: normalizarError(e).message,
      });
      return false;
    }
    if (eleccion === "session") {
      const activa = nucleo.estado.activeSessionId ?? s;
      const set = new Set(this.permitidos.get(activa) ?? []);
      for (const k of a.patternKeys) set.add(k);
      this.permitidos.set(activa, set);
    }
    nucleo.cambiarRun(s, (r) =>
      r.awaitingApprovals.some((x) => x.requestId === a.requestId)
        ? { ...r, awaitingApprovals: r.awaitingApprovals.filter((x) => x.requestId !== a.requestId) }
        : r,
    );
    if (eleccion !== "deny") nucleo.deps.reaccionar("asentir");
    const razon = motivo?.trim();
    if (eleccion === "deny" && razon) this.p.enviar(nucleo.t("chat:approval.motivoMensaje", { motivo: razon }));
    return true;
  }

  /** Forgets every session's allowed keys (another user is coming). */
  olvidar() {
    this.permitidos.clear();
  }

  tamanos() {
    return { permitidos: this.permitidos.size };
  }
}
