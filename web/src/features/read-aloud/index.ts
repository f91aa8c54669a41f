// What the other features use from reading aloud.
export { default as BotonLeerEnVoz } from "./BotonLeerEnVoz";
export { ID_LECTURA_MENU, ID_PRUEBA, speak, stop, toggle, useHablando, useTtsStore } from "./tts";
export { TTS_VOICES, VOZ_POR_DEFECTO } from "./voices";
