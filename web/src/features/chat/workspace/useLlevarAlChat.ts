// "Llevar a Kav·": the open page goes back to the chat as a Markdown file waiting in the
// composer. Without a conversation one is made first, and the file is added only once the
// composer shows it: the composer empties its attachments whenever the conversation changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../../ui/toast/ToastProvider";
import { checkAttachmentLimits, type AdjuntoComposer } from "../composer/attachments";
import { avisoDeLimites } from "../composer/addFiles";
import { useComposerPuente } from "../composer/composerBridge";
import { sonidos } from "../../../platform/sonidos";
import { adjuntoDeNota } from "./sources";

export function useLlevarAlChat(sessionId: string | null, crearSesion: () => Promise<string | null>, volverAlChat: () => void) {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const [enEspera, setEnEspera] = useState<{ adjunto: AdjuntoComposer; sesion: string } | null>(null);
  // A second press while the conversation is being made would make another one.
  const creando = useRef(false);

  const adjuntar = useCallback(
    (a: AdjuntoComposer) => {
      const puente = useComposerPuente.getState();
      if (!checkAttachmentLimits(puente.adjuntos, [a]).aceptados.length) {
        sonidos.cancel();
        push(avisoDeLimites(t, [a.name]));
        return;
      }
      const id = puente.adjuntos.some((x) => x.id === a.id) ? `${a.id}-${puente.adjuntos.length}` : a.id;
      puente.anadirAdjuntos([{ ...a, id }]);
      sonidos.confirmar();
      push({ variant: "info", title: t("attachments.noteAttached"), description: t("attachments.noteAttachedDesc", { name: a.name }) });
    },
    [push, t],
  );

  useEffect(() => {
    if (!enEspera || enEspera.sesion !== sessionId) return;
    setEnEspera(null);
    adjuntar(enEspera.adjunto);
  }, [enEspera, sessionId, adjuntar]);

  return useCallback(
    async ({ title, content }: { title: string; content: string }) => {
      volverAlChat();
      const a = adjuntoDeNota(title, content);
      if (sessionId) return adjuntar(a);
      if (creando.current) return;
      creando.current = true;
      try {
        const id = await crearSesion();
        if (id) setEnEspera({ adjunto: a, sesion: id });
      } finally {
        creando.current = false;
      }
    },
    [sessionId, crearSesion, volverAlChat, adjuntar],
  );
}
