// What the other features use from the vault and its integrations. The vault panel loads lazily by
// its own path.
export { CatalogoIntegraciones, useIntegraciones } from "./integrations";
export { TeselaMarca } from "./integrations/TeselaMarca";
export { preguntar } from "./integrations/preguntar";
