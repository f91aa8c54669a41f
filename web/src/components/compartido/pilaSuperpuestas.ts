import { useEffect, useRef } from "react";

// Floating panels and dialogs stack up; Escape closes only the one on top.
const pila: { cerrar: () => void }[] = [];

function alPulsar(e: KeyboardEvent) {
  if (e.key !== "Escape" || pila.length === 0) return;
  e.preventDefault();
  e.stopPropagation();
  pila[pila.length - 1].cerrar();
}

export function useEnPilaSuperpuesta(abierto: boolean, cerrar: () => void) {
  const actual = useRef(cerrar);
  actual.current = cerrar;
  useEffect(() => {
    if (!abierto) return;
    const entrada = { cerrar: () => actual.current() };
    if (pila.length === 0) window.addEventListener("keydown", alPulsar, true);
    pila.push(entrada);
    return () => {
      const i = pila.indexOf(entrada);
      if (i >= 0) pila.splice(i, 1);
      if (pila.length === 0) window.removeEventListener("keydown", alPulsar, true);
    };
  }, [abierto]);
}

export const superpuestasAbiertas = () => pila.length;
