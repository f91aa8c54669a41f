// The "+" menu beside the field (attach, record, tags, mention), the visual views' menu and the hidden
// file selector, used only where the window has no native chooser.
import { AtSign, Mic, Paperclip, Plus } from "lucide-react";
import { memo, useEffect, useRef, useState, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../platform/cn";
import { hayPuente } from "../../../platform/ipc/bridge";
import { dialogo, type FiltroDialogo } from "../../../platform/ipc/facilities";
import { useMenuKeys } from "../../../ui/shared/menuKeys";
import { MenuVistas, type TipoVista } from "../../files";
import { archivosDe, useLeerRutasDelEscritorio, type Archivo } from "./addFiles";
import SessionTagPicker from "./SessionTagPicker";

const ACEPTA = "image/*,.pdf,.docx,.xlsx,.xls,.csv,.txt,.json,.md,.zip";
// The same files for the native chooser: one filter, with no name, as the page's field has.
const FILTRO_ADJUNTOS: FiltroDialogo = {
  extensions: ACEPTA.split(",").filter((a) => a.startsWith(".")).map((a) => a.slice(1)),
  mimeTypes: ACEPTA.split(",").filter((a) => !a.startsWith(".")),
};

function OpcionMenu({ icono: Icono, texto, elegir }: { icono: typeof Mic; texto: string; elegir: () => void }) {
  return (
    <button type="button" role="menuitem" className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-[var(--overlay)]" onClick={elegir}>
      <Icono className="size-4" aria-hidden /> {texto}
    </button>
  );
}

// Drawn again only when what it shows changes, not at each key.
export default memo(function MenuAcciones({
  running,
  grabable,
  activeId,
  onOpenSettings,
  onPedirVista,
  anadirArchivos,
  acciones,
}: {
  running: boolean;
  grabable: boolean;
  activeId: string | null;
  onOpenSettings: () => void;
  onPedirVista?: (tipo: TipoVista) => void;
  anadirArchivos: (entrada: Archivo[]) => Promise<void>;
  /** The composer's latest recording and "@" actions. */
  acciones: MutableRefObject<{ grabar: () => Promise<void>; abrirArroba: () => void }>;
}) {
  const { t } = useTranslation("chat");
  const selector = useRef<HTMLInputElement>(null);
  const [menuMas, setMenuMas] = useState(false);
  const refMas = useRef<HTMLDivElement>(null);
  const refMenu = useRef<HTMLDivElement>(null);
  useMenuKeys(refMenu, menuMas);
  const leerRutas = useLeerRutasDelEscritorio(anadirArchivos);
  // The native chooser gives the window the files' paths: they are attached as a dropped file is
  // (a large one held open on this computer until it is sent, never read into the page). The page's
  // own field, whose files cross to the native side as Base64 text, is for a window without one.
  const adjuntar = async () => {
    setMenuMas(false);
    if (hayPuente()) {
      let elegidos: string | string[] | null;
      try {
        elegidos = await dialogo.abrir({ multiple: true, title: t("attachments.attachTooltip"), filters: [FILTRO_ADJUNTOS] });
      } catch {
        selector.current?.click();
        return;
      }
      const rutas = elegidos === null ? [] : Array.isArray(elegidos) ? elegidos : [elegidos];
      if (rutas.length) await leerRutas(rutas, { comoLimite: true });
      return;
    }
    selector.current?.click();
  };
  useEffect(() => {
    if (!menuMas) return;
    const fuera = (e: PointerEvent) => !refMas.current?.contains(e.target as Node) && setMenuMas(false);
    const tecla = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setMenuMas(false);
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [menuMas]);
  return (
    <>
      <div ref={refMas} className="relative">
        <button
          type="button"
          disabled={running}
          aria-label={t(menuMas ? "composer.actionsClose" : "composer.actionsOpen")}
          title={t(menuMas ? "composer.actionsClose" : "composer.actionsOpen")}
          aria-expanded={menuMas}
          onClick={() => setMenuMas((m) => !m)}
          className="grid size-8 place-items-center rounded-full hover:bg-[var(--overlay)] disabled:opacity-40"
        >
          <Plus className={cn("size-4 transition-transform", menuMas && "rotate-45")} aria-hidden />
        </button>
        {menuMas && (
          <div ref={refMenu} className="superficie-flotante absolute bottom-full left-0 z-50 mb-2 flex w-60 flex-col gap-0.5 rounded-lg border p-1 shadow-lg" role="menu">
            <OpcionMenu icono={Paperclip} texto={t("attachments.attachTooltip")} elegir={() => void adjuntar()} />
            {grabable && <OpcionMenu icono={Mic} texto={t("composer.recordVoiceNote")} elegir={() => (setMenuMas(false), void acciones.current.grabar())} />}
            <SessionTagPicker sessionId={activeId} disabled={running} alGestionar={onOpenSettings} />
            <OpcionMenu icono={AtSign} texto={t("composer.mentionTooltip")} elegir={() => (setMenuMas(false), acciones.current.abrirArroba())} />
          </div>
        )}
      </div>
      {onPedirVista && <MenuVistas disabled={running} onElegir={onPedirVista} />}
      <input
        ref={selector}
        type="file"
        multiple
        accept={ACEPTA}
        className="hidden"
        data-selector-archivos
        onChange={(e) => {
          const lista = archivosDe(e.target.files);
          e.target.value = "";
          void anadirArchivos(lista);
        }}
      />
    </>
  );
});
