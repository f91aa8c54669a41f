// What the other features use from the browser.
export { ANCHO_MINIMO as ANCHO_MINIMO_NAVEGADOR, useNavegadorStore } from "./useNavegadorStore";
