// What the other features use from the chat. The chat screen itself loads lazily by its own path.
export { downloadAgentFile, guardarContenidoEnDescargas, openAgentFileWithSystem } from "./agent-files/downloads";
export { default as FileCard } from "./agent-files/FileCard";
export { FileIcon } from "./agent-files/icons";
export {
  collectSessionFiles,
  EXT_AUDIO,
  extensionOf,
  fileCategory,
  fileNameOf,
  isOfficeBinary,
  isUserFacingFile,
  nombreSinIdDeSubida,
  pathsInText,
  type ArchivoAgente,
  type Categoria,
} from "./agent-files/paths";
export { checkAttachmentLimits, type AdjuntoComposer } from "./composer/attachments";
export { avisoDeLimites } from "./composer/Composer";
export type { MentionItem } from "./composer/MentionPopup";
export { useComposerPuente } from "./composer/composerBridge";
export { MAX_BYTES, resolverCitas, type CarpetaCitada, type FuenteDeCitas, type NotaCitada, type TareaCitada } from "./engine/sending";
export { parse_stream_event } from "./engine/events";
export { motorChat } from "./engine/core";
export type { Message } from "./engine/types";
export { default as CodeBlockCard } from "./markdown/CodeBlockCard";
export { default as MarkdownMessage } from "./markdown/MarkdownMessage";
export { AudioPlayerCard, direccionDeDatos } from "./markdown/MediaBlock";
export { dropRoutineFences, friendlyAudioName } from "./markdown/text";
export { default as MenuMensaje, type DatosMenu } from "./messages/MenuMensaje";
export { esPeticionDeVista, MARCA_VISTA } from "./messages/text";
export { default as ColumnaSesiones, useColumna } from "./screen/ColumnaSesiones";
export { default as PanelAjustes } from "./screen/PanelAjustes";
export { formatRelativeTime } from "./sessions/time";
export type { SessionSummary } from "./sessions/types";
export { default as GestorEtiquetas } from "./tags/GestorEtiquetas";
export { useTagsStore } from "./tags/useTagsStore";
