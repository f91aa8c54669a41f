// The field's text and its draft, one per user and conversation, saved a moment after the last key.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { motorChat } from "../engine/core";
import { draftKey, readDraft, writeDraft } from "./savedDrafts";
import { useComposerPuente } from "./composerBridge";

const ESPERA_BORRADOR_MS = 500;

export function useBorrador(usuario: string | null, activeId: string | null) {
  const [texto, setTexto] = useState("");
  // Drafts: loaded when the user or the conversation changes; a save still waiting goes to the
  // key it was typed under.
  const clave = draftKey(usuario, activeId);
  const pendiente = useRef<{ clave: string | null; texto: string; id: ReturnType<typeof setTimeout> } | null>(null);
  const volcar = useCallback(() => {
    const p = pendiente.current;
    if (!p) return;
    clearTimeout(p.id);
    pendiente.current = null;
    writeDraft(p.clave, p.texto);
  }, []);
  // A conversation replaced by a send (forked or recreated by the agent) is the same
  // conversation to the user: what was typed after that send stays in the field, under the new
  // key, instead of the new conversation's (empty) draft.
  const sesionDelCampo = useRef(activeId);
  const textoActual = useRef(texto);
  textoActual.current = texto;
  useLayoutEffect(() => {
    useComposerPuente.setState({ usuario });
    const anterior = sesionDelCampo.current;
    sesionDelCampo.current = activeId;
    if (anterior && activeId && anterior !== activeId && motorChat.reemplazadaPor(anterior) === activeId) {
      const sigue = textoActual.current;
      setTexto(sigue);
      writeDraft(clave, sigue);
    } else {
      setTexto(readDraft(clave));
    }
    return volcar;
  }, [clave, usuario, volcar, activeId]);
  const cambiarTexto = useCallback(
    (nuevo: string) => {
      setTexto(nuevo);
      if (pendiente.current) clearTimeout(pendiente.current.id);
      const p = { clave, texto: nuevo, id: setTimeout(() => volcar(), ESPERA_BORRADOR_MS) };
      pendiente.current = p;
    },
    [clave, volcar],
  );
  return { texto, cambiarTexto, volcar, clave, sesionDelCampo, textoActual };
}
