import type { HTMLAttributes, MouseEvent } from "react";
import { hayPuente } from "../../platform/ipc/bridge";
import { ES_ESCRITORIO } from "../../platform/platform";
import { accionDeArrastre, alternarMaximizar, ATRIBUTO_ARRASTRE, esObjetivoDeArrastre, iniciarArrastreDeVentana } from "./window";

export interface BarraArrastreProps extends HTMLAttributes<HTMLDivElement> {
  /** Acts on every press inside (the top-edge strip); otherwise only on the bar itself or marked parts. */
  sinPruebaDeObjetivo?: boolean;
  /** The double click does nothing here (onboarding's bar). */
  sinDobleClic?: boolean;
}

/** A title area of the frameless window: it moves the window and toggles maximise. */
export default function BarraArrastre({
  children,
  onMouseDown,
  onDoubleClick,
  sinPruebaDeObjetivo = false,
  sinDobleClic = false,
  ...resto
}: BarraArrastreProps) {
  const activa = ES_ESCRITORIO && hayPuente();
  const enObjetivo = (e: MouseEvent<HTMLDivElement>) => sinPruebaDeObjetivo || esObjetivoDeArrastre(e.target, e.currentTarget);
  return (
    <div
      {...{ [ATRIBUTO_ARRASTRE]: "" }}
      onMouseDown={(e) => {
        onMouseDown?.(e);
        if (!activa) return;
        if (accionDeArrastre({ tipo: "mousedown", buttons: e.buttons, detail: e.detail, enObjetivo: enObjetivo(e) }) === "arrastrar") {
          void iniciarArrastreDeVentana();
        }
      }}
      onDoubleClick={(e) => {
        onDoubleClick?.(e);
        if (!activa || sinDobleClic) return;
        if (accionDeArrastre({ tipo: "dblclick", buttons: e.buttons, detail: e.detail, enObjetivo: enObjetivo(e) }) === "maximizar") {
          void alternarMaximizar();
        }
      }}
      {...resto}
    >
      {children}
    </div>
  );
}

/** The invisible 12-pixel strip over the whole top edge of the window. */
export function FranjaSuperior() {
  if (!ES_ESCRITORIO) return null;
  return (
    <BarraArrastre
      sinPruebaDeObjetivo
      data-franja-superior
      className="fixed inset-x-0 top-0 z-50 h-3 cursor-default select-none"
      aria-hidden
    />
  );
}
