// A screen loaded apart from the entry script. Once its module is in, the screen renders
// in the same pass as whatever shows it. A lazy component would suspend once even then,
// and the retry after a suspension renders in slices between frames: the first screen took
// three to four times its own work to appear.
import { lazy, useState, type ComponentType } from "react";
import { cargaUnica } from "./loadOnce";

export interface PantallaDiferida<P> {
  (props: P): React.JSX.Element;
  /** Starts loading the module (once); settles when the screen can render at once. */
  precargar: () => Promise<void>;
}

export function pantallaDiferida<P extends object>(cargar: () => Promise<{ default: ComponentType<P> }>): PantallaDiferida<P> {
  const { traer, cargado } = cargaUnica(cargar);
  const Perezosa = lazy(traer);

  function Pantalla(props: P) {
    // Chosen once per mount: a screen first shown through the lazy wrapper would be
    // mounted again, its state lost, if a later render switched to the loaded module.
    const [Lista] = useState(() => cargado()?.default ?? null);
    return Lista ? <Lista {...props} /> : <Perezosa {...props} />;
  }
  Pantalla.precargar = () => traer().then(() => undefined);
  return Pantalla;
}
