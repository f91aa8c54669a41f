// The "Interfaz" section: theme, palette, density, accent colour, background logo,
// language, start with the system, the global shortcut and the work folders. Appearance
// saves on its own a moment after each change.
import { Check, Loader2 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../platform/i18n/opcional";
import { useEditorAsistente } from "./assistant/useEditorAsistente";
import LanguageSelect from "../../ui/shared/LanguageSelect";
import Switch from "../../ui/shared/Switch";
import { inicioConElSistema } from "../../platform/ipc/facilities";
import { cn } from "../../platform/cn";
import { aplicarAcento } from "../../platform/theme/apply";
import { PRESET_POR_DEFECTO, PRESETS } from "../../platform/theme/presets";
import { ATAJO_POR_DEFECTO } from "./shortcut";
import type { Indicador } from "./autosave";
import type { CopiaDeTrabajo } from "./workingCopy";
import CarpetasDeTrabajo from "./CarpetasDeTrabajo";
import GrabadorAtajo from "./GrabadorAtajo";
import LogoDeFondo from "./LogoDeFondo";

export const ACENTO_POR_DEFECTO = "#f43f5e";

export function Fila({ titulo, ayuda, children }: { titulo: string; ayuda?: string; children: ReactNode }) {
  return (
    // Where the row cannot hold the words and the control side by side, the control goes under them.
    <div className="flex flex-wrap items-center gap-x-4 gap-y-2 py-2">
      <div className="min-w-48 flex-1">
        <div className="text-sm font-medium">{titulo}</div>
        {ayuda && <div className="text-xs opacity-70">{ayuda}</div>}
      </div>
      {children}
    </div>
  );
}

function Opciones<T extends string>({ valor, opciones, cambiar, etiqueta }: { valor: T; opciones: [T, string][]; cambiar: (v: T) => void; etiqueta: string }) {
  return (
    <div role="radiogroup" aria-label={etiqueta} className="flex overflow-hidden rounded-md border">
      {opciones.map(([v, texto]) => (
        <button key={v} type="button" role="radio" aria-checked={valor === v} onClick={() => cambiar(v)}
          className={cn("px-3 py-1 text-sm", valor === v && "bg-[var(--overlay-strong)] font-medium")}>
          {texto}
        </button>
      ))}
    </div>
  );
}

function InicioConElSistema() {
  const { t } = useTranslation("settings");
  const [activo, setActivo] = useState(false);
  const [ocupado, setOcupado] = useState(true);
  // The system's answer is the truth; one it cannot give reads as off.
  const leer = () => inicioConElSistema.activado().then((v) => !!v, () => false);
  useEffect(() => {
    let vivo = true;
    void leer().then((v) => {
      if (!vivo) return;
      setActivo(v);
      setOcupado(false);
    });
    return () => {
      vivo = false;
    };
  }, []);
  const cambiar = async (v: boolean) => {
    setOcupado(true);
    setActivo(v);
    try {
      await (v ? inicioConElSistema.activar() : inicioConElSistema.desactivar());
    } catch (e) {
      console.warn("[Kav] no se pudo cambiar el arranque con el sistema:", e);
    }
    setActivo(await leer());
    setOcupado(false);
  };
  return (
    <Fila titulo={t("fields.startWithSystem")} ayuda={t("fields.startWithSystemDesc")}>
      <Switch checked={activo} disabled={ocupado} aria-label={t("fields.startWithSystem")} onCheckedChange={(v) => void cambiar(v)} />
    </Fila>
  );
}

/**
 * Spinner and "Guardando…", or a tick and "Guardado", while appearance saves itself; hidden
 * while the assistant has unsaved changes, when the header offers "Guardar asistente" instead.
 */
export function IndicadorAutoguardado({ indicador }: { indicador: Indicador }) {
  const { t } = useTranslation("settings");
  const asistenteSinGuardar = useEditorAsistente().sucio;
  return (
    <span className="flex h-5 items-center gap-1 text-xs opacity-70" data-autoguardado={indicador} role="status" hidden={asistenteSinGuardar}>
      {indicador === "guardando" && (
        <>
          <Loader2 className="size-3 animate-spin" aria-hidden /> {t("autoguardado.guardando")}
        </>
      )}
      {indicador === "guardado" && (
        <>
          <Check className="size-3" aria-hidden /> {t("autoguardado.guardado")}
        </>
      )}
    </span>
  );
}

export default function SeccionInterfaz({ trabajo }: { trabajo: CopiaDeTrabajo }) {
  const { t } = useTranslation(["settings", "common"]);
  const { copia, cambiarUi: ui } = trabajo;
  if (!copia) return null;
  const acento = copia.ui.accent_color ?? ACENTO_POR_DEFECTO;
  // The accent shows at once; closing the window before it is saved takes it back.
  const cambiarAcento = (accent_color: string | null) => {
    ui({ accent_color });
    aplicarAcento(accent_color);
  };

  return (
    <div className="flex flex-col" data-seccion-ajustes="ui">
      <h4 className="text-sm font-semibold opacity-80">{t("grupos.apariencia")}</h4>
      <Fila titulo={t("fields.theme")} ayuda={t("filas.tema")}>
        <Opciones etiqueta={t("fields.theme")} valor={copia.ui.theme as "light" | "dark" | "auto"} cambiar={(theme) => ui({ theme })}
          opciones={[["light", t("theme.light")], ["dark", t("theme.dark")], ["auto", t("theme.auto")]]} />
      </Fila>
      <Fila titulo={t("fields.themePalette")} ayuda={textoOpcional(t, `common:temas.${copia.ui.theme_id ?? PRESET_POR_DEFECTO}.descripcion`)}>
        <select aria-label={t("fields.themePalette")} className="rounded-md border bg-transparent px-2 py-1 text-sm"
          value={copia.ui.theme_id ?? PRESET_POR_DEFECTO} onChange={(e) => ui({ theme_id: e.target.value })}>
          {PRESETS.map((p) => (
            <option key={p.id} value={p.id}>{t(`common:temas.${p.id}.nombre`, { defaultValue: p.name })}</option>
          ))}
        </select>
      </Fila>
      <Fila titulo={t("fields.density")} ayuda={t("filas.densidad")}>
        <Opciones etiqueta={t("fields.density")} valor={copia.ui.density as "comfortable" | "compact"}
          cambiar={(density) => ui({ density, densidad_elegida: true })}
          opciones={[["comfortable", t("density.comfortable")], ["compact", t("density.compact")]]} />
      </Fila>
      <Fila titulo={t("fields.accentColor")} ayuda={t("filas.acento")}>
        <label className="flex items-center gap-2 text-xs">
          <input type="color" aria-label={t("fields.accentColor")} value={acento} onChange={(e) => cambiarAcento(e.target.value)}
            data-muestra-acento
            className="h-8 w-12 cursor-pointer rounded-md border bg-transparent p-1 [&::-webkit-color-swatch-wrapper]:p-0 [&::-webkit-color-swatch]:rounded [&::-webkit-color-swatch]:border-0" />
          <span className="font-mono">{acento.toUpperCase()}</span>
        </label>
        <button type="button" className="rounded-md border px-2 py-1 text-xs disabled:opacity-50" disabled={copia.ui.accent_color == null}
          onClick={() => cambiarAcento(null)}>
          {t("actions.resetAccentColor")}
        </button>
      </Fila>
      <Fila titulo={t("fields.backgroundLogo")} ayuda={t("fields.backgroundLogoDesc")}>
        <LogoDeFondo valor={copia.ui.background_logo} cambiar={(background_logo) => ui({ background_logo })} />
      </Fila>
      <Fila titulo={t("common:language.label")}>
        <LanguageSelect desplegable className="rounded-md border bg-transparent px-2 py-1 text-sm" value={copia.ui.locale}
          onChange={(locale) => ui({ locale })} />
      </Fila>
      <h4 className="mt-4 text-sm font-semibold opacity-80">{t("grupos.sistema")}</h4>
      <InicioConElSistema />
      <Fila titulo={t("atajo.titulo")} ayuda={t("atajo.ayuda")}>
        <GrabadorAtajo valor={copia.ui.atajo_global ?? ATAJO_POR_DEFECTO} cambiar={(atajo_global) => ui({ atajo_global })} />
      </Fila>
      <CarpetasDeTrabajo />
    </div>
  );
}
