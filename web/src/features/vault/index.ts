// What the other features use from the vault and its integrations. The vault panel loads lazily by
// its own path.
export { TeselaMarca } from "./integrations/TeselaMarca";
export { CatalogoIntegraciones, useIntegraciones } from "./integrations";
export { preguntar } from "./integrations/preguntar";
