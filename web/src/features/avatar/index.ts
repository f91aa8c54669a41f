// What the other features use from the avatar: its face and the voice that moves it. The floating
// window that shows it is a feature of its own (avatar-window).
export { default as AvatarWidget } from "./AvatarWidget";
export { default as CaraAvatar } from "./CaraAvatar";
export type { Mirada } from "./face";
export { centroDe, direccionDeMirada } from "./gaze";
export { usePrefiereMenosMovimiento } from "./useAnimacionDeCara";
export { anunciarLectura, escucharLecturaAjena, fijarFuenteDeVoz, nivelSintetico } from "./voice";
