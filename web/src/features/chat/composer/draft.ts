// The field's text and its draft, one per user and conversation, saved a moment after the last key.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { CLAVES } from "../../../platform/query/client";
import { motorChat } from "../engine/core";
import type { SessionSummary } from "../../conversations";
import { draftKey, draftOfForgottenConversation, readDraft, writeDraft } from "./savedDrafts";
import { useComposerPuente } from "./composerBridge";

const ESPERA_BORRADOR_MS = 500;

/** The ids of the conversation list once it has loaded; undefined before. */
export function useIdsDeLaLista(): ReadonlySet<string> | undefined {
  const cache = useQueryClient().getQueryCache();
  const lista = useSyncExternalStore(
    (aviso) => cache.subscribe(aviso),
    () => cache.find<SessionSummary[]>({ queryKey: CLAVES.sessions, exact: true })?.state.data,
  );
  return useMemo(() => (Array.isArray(lista) ? new Set(lista.map((s) => s.id)) : undefined), [lista]);
}

export function useBorrador(usuario: string | null, activeId: string | null) {
  const [texto, setTexto] = useState("");
  // Text typed in a conversation the agent has since forgotten (it restarted and lost it, and
  // the user signed in again) is brought to the new conversation's field, still saved under its
  // old key until it is sent or cleared, so it is never left where no screen shows it.
  const vivas = useIdsDeLaLista();
  const [rescatada, setRescatada] = useState<string | null>(null);
  useEffect(() => {
    if (activeId || rescatada || !vivas || textoActual.current.trim()) return;
    const huerfano = draftOfForgottenConversation(usuario, vivas);
    if (!huerfano) return;
    setRescatada(huerfano.clave);
    setTexto(huerfano.texto);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeId, usuario, vivas]);
  useEffect(() => {
    if (activeId) setRescatada(null);
  }, [activeId]);
  // Drafts: loaded when the user or the conversation changes; a save still waiting goes to the
  // key it was typed under.
  const clave = activeId ? draftKey(usuario, activeId) : rescatada;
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
