// The browser panel's state: its tabs (each a native web view), the active one and the
// panel's width.
import { create } from "zustand";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/storageKeys";

export const ANCHO_MINIMO = 340;
export const ANCHO_POR_DEFECTO = 520;

export interface RecuentoHistorial {
  pasos: number;
  atrasPulsados: number;
  porHistorial: boolean;
}

export interface Pestana {
  id: number;
  label: string;
  url: string;
  titulo: string;
  cargando: boolean;
  creada: boolean;
  recuento: RecuentoHistorial;
}

interface EstadoNavegador {
  abierto: boolean;
  pestanas: Pestana[];
  activa: number | null;
  ancho: number;
  siguienteId: number;
  abrir(url: string): void;
  cerrarPanel(): void;
  activar(id: number): void;
  cerrarPestana(id: number): void;
  actualizar(label: string, campos: Partial<Pestana>): void;
  fijarAncho(ancho: number): void;
}

export function anchoGuardado(): number {
  const n = Number(leerLocal(CLAVES_LOCALES.navegadorAncho) ?? NaN);
  return Number.isFinite(n) && n >= ANCHO_MINIMO ? n : ANCHO_POR_DEFECTO;
}

export const anchoMaximo = (interior: number) => Math.max(ANCHO_MINIMO, interior * 0.7);

export const useNavegadorStore = create<EstadoNavegador>((set, get) => ({
  abierto: false,
  pestanas: [],
  activa: null,
  ancho: anchoGuardado(),
  siguienteId: 1,
  abrir: (url) =>
    set((s) => {
      const id = s.siguienteId;
      const p: Pestana = {
        id,
        label: `nav-${id}`,
        url,
        titulo: "",
        cargando: true,
        creada: false,
        recuento: { pasos: 0, atrasPulsados: 0, porHistorial: false },
      };
      return { pestanas: [...s.pestanas, p], activa: id, abierto: true, siguienteId: id + 1 };
    }),
  cerrarPanel: () => set({ abierto: false, pestanas: [], activa: null }),
  activar: (id) => set({ activa: id }),
  cerrarPestana: (id) => {
    const s = get();
    const i = s.pestanas.findIndex((p) => p.id === id);
    if (i < 0) return;
    const resto = s.pestanas.filter((p) => p.id !== id);
    if (resto.length === 0) return get().cerrarPanel();
    if (s.activa === id) set({ pestanas: resto, activa: (resto[i] ?? resto[resto.length - 1]).id });
    else set({ pestanas: resto });
  },
  actualizar: (label, campos) =>
    set((s) => (s.pestanas.some((p) => p.label === label) ? { pestanas: s.pestanas.map((p) => (p.label === label ? { ...p, ...campos } : p)) } : s)),
  fijarAncho: (ancho) => {
    set({ ancho });
    escribirLocal(CLAVES_LOCALES.navegadorAncho, String(Math.round(ancho)));
  },
}));

/** The history counter after an address report. */
export function trasNuevaDireccion(r: RecuentoHistorial): RecuentoHistorial {
  if (r.porHistorial) return { ...r, porHistorial: false };
  return { pasos: r.pasos + 1, atrasPulsados: 0, porHistorial: false };
}

/** The history counter after a back or forward press. */
export function trasBotonHistorial(r: RecuentoHistorial, accion: "atras" | "adelante"): RecuentoHistorial {
  const atrasPulsados = accion === "atras" ? r.atrasPulsados + 1 : Math.max(0, r.atrasPulsados - 1);
  return { ...r, atrasPulsados, porHistorial: true };
}

export interface RespuestaHistorial {
  atras: boolean | null;
  adelante: boolean | null;
}

export function botonesHistorial(p: Pestana | undefined, h: RespuestaHistorial) {
  const creada = !!p?.creada;
  return {
    atras: creada && (h.atras !== false || p!.recuento.pasos - 1 - p!.recuento.atrasPulsados > 0),
    adelante: creada && (h.adelante !== false || p!.recuento.atrasPulsados > 0),
    recargar: creada,
  };
}

export const panelAbierto = (escritorio: boolean) => escritorio && useNavegadorStore.getState().abierto;
