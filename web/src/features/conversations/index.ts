// What the features take from the conversations' shared parts: the tags, the agent's files in
// message text and their cards, the message text's Markdown, and the conversation list's model
// and times.
export { default as FileCard } from "./agent-files/FileCard";
export { downloadAgentFile, guardarContenidoEnDescargas, openAgentFileWithSystem } from "./agent-files/downloads";
export { FileIcon } from "./agent-files/icons";
export {
  type ArchivoAgente,
  archivosEnTexto,
  type Categoria,
  esRutaDeAudio,
  esRutaDeImagen,
  EXT_AUDIO,
  extensionOf,
  fileCategory,
  fileNameOf,
  formatBytes,
  isOfficeBinary,
  isUserFacingFile,
  nombreSinIdDeSubida,
  pathsInText,
} from "./agent-files/paths";
export { default as CodeBlockCard } from "./markdown/CodeBlockCard";
export { default as MarkdownMessage, type ManejadorNotas } from "./markdown/MarkdownMessage";
export { cargarPipeline } from "./markdown/lazyPipeline";
export {
  default as MediaBlock,
  AudioPlayerCard,
  direccionDeDatos,
  GeneratedImageCard,
} from "./markdown/MediaBlock";
export { HIGHLIGHT_COLORS, useHighlightsStore } from "./markdown/highlights";
export {
  cleanAgentPaths,
  cutOpenRoutine,
  deliversHere,
  deliveryPlatform,
  djb2,
  dropRoutineFences,
  friendlyAudioName,
  parseRoutineProposal,
  splitMessageParts,
  urlSegura,
} from "./markdown/text";
export { default as GestorEtiquetas } from "./tags/GestorEtiquetas";
export { cargarEtiquetas, ICONO_POR_DEFECTO, type Tag, useTagsStore } from "./tags/useTagsStore";
export { type ClaveEtapa, ETAPA_FIJADAS, formatRelativeTime, parseTimestamp, SESSION_STAGES, sessionStage } from "./time";
export type { AciertoBusqueda, Perfil, RespuestaBusqueda, SessionSummary } from "./types";
