import { invocarCrudo } from "../../platform/ipc/client";

/** Toggles maximise of this window; resolves with the new state, false on failure. */
export async function alternarMaximizar(): Promise<boolean> {
  try {
    return Boolean(await invocarCrudo<boolean>("window_toggle_maximize"));
  } catch (e) {
    console.error("Failed to toggle maximize window:", e);
    return false;
  }
}

/** Starts a system move of this window that follows the pointer while the button is down. */
export async function iniciarArrastreDeVentana(): Promise<void> {
  try {
    await invocarCrudo("window_start_dragging");
  } catch (e) {
    console.error("Failed to start dragging window:", e);
  }
}

/** The mark of drag areas; children that must never start a drag carry it with "false". */
export const ATRIBUTO_ARRASTRE = "data-region-arrastre";

/** The press or double click landed on the area itself or on a part marked as drag region. */
export function esObjetivoDeArrastre(objetivo: EventTarget | null, area: Element): boolean {
  if (objetivo === area) return true;
  if (!(objetivo instanceof Element)) return false;
  const marca = objetivo.getAttribute(ATRIBUTO_ARRASTRE);
  return marca !== null && marca !== "false";
}

export interface PulsacionDeArrastre {
  tipo: "mousedown" | "dblclick";
  /** The event's pressed-buttons value. */
  buttons: number;
  /** The event's click count (2 on the second press of a double click). */
  detail: number;
  /** The target passed esObjetivoDeArrastre (or the area needs no target test). */
  enObjetivo: boolean;
}

/**
 * The one rule of every title area: a double click on it toggles maximise; a press with
 * exactly the primary button down starts a move. The second press of a double click does
 * not start a move, so the double click reaches the page instead of the window manager.
 */
export function accionDeArrastre(p: PulsacionDeArrastre): "maximizar" | "arrastrar" | null {
  if (!p.enObjetivo) return null;
  if (p.tipo === "dblclick") return "maximizar";
  if (p.buttons === 1 && p.detail < 2) return "arrastrar";
  return null;
}
