import { Download, Loader2, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDesbloqueoPorToques } from "../../ui/hooks/useDesbloqueoPorToques";
import { DireccionParaCopiar } from "../../ui/shared/DireccionParaCopiar";
import { useFocusTrap } from "../../ui/shared/focusTrap";
import { AJUSTES } from "../../platform/buildSettings";
import { abrirEnlace } from "../../platform/links";
import { sonidos } from "../../platform/sonidos";
import { anchoDeBarra, lineaDeDescarga, useUpdater, useUpdaterStore } from "./updater";

const VISIBLE = new Set(["available", "downloading", "ready", "install-error", "manual"]);

/** The maker's downloads page: a setting of the build, at its "#descargas" fragment. */
export const paginaDeDescargas = () => (AJUSTES.webUrl ? `${AJUSTES.webUrl}/#descargas` : "");

/**
 * Announces an update over every screen. The update is mandatory: an offer, a download and an
 * installed update have no way out. Five quick taps on the title hide it for the rest of the
 * page's life. A failed install is different: a package that fails its checks must never leave
 * the whole program behind a dialog that cannot be closed, so that state has "Más tarde" (and
 * Escape), and the page to download by hand when the build has one.
 */
export default function DialogoActualizacion() {
  const { t } = useTranslation("common");
  const { status, install } = useUpdater({ autoCheck: true });
  const { unlocked, onTap } = useDesbloqueoPorToques("actualizacion-obligatoria");
  const [enlace, setEnlace] = useState<{ tipo: "copiado" | "fallo"; url: string } | null>(null);
  // A version whose install failed is not offered again while the page lives: it would fail the
  // same way, and the dialog would come back at every return to the window.
  const [aplazada, setAplazada] = useState<string | null>(null);
  const ultimaVersion = useRef("");
  if (status.kind === "available") ultimaVersion.current = status.update.version;
  const visible = !unlocked && VISIBLE.has(status.kind) && !(status.kind === "available" && status.update.version === aplazada);
  const fallida = status.kind === "install-error";
  const pagina = paginaDeDescargas();

  const masTarde = () => {
    sonidos.cancel();
    setEnlace(null);
    setAplazada(ultimaVersion.current);
    useUpdaterStore.getState().dismiss();
  };
  const masTardeRef = useRef(masTarde);
  masTardeRef.current = masTarde;
  const salida = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!visible || !fallida) return;
    salida.current?.focus({ preventScroll: true });
    const alPulsar = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.preventDefault();
      ev.stopPropagation();
      masTardeRef.current();
    };
    // Capture: the screens below close their own panels on Escape and must not see this one.
    window.addEventListener("keydown", alPulsar, true);
    return () => window.removeEventListener("keydown", alPulsar, true);
  }, [visible, fallida]);

  const caja = useRef<HTMLDivElement>(null);
  useFocusTrap(caja, visible, "modal");
  if (!visible) return null;

  const abrir = async (url: string) => {
    const r = await abrirEnlace(url);
    setEnlace(r === "abierto" ? null : { tipo: r, url });
  };

  const version = status.kind === "available" ? status.update.version : status.kind === "manual" ? status.version : "";
  const titulo =
    status.kind === "install-error"
      ? t("update.errorTitle")
      : status.kind === "ready"
        ? t("update.readyTitle")
        : status.kind === "downloading"
          ? t("update.downloadingTitle")
          : t("update.availableTitle", { version });
  const linea =
    status.kind === "install-error"
      ? t(pagina ? "update.errorDesc" : "update.errorDescSinPagina")
      : status.kind === "ready"
        ? t("update.readyDesc")
        : status.kind === "downloading"
          ? lineaDeDescarga(status.downloaded, status.contentLength)
          : status.kind === "manual"
            ? t("update.manualHint")
            : t("update.availableDesc");

  return (
    <div
      ref={caja}
      className="fixed inset-0 z-[1000] grid place-items-center bg-black/50 p-6 backdrop-blur-sm"
      role="dialog"
      aria-modal="true"
      aria-labelledby="dialogo-actualizacion-titulo"
      data-dialogo-actualizacion={status.kind}
    >
      <div className="w-full max-w-md rounded-2xl border bg-card p-6 text-card-foreground shadow-2xl">
        <h2
          id="dialogo-actualizacion-titulo"
          className="mb-2 select-none text-lg font-semibold"
          onClick={onTap}
          data-titulo-actualizacion
        >
          {titulo}
        </h2>
        <p className="mb-4 text-sm text-muted-foreground" data-linea-actualizacion>
          {linea}
        </p>

        {status.kind === "available" && status.update.body && (
          <div className="mb-4 max-h-48 overflow-y-auto whitespace-pre-wrap rounded-md border p-3 text-sm" data-notas>
            {status.update.body}
          </div>
        )}

        {status.kind === "downloading" && (
          <div className="mb-4 h-2 w-full overflow-hidden rounded-full bg-[var(--overlay,rgba(127,127,127,.2))]">
            <div
              className="h-full rounded-full bg-rose-600 transition-[width]"
              style={{ width: `${anchoDeBarra(status.downloaded, status.contentLength)}%` }}
              data-barra-progreso
            />
          </div>
        )}

        {status.kind === "available" && (
          <button
            type="button"
            className="flex h-10 w-full items-center justify-center gap-2 rounded-md bg-rose-600 text-sm font-medium text-white hover:bg-rose-700"
            onClick={() => {
              sonidos.open();
              void install();
            }}
            data-instalar
          >
            <RefreshCw className="size-4" aria-hidden />
            {t("update.installAndRestart")}
          </button>
        )}
        {status.kind === "ready" && (
          <div className="flex items-center justify-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" aria-hidden />
          </div>
        )}
        {status.kind === "install-error" && pagina && (
          <button
            type="button"
            className="flex h-10 w-full items-center justify-center gap-2 rounded-md border text-sm font-medium hover:bg-[var(--overlay)]"
            onClick={() => void abrir(pagina)}
            data-descargar-a-mano
          >
            <Download className="size-4" aria-hidden />
            {t("update.descargarAMano")}
          </button>
        )}
        {status.kind === "manual" && (
          <button
            type="button"
            className="flex h-10 w-full items-center justify-center gap-2 rounded-md bg-rose-600 text-sm font-medium text-white hover:bg-rose-700"
            onClick={() => void abrir(status.url)}
            data-descargar
          >
            <Download className="size-4" aria-hidden />
            {t("update.manualDownload")}
          </button>
        )}

        {enlace && (
          <div className="mt-3 text-xs text-muted-foreground" role="status">
            <p>{enlace.tipo === "copiado" ? t("update.enlaceCopiado") : t("update.enlaceManual")}</p>
            <DireccionParaCopiar url={enlace.url} className="mt-1" />
          </div>
        )}

        {fallida && (
          <button
            ref={salida}
            type="button"
            className="mt-2 flex h-9 w-full items-center justify-center rounded-md text-sm text-muted-foreground hover:bg-[var(--overlay)] hover:text-foreground"
            onClick={masTarde}
            data-mas-tarde
          >
            {t("update.later")}
          </button>
        )}
      </div>
    </div>
  );
}
