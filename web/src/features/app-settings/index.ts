// What the other features use from the settings. The settings window and modal load lazily by
// their own paths.
export { AvisosCuota, default as BannerCuotaAgotada } from "./account/BannerCuotaAgotada";
export { claveDeMarca } from "./account/verbos";
export { validar } from "./assistant/reglas";
export { default as DialogoConexiones } from "./connections/DialogoConexiones";
export { useCapacidadesGateway } from "./diagnostics/capacidades";
export { default as AvisoRetencion, useRetencion } from "./retention/AvisoRetencion";
export type { PoliticaRetencion } from "./retention/tipos";
export { useBorrarConversacion } from "./retention/useBorrarConversacion";
