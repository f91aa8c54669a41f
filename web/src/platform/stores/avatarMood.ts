import { useEffect, useRef, useState } from "react";
import { create } from "zustand";

export type EstadoAvatar =
  | "idle" | "thinking" | "pondering" | "stuck" | "working" | "searching" | "listening" | "curious"
  | "confused" | "excited" | "happy" | "bored" | "suspicious" | "angry" | "drowsy" | "sleeping" | "waking";

export const EXPRESION_DE_ESTADO: Record<EstadoAvatar, { expresion: string; animacion?: string }> = {
  idle: { expresion: "normal" },
  thinking: { expresion: "pensativo", animacion: "pensar" },
  pondering: { expresion: "enfocado", animacion: "pensar-mucho" },
  stuck: { expresion: "dudando", animacion: "atascado" },
  working: { expresion: "enfocado" },
  searching: { expresion: "enfocado", animacion: "escanear" },
  listening: { expresion: "sorprendido" },
  curious: { expresion: "dudando" },
  confused: { expresion: "confundido" },
  excited: { expresion: "muy-feliz" },
  happy: { expresion: "feliz", animacion: "celebrar" },
  bored: { expresion: "relajado" },
  suspicious: { expresion: "esceptico" },
  angry: { expresion: "enfadado" },
  drowsy: { expresion: "relajado", animacion: "dormirse" },
  sleeping: { expresion: "dormido" },
  waking: { expresion: "normal", animacion: "despertar" },
};

export type Reaccion = "guino" | "sorpresa" | "confusion" | "tristeza" | "negar" | "asentir" | "celebrar" | "enamorado";

export const REACCIONES: Record<Reaccion, { expresion: string; animacion?: string; duracion: number }> = {
  guino: { expresion: "guino", duracion: 1100 },
  sorpresa: { expresion: "sorprendido", duracion: 1200 },
  confusion: { expresion: "confundido", duracion: 2600 },
  tristeza: { expresion: "triste", duracion: 3500 },
  negar: { expresion: "triste", animacion: "negar", duracion: 2800 },
  asentir: { expresion: "feliz", animacion: "asentir", duracion: 1300 },
  celebrar: { expresion: "feliz", animacion: "celebrar", duracion: 1800 },
  enamorado: { expresion: "enamorado", duracion: 1600 },
};

interface EstadoAnimo {
  reaccion: { nombre: Reaccion; hasta: number; vez: number } | null;
  objetivo: { el: Element; avance: number } | null;
  ojosTapados: boolean;
}

export const useAvatarAnimoStore = create<EstadoAnimo>(() => ({ reaccion: null, objetivo: null, ojosTapados: false }));

let vez = 0;
let temporizadorMirada: ReturnType<typeof setTimeout> | null = null;

export function reaccionar(nombre: Reaccion, duracion = REACCIONES[nombre].duracion) {
  vez += 1;
  useAvatarAnimoStore.setState({ reaccion: { nombre, hasta: performance.now() + duracion, vez } });
}

export function mirarA(el: Element, avance = 0.5, duracion = 2000) {
  if (temporizadorMirada) clearTimeout(temporizadorMirada);
  useAvatarAnimoStore.setState({ objetivo: { el, avance: Math.min(1, Math.max(0, avance)) } });
  temporizadorMirada = setTimeout(() => {
    temporizadorMirada = null;
    useAvatarAnimoStore.setState({ objetivo: null });
  }, duracion);
}

export function dejarDeMirar() {
  if (temporizadorMirada) clearTimeout(temporizadorMirada);
  temporizadorMirada = null;
  useAvatarAnimoStore.setState({ objetivo: null });
}

export function taparOjos(tapados: boolean) {
  useAvatarAnimoStore.setState({ ojosTapados: tapados });
}

export function estadoDePensar(estado: EstadoAvatar, nivel: number): EstadoAvatar {
  if (estado !== "thinking" || nivel <= 0) return estado;
  return nivel === 1 ? "pondering" : "stuck";
}

export function useNivelDePensar(activo: boolean): number {
  const [nivel, setNivel] = useState(0);
  useEffect(() => {
    setNivel(0);
    if (!activo) return;
    const a = setTimeout(() => setNivel(1), 8000);
    const b = setTimeout(() => setNivel(2), 20000);
    return () => {
      clearTimeout(a);
      clearTimeout(b);
    };
  }, [activo]);
  return activo ? nivel : 0;
}

export function useSomnolencia(activo: boolean, inactividadMs = 120000): EstadoAvatar | null {
  const [estado, setEstado] = useState<EstadoAvatar | null>(null);
  const actual = useRef<EstadoAvatar | null>(null);
  useEffect(() => {
    if (!activo) {
      actual.current = null;
      setEstado(null);
      return;
    }
    let dormir: ReturnType<typeof setTimeout>;
    let despertar: ReturnType<typeof setTimeout> | undefined;
    const poner = (e: EstadoAvatar | null) => {
      actual.current = e;
      setEstado(e);
    };
    const armar = () => {
      clearTimeout(dormir);
      dormir = setTimeout(() => poner("drowsy"), inactividadMs);
    };
    const alActuar = () => {
      if (actual.current === "drowsy") {
        poner("waking");
        clearTimeout(despertar);
        despertar = setTimeout(() => poner(null), 1600);
      }
      armar();
    };
    const eventos = ["pointermove", "pointerdown", "keydown", "wheel", "touchstart"] as const;
    eventos.forEach((e) => window.addEventListener(e, alActuar, { passive: true }));
    armar();
    return () => {
      clearTimeout(dormir);
      clearTimeout(despertar);
      eventos.forEach((e) => window.removeEventListener(e, alActuar));
    };
  }, [activo, inactividadMs]);
  return estado;
}

/** The face is sad when the network drops and cheers when it comes back. */
export function instalarReaccionesDeRed() {
  window.addEventListener("offline", () => reaccionar("tristeza", 6000));
  window.addEventListener("online", () => reaccionar("celebrar"));
}
