export { CatalogoIntegraciones, ESPERA_CONEXION_MS } from "./CatalogoIntegraciones";
export { IconoClave, TeselaMarca } from "./TeselaMarca";
export { useIntegraciones } from "./useIntegraciones";
export { estadoCaducidad, fechaDentroDe, PLANTILLAS, plantillaPorId, type PlantillaClave } from "./templates";
export type { DatosIntegraciones, Servicio } from "./catalog";
