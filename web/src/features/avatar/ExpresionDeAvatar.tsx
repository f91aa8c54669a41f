import { memo, useMemo } from "react";
import { caraDeExpresion, secuenciaPorId, type Mirada, type PresetExpresion } from "./face";
import CaraDeAvatar from "./CaraDeAvatar";
import { ANCHO_DIBUJO, personajePorId } from "./drawing";
import { useAnimacionDeCara } from "./useAnimacionDeCara";
import { INTERVALO_RAPIDO, INTERVALO_RAPIDO_SIN_COMPOSICION } from "./pacing";
import { paginaCompuesta } from "../../platform/ipc/bridge";

export interface ExpresionDeAvatarProps {
  personaje?: string;
  expresion?: string | PresetExpresion;
  tamano?: number;
  quieto?: boolean;
  mirada?: Mirada | null;
  animacion?: string | null;
  animacionVez?: number;
  voz?: (() => number) | null;
  /** Breathes and blinks in an unfocused window too (the floating avatar's). */
  vivaEnReposo?: boolean;
  className?: string;
}

/** The face of one expression, animated. Drawn again only when what it is given changes: its
 * holder renders at every key the user types while the face looks at the composer. */
function ExpresionDeAvatar({
  personaje = "kav",
  expresion = "normal",
  tamano = 64,
  quieto = false,
  mirada = null,
  animacion = null,
  animacionVez = 0,
  voz = null,
  vivaEnReposo = false,
  className,
}: ExpresionDeAvatarProps) {
  const claveExpresion = typeof expresion === "string" ? expresion : JSON.stringify(expresion);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const cara = useMemo(() => caraDeExpresion(expresion), [claveExpresion]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const secuencia = useMemo(() => secuenciaPorId(animacion), [animacion, animacionVez]);
  const compuesta = paginaCompuesta();
  // A quarter of a screen pixel of breathing is not worth a repaint. Painted in software each
  // step repaints the whole face with its glows, so there it breathes in half pixels: a breath
  // is about one screen pixel high at the chat's sizes, still three positions up and down.
  const pasoRespiracion = ANCHO_DIBUJO / Math.max(1, tamano) / (compuesta ? 4 : 2);
  const { cuadro } = useAnimacionDeCara(cara, {
    quieto,
    mirada,
    secuencia,
    vez: animacionVez,
    voz,
    pasoRespiracion,
    vivaEnReposo,
    intervaloRapido: compuesta ? INTERVALO_RAPIDO : INTERVALO_RAPIDO_SIN_COMPOSICION,
  });
  return (
    <span className={className}>
      <CaraDeAvatar
        personaje={personajePorId(personaje)}
        cuadro={cuadro}
        tamano={tamano}
        // Painted in software, a breathing face on a layer of its own had the engine repaint
        // the whole area beside and below it at each breath (about 12 times a second for the
        // chat header's face); the head then breathes inside its own drawing.
        capaPropia={!quieto && compuesta}
        expresion={typeof expresion === "string" ? expresion : expresion.id}
        animacion={animacion ?? ""}
      />
    </span>
  );
}

export default memo(ExpresionDeAvatar);
