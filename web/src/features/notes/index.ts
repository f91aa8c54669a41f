// What the other features use from the notes. The notes and kanban panels load lazily by their
// own paths.
export {
  crearTareaDesdeMensaje,
  guardarEnNotas,
  idEnlazableNota,
  idEnlazableTarea,
  notaDeEnlace,
  resolverEnlaceDeNotaEn,
} from "./chatUses";
export { noteLinkMarkdown, notesTenantKey, parseNoteLink, type VozedavFolder, type VozedavNote } from "./notes";
export type { VozedavTask } from "./tasks";
export { useWorkspaceTrayStore } from "./tray";
export { useVozedavStore } from "./useVozedavStore";
