// What the other features use from the routines. The routines manager loads lazily by its own path.
export { useRutinasVigiladas } from "./useAvisosFallos";
