// The Markdown pipeline (the parser, its tables and links extension, the conversion to HTML
// nodes and to elements) is a third of the chat screen's code, and its set-up runs as its
// module is evaluated. A chat screen that opens on a new conversation draws no Markdown, so the
// pipeline comes in its own file, asked for once the start is on screen, or at once by the first
// message that needs it.
import { trasElArranque } from "../../../platform/firstScreen";
import { cargaUnica } from "../../../platform/loadOnce";

const carga = cargaUnica(() => import("./pipeline"));

/** The pipeline's module, asked for once; a failed load is asked for again by the next call. */
export const cargarPipeline = carga.traer;

/** The pipeline if it is in, for a render that must not wait. */
export const pipelineCargado = carga.cargado;

trasElArranque(() => {
  void cargarPipeline().catch(() => undefined);
});
