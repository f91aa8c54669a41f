// What the other features use from the chat. The chat screen itself loads lazily by its own path.
export { downloadAgentFile, guardarContenidoEnDescargas, openAgentFileWithSystem } from "./agent-files/descargas";
export { default as FileCard } from "./agent-files/FileCard";
export { FileIcon } from "./agent-files/iconos";
export {
  collectSessionFiles,
  EXT_AUDIO,
  extensionOf,
  fileCategory,
  fileNameOf,
  isOfficeBinary,
  isUserFacingFile,
  pathsInText,
  type ArchivoAgente,
  type Categoria,
} from "./agent-files/rutas";
export { checkAttachmentLimits, type AdjuntoComposer } from "./composer/adjuntos";
export { avisoDeLimites } from "./composer/Composer";
export type { MentionItem } from "./composer/MentionPopup";
export { useComposerPuente } from "./composer/puenteComposer";
export { MAX_BYTES, resolverCitas, type CarpetaCitada, type FuenteDeCitas, type NotaCitada, type TareaCitada } from "./engine/envio";
export { parse_stream_event } from "./engine/eventos";
export { motorChat } from "./engine/motor";
export type { Message } from "./engine/tipos";
export { default as CodeBlockCard } from "./markdown/CodeBlockCard";
export { default as MarkdownMessage } from "./markdown/MarkdownMessage";
export { AudioPlayerCard, direccionDeDatos } from "./markdown/MediaBlock";
export { dropRoutineFences, friendlyAudioName } from "./markdown/texto";
export { default as MenuMensaje, type DatosMenu } from "./messages/MenuMensaje";
export { esPeticionDeVista, MARCA_VISTA } from "./messages/texto";
export { default as ColumnaSesiones, useColumna } from "./screen/ColumnaSesiones";
export { default as PanelAjustes } from "./screen/PanelAjustes";
export { formatRelativeTime } from "./sessions/tiempo";
export type { SessionSummary } from "./sessions/tipos";
export { default as GestorEtiquetas } from "./tags/GestorEtiquetas";
export { useTagsStore } from "./tags/useTagsStore";
