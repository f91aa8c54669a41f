// What the other features use from the files. The file center, the preview drawer and the canvas
// load lazily by their own paths.
export { default as MenuVistas } from "./canvas/MenuVistas";
export { default as TarjetaResultado } from "./canvas/TarjetaResultado";
export { useLienzoStore } from "./canvas/useLienzoStore";
export { useVistasVisuales } from "./canvas/useVistasVisuales";
export { visualRequestText, type TipoVista } from "./canvas/views";
export { useArchivosDeTodas } from "./file-center/useArchivosDeTodas";
