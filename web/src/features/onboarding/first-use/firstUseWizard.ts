import { create } from "zustand";

interface EstadoAsistente {
  abierto: boolean;
  abrir(): void;
  cerrar(): void;
}

export const useAsistentePrimerUsoStore = create<EstadoAsistente>((set) => ({
  abierto: false,
  abrir: () => set({ abierto: true }),
  cerrar: () => set({ abierto: false }),
}));
