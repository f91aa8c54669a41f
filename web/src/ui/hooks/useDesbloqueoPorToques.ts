import { useCallback, useEffect, useRef, useState } from "react";

// Unlocked for the life of the page, never stored.
const desbloqueadas = new Set<string>();

export const TOQUES_NECESARIOS = 5;
export const PAUSA_MAXIMA_MS = 1200;

export function estaDesbloqueada(clave: string) {
  return desbloqueadas.has(clave);
}

export function useDesbloqueoPorToques(clave: string, alDesbloquear?: () => void) {
  const [unlocked, setUnlocked] = useState(() => desbloqueadas.has(clave));
  const cuenta = useRef(0);
  const reinicio = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callback = useRef(alDesbloquear);
  callback.current = alDesbloquear;

  useEffect(() => () => {
    if (reinicio.current) clearTimeout(reinicio.current);
  }, []);

  const onTap = useCallback(() => {
    if (desbloqueadas.has(clave)) return;
    if (reinicio.current) clearTimeout(reinicio.current);
    reinicio.current = null;
    cuenta.current += 1;
    if (cuenta.current >= TOQUES_NECESARIOS) {
      cuenta.current = 0;
      desbloqueadas.add(clave);
      setUnlocked(true);
      callback.current?.();
    } else {
      reinicio.current = setTimeout(() => {
        cuenta.current = 0;
      }, PAUSA_MAXIMA_MS);
    }
  }, [clave]);

  return { unlocked, onTap };
}
