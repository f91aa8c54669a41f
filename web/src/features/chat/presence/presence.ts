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
  let h = 0;
  for (let i = 0; i < usuario.length; i++) h = (Math.imul(h, 31) + usuario.charCodeAt(i)) >>> 0;
  return `hsl(${h % 360} 65% 45%)`;
}
