// The floating avatar's small chat: one message at a time to the last active
// conversation, its answer read from the chat stream.
import { useCallback, useEffect, useRef, useState } from "react";
import { parse_stream_event } from "../chat";
import { escuchar_chat, invocar_comando, normalizarError } from "../../platform/ipc/client";
import type { Unlisten } from "../../platform/ipc/bridge";
import { CLAVE_ULTIMA_SESION } from "../../platform/userRegistry";
import { sonidos } from "../../platform/sonidos";

export interface Intercambio {
  user: string;
  assistant: string;
}

export interface EstadoMiniChat {
  sesion: string | null;
  entrada: string;
  enviando: boolean;
  parcial: string;
  intercambio: Intercambio | null;
  necesitaAprobacion: boolean;
  error: string | null;
  contento: boolean;
}

const leerSesion = () => {
  try {
    return localStorage.getItem(CLAVE_ULTIMA_SESION);
  } catch {
    return null;
  }
};

const guardarSesion = (id: string) => {
  try {
    localStorage.setItem(CLAVE_ULTIMA_SESION, id);
  } catch {
    // Storage refused: the conversation still works for this window.
  }
};

const CONTENTO_MS = 5000;

export function useMiniChat() {
  const [sesion, setSesion] = useState<string | null>(leerSesion);
  const [entrada, setEntrada] = useState("");
  const [enviando, setEnviando] = useState(false);
  const [parcial, setParcial] = useState("");
  const [intercambio, setIntercambio] = useState<Intercambio | null>(null);
  const [necesitaAprobacion, setNecesitaAprobacion] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [contento, setContento] = useState(false);

  const sesionRef = useRef(sesion);
  sesionRef.current = sesion;
  const enviandoRef = useRef(false);
  // The turn still waits for its end: an approval request ends `enviando` (the field is usable
  // again) but not the turn, whose completion and end events come once the user has answered
  // in the main window.
  const turnoAbierto = useRef(false);
  const parcialRef = useRef("");
  const turno = useRef(0);
  const soltar = useRef<Unlisten | null>(null);
  const temporizadorContento = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Another window chose a conversation (or forgot it).
  useEffect(() => {
    const alCambiar = (e: StorageEvent) => {
      if (e.key === CLAVE_ULTIMA_SESION || e.key === null) setSesion(leerSesion());
    };
    window.addEventListener("storage", alCambiar);
    return () => window.removeEventListener("storage", alCambiar);
  }, []);

  useEffect(
    () => () => {
      soltar.current?.();
      if (temporizadorContento.current) clearTimeout(temporizadorContento.current);
    },
    [],
  );

  const liberar = () => {
    soltar.current?.();
    soltar.current = null;
  };

  const ponerParcial = (v: string) => {
    parcialRef.current = v;
    setParcial(v);
  };

  const crearSesion = async (): Promise<string> => {
    const r = await invocar_comando<{ id: string }>("create_session");
    guardarSesion(r.id);
    setSesion(r.id);
    sesionRef.current = r.id;
    return r.id;
  };

  const terminar = (n: number, final?: string) => {
    if (turno.current !== n || !turnoAbierto.current) return; // once per turn
    turnoAbierto.current = false;
    enviandoRef.current = false;
    setEnviando(false);
    setNecesitaAprobacion(false);
    const respuesta = final ?? parcialRef.current;
    setIntercambio((x) => (x ? { ...x, assistant: respuesta } : x));
    ponerParcial("");
    sonidos.turnoTerminado();
    setContento(true);
    if (temporizadorContento.current) clearTimeout(temporizadorContento.current);
    temporizadorContento.current = setTimeout(() => setContento(false), CONTENTO_MS);
    liberar();
  };

  const alEvento = (n: number, crudo: unknown) => {
    if (turno.current !== n) return;
    const e = parse_stream_event(crudo);
    if (!e) return;
    switch (e.type) {
      case "assistant.delta":
        setNecesitaAprobacion(false); // answered in the main window: the run goes on
        ponerParcial(parcialRef.current + e.delta);
        break;
      case "assistant.message":
        setNecesitaAprobacion(false);
        ponerParcial(e.content);
        break;
      case "approval.request":
        setNecesitaAprobacion(true);
        enviandoRef.current = false;
        setEnviando(false);
        break;
      case "error":
        setError(e.message);
        terminar(n);
        break;
      case "assistant.completed":
        terminar(n, e.content);
        break;
      case "stream.end":
      case "done":
        terminar(n);
        break;
      default:
        break;
    }
  };

  const fallar = (n: number, fallo: unknown) => {
    if (turno.current !== n) return;
    turnoAbierto.current = false;
    enviandoRef.current = false;
    setEnviando(false);
    const err = normalizarError(fallo);
    setError(err.message || String(fallo));
    sonidos.error();
    liberar();
  };

  const enviar = useCallback(async () => {
    const texto = entrada.trim();
    if (!texto || enviandoRef.current) return;
    setEntrada("");
    enviandoRef.current = true;
    turnoAbierto.current = true;
    setEnviando(true);
    ponerParcial("");
    setNecesitaAprobacion(false);
    setError(null);
    setIntercambio({ user: texto, assistant: "" });
    sonidos.send();
    liberar();
    const n = ++turno.current;
    try {
      const id = sesionRef.current ?? (await crearSesion());
      const s = await escuchar_chat(id, (p) => alEvento(n, p?.event));
      if (turno.current !== n) s();
      else soltar.current = s;
      await invocar_comando("send_message", {
        sessionId: id,
        message: texto,
        attachments: null,
        loadedSkillIds: null,
        settings: null,
      });
    } catch (e) {
      fallar(n, e);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entrada]);

  const nuevaConversacion = useCallback(async () => {
    sonidos.select();
    try {
      await crearSesion();
      turno.current += 1;
      liberar();
      turnoAbierto.current = false;
      enviandoRef.current = false;
      setEnviando(false);
      setIntercambio(null);
      ponerParcial("");
      setNecesitaAprobacion(false);
      setError(null);
      return true;
    } catch (e) {
      setError(normalizarError(e).message);
      return false;
    }
  }, []);

  const estado: EstadoMiniChat = { sesion, entrada, enviando, parcial, intercambio, necesitaAprobacion, error, contento };
  return { ...estado, setEntrada, enviar, nuevaConversacion };
}
