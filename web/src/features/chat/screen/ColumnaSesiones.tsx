// The resizable left column: its header, the views rail, the conversation list and the footer.
import { Moon, PanelLeftClose, Settings, Sun, SquarePen } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import BarraArrastre from "../../../ui/shared/BarraArrastre";
import { ConTooltip } from "../../../ui/ConTooltip";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { sonidos } from "../../../platform/sonidos";
import { useHayNovedades } from "../../onboarding";
import { useConfigStore } from "../../../platform/stores/config";
import { useTheme } from "../../../platform/theme/ThemeProvider";
import { anchoAlArrastrar, anchoMostrado, leerAncho } from "./frame";
import { ANCHO_MINIMO_NAVEGADOR, useNavegadorStore } from "../../browser";
import { useResponsiveLayout } from "../../../ui/shared/useResponsiveLayout";

/** The conversation needs this much beside a wide browser panel: below it the sessions column steps aside. */
export const ANCHO_MINIMO_CONVERSACION = 360;

export function useColumna() {
  const [elegido, setElegido] = useState(() => leerLocal(CLAVES_LOCALES.sidebarAbierta) !== "false");
  const [elegidoAncho, setAncho] = useState(() => leerAncho(leerLocal(CLAVES_LOCALES.sidebarAncho)));
  const [arrastrando, setArrastrando] = useState(false);
  const { width } = useResponsiveLayout();
  const navegador = useNavegadorStore((s) => (s.abierto ? s.ancho : 0));
  const ancho = anchoMostrado(elegidoAncho, width);
  // Beside a browser panel of up to 70 % of the window the column would leave the conversation
  // a strip where words break letter by letter: it stays closed while there is no room for both,
  // without forgetting that the user keeps it open.
  const cabe = navegador === 0 || width - navegador - ancho >= ANCHO_MINIMO_CONVERSACION;
  useEffect(() => escribirLocal(CLAVES_LOCALES.sidebarAbierta, String(elegido)), [elegido]);
  useEffect(() => {
    if (!arrastrando) escribirLocal(CLAVES_LOCALES.sidebarAncho, String(elegidoAncho));
  }, [elegidoAncho, arrastrando]);
  const setAbierto = (abrir: boolean) => {
    // Asked for where it does not fit: the browser panel gives up the room.
    if (abrir && !cabe) useNavegadorStore.getState().fijarAncho(Math.max(ANCHO_MINIMO_NAVEGADOR, width - ancho - ANCHO_MINIMO_CONVERSACION));
    setElegido(abrir);
  };
  return { abierto: elegido && cabe, setAbierto, ancho, setAncho, arrastrando, setArrastrando };
}

export type EstadoColumna = ReturnType<typeof useColumna>;

export default function ColumnaSesiones({
  columna,
  crear,
  abrirAjustes,
  riel,
  pie,
  children,
}: {
  columna: EstadoColumna;
  crear: () => void;
  abrirAjustes: () => void;
  riel: ReactNode;
  pie?: ReactNode;
  children: ReactNode;
}) {
  const { t } = useTranslation(["chat", "common"]);
  const hayNovedades = useHayNovedades();
  const etiquetaAjustes = t(hayNovedades ? "chat:nav.settingsConNovedades" : "chat:nav.settings");
  const { resolvedMode } = useTheme();
  const inicio = useRef<{ x: number; ancho: number } | null>(null);
  const cuadro = useRef(0);
  const { abierto, ancho, arrastrando } = columna;

  const empezar = (e: React.PointerEvent) => {
    e.preventDefault();
    sonidos.select();
    inicio.current = { x: e.clientX, ancho };
    columna.setArrastrando(true);
    const mover = (ev: PointerEvent) => {
      cancelAnimationFrame(cuadro.current);
      cuadro.current = requestAnimationFrame(() => {
        if (!inicio.current) return;
        const r = anchoAlArrastrar(inicio.current.ancho, ev.clientX - inicio.current.x);
        columna.setAbierto(r.abierto);
        if (r.abierto) columna.setAncho(r.ancho);
      });
    };
    const soltar = () => {
      inicio.current = null;
      columna.setArrastrando(false);
      window.removeEventListener("pointermove", mover);
      window.removeEventListener("pointerup", soltar);
    };
    window.addEventListener("pointermove", mover);
    window.addEventListener("pointerup", soltar);
  };

  return (
    <aside
      className="relative flex shrink-0 flex-col overflow-hidden border-r bg-sidebar"
      style={{ width: abierto ? ancho : 0, transition: arrastrando ? "none" : "width 0.3s" }}
      data-columna-sesiones={abierto ? "abierta" : "cerrada"}
      aria-hidden={!abierto}
    >
      <div className="flex h-full flex-col" style={{ width: ancho }}>
        <BarraArrastre className="flex h-12 shrink-0 items-center gap-2 px-3">
          <img src="/logo.png" alt="" className="size-6" />
          <span className="flex-1 font-semibold">{t("common:app.name")}</span>
          <ConTooltip label={t("sidebar.newSession")}>
            <button type="button" aria-label={t("sidebar.newSession")} onClick={crear} className="rounded-md p-1.5 hover:bg-[var(--overlay)]" data-nueva-sesion>
              <SquarePen className="size-4" aria-hidden />
            </button>
          </ConTooltip>
          <ConTooltip label={t("sidebar.collapse")}>
            <button type="button" aria-label={t("sidebar.collapse")} onClick={() => columna.setAbierto(false)} className="rounded-md p-1.5 hover:bg-[var(--overlay)]">
              <PanelLeftClose className="size-4" aria-hidden />
            </button>
          </ConTooltip>
        </BarraArrastre>
        {riel}
        {children}
        <footer className="flex items-center gap-1 border-t px-2 py-1.5">
          <div className="min-w-0 flex-1">{pie}</div>
          <ConTooltip label={t("topbar.toggleTheme")}>
            <button
              type="button"
              aria-label={t("topbar.toggleTheme")}
              onClick={() => {
                const nuevo = resolvedMode === "dark" ? "light" : "dark";
                sonidos.toggle(nuevo === "dark");
                void useConfigStore.getState().setTheme(nuevo);
              }}
              className="rounded-md p-1.5 hover:bg-[var(--overlay)]"
            >
              {resolvedMode === "dark" ? <Sun className="size-4" aria-hidden /> : <Moon className="size-4" aria-hidden />}
            </button>
          </ConTooltip>
          <ConTooltip label={etiquetaAjustes}>
            <button type="button" aria-label={etiquetaAjustes} onClick={abrirAjustes} className="relative rounded-md p-1.5 hover:bg-[var(--overlay)]" data-abrir-ajustes>
              <Settings className="size-4" aria-hidden />
              {hayNovedades && <span className="absolute right-1 top-1 size-1.5 rounded-full bg-rose-500" aria-hidden data-hay-novedades />}
            </button>
          </ConTooltip>
        </footer>
      </div>
      {abierto && (
        <div
          role="separator"
          aria-orientation="vertical"
          title={t("sidebar.resizeTooltip")}
          onPointerDown={empezar}
          className="absolute right-0 top-0 h-full w-1.5 cursor-col-resize hover:bg-primary/30"
          data-asa-columna
        />
      )}
    </aside>
  );
}
