// Files into attachments: within the limits of a message (the ones refused and the unreadable ones are
// told by name), and kept only for the conversation they were added in.
import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { motorChat } from "../engine/core";
import { formatMegabytes, MAX_ARCHIVOS, MAX_BYTES } from "../engine/sending";
import { useToast, type Toast } from "../../../ui/toast/ToastProvider";
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { sonidos } from "../../../platform/sonidos";
import { reaccionar } from "../../../platform/stores/avatarMood";
import {
  archivoDelEscritorio,
  checkAttachmentLimits,
  idDeAdjunto,
  leerBase64,
  retenerDesde,
  shrinkPhoto,
  type AdjuntoComposer,
  type ArchivoDelEscritorio,
} from "./attachments";
import { useComposerPuente } from "./composerBridge";

export interface Archivo {
  name: string;
  size: number;
  type: string;
  /** Its bytes; none for a file the native side holds (`retenido`). */
  blob?: Blob;
  retenido?: string;
}

/** The toast naming the files a message cannot take. */
export const avisoDeLimites = (t: (clave: string, o?: Record<string, unknown>) => string, rechazados: string[]): Toast => ({
  variant: "error",
  title: t("attachments.demasiadoTitle"),
  description: t("attachments.limitesDesc", { cantidad: MAX_ARCHIVOS, limite: formatMegabytes(MAX_BYTES), archivos: rechazados.join(", ") }),
});

/** Turns files into attachments within the limits; refusals and unreadable files are told by name. */
export function useAnadirArchivos() {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const enVuelo = useRef({ bytes: 0, cantidad: 0 });
  return useCallback(
    async (entrada: Archivo[], { sorpresa = true }: { sorpresa?: boolean } = {}) => {
      if (!entrada.length) return;
      if (sorpresa) reaccionar("sorpresa");
      const actuales = useComposerPuente.getState().adjuntos;
      const libres = Math.max(0, MAX_ARCHIVOS - actuales.length - enVuelo.current.cantidad);
      const rechazados = entrada.slice(libres).map((f) => f.name);
      const reducidos = await Promise.all(
        entrada.slice(0, libres).map(async (f) => {
          if (!(f.blob instanceof File)) return f;
          const r = await shrinkPhoto(f.blob);
          return r === f.blob ? f : { name: r.name, size: r.size, type: r.type, blob: r };
        }),
      );
      const limites = checkAttachmentLimits(useComposerPuente.getState().adjuntos, reducidos, MAX_BYTES, enVuelo.current);
      rechazados.push(...limites.rechazados);
      if (rechazados.length) {
        sonidos.cancel();
        push(avisoDeLimites(t, rechazados));
      }
      const aceptados = limites.aceptados.map((i) => reducidos[i]);
      const bytes = aceptados.reduce((n, f) => n + f.size, 0);
      enVuelo.current = { bytes: enVuelo.current.bytes + bytes, cantidad: enVuelo.current.cantidad + aceptados.length };
      try {
        const leidos = await Promise.all(
          aceptados.map(async (f) => {
            // A held file stays on disk until it is sent: no content, no thumbnail.
            if (!f.blob) return { f, base64: f.retenido ? "" : null, preview: undefined };
            const base64 = await leerBase64(f.blob);
            const imagen = (f.type || "").startsWith("image/");
            return { f, base64, preview: imagen ? URL.createObjectURL(f.blob) : undefined };
          }),
        );
        const fallidos = leidos.filter((l) => l.base64 === null);
        for (const l of fallidos) if (l.preview) URL.revokeObjectURL(l.preview);
        if (fallidos.length) {
          push({
            variant: "error",
            title: t("attachments.unreadableTitle", { count: fallidos.length }),
            description: fallidos.map((l) => l.f.name).join(", "),
          });
        }
        const nuevos: AdjuntoComposer[] = leidos
          .filter((l) => l.base64 !== null)
          .map((l) => ({
            id: idDeAdjunto(),
            name: l.f.name,
            size: l.f.size,
            type: l.f.type || "application/octet-stream",
            ...(l.f.retenido ? { retenido: l.f.retenido } : { base64: l.base64! }),
            preview: l.preview,
            tagIds: [],
          }));
        if (nuevos.length) {
          sonidos.select();
          useComposerPuente.getState().anadirAdjuntos(nuevos);
        }
      } finally {
        enVuelo.current = {
          bytes: Math.max(0, enVuelo.current.bytes - bytes),
          cantidad: Math.max(0, enVuelo.current.cantidad - aceptados.length),
        };
      }
    },
    [push, t],
  );
}

// The native side's refusal of a file over what it attaches at all.
const DEMASIADO_GRANDE = /demasiado grande/;

/**
 * Files the user gave this window by their paths (dropped on it, or picked in its chooser), read
 * through the native side: a large one stays there, held open until it is sent, and comes back as
 * its id; what the page draws or shrinks comes with its content. Paths that fail are told by their
 * last segment; with `comoLimite`, a file refused for its size is told as over the message's
 * limits, as a file the page measured itself would be.
 */
export function useLeerRutasDelEscritorio(anadir: (entrada: Archivo[], o?: { sorpresa?: boolean }) => Promise<void>) {
  const { push } = useToast();
  const { t } = useTranslation("chat");
  return useCallback(
    async (rutas: string[], { sorpresa = true, comoLimite = false }: { sorpresa?: boolean; comoLimite?: boolean } = {}) => {
      type Leido = { ok: Archivo } | { fallo: string } | { grande: string };
      const leidos = await Promise.all(
        rutas.map(async (ruta): Promise<Leido> => {
          try {
            const r = await invocar_comando<ArchivoDelEscritorio>("leer_archivo_arrastrado", { ruta, retenerDesde: retenerDesde(ruta) });
            return { ok: archivoDelEscritorio(r) };
          } catch (e) {
            const nombre = ruta.split(/[/\\]/).pop() || ruta;
            return comoLimite && DEMASIADO_GRANDE.test(normalizarError(e).message) ? { grande: nombre } : { fallo: nombre };
          }
        }),
      );
      const fallos = leidos.flatMap((l) => ("fallo" in l ? [l.fallo] : []));
      const grandes = leidos.flatMap((l) => ("grande" in l ? [l.grande] : []));
      if (grandes.length) {
        sonidos.cancel();
        push(avisoDeLimites(t, grandes));
      }
      if (fallos.length) push({ variant: "error", title: t("attachments.unreadableTitle", { count: fallos.length }), description: fallos.join(", ") });
      const archivos = leidos.flatMap((l) => ("ok" in l ? [l.ok] : []));
      if (archivos.length) await anadir(archivos, { sorpresa });
    },
    [anadir, push, t],
  );
}

export const archivosDe = (lista: FileList | File[] | null | undefined): Archivo[] =>
  Array.from(lista ?? []).map((f) => ({ name: f.name, size: f.size, type: f.type, blob: f }));

/** Attachments belong to the conversation they were added in. */
export function useAdjuntosDeLaConversacion(activeId: string | null) {
  const sesionAnterior = useRef(activeId);
  useEffect(() => {
    const anterior = sesionAnterior.current;
    // A conversation replaced by a send is the same one to the user: its files stay, so that a
    // send that fails there leaves them ready.
    if (anterior !== activeId && !(anterior && activeId && motorChat.reemplazadaPor(anterior) === activeId))
      useComposerPuente.getState().vaciarAdjuntos();
    sesionAnterior.current = activeId;
  }, [activeId]);
  useEffect(() => () => useComposerPuente.getState().vaciarAdjuntos(), []);
}
