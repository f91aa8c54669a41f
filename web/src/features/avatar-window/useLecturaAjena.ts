// The floating avatar speaks while the main window reads a reply aloud.
import { useEffect, useState } from "react";
import { escucharLecturaAjena, fijarFuenteDeVoz, nivelSintetico } from "../avatar";

export function useLecturaAjena(): boolean {
  const [hablando, setHablando] = useState(false);
  useEffect(() => escucharLecturaAjena(setHablando), []);
  useEffect(() => (hablando ? fijarFuenteDeVoz(() => nivelSintetico(performance.now())) : undefined), [hablando]);
  return hablando;
}
