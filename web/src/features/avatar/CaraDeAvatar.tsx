import { useId } from "react";
import type { Ojo } from "./face";
import {
  ALTO_DIBUJO,
  ANCHO_DIBUJO,
  BOCA,
  CENTRO_GIRO,
  COLORES,
  FORMAS_CON_TRAZO,
  OJOS,
  RADIO_OJO,
  RECORRIDO_MIRADA,
  num,
  rectanguloCentrado,
  recorteDeParpados,
  trazadoDeBoca,
  trazadoDeOjo,
  type Personaje,
} from "./drawing";
import type { Cuadro } from "./faceEngine";

const CARCASA = rectanguloCentrado(120, 116, 224, 132, 66) + rectanguloCentrado(120, 44, 8, 24, 4);
const PANTALLA = rectanguloCentrado(120, 116, 180, 92, 46);

/** The robot head of one frame, as SVG. */
export default function CaraDeAvatar({
  personaje,
  cuadro,
  tamano,
  capaPropia = false,
  expresion,
  animacion,
}: {
  personaje: Personaje;
  cuadro: Cuadro;
  tamano: number;
  capaPropia?: boolean;
  /** Shown as data attributes, for whoever checks what the face shows. */
  expresion?: string;
  animacion?: string;
}) {
  const sufijo = useId().replace(/[^a-zA-Z0-9_-]/g, "");
  const id = (n: string) => `${n}-${sufijo}`;
  const efectos = tamano >= 48;
  const { cara, parpadeo, respiracion, voz } = cuadro;
  const mx = cara.mirada[0] * RECORRIDO_MIRADA[0];
  const my = cara.mirada[1] * RECORRIDO_MIRADA[1];
  const dyCabeza = cara.cabeza.dy + (capaPropia ? 0 : respiracion);

  const piezas = (relleno: string, prefijo: string) => (
    <>
      {([cara.ojoIzquierdo, cara.ojoDerecho] as Ojo[]).map((ojo, i) => {
        const centro: [number, number] = [OJOS[i][0] + mx + ojo.dx * RADIO_OJO, OJOS[i][1] + my + ojo.dy * RADIO_OJO];
        const recorte = recorteDeParpados(ojo, centro);
        if (recorte === "vacio" || ojo.brillo <= 0) return null;
        const g = 1 + 0.14 * voz;
        const vy = g * (1 - 0.9 * parpadeo);
        const conTrazo = FORMAS_CON_TRAZO.has(ojo.forma);
        const clipId = id(`${prefijo}-parpado-${i}`);
        return (
          <g key={i}>
            {recorte && (
              <clipPath id={clipId}>
                <path d={recorte} />
              </clipPath>
            )}
            <g clipPath={recorte ? `url(#${clipId})` : undefined} opacity={num(ojo.brillo)}>
              <g transform={`translate(${num(centro[0])} ${num(centro[1])}) scale(${num(g, 3)} ${num(vy, 3)}) translate(${num(-centro[0])} ${num(-centro[1])})`}>
                <path
                  d={trazadoDeOjo(ojo, centro, i === 1)}
                  fill={conTrazo ? "none" : relleno}
                  fillRule="evenodd"
                  stroke={conTrazo ? relleno : "none"}
                  strokeWidth={conTrazo ? num(Math.max(0.5, ojo.grosor * RADIO_OJO)) : undefined}
                  strokeLinecap="round"
                  strokeLinejoin="round"
                />
              </g>
            </g>
            {cara.rubor > 0 && (
              <g stroke={prefijo === "base" ? COLORES.rubor : relleno} strokeWidth={num(0.12 * RADIO_OJO)} strokeLinecap="round" opacity={num(cara.rubor)}>
                {[0.6, 0.2, -0.2, -0.6].map((a) => {
                  const x = centro[0] + a * RADIO_OJO;
                  const y = centro[1] + 1.25 * RADIO_OJO;
                  return (
                    <line key={a} x1={num(x + 0.12 * RADIO_OJO)} y1={num(y - 0.18 * RADIO_OJO)} x2={num(x - 0.12 * RADIO_OJO)} y2={num(y + 0.18 * RADIO_OJO)} />
                  );
                })}
              </g>
            )}
          </g>
        );
      })}
      {cara.boca.brillo > 0 && (
        <path
          d={trazadoDeBoca(cara.boca.curva, [BOCA[0] + mx / 2, BOCA[1] + my / 2])}
          fill="none"
          stroke={relleno}
          strokeWidth={num(0.26 * RADIO_OJO)}
          strokeLinecap="round"
          strokeLinejoin="round"
          opacity={num(cara.boca.brillo)}
        />
      )}
    </>
  );

  const alto = (tamano * ALTO_DIBUJO) / ANCHO_DIBUJO;
  return (
    <svg
      width={tamano}
      height={alto}
      viewBox={`0 0 ${ANCHO_DIBUJO} ${ALTO_DIBUJO}`}
      role="img"
      aria-label={personaje.nombre}
      overflow="visible"
      data-cara-avatar
      data-expresion={expresion}
      data-animacion={animacion}
      style={
        capaPropia
          ? { transform: `translate3d(0, ${num((respiracion * tamano) / ANCHO_DIBUJO, 3)}px, 0)`, willChange: "transform", overflow: "visible" }
          : { overflow: "visible" }
      }
    >
      <defs>
        <radialGradient id={id("carcasa")} cx="38%" cy="26%" r="80%">
          <stop offset="0%" stopColor={COLORES.carcasa} />
          <stop offset="55%" stopColor={COLORES.carcasa} />
          <stop offset="100%" stopColor={COLORES.sombraCarcasa} />
        </radialGradient>
        <linearGradient id={id("pantalla")} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={COLORES.bordePantalla} />
          <stop offset="35%" stopColor={COLORES.pantalla} />
          <stop offset="100%" stopColor={COLORES.pantalla} />
        </linearGradient>
        {efectos && (
          <>
            <filter id={id("sombra")} x="-20%" y="-20%" width="140%" height="150%">
              <feDropShadow dx="0" dy="5" stdDeviation="5" floodColor="#000" floodOpacity="0.28" />
            </filter>
            <filter id={id("resplandor")} x="-50%" y="-50%" width="200%" height="200%">
              <feGaussianBlur stdDeviation="7" />
            </filter>
            <filter id={id("suave")}>
              <feGaussianBlur stdDeviation="1.4" />
            </filter>
            <pattern id={id("lineas")} width="4" height="3.2" patternUnits="userSpaceOnUse">
              <rect width="4" height="1" fill="#000" opacity="0.38" />
            </pattern>
          </>
        )}
        <clipPath id={id("recorte-pantalla")}>
          <path d={PANTALLA} />
        </clipPath>
      </defs>
      <g
        transform={`translate(${num(cara.cabeza.dx)} ${num(dyCabeza)}) rotate(${num(cara.cabeza.giro)} ${CENTRO_GIRO[0]} ${CENTRO_GIRO[1]})`}
        data-cabeza
      >
        <path
          d={CARCASA}
          fill={`url(#${id("carcasa")})`}
          stroke={COLORES.sombraCarcasa}
          strokeWidth="1"
          vectorEffect="non-scaling-stroke"
          filter={efectos ? `url(#${id("sombra")})` : undefined}
        />
        <path d={PANTALLA} fill="none" stroke={COLORES.bisel} strokeWidth="5" opacity="0.45" />
        {efectos && <circle cx="120" cy="21" r="12" fill={COLORES.brillo} opacity={num(0.6 + 0.4 * voz)} filter={`url(#${id("resplandor")})`} />}
        <circle cx="120" cy="21" r="12" fill={COLORES.luz} />
        <path d={PANTALLA} fill={`url(#${id("pantalla")})`} />
        <g clipPath={`url(#${id("recorte-pantalla")})`}>
          {efectos && (
            <g filter={`url(#${id("resplandor")})`} opacity="0.95">
              {piezas(COLORES.brillo, "resplandor")}
            </g>
          )}
          <g data-piezas>{piezas(COLORES.luz, "base")}</g>
          {efectos && <g>{piezas(`url(#${id("lineas")})`, "lineas")}</g>}
          <ellipse
            cx="180"
            cy="84"
            rx="8"
            ry="4.5"
            transform="rotate(-20 180 84)"
            fill="#fff"
            opacity="0.55"
            filter={efectos ? `url(#${id("suave")})` : undefined}
          />
        </g>
      </g>
    </svg>
  );
}
