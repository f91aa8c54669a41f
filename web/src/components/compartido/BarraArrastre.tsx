import type { HTMLAttributes, MouseEvent } from "react";
import { hayPuente } from "../../ipc/bridge";
import { invocarCrudo } from "../../ipc/cliente";

// The frameless window moves from its own bars: a primary press on an empty part starts a
// system move, a double click toggles maximise. Presses on buttons inside do neither.
export default function BarraArrastre({ children, onMouseDown, onDoubleClick, ...resto }: HTMLAttributes<HTMLDivElement>) {
  const vacio = (e: MouseEvent<HTMLDivElement>) => e.target === e.currentTarget;
  return (
    <div
      data-region-arrastre
      onMouseDown={(e) => {
        onMouseDown?.(e);
        if (e.button === 0 && e.detail === 1 && vacio(e) && hayPuente()) {
          invocarCrudo("window_start_dragging").catch(() => {});
        }
      }}
      onDoubleClick={(e) => {
        onDoubleClick?.(e);
        if (vacio(e) && hayPuente()) invocarCrudo("window_toggle_maximize").catch(() => {});
      }}
      {...resto}
    >
      {children}
    </div>
  );
}
