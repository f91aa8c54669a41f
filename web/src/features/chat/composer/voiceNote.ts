// Voice notes: the recording of this composer and conversation (the microphone closes when either goes),
// and its send as an audio attachment with what was typed.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import type { TFunction } from "i18next";
import type { Toast } from "../../../ui/toast/ToastProvider";
import { sonidos } from "../../../platform/sonidos";
import { idDeAdjunto, leerBase64, type AdjuntoComposer } from "./attachments";
import { empezarGrabacion, nombreDeNotaDeVoz, type Grabador } from "./audioRecorder";
import { useComposerPuente } from "./composerBridge";

export function useNotaDeVoz({
  activeId,
  running,
  sesionDelCampo,
  texto,
  cambiarTexto,
  onSend,
  push,
  t,
}: {
  activeId: string | null;
  running: boolean;
  sesionDelCampo: MutableRefObject<string | null>;
  texto: string;
  cambiarTexto: (nuevo: string) => void;
  onSend: (texto: string, inmediatos?: AdjuntoComposer[]) => void;
  push: (t: Toast) => void;
  t: TFunction<"chat">;
}) {
  const [grabacion, setGrabacion] = useState<{ grabador: Grabador; desde: number } | null>(null);
  // The recording belongs to this composer and this conversation: when either goes (the
  // conversation deleted or left, another route, signing out) the microphone closes, also when
  // the permission is granted only after that.
  const grabacionViva = useRef<{ grabador: Grabador; sesion: string | null } | null>(null);
  const montado = useRef(true);
  useEffect(() => {
    montado.current = true;
    return () => {
      montado.current = false;
      grabacionViva.current?.grabador.descartar();
      grabacionViva.current = null;
    };
  }, []);
  useEffect(() => {
    const viva = grabacionViva.current;
    if (viva && viva.sesion !== activeId) {
      viva.grabador.descartar();
      grabacionViva.current = null;
      setGrabacion(null);
    }
  }, [activeId]);
  const grabar = async () => {
    if (running) return;
    const sesion = activeId;
    try {
      const grabador = await empezarGrabacion(() => {
        grabacionViva.current = null;
        setGrabacion(null);
        push({ variant: "error", title: t("composer.micDenied") });
      });
      if (!montado.current || sesionDelCampo.current !== sesion) {
        grabador.descartar();
        return;
      }
      grabacionViva.current = { grabador, sesion };
      setGrabacion({ grabador, desde: performance.now() });
    } catch {
      if (montado.current) push({ variant: "error", title: t("composer.micDenied") });
    }
  };
  const descartarNota = () => {
    grabacion?.grabador.descartar();
    grabacionViva.current = null;
    setGrabacion(null);
    sonidos.cancel();
  };
  const enviarNota = async () => {
    const g = grabacion;
    if (!g) return;
    grabacionViva.current = null;
    setGrabacion(null);
    const r = await g.grabador.parar();
    if (r.duracionMs < 400 || r.blob.size < 100) {
      sonidos.cancel();
      return;
    }
    const base64 = await leerBase64(r.blob);
    if (base64 === null) {
      sonidos.cancel();
      return;
    }
    const nota: AdjuntoComposer = {
      id: idDeAdjunto("audio-"),
      name: nombreDeNotaDeVoz(r.tipo),
      type: r.tipo || "audio/webm",
      size: r.blob.size,
      base64,
      preview: URL.createObjectURL(r.blob),
      tagIds: [],
    };
    sonidos.send();
    const escrito = texto.trim();
    cambiarTexto("");
    useComposerPuente.getState().citar(null);
    // Among the pending files until the send has passed (the send removes it then): a send that
    // fails leaves the recording in the composer instead of losing it.
    useComposerPuente.getState().anadirAdjuntos([nota]);
    onSend(escrito, [nota]);
  };
  return { grabacion, grabar, descartarNota, enviarNota };
}
