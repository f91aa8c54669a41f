// The moment the user first sees a real screen (the tour, the sign-in or the chat): a
// performance mark "kav:primera-pantalla" in the first frame after the screen mounted.
// The start benchmark reads it; nothing in the program waits on it.
import { useEffect } from "react";

export const MARCA_PRIMERA_PANTALLA = "kav:primera-pantalla";
let marcada = false;

export function useMarcaPrimeraPantalla() {
  useEffect(() => {
    if (marcada || typeof performance === "undefined" || typeof requestAnimationFrame === "undefined") return;
    marcada = true;
    // The first callback runs before the frame with the screen is painted, the second
    // before the next one: by then the screen is on it.
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(MARCA_PRIMERA_PANTALLA)));
  }, []);
}
