import { useFocusTrap } from "../../../ui/shared/focusTrap";
import { useEnPilaSuperpuesta } from "../../../ui/shared/overlayStack";
import { ArrowLeft, Check, Download, Pencil, Plus, Server, Trash2, Upload, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import Switch from "../../../ui/shared/Switch";
import { useToast } from "../../../ui/toast/ToastProvider";
import {
  ArchivoNoValido,
  exportarConexiones,
  importarConexiones,
  lineaDeGrupo,
  plantillaConexion,
  PUERTO_DASHBOARD,
  PUERTO_GATEWAY,
  puertoEscrito,
  puertoMostrado,
} from "./connections";
import { dialogo } from "../../../platform/ipc/facilities";
import { mensajeDe } from "../../../platform/errors";
import { useAuthStore } from "../../../platform/stores/auth";
import type { EndpointConfig, EndpointGroup } from "../../../platform/stores/configTypes";
import { sonidos } from "../../../platform/sonidos";
import { cn } from "../../../platform/cn";

type Lado = "dashboard" | "gateway";

function CajaServidor({ titulo, valor, defecto, cambiar }: { titulo: string; valor: EndpointConfig; defecto: number; cambiar: (e: EndpointConfig) => void }) {
  const { t } = useTranslation("auth");
  return (
    <fieldset className="flex flex-col gap-2 rounded-lg border p-3" data-servidor={titulo}>
      <legend className="px-1 text-sm font-medium">{titulo}</legend>
      <label className="flex flex-col gap-1 text-xs">
        {t("endpoints.hostLabel")}
        <input required className="rounded-md border bg-transparent px-2 py-1.5 text-sm" value={valor.host}
          placeholder={t("endpoints.hostPlaceholder")} onChange={(e) => cambiar({ ...valor, host: e.target.value })} />
      </label>
      <label className="flex items-center gap-2 text-xs">
        <Switch checked={valor.standard_port} aria-label={t("endpoints.standardPortLabel")}
          onCheckedChange={(v) => cambiar({ ...valor, standard_port: v })} />
        {t("endpoints.standardPortLabel")}
      </label>
      {!valor.standard_port && (
        <label className="flex flex-col gap-1 text-xs">
          {t("endpoints.portLabel")}
          <input type="number" min={1} max={65535} className="rounded-md border bg-transparent px-2 py-1.5 text-sm"
            value={puertoMostrado(valor, defecto)} onChange={(e) => cambiar({ ...valor, port: puertoEscrito(e.target.value, defecto) })} />
        </label>
      )}
    </fieldset>
  );
}

// The connections editor: the list with the active connection, editing, export and import.
export default function DialogoConexiones({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["auth", "common"]);
  const { push } = useToast();
  const groups = useAuthStore((s) => s.groups);
  const activo = useAuthStore((s) => s.activeGroupId);
  const { setActiveGroup, saveGroup, deleteGroup, exportGroups, importGroups } = useAuthStore.getState();
  const [editando, setEditando] = useState<EndpointGroup | null>(null);
  const [guardando, setGuardando] = useState(false);
  const cerrar = () => {
    sonidos.close();
    setEditando(null);
    onClose();
  };
  useEnPilaSuperpuesta(open, cerrar);
  const caja = useRef<HTMLDivElement>(null);
  useFocusTrap(caja, open, "modal");
  // Back from the edit view the form is gone with the focus in it: the list takes it, on the
  // connection just saved or left, else on "Añadir conexión".
  const focoEnLista = useRef<string | null>(null);
  const volverALista = (id = "") => {
    focoEnLista.current = id;
    setEditando(null);
  };
  useEffect(() => {
    if (editando || focoEnLista.current === null || !caja.current) return;
    const id = focoEnLista.current;
    focoEnLista.current = null;
    const fila = id ? [...caja.current.querySelectorAll<HTMLElement>("[data-conexion]")].find((f) => f.dataset.conexion === id)?.querySelector<HTMLElement>("[role=radio]") : null;
    (fila ?? caja.current.querySelector<HTMLElement>("[data-anadir-conexion]"))?.focus();
  }, [editando, groups]);
  if (!open) return null;

  const enviar = async (e: FormEvent) => {
    e.preventDefault();
    if (!editando || guardando) return;
    setGuardando(true);
    try {
      const guardado = await saveGroup(editando);
      if (guardado) {
        sonidos.select();
        push({ title: t("toasts.connectionSaved"), variant: "success" });
        volverALista(guardado.id);
      } else {
        push({ title: t("toasts.signInFailedTitle"), description: useAuthStore.getState().error ?? undefined, variant: "error" });
      }
    } finally {
      setGuardando(false);
    }
  };
  const borrar = async (id: string) => {
    try {
      await deleteGroup(id);
      sonidos.close();
    } catch {
      // The list stays as it was.
    }
  };
  const exportar = async () => {
    try {
      if ((await exportarConexiones(exportGroups, t("endpoints.export"))) === "hecho") {
        sonidos.select();
        push({ title: t("endpoints.exportSuccess"), variant: "success" });
      }
    } catch (err) {
      push({ title: t("endpoints.exportFailed"), description: mensajeDe(err), variant: "error" });
    }
  };
  const importar = async () => {
    const preguntar = async () => {
      const r = await dialogo.mensaje({
        title: t("endpoints.importTitle"),
        message: t("endpoints.importReplaceQuestion"),
        kind: "warning",
        buttons: [t("endpoints.si"), t("endpoints.no")],
      });
      return r === t("endpoints.si");
    };
    try {
      if ((await importarConexiones(groups.length > 0, preguntar, importGroups, t("endpoints.importTitle"))) === "hecho") {
        sonidos.select();
        push({ title: t("endpoints.importSuccess"), variant: "success" });
      }
    } catch (err) {
      if (err instanceof ArchivoNoValido) push({ title: t("endpoints.importInvalid"), variant: "error" });
      else push({ title: t("endpoints.importFailed"), description: mensajeDe(err), variant: "error" });
    }
  };
  const lado = (l: Lado) => (v: EndpointConfig) => setEditando((g) => (g ? { ...g, [l]: v } : g));

  return (
    <div className="velo-flotante fixed inset-0 z-50 grid place-items-center p-4" onMouseDown={cerrar}>
      <div
        ref={caja}
        role="dialog"
        aria-modal="true"
        aria-labelledby="titulo-conexiones"
        className="superficie-flotante flex max-h-[90vh] w-full max-w-md flex-col overflow-auto rounded-xl border p-5"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="mb-1 flex items-center justify-between">
          <h2 id="titulo-conexiones" className="flex items-center gap-2 text-base font-semibold">
            <Server className="size-4" aria-hidden /> {t("endpoints.modalTitle")}
          </h2>
          <button type="button" aria-label={t("cancel")} title={t("cancel")} onClick={cerrar} data-cerrar-conexiones className="rounded p-1 hover:bg-[var(--overlay)]">
            <X className="size-4" aria-hidden />
          </button>
        </div>
        {editando ? (
          <form className="flex flex-col gap-3" onSubmit={(e) => void enviar(e)} data-editor-conexion>
            <button type="button" className="flex items-center gap-1 self-start text-sm" onClick={() => volverALista(editando.id)}>
              <ArrowLeft className="size-4" aria-hidden /> {t("endpoints.back")}
            </button>
            <label className="flex flex-col gap-1 text-xs">
              {t("endpoints.nameLabel")}
              <input required autoFocus className="rounded-md border bg-transparent px-2 py-1.5 text-sm" value={editando.name}
                placeholder={t("endpoints.namePlaceholder")} onChange={(e) => setEditando({ ...editando, name: e.target.value })} />
            </label>
            <CajaServidor titulo={t("endpoints.dashboardTitle")} valor={editando.dashboard} defecto={PUERTO_DASHBOARD} cambiar={lado("dashboard")} />
            <CajaServidor titulo={t("endpoints.gatewayTitle")} valor={editando.gateway} defecto={PUERTO_GATEWAY} cambiar={lado("gateway")} />
            <div className="flex justify-end gap-2">
              <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => volverALista(editando.id)}>
                {t("cancel")}
              </button>
              <button type="submit" disabled={guardando} className="rounded-md bg-rose-600 px-3 py-1.5 text-sm text-white disabled:opacity-50">
                {t("endpoints.save")}
              </button>
            </div>
          </form>
        ) : (
          <>
            <p className="mb-4 text-sm text-muted-foreground">{t("endpoints.modalDescription")}</p>
            {groups.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t("endpoints.empty")}</p>
            ) : (
              <ul className="space-y-2">
                {groups.map((g, i) => (
                  <li key={g.id} data-conexion={g.id} className={cn("flex items-center gap-2 rounded-lg border p-3", g.id === activo && "border-rose-500 bg-rose-500/5")}>
                    <button
                      type="button"
                      role="radio"
                      aria-checked={g.id === activo}
                      aria-label={t("endpoints.makeActive")}
                      aria-describedby={`nombre-conexion-${i}`}
                      title={t("endpoints.makeActive")}
                      data-autofocus={g.id === activo || undefined}
                      className={cn("grid size-5 shrink-0 place-items-center rounded-full border", g.id === activo && "border-rose-500 bg-rose-500 text-white")}
                      onClick={() => void setActiveGroup(g.id).catch(() => {})}
                    >
                      {g.id === activo && <Check className="size-3" aria-hidden />}
                    </button>
                    <div className="min-w-0 flex-1">
                      <div id={`nombre-conexion-${i}`} className="truncate text-sm font-medium">{g.name}</div>
                      <div className="truncate text-xs text-muted-foreground">{g.builtin ? t("endpoints.builtinHint") : lineaDeGrupo(g)}</div>
                    </div>
                    {!g.builtin && (
                      <>
                        <button type="button" aria-label={t("endpoints.edit")} title={t("endpoints.edit")} className="rounded p-1 hover:bg-[var(--overlay)]"
                          onClick={() => setEditando(structuredClone(g))}>
                          <Pencil className="size-4" aria-hidden />
                        </button>
                        <button type="button" aria-label={t("endpoints.delete")} title={t("endpoints.delete")} className="rounded p-1 hover:bg-[var(--overlay)]"
                          onClick={() => void borrar(g.id)}>
                          <Trash2 className="size-4" aria-hidden />
                        </button>
                      </>
                    )}
                  </li>
                ))}
              </ul>
            )}
            <button type="button" data-anadir-conexion data-autofocus={!groups.some((g) => g.id === activo) || undefined}
              className="mt-3 flex items-center gap-1 self-start rounded-md border px-3 py-1.5 text-sm" onClick={() => setEditando(plantillaConexion())}>
              <Plus className="size-4" aria-hidden /> {t("endpoints.addNew")}
            </button>
            <div className="mt-3 flex gap-2 border-t pt-3">
              <button type="button" disabled={groups.every((g) => g.builtin)} className="flex items-center gap-1 rounded-md border px-3 py-1.5 text-sm disabled:opacity-50"
                onClick={() => void exportar()}>
                <Upload className="size-4" aria-hidden /> {t("endpoints.export")}
              </button>
              <button type="button" className="flex items-center gap-1 rounded-md border px-3 py-1.5 text-sm" onClick={() => void importar()}>
                <Download className="size-4" aria-hidden /> {t("endpoints.import")}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
