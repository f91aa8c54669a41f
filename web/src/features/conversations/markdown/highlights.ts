// The user's highlights of message text, kept for the whole application and across restarts.
import { create } from "zustand";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";

export interface Resaltado {
  id: string;
  sessionId: string;
  messageId: string;
  text: string;
  color: string;
  createdAt: string;
}

export const HIGHLIGHT_COLORS = [
  { key: "yellow", label: "Amarillo", nombre: "amarillo", dot: "#eab308" },
  { key: "green", label: "Verde", nombre: "verde", dot: "#22c55e" },
  { key: "pink", label: "Rosa", nombre: "rosa", dot: "#ec4899" },
  { key: "blue", label: "Azul", nombre: "azul", dot: "#3b82f6" },
  { key: "purple", label: "Púrpura", nombre: "púrpura", dot: "#a855f7" },
  { key: "orange", label: "Naranja", nombre: "naranja", dot: "#f97316" },
] as const;

export const colorDeResaltado = (key: string) => HIGHLIGHT_COLORS.find((c) => c.key === key) ?? HIGHLIGHT_COLORS[0];

type Mapa = Record<string, Resaltado[]>;

function cargar(): Mapa {
  try {
    const o: unknown = JSON.parse(leerLocal(CLAVES_LOCALES.resaltados) ?? "{}");
    if (!o || typeof o !== "object" || Array.isArray(o)) return {};
    const salida: Mapa = {};
    for (const [k, v] of Object.entries(o)) if (Array.isArray(v)) salida[k] = v.filter((x) => x && typeof x.text === "string");
    return salida;
  } catch (e) {
    console.warn("[Kav] no se pudieron leer los subrayados:", e);
    return {};
  }
}

function guardar(m: Mapa) {
  try {
    escribirLocal(CLAVES_LOCALES.resaltados, JSON.stringify(m));
  } catch (e) {
    console.warn("[Kav] no se pudieron guardar los subrayados:", e);
  }
}

interface Estado {
  porSesion: Mapa;
  addHighlight(sessionId: string | null | undefined, text: string, color: string, messageId: string): Resaltado;
  removeHighlight(sessionId: string, id: string): void;
  removeHighlightByText(sessionId: string, text: string): void;
  clearSessionHighlights(sessionId: string): void;
  getHighlightsForSession(sessionId: string | null | undefined): Resaltado[];
  recargar(): void;
}

const cola = () => Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export const useHighlightsStore = create<Estado>((set, get) => {
  const cambiar = (sessionId: string, f: (l: Resaltado[]) => Resaltado[]) => {
    const porSesion = { ...get().porSesion, [sessionId]: f(get().porSesion[sessionId] ?? []) };
    set({ porSesion });
    guardar(porSesion);
  };
  return {
    porSesion: cargar(),
    addHighlight(sessionId, text, color, messageId) {
      const limpio = (text ?? "").trim();
      if (!limpio || !sessionId) throw new Error("Invalid highlight text or session");
      const ahora = new Date();
      const existente = (get().porSesion[sessionId] ?? []).find((h) => h.text.toLowerCase() === limpio.toLowerCase());
      const nuevo: Resaltado = existente
        ? { ...existente, color, createdAt: ahora.toISOString() }
        : { id: `hl-${ahora.getTime()}-${cola()}`, sessionId, messageId, text: limpio, color, createdAt: ahora.toISOString() };
      cambiar(sessionId, (l) => (existente ? l.map((h) => (h.id === existente.id ? nuevo : h)) : [...l, nuevo]));
      return nuevo;
    },
    removeHighlight: (sessionId, id) => cambiar(sessionId, (l) => l.filter((h) => h.id !== id)),
    removeHighlightByText: (sessionId, text) =>
      cambiar(sessionId, (l) => l.filter((h) => h.text.toLowerCase() !== text.trim().toLowerCase())),
    clearSessionHighlights: (sessionId) => cambiar(sessionId, () => []),
    getHighlightsForSession: (sessionId) => (sessionId ? (get().porSesion[sessionId] ?? []) : []),
    recargar: () => set({ porSesion: cargar() }),
  };
});
