// Theme presets. "kav" is given in full; the others are built from a few base colours each,
// following the same roles.

export type ClaveColor =
  | "background" | "foreground" | "card" | "cardForeground" | "popover" | "popoverForeground"
  | "primary" | "primaryForeground" | "secondary" | "secondaryForeground" | "muted" | "mutedForeground"
  | "accent" | "accentForeground" | "destructive" | "success" | "warning" | "border" | "input" | "ring"
  | "sidebar" | "sidebarForeground" | "sidebarPrimary" | "sidebarPrimaryForeground" | "sidebarAccent"
  | "sidebarAccentForeground" | "sidebarBorder" | "sidebarRing" | "radius" | "surfaceCanvas"
  | "surfaceSidebar" | "surfaceToolbar" | "surfaceCard" | "surfacePane" | "surfaceHeader"
  | "surfacePopover" | "surfaceActiveItem" | "accentAction" | "accentIndicator" | "borderSubtle"
  | "canvasFrom" | "canvasVia" | "canvasTo" | "overlayWeak" | "overlay" | "overlayStrong"
  | "subtleForeground" | "faintForeground";

export const PROPIEDAD_DE_COLOR: Record<ClaveColor, string> = {
  background: "--background", foreground: "--foreground", card: "--card", cardForeground: "--card-foreground",
  popover: "--popover", popoverForeground: "--popover-foreground", primary: "--primary",
  primaryForeground: "--primary-foreground", secondary: "--secondary", secondaryForeground: "--secondary-foreground",
  muted: "--muted", mutedForeground: "--muted-foreground", accent: "--accent", accentForeground: "--accent-foreground",
  destructive: "--destructive", success: "--success", warning: "--warning", border: "--border", input: "--input",
  ring: "--ring", sidebar: "--sidebar", sidebarForeground: "--sidebar-foreground", sidebarPrimary: "--sidebar-primary",
  sidebarPrimaryForeground: "--sidebar-primary-foreground", sidebarAccent: "--sidebar-accent",
  sidebarAccentForeground: "--sidebar-accent-foreground", sidebarBorder: "--sidebar-border",
  sidebarRing: "--sidebar-ring", radius: "--radius", surfaceCanvas: "--surface-canvas",
  surfaceSidebar: "--surface-sidebar", surfaceToolbar: "--surface-toolbar", surfaceCard: "--surface-card",
  surfacePane: "--surface-pane", surfaceHeader: "--surface-header", surfacePopover: "--surface-popover",
  surfaceActiveItem: "--surface-active-item", accentAction: "--accent-action", accentIndicator: "--accent-indicator",
  borderSubtle: "--border-subtle", canvasFrom: "--canvas-from", canvasVia: "--canvas-via", canvasTo: "--canvas-to",
  overlayWeak: "--overlay-weak", overlay: "--overlay", overlayStrong: "--overlay-strong",
  subtleForeground: "--subtle-foreground", faintForeground: "--faint-foreground",
};

/** Every property a theme may set; removing them all brings back the stylesheet defaults. */
export const PROPIEDADES_DEL_TEMA: string[] = [...Object.values(PROPIEDAD_DE_COLOR), "--frame", "--vibrancy-opacity"];

export type Colores = Partial<Record<ClaveColor, string>>;

export interface Rasgos {
  elevationStyle?: "soft" | "flat" | "glass" | "bevel";
  radiusScale?: number;
  borderWidth?: string;
  borderStyle?: string;
  uiFontFamily?: string;
  uiFontSize?: number;
  uiFontSmoothing?: string;
}

export interface PresetTema {
  id: string;
  name: string;
  traits: Rasgos;
  variants: { dark?: { colors: Colores }; light?: { colors: Colores } };
}

export const RASGOS_POR_DEFECTO: Required<Rasgos> = {
  elevationStyle: "soft",
  radiusScale: 1,
  borderWidth: "1px",
  borderStyle: "solid",
  uiFontFamily: "",
  uiFontSize: 16,
  uiFontSmoothing: "antialiased",
};

const KAV_DARK: Colores = {
  background: "#181116", foreground: "#ffffff",
  canvasFrom: "#3b272c", canvasVia: "#241a21", canvasTo: "#181116",
  surfaceCanvas: "#241a21", surfacePopover: "#191316", popover: "#191316",
  surfacePane: "#20181d", surfaceCard: "#1f171d", card: "#1f171d", surfaceActiveItem: "#2c2227",
  input: "#231c20", surfaceSidebar: "rgba(22, 18, 20, 0.95)", sidebar: "#161214", sidebarForeground: "#ffffff",
  border: "rgba(255, 255, 255, 0.10)", borderSubtle: "rgba(255, 255, 255, 0.06)", sidebarBorder: "rgba(255, 255, 255, 0.08)",
  muted: "#20181d", mutedForeground: "rgba(255, 255, 255, 0.70)",
  overlayWeak: "rgba(255, 255, 255, 0.02)", overlay: "rgba(255, 255, 255, 0.05)", overlayStrong: "rgba(255, 255, 255, 0.10)",
  subtleForeground: "rgba(255, 255, 255, 0.55)", faintForeground: "rgba(255, 255, 255, 0.40)",
  destructive: "#fb7185", success: "#10b981", warning: "#fbbf24", radius: "0.75rem",
};

const KAV_LIGHT: Colores = {
  background: "#f5eaec", foreground: "#171717",
  canvasFrom: "#f5eaec", canvasVia: "#ede4e8", canvasTo: "#e2d8dc",
  surfaceCanvas: "#ede4e8", surfacePopover: "#ffffff", popover: "#ffffff",
  surfacePane: "#ffffff", surfaceCard: "#ffffff", card: "#ffffff", surfaceActiveItem: "#f5f5f5",
  input: "#f5f5f5", surfaceSidebar: "rgba(255, 255, 255, 0.90)", sidebar: "#ffffff", sidebarForeground: "#171717",
  border: "rgba(0, 0, 0, 0.10)", borderSubtle: "rgba(0, 0, 0, 0.06)", sidebarBorder: "rgba(0, 0, 0, 0.08)",
  muted: "#f5f5f5", mutedForeground: "#525252",
  overlayWeak: "rgba(0, 0, 0, 0.02)", overlay: "rgba(0, 0, 0, 0.05)", overlayStrong: "rgba(0, 0, 0, 0.08)",
  subtleForeground: "#737373", faintForeground: "#a3a3a3",
  destructive: "#be123c", success: "#059669", warning: "#b45309", radius: "0.75rem",
};

interface Base {
  background: string; foreground: string; canvas: [string, string, string]; surfaceCanvas: string;
  pane: string; card: string; active: string; input: string; sidebar: string; popover: string; muted: string;
  mutedForeground: string; subtle: string; faint: string; radius: string;
  estados?: [string, string, string];
}

/** The thirty keys every preset variant sets, from its base colours. */
function variante(b: Base, oscuro: boolean): Colores {
  const tinta = oscuro ? "255, 255, 255" : "0, 0, 0";
  const [destructive, success, warning] =
    b.estados ?? (oscuro ? ["#f87171", "#10b981", "#fbbf24"] : ["#b91c1c", "#16a34a", "#a16207"]);
  return {
    background: b.background, foreground: b.foreground,
    canvasFrom: b.canvas[0], canvasVia: b.canvas[1], canvasTo: b.canvas[2],
    surfaceCanvas: b.surfaceCanvas, surfacePopover: b.popover, popover: b.popover,
    surfacePane: b.pane, surfaceCard: b.card, card: b.card, surfaceActiveItem: b.active, input: b.input,
    surfaceSidebar: b.sidebar, sidebar: b.sidebar, sidebarForeground: b.foreground,
    border: `rgba(${tinta}, 0.10)`, borderSubtle: `rgba(${tinta}, 0.06)`, sidebarBorder: `rgba(${tinta}, 0.08)`,
    muted: b.muted, mutedForeground: b.mutedForeground,
    overlayWeak: `rgba(${tinta}, 0.02)`, overlay: `rgba(${tinta}, 0.05)`, overlayStrong: `rgba(${tinta}, ${oscuro ? "0.10" : "0.08"})`,
    subtleForeground: b.subtle, faintForeground: b.faint,
    destructive, success, warning, radius: b.radius,
  };
}

function fluent(b: Base, oscuro: boolean, acento: string): Colores {
  return {
    ...variante(b, oscuro),
    primary: acento, primaryForeground: "#ffffff", accentAction: acento, ring: acento,
    accent: b.active, accentForeground: b.foreground,
    sidebarPrimary: acento, sidebarPrimaryForeground: "#ffffff",
    sidebarAccent: b.active, sidebarAccentForeground: b.foreground,
  };
}

export const PRESETS: PresetTema[] = [
  {
    id: "kav", name: "Kav", traits: { elevationStyle: "flat", radiusScale: 0.4 },
    variants: { dark: { colors: KAV_DARK }, light: { colors: KAV_LIGHT } },
  },
  {
    id: "executive-navy", name: "Azul Ejecutivo", traits: { elevationStyle: "soft", radiusScale: 0.4 },
    variants: {
      dark: { colors: variante({ background: "#0b1120", foreground: "#f1f5f9", canvas: ["#13203a", "#0f182b", "#0b1120"], surfaceCanvas: "#0f182b", pane: "#111a2e", card: "#121c31", active: "#1b2740", input: "#141e33", sidebar: "#0a101d", popover: "#111a2e", muted: "#141e33", mutedForeground: "#94a3b8", subtle: "#7c8ba1", faint: "#5b6b82", radius: "0.375rem" }, true) },
      light: { colors: variante({ background: "#f0f4f8", foreground: "#0f1e36", canvas: ["#f0f4f8", "#e6edf4", "#dce5ee"], surfaceCanvas: "#e6edf4", pane: "#ffffff", card: "#ffffff", active: "#e2e8f0", input: "#f1f5f9", sidebar: "#ffffff", popover: "#ffffff", muted: "#eef2f6", mutedForeground: "#475569", subtle: "#64748b", faint: "#94a3b8", radius: "0.375rem" }, false) },
    },
  },
  {
    id: "graphite-pro", name: "Grafito Antracita", traits: { elevationStyle: "flat", radiusScale: 0.3 },
    variants: {
      dark: { colors: variante({ background: "#131416", foreground: "#f4f4f6", canvas: ["#1d1e21", "#17181a", "#131416"], surfaceCanvas: "#17181a", pane: "#1a1b1e", card: "#1b1c1f", active: "#26272b", input: "#1d1e21", sidebar: "#111214", popover: "#1a1b1e", muted: "#1d1e21", mutedForeground: "#a1a1aa", subtle: "#8a8a93", faint: "#65656d", radius: "0.25rem" }, true) },
      light: { colors: variante({ background: "#f4f4f6", foreground: "#141518", canvas: ["#f4f4f6", "#ececef", "#e4e4e8"], surfaceCanvas: "#ececef", pane: "#ffffff", card: "#ffffff", active: "#e8e8eb", input: "#f0f0f2", sidebar: "#fafafa", popover: "#ffffff", muted: "#efeff1", mutedForeground: "#52525b", subtle: "#71717a", faint: "#a1a1aa", radius: "0.25rem" }, false) },
    },
  },
  {
    id: "forest-slate", name: "Verde Esmeralda", traits: { elevationStyle: "soft", radiusScale: 0.45 },
    variants: {
      dark: { colors: variante({ background: "#0c1514", foreground: "#eef5f3", canvas: ["#14251f", "#101c19", "#0c1514"], surfaceCanvas: "#101c19", pane: "#111d1b", card: "#121f1c", active: "#1a2b27", input: "#13201d", sidebar: "#0b1312", popover: "#111d1b", muted: "#13201d", mutedForeground: "#9bb3ac", subtle: "#7e9790", faint: "#5c736d", radius: "0.375rem" }, true) },
      light: { colors: variante({ background: "#f0f5f3", foreground: "#0d1f1c", canvas: ["#f0f5f3", "#e5eeea", "#d9e6e1"], surfaceCanvas: "#e5eeea", pane: "#ffffff", card: "#ffffff", active: "#e1ece8", input: "#eef4f1", sidebar: "#ffffff", popover: "#ffffff", muted: "#ebf2ef", mutedForeground: "#46605a", subtle: "#5f7a73", faint: "#93aba4", radius: "0.375rem" }, false) },
    },
  },
  {
    id: "warm-sand", name: "Arena Ejecutivo", traits: { elevationStyle: "soft", radiusScale: 0.5 },
    variants: {
      dark: { colors: variante({ background: "#161413", foreground: "#f6f3ee", canvas: ["#26201c", "#1c1917", "#161413"], surfaceCanvas: "#1c1917", pane: "#1d1a18", card: "#1e1b19", active: "#2a2522", input: "#201c1a", sidebar: "#141211", popover: "#1d1a18", muted: "#201c1a", mutedForeground: "#b8ada2", subtle: "#9a8f85", faint: "#736961", radius: "0.5rem" }, true) },
      light: { colors: variante({ background: "#f6f4f0", foreground: "#1e1916", canvas: ["#f6f4f0", "#eeeae3", "#e5dfd6"], surfaceCanvas: "#eeeae3", pane: "#fffdfa", card: "#fffdfa", active: "#ede8e0", input: "#f3efe9", sidebar: "#fbf9f6", popover: "#fffdfa", muted: "#f0ece6", mutedForeground: "#5c5047", subtle: "#7a6d63", faint: "#a89c92", radius: "0.5rem" }, false) },
    },
  },
  {
    id: "ios-glass", name: "iOS 27 Cristal",
    traits: {
      elevationStyle: "glass", radiusScale: 1.25, borderWidth: "1px",
      uiFontFamily: "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Segoe UI', system-ui, sans-serif",
    },
    variants: {
      dark: { colors: variante({ background: "#0a0d14", foreground: "#ffffff", canvas: ["#1a2136", "#111626", "#0a0d14"], surfaceCanvas: "#111626", pane: "rgba(28, 32, 44, 0.72)", card: "rgba(30, 34, 48, 0.70)", active: "rgba(255, 255, 255, 0.10)", input: "rgba(255, 255, 255, 0.06)", sidebar: "rgba(18, 22, 32, 0.70)", popover: "#1c202c", muted: "rgba(255, 255, 255, 0.06)", mutedForeground: "rgba(255, 255, 255, 0.70)", subtle: "rgba(255, 255, 255, 0.55)", faint: "rgba(255, 255, 255, 0.40)", radius: "1rem" }, true) },
      light: { colors: variante({ background: "#f2f5fc", foreground: "#0f172a", canvas: ["#eef2fb", "#e6ecf8", "#dde5f5"], surfaceCanvas: "#e6ecf8", pane: "rgba(255, 255, 255, 0.72)", card: "rgba(255, 255, 255, 0.70)", active: "rgba(15, 23, 42, 0.06)", input: "rgba(255, 255, 255, 0.80)", sidebar: "rgba(255, 255, 255, 0.65)", popover: "#ffffff", muted: "rgba(15, 23, 42, 0.04)", mutedForeground: "#475569", subtle: "#64748b", faint: "#94a3b8", radius: "1rem" }, false) },
    },
  },
  {
    id: "retro", name: "Retro 95",
    traits: {
      elevationStyle: "bevel", radiusScale: 0, borderWidth: "2px", borderStyle: "solid",
      uiFontFamily: "'Segoe UI', Tahoma, 'MS Sans Serif', sans-serif", uiFontSize: 15, uiFontSmoothing: "none",
    },
    variants: {
      dark: { colors: variante({ background: "#3a3a3a", foreground: "#e8e8e8", canvas: ["#3a3a3a", "#333333", "#2c2c2c"], surfaceCanvas: "#333333", pane: "#404040", card: "#444444", active: "#000080", input: "#2a2a2a", sidebar: "#363636", popover: "#444444", muted: "#404040", mutedForeground: "#bdbdbd", subtle: "#a8a8a8", faint: "#8a8a8a", radius: "0" }, true) },
      light: { colors: variante({ background: "#c0c0c0", foreground: "#000000", canvas: ["#008080", "#008080", "#008080"], surfaceCanvas: "#008080", pane: "#c0c0c0", card: "#c0c0c0", active: "#000080", input: "#ffffff", sidebar: "#c0c0c0", popover: "#c0c0c0", muted: "#d4d0c8", mutedForeground: "#404040", subtle: "#505050", faint: "#808080", radius: "0", estados: ["#c00000", "#008000", "#808000"] }, false) },
    },
  },
  {
    id: "fluent-dark", name: "Fluent oscuro", traits: { radiusScale: 0.4 },
    variants: {
      dark: { colors: fluent({ background: "#121214", foreground: "#f4f4f6", canvas: ["#1c1c20", "#161619", "#121214"], surfaceCanvas: "#161619", pane: "#1c1c1f", card: "#1e1e22", active: "#2a2a2f", input: "#1f1f23", sidebar: "#141416", popover: "#232327", muted: "#1c1c1f", mutedForeground: "#a1a1aa", subtle: "#8b8b94", faint: "#66666e", radius: "0.375rem" }, true, "#4cc2ff") },
    },
  },
  {
    id: "fluent-light", name: "Fluent claro", traits: { radiusScale: 0.4 },
    variants: {
      light: { colors: fluent({ background: "#f4f5f8", foreground: "#18191c", canvas: ["#f4f5f8", "#eef0f4", "#e8eaef"], surfaceCanvas: "#eef0f4", pane: "#ffffff", card: "#ffffff", active: "#e8eaef", input: "#ffffff", sidebar: "#f9fafb", popover: "#ffffff", muted: "#f0f1f4", mutedForeground: "#5c5f66", subtle: "#6b6f78", faint: "#a0a4ad", radius: "0.375rem" }, false, "#0067c0") },
    },
  },
];

export const PRESET_POR_DEFECTO = "kav";

export function elegirPreset(id: string | null | undefined): PresetTema {
  return PRESETS.find((p) => p.id === id) ?? PRESETS[0];
}
