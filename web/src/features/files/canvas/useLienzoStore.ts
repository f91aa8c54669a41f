// What the visual canvas shows: a page with its path, or nothing when it is closed.
import { create } from "zustand";
import { invocar_comando } from "../../../platform/ipc/client";
import { sonidos } from "../../../platform/sonidos";
import { textoDeBase64 } from "../../../platform/base64";
import { MAX_BYTES_VISTA } from "./views";

export interface PaginaLienzo {
  html: string;
  path: string | null;
}

interface EstadoLienzo {
  pagina: PaginaLienzo | null;
  /** Mounted the first time a page is shown, kept afterwards. */
  montado: boolean;
  mostrar: (p: PaginaLienzo) => void;
  cerrar: () => void;
}

export const useLienzoStore = create<EstadoLienzo>((set) => ({
  pagina: null,
  montado: false,
  mostrar: (pagina) => {
    sonidos.open();
    set({ pagina, montado: true });
  },
  cerrar: () => set({ pagina: null }),
}));

export async function openViewFromPath(path: string): Promise<void> {
  try {
    const r = await invocar_comando<{ base64: string }>("fetch_media", { path, maxBytes: MAX_BYTES_VISTA });
    const html = textoDeBase64(r.base64) ?? "";
    if (html.trim()) useLienzoStore.getState().mostrar({ html, path });
  } catch (e) {
    console.warn("[Kav] no se pudo abrir la vista:", e);
  }
}

