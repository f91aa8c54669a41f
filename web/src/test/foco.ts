// The window's focus moved by hand, as the engine tells the page: `quitar` is the user switching
// to another program (after the grace a switch between the program's own windows gets), `devolver`
// the user coming back. Needs vitest's fake timers for the grace.
import { vi } from "vitest";
import { instalarReposo, MS_GRACIA_FOCO } from "../lib/reposo";

export function focoDePrueba() {
  instalarReposo();
  let foco = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => foco);
  window.dispatchEvent(new Event("focus"));
  return {
    quitar() {
      foco = false;
      window.dispatchEvent(new Event("blur"));
      vi.advanceTimersByTime(MS_GRACIA_FOCO);
    },
    devolver() {
      foco = true;
      window.dispatchEvent(new Event("focus"));
    },
  };
}
