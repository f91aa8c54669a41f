// What the other features use from the notes. The notes and kanban panels load lazily by their
// own paths.
export { useWorkspaceTrayStore } from "./tray";
export { notesTenantKey, parseNoteLink } from "./notes";
export { useLlevarAlChat } from "./useLlevarAlChat";
export { useVozedavStore } from "./useVozedavStore";
export {
  candidatosDelEspacio,
  crearTareaDesdeMensaje,
  fuenteDeCitasVozedav,
  guardarEnNotas,
  idEnlazableTarea,
  notaDeEnlace,
  resolverEnlaceDeNotaEn,
} from "./chatUses";
