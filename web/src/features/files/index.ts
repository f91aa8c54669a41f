// What the other features use from the files. The file center, the preview drawer and the canvas
// load lazily by their own paths.
export { default as MenuVistas } from "./canvas/MenuVistas";
export { default as TarjetaResultado } from "./canvas/TarjetaResultado";
export { alTerminarTurno } from "./canvas/arrival";
export { openViewFromPath, useLienzoStore } from "./canvas/useLienzoStore";
export { esPeticionDeVista, type TipoVista, visualRequestText } from "./canvas/views";
