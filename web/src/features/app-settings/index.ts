// What the other features use from the settings. The settings window and modal load lazily by
// their own paths.
export { default as PanelAjustes } from "./PanelAjustes";
export { default as BannerCuotaAgotada, AvisosCuota } from "./account/BannerCuotaAgotada";
export { claveDeMarca } from "./account/verbs";
export { useCapacidadesGateway } from "./diagnostics/capabilities";
export { default as AvisoRetencion, useRetencion } from "./retention/AvisoRetencion";
export { borrarConversacion } from "./retention/deletion";
export type { PoliticaRetencion } from "./retention/types";
