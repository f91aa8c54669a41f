import { useEffect, useState } from "react";
import { EXPRESION_DE_ESTADO, REACCIONES, useAvatarAnimoStore, type EstadoAvatar } from "../stores/avatarAnimo";

// A light face that follows the mood store: expression from the current reaction or state,
// eyes that turn towards what it is told to look at, and hands over the eyes when asked.
export default function CaraAvatar({ size = 64, estado = "idle" }: { size?: number; estado?: EstadoAvatar }) {
  const reaccion = useAvatarAnimoStore((s) => s.reaccion);
  const objetivo = useAvatarAnimoStore((s) => s.objetivo);
  const tapados = useAvatarAnimoStore((s) => s.ojosTapados);
  const [, repintar] = useState(0);

  useEffect(() => {
    if (!reaccion) return;
    const falta = reaccion.hasta - performance.now();
    if (falta <= 0) return;
    const t = setTimeout(() => repintar((n) => n + 1), falta);
    return () => clearTimeout(t);
  }, [reaccion]);

  const activa = reaccion && reaccion.hasta > performance.now() ? REACCIONES[reaccion.nombre] : null;
  const expresion = activa?.expresion ?? EXPRESION_DE_ESTADO[estado].expresion;
  const mirada = objetivo ? (objetivo.avance - 0.5) * 6 : 0;

  const boca =
    expresion === "feliz" || expresion === "muy-feliz" || expresion === "enamorado"
      ? "M22 40 Q32 48 42 40"
      : expresion === "triste" || expresion === "confundido"
        ? "M23 44 Q32 38 41 44"
        : "M25 42 L39 42";

  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      role="img"
      aria-hidden
      data-expresion={expresion}
      data-animacion={activa?.animacion ?? ""}
    >
      <line x1="32" y1="4" x2="32" y2="12" stroke="#4a5263" strokeWidth="3" />
      <circle cx="32" cy="5" r="3.5" fill="#ff8a6b" />
      <rect x="6" y="12" width="52" height="46" rx="16" fill="#4a5263" />
      <rect x="12" y="19" width="40" height="32" rx="11" fill="#07090d" />
      {tapados ? (
        <g fill="#ff8a6b">
          <rect x="14" y="24" width="16" height="9" rx="4.5" />
          <rect x="34" y="24" width="16" height="9" rx="4.5" />
        </g>
      ) : expresion === "guino" ? (
        <g stroke="#ff8a6b" strokeWidth="3" strokeLinecap="round" fill="#ff8a6b">
          <circle cx={24 + mirada} cy="30" r="4" stroke="none" />
          <line x1={36 + mirada} y1="30" x2={44 + mirada} y2="30" />
        </g>
      ) : (
        <g fill="#ff8a6b">
          <circle cx={24 + mirada} cy="30" r="4" />
          <circle cx={40 + mirada} cy="30" r="4" />
        </g>
      )}
      <path d={boca} stroke="#ff8a6b" strokeWidth="2.5" fill="none" strokeLinecap="round" />
    </svg>
  );
}
