// The "+" menu beside the field (attach, record, tags, mention), the visual views' menu and the hidden
// file selector.
import { AtSign, Mic, Paperclip, Plus } from "lucide-react";
import { memo, useEffect, useRef, useState, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../platform/cn";
import { useMenuKeys } from "../../../ui/shared/menuKeys";
import { MenuVistas, type TipoVista } from "../../files";
import { archivosDe, type Archivo } from "./addFiles";
import SessionTagPicker from "./SessionTagPicker";

const ACEPTA = "image/*,.pdf,.docx,.xlsx,.xls,.csv,.txt,.json,.md,.zip";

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
            <OpcionMenu icono={Paperclip} texto={t("attachments.attachTooltip")} elegir={() => (setMenuMas(false), selector.current?.click())} />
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
