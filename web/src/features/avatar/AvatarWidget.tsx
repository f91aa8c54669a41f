import { useEffect, useRef, useState } from "react";
import { EXPRESION_DE_ESTADO, REACCIONES, reaccionar, useAvatarAnimoStore, useSomnolencia, type EstadoAvatar } from "../../platform/stores/avatarMood";
import { useConfigStore } from "../../platform/stores/config";
import { presetDeExpresion, type Mirada } from "./face";
import ExpresionDeAvatar from "./ExpresionDeAvatar";
import { centroDe, direccionDeMirada, miradaVisible, useSeguirPuntero } from "./gaze";
import { speechLevel } from "./voice";
import { ALTO_DIBUJO, ANCHO_DIBUJO } from "./drawing";

/** How far the face's shadow reaches past its drawing (12 drawing units), in pixels. */
const desborde = (size: number) => Math.ceil((size * 12) / ANCHO_DIBUJO);

export interface AvatarWidgetProps {
  personaje?: string;
  state?: EstadoAvatar | string;
  expression?: string;
  size?: number;
  hablando?: boolean;
  seguirCursor?: boolean;
  mirada?: Mirada | null;
  reacciona?: boolean;
  dormilon?: boolean;
  /** Breathes and blinks in an unfocused window too (the floating avatar's). */
  vivaEnReposo?: boolean;
  className?: string;
}

/** What the face shows for a lasting state, after reactions, covered eyes and drowsiness. */
export function eleccionDeCara(o: {
  state?: string;
  expression?: string;
  tapados: boolean;
  reaccion: keyof typeof REACCIONES | null;
  somnolencia: EstadoAvatar | null;
}): { expresion: string; animacion: string | null } {
  if (o.tapados) return { expresion: "ojos-cerrados", animacion: null };
  if (o.reaccion) {
    const r = REACCIONES[o.reaccion];
    return { expresion: r.expresion, animacion: r.animacion ?? null };
  }
  const fila =
    o.somnolencia === "drowsy" || o.somnolencia === "waking"
      ? EXPRESION_DE_ESTADO[o.somnolencia]
      : (EXPRESION_DE_ESTADO[(o.state ?? "idle") as EstadoAvatar] ?? EXPRESION_DE_ESTADO.idle);
  if (o.expression && presetDeExpresion(o.expression)) return { expresion: o.expression, animacion: null };
  return { expresion: fila.expresion, animacion: fila.animacion ?? null };
}

/** The assistant's face as every screen places it. */
export default function AvatarWidget({
  personaje,
  state = "idle",
  expression,
  size = 36,
  hablando = false,
  seguirCursor = false,
  mirada,
  reacciona,
  dormilon = false,
  vivaEnReposo = false,
  className,
}: AvatarWidgetProps) {
  const reaccionaDe = reacciona ?? size >= 40;
  const configurado = useConfigStore((s) => s.config.ui.avatar);
  const reaccion = useAvatarAnimoStore((s) => (reaccionaDe ? s.reaccion : null));
  const objetivo = useAvatarAnimoStore((s) => (reaccionaDe ? s.objetivo : null));
  const tapados = useAvatarAnimoStore((s) => (reaccionaDe ? s.ojosTapados : false));
  const [, repintar] = useState(0);
  const envoltorio = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!reaccion) return;
    const falta = reaccion.hasta - performance.now();
    if (falta <= 0) return;
    const t = setTimeout(() => repintar((n) => n + 1), falta + 20);
    return () => clearTimeout(t);
  }, [reaccion]);

  const activa = reaccion && reaccion.hasta > performance.now() ? reaccion : null;
  const idle = !state || state === "idle";
  const somnolencia = useSomnolencia(dormilon && idle);
  const { expresion, animacion } = eleccionDeCara({
    state,
    expression,
    tapados,
    reaccion: activa?.nombre ?? null,
    somnolencia,
  });

  const puntero = useSeguirPuntero(seguirCursor && !mirada && !objetivo, envoltorio);
  let calculada: Mirada | null = null;
  if (somnolencia !== "drowsy") {
    if (objetivo && envoltorio.current) {
      const r = objetivo.el.getBoundingClientRect();
      const [cx, cy] = centroDe(envoltorio.current);
      calculada = direccionDeMirada(r.left + r.width * objetivo.avance - cx, r.top + r.height / 2 - cy);
    } else if (mirada) calculada = mirada;
    else if (puntero) calculada = puntero;
  }
  const mostrada = useRef<Mirada | null>(null);
  const gaze = miradaVisible(mostrada.current, calculada, size);
  mostrada.current = gaze;

  const quieto = size < 48 && idle && !hablando && !activa && !tapados;
  return (
    <span
      ref={envoltorio}
      className={className}
      // A box of its own, of a fixed size that contains itself: each frame of the face is then
      // laid out and repainted there alone, never merged with what changes around it. The box
      // reaches a few pixels past the drawing (its shadow and the light's glow), its margin
      // giving them back, so the face takes the same room as before.
      style={{
        display: "inline-block",
        lineHeight: 0,
        boxSizing: "content-box",
        width: size,
        height: (size * ALTO_DIBUJO) / ANCHO_DIBUJO,
        padding: desborde(size),
        margin: -desborde(size),
        contain: "strict",
      }}
      data-avatar-widget
      data-estado={state}
      data-hablando={hablando || undefined}
      data-mirada={gaze ? gaze.join(",") : undefined}
      onClick={() => {
        if (reaccionaDe) reaccionar("guino");
      }}
    >
      <ExpresionDeAvatar
        personaje={personaje ?? configurado ?? "kav"}
        expresion={expresion}
        animacion={animacion}
        animacionVez={activa?.vez ?? 0}
        tamano={size}
        quieto={quieto}
        mirada={gaze}
        voz={hablando ? speechLevel : null}
        vivaEnReposo={vivaEnReposo}
      />
    </span>
  );
}
