// What the other features use from the onboarding. Its screens and the recipe library load
// lazily by their own paths.
export { default as AbrirDeNuevo } from "./first-use/AbrirDeNuevo";
export { default as SeccionNovedades } from "./recipes/SeccionNovedades";
export { useHayNovedades } from "./recipes/novelties";
