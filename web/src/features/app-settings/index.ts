// What the other features use from the settings. The settings window and modal load lazily by
// their own paths.
export { AvisosCuota, default as BannerCuotaAgotada } from "./account/BannerCuotaAgotada";
export { claveDeMarca } from "./account/verbs";
export { validar } from "./assistant/rules";
export { default as DialogoConexiones } from "./connections/DialogoConexiones";
export { useCapacidadesGateway } from "./diagnostics/capabilities";
export { default as AvisoRetencion, useRetencion } from "./retention/AvisoRetencion";
export type { PoliticaRetencion } from "./retention/types";
export { useBorrarConversacion } from "./retention/useBorrarConversacion";
