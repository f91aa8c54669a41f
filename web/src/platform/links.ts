import { opener, shell } from "./ipc/facilities";
import { hayPuente } from "./ipc/bridge";
import { AJUSTES } from "./buildSettings";

export const PROTOCOLOS_PERMITIDOS = new Set(["https:", "http:", "mailto:", "tel:"]);

export type ResultadoEnlace = "abierto" | "copiado" | "fallo";

/** The embedded browser panel registers itself here while it exists. */
export interface PanelNavegador {
  abierto(): boolean;
  abrir(url: string): void;
}
let panel: PanelNavegador | null = null;
export function registrarPanelNavegador(p: PanelNavegador | null) {
  panel = p;
}

function leerDireccion(direccion: string, base?: string): URL | null {
  try {
    return base ? new URL(direccion, base) : new URL(direccion);
  } catch {
    return null;
  }
}

export async function abrirEnlace(direccion: string): Promise<ResultadoEnlace> {
  if (!direccion) return "fallo";
  const url = leerDireccion(direccion);
  if (!url || !PROTOCOLOS_PERMITIDOS.has(url.protocol)) return "fallo";
  const texto = url.href;

  if (panel?.abierto() && (url.protocol === "http:" || url.protocol === "https:")) {
    panel.abrir(texto);
    return "abierto";
  }

  const intentos: (() => Promise<boolean>)[] = [
    async () => {
      if (!hayPuente()) return false;
      await opener.abrirUrl(texto);
      return true;
    },
    async () => {
      if (!hayPuente()) return false;
      await shell.abrir(texto);
      return true;
    },
    async () => !!window.open(texto, "_blank", "noopener,noreferrer"),
  ];
  for (const intento of intentos) {
    try {
      if (await intento()) return "abierto";
    } catch {
      /* next way */
    }
  }
  return (await copiarTexto(texto)) ? "copiado" : "fallo";
}

/**
 * Outside links never navigate the page. Only the allowed protocols are handed on; every other
 * scheme (javascript:, data:, file:, ...) on a link is stopped here instead of being left to
 * the engine's default handling.
 */
export function interceptarEnlacesExternos(doc: Document = document) {
  const manejar = (ev: MouseEvent) => {
    if (ev.defaultPrevented) return;
    const destino = ev.target as Element | null;
    const ancla = destino?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!ancla) return;
    const href = ancla.getAttribute("href") ?? "";
    const url = leerDireccion(href, doc.baseURI);
    if (!url) {
      ev.preventDefault();
      return;
    }
    if (!PROTOCOLOS_PERMITIDOS.has(url.protocol)) {
      // Same-document links (hash routes) resolve to the page's own scheme and stay in the page.
      if (url.origin === window.location.origin && url.protocol === window.location.protocol) return;
      // Object addresses the page made itself (downloads of files it holds).
      if (url.protocol === "blob:" && url.origin === window.location.origin) return;
      ev.preventDefault();
      return;
    }
    if (url.origin === window.location.origin) return;
    ev.preventDefault();
    void abrirEnlace(url.href);
  };
  doc.addEventListener("click", manejar);
  doc.addEventListener("auxclick", manejar);
}

export async function copiarTexto(texto: string): Promise<boolean> {
  if (!texto) return false;
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(texto);
      return true;
    }
  } catch {
    /* fall back to the copy command */
  }
  try {
    const area = document.createElement("textarea");
    area.value = texto;
    area.readOnly = true;
    area.style.cssText = "position:fixed;top:0;left:0;opacity:0;pointer-events:none";
    document.body.appendChild(area);
    area.select();
    const ok = typeof document.execCommand === "function" && document.execCommand("copy");
    area.remove();
    return !!ok;
  } catch {
    return false;
  }
}

export async function copiarOFallar(texto: string): Promise<void> {
  if (!(await copiarTexto(texto))) throw new Error("no se pudo copiar");
}

export const abrirConSistema = (url: string, con?: string) => opener.abrirUrl(url, con);
export const mostrarEnCarpeta = (rutas: string | string[]) => opener.mostrarEnCarpeta(rutas);
export const abrirConShell = (ruta: string) => shell.abrir(ruta);

const base = () => AJUSTES.panelUrl;
export const enlacesPanel = {
  contratar: () => (base() ? `${base()}/contratar/agente` : null),
  producto: (plan?: string) =>
    base()
      ? `${base()}/productos/varezede` + (plan ? `?plan=${encodeURIComponent(plan)}#otros-planes` : "")
      : null,
  soporte: (tipo: string) => (base() ? `${base()}/soporte?nuevo=${tipo}&producto=agenteia&origen=kav` : null),
  ventas: () => (base() ? `${base()}/soporte?nuevo=ventas&producto=agenteia&origen=kav` : null),
};
