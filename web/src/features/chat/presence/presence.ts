// Who else of the team has which conversation open, as the dashboard announces it.
import { create } from "zustand";
import { registrarPorUsuario } from "../../../platform/userRegistry";

interface EstadoPresencia {
  /** User name → the session id that user has open. */
  personas: Record<string, string>;
  /** User name → announced display name. */
  nombres: Record<string, string>;
  aplicar(ev: unknown): void;
}

const texto = (v: unknown) => (typeof v === "string" ? v : null);

export const usePresenciaStore = create<EstadoPresencia>((set, get) => ({
  personas: {},
  nombres: {},

  aplicar(ev) {
    if (!ev || typeof ev !== "object") return;
    const e = ev as Record<string, unknown>;
    const { personas, nombres } = get();
    let p = personas;
    let n = nombres;
    const nombrar = (usuario: string, nombre: unknown) => {
      const t = texto(nombre);
      if (t !== null && n[usuario] !== t) n = { ...n, [usuario]: t };
    };
    switch (e.tipo) {
      case "estado": {
        const lista = Array.isArray(e.personas) ? e.personas : [];
        const nuevas: Record<string, string> = {};
        for (const x of lista) {
          if (!x || typeof x !== "object") continue;
          const o = x as Record<string, unknown>;
          const usuario = texto(o.usuario);
          const sesion = texto(o.session_id);
          if (usuario === null || sesion === null) continue;
          nuevas[usuario] = sesion;
          nombrar(usuario, o.nombre);
        }
        const igual =
          Object.keys(nuevas).length === Object.keys(p).length && Object.entries(nuevas).every(([u, s]) => p[u] === s);
        if (!igual) p = nuevas;
        break;
      }
      case "presencia": {
        const usuario = texto(e.usuario);
        const sesion = texto(e.session_id);
        if (usuario === null) return;
        if (sesion !== null && p[usuario] !== sesion) p = { ...p, [usuario]: sesion };
        nombrar(usuario, e.nombre);
        break;
      }
      case "sale": {
        const usuario = texto(e.usuario);
        if (usuario === null || !(usuario in p)) return;
        p = { ...p };
        delete p[usuario];
        break;
      }
      case "desconectado":
        if (Object.keys(p).length) p = {};
        break;
      default:
        return;
    }
    if (p !== personas || n !== nombres) set({ personas: p, nombres: n });
  },
}));

registrarPorUsuario({ clear: () => usePresenciaStore.setState({ personas: {}, nombres: {} }) });

/** The colleagues who have this conversation open, the signed-in user left out, sorted. */
export function quienEsta(personas: Record<string, string>, sessionId: string | null | undefined, yo: string | null): string[] {
  if (!sessionId) return [];
  return Object.entries(personas)
    .filter(([u, s]) => s === sessionId && u !== yo)
    .map(([u]) => u)
    .sort();
}

export function nombreVisible(usuario: string, nombres: Record<string, string>): string {
  const anunciado = nombres[usuario]?.trim();
  if (anunciado) return anunciado;
  const local = usuario.split("@")[0];
  const piezas = local.split(/[._-]+/).filter((x) => x !== "");
  if (piezas.length === 0) return usuario;
  return piezas.map((x) => x.charAt(0).toUpperCase() + x.slice(1)).join(" ");
}

export function colorDe(usuario: string): string {
  return `hsl(${tonoDe(usuario)} 65% 45%)`;
}

function tonoDe(usuario: string): number {
  let h = 0;
  for (let i = 0; i < usuario.length; i++) h = (Math.imul(h, 31) + usuario.charCodeAt(i)) >>> 0;
  return h % 360;
}

/** The ink of an initial on `colorDe(usuario)`: white on the dark hues, near black on the light
 *  ones (yellows and greens at this lightness give white only 2:1), whichever reads better. */
export function tintaDe(usuario: string): string {
  const h = tonoDe(usuario), s = 0.65, l = 0.45;
  const a = s * Math.min(l, 1 - l);
  const canal = (n: number) => {
    const k = (n + h / 30) % 12;
    const c = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luz = 0.2126 * canal(0) + 0.7152 * canal(8) + 0.0722 * canal(4);
  return 1.05 / (luz + 0.05) >= (luz + 0.05) / 0.05 ? "#ffffff" : "#111111";
}
