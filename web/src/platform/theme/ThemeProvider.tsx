import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { hayPuente } from "../ipc/bridge";
import { invocarCrudo } from "../ipc/client";
import { useConfigStore } from "../stores/config";
import { aplicarAcento, aplicarDensidad, aplicarRasgos, aplicarTema, prefiereOscuro, resolverModo, type Modo } from "./apply";
import { elegirPreset } from "./presets";

const Contexto = createContext<{ resolvedMode: Modo }>({ resolvedMode: "dark" });

export const useTheme = () => useContext(Contexto);

/** Before the configuration is read: dark unless the stored default says otherwise. */
export function aplicarModoInicial(temaPorDefecto = "dark") {
  const oscuro = resolverModo(temaPorDefecto) === "dark";
  document.documentElement.classList.toggle("dark", oscuro);
  document.documentElement.classList.toggle("light", !oscuro);
}

// The page only ever turns translucency off; requests queue behind one another.
let colaFondo: Promise<void> = Promise.resolve();
let tipoFondo: Promise<string> | null = null;
let translucidezApagada = false;

function pedirFondo(modo: Modo) {
  if (!hayPuente()) return;
  colaFondo = colaFondo.then(async () => {
    tipoFondo ??= invocarCrudo<string>("window_backdrop_kind").catch(() => "none");
    await tipoFondo;
    document.documentElement.removeAttribute("data-vibrancy");
    if (translucidezApagada) return;
    try {
      await invocarCrudo("window_set_backdrop", { enabled: false, dark: modo === "dark" });
      translucidezApagada = true;
    } catch {
      /* tried again on the next change */
    }
  });
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const tema = useConfigStore((s) => s.config.ui.theme);
  const temaId = useConfigStore((s) => s.config.ui.theme_id);
  const acento = useConfigStore((s) => s.config.ui.accent_color);
  const densidad = useConfigStore((s) => s.config.ui.density);
  const [sistemaOscuro, setSistemaOscuro] = useState(prefiereOscuro);

  useEffect(() => {
    if (tema !== "auto" || !window.matchMedia) return;
    const mq = window.matchMedia("(prefers-color-scheme: dark)");
    const alCambiar = () => setSistemaOscuro(mq.matches);
    alCambiar();
    mq.addEventListener("change", alCambiar);
    return () => mq.removeEventListener("change", alCambiar);
  }, [tema]);

  const resolvedMode = resolverModo(tema, sistemaOscuro);

  useEffect(() => {
    const preset = elegirPreset(temaId);
    aplicarTema(preset, resolvedMode);
    aplicarRasgos(preset);
  }, [temaId, resolvedMode]);

  useEffect(() => aplicarAcento(acento), [acento]);
  useEffect(() => aplicarDensidad(densidad), [densidad]);
  useEffect(() => pedirFondo(resolvedMode), [resolvedMode]);

  return <Contexto.Provider value={{ resolvedMode }}>{children}</Contexto.Provider>;
}
