// What the other features use from the avatar. Its floating window loads lazily by its own path.
export { default as AvatarWidget } from "./AvatarWidget";
export { default as CaraAvatar } from "./CaraAvatar";
export { usePrefiereMenosMovimiento } from "./useAnimacionDeCara";
export { anunciarLectura, fijarFuenteDeVoz, nivelSintetico } from "./voice";
