// A test page for the chat engine: the smallest chat screen that mounts the engine's hooks and
// components over the fake bridge. Browser tests build it on their own; it never ships.
import "../../src/platform/i18n";
import "../../src/app/index.css";
import { QueryClientProvider, useQuery, type QueryClient } from "@tanstack/react-query";
import { domMax, LazyMotion } from "motion/react";
import { StrictMode, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { HashRouter, Route, Routes, useParams } from "react-router-dom";
import { ProveedorTooltips } from "../../src/ui/ConTooltip";
import { ToastProvider } from "../../src/ui/toast/ToastProvider";
import { invocar_comando } from "../../src/platform/ipc/client";
import { crearClienteDeConsultas } from "../../src/platform/query/client";
import { useAuthStore } from "../../src/platform/stores/auth";
import { motorChat, type AdaptadorComposer } from "../../src/features/chat/engine/core";
import { fijarReloj, RelojManual } from "../../src/features/chat/engine/clock";
import { useAnimoConversacion, useChat, useMotorChat, useRunState, useSesionesEnMarcha } from "../../src/features/chat/engine/useChat";
import { useVigilanciaConexion } from "../../src/features/chat/engine/connection";
import { limpiarRespuesta } from "../../src/features/chat/engine/messageText";
import type { Message } from "../../src/features/chat/engine/types";
import FilaActividad, { debeMostrarFilaActividad } from "../../src/features/chat/components/FilaActividad";
import TarjetaTareas from "../../src/features/chat/components/TarjetaTareas";
import TarjetaAprobacion from "../../src/features/chat/components/TarjetaAprobacion";
import AvisoTurno from "../../src/features/chat/components/AvisoTurno";
import BarrasEspera from "../../src/features/chat/components/BarrasEspera";
import PanelAccionesPendientes from "../../src/features/chat/components/PanelAccionesPendientes";
import { BotonConexion, PantallaEntrada, TarjetaSinConexion } from "../../src/features/chat/components/Conexion";
import { PresenciaEnFila, QuienEstaAqui } from "../../src/features/chat/presence/PuntosPresencia";
import { useLatidoPresencia, usePresencia } from "../../src/features/chat/presence/usePresencia";
import { sinDevuelto } from "../../src/features/chat/composer/text";

declare global {
  interface Window {
    __KAV_RELOJ_MANUAL__?: boolean;
    __kavReloj?: RelojManual;
    __kavConsultas?: QueryClient;
  }
}

if (window.__KAV_RELOJ_MANUAL__) {
  const r = new RelojManual(Date.now());
  fijarReloj(r);
  window.__kavReloj = r;
}

interface Sesion {
  id: string;
  title: string;
}

function Conversacion() {
  const { sessionId = null } = useParams();
  const campo = useRef<HTMLTextAreaElement>(null);
  const [texto, setTexto] = useState("");
  const composer = useMemo<AdaptadorComposer>(
    () => ({
      pendientes: () => [],
      quitar: () => {},
      ponerTexto: (t) => setTexto(t),
      anadirTexto: (t) => setTexto((x) => (x.trim() ? `${x.trimEnd()}\n\n${t}` : t)),
      limpiarBorradorExterno: () => {},
      guardarBorrador: () => {},
      retirarTexto: (t) => setTexto((x) => sinDevuelto(x, t)),
      aceptaAdjunto: () => true,
    }),
    [],
  );
  const motor = useMotorChat({ sessionId, composer });
  const conexion = useVigilanciaConexion();
  usePresencia();
  useLatidoPresencia(sessionId);

  const sesiones = useQuery({ queryKey: ["sessions"], queryFn: () => invocar_comando<Sesion[]>("list_sessions", {}) });
  useQuery({
    queryKey: ["messages", sessionId],
    queryFn: () => invocar_comando<Message[]>("list_messages", { sessionId, limit: 60 }),
    enabled: !!sessionId,
  });
  const enMarcha = useSesionesEnMarcha(sesiones.data);
  const run = useRunState(sessionId);
  const mensajes = useChat((e) => e.mensajes);
  const animo = useAnimoConversacion(sessionId);
  const vivo = run.text ? limpiarRespuesta(run.text) : "";
  const ultimoAsistente = [...mensajes].reverse().find((m) => m.role !== "user");

  const enviar = () => {
    const t = texto.trim();
    if (!t) return;
    setTexto("");
    motor.submit(t);
  };

  return (
    <div className="relative flex h-full" data-arnes-chat data-session={sessionId ?? ""}>
      <aside className="flex w-64 flex-col gap-2 border-r p-3">
        <TarjetaSinConexion {...conexion} />
        <ul className="flex-1" data-sesiones>
          {(sesiones.data ?? []).map((s) => (
            <li key={s.id} className="flex items-center gap-2" data-sesion={s.id} data-en-marcha={enMarcha.some((x) => x.id === s.id)}>
              <a href={`#/chat/${s.id}`}>{s.title}</a>
              <PresenciaEnFila sessionId={s.id} />
            </li>
          ))}
        </ul>
        <BotonConexion {...conexion} />
      </aside>
      <main className="flex min-w-0 flex-1 flex-col">
        <div className="flex-1 space-y-3 overflow-y-auto p-4" data-lista>
          {mensajes.map((m) => (
            <div
              key={m.id}
              data-mensaje={m.role}
              data-id={m.id}
              data-indicacion={m.indicacion ? "si" : undefined}
              data-detenida={m.detenida || undefined}
              className="whitespace-pre-wrap"
            >
              {m.content}
            </div>
          ))}
          {vivo && ultimoAsistente?.content.trim() !== vivo.trim() && (
            <div data-mensaje="vivo" className="whitespace-pre-wrap">
              {vivo}
            </div>
          )}
          {run.runId !== null && <TarjetaTareas tareas={run.tareas} />}
          {debeMostrarFilaActividad(run) && <FilaActividad run={run} animo={animo} />}
          {sessionId && run.awaitingApprovals.map((a) => <TarjetaAprobacion key={a.requestId} sessionId={sessionId} aprobacion={a} />)}
          <AvisoTurno run={run} />
        </div>
        <div className="space-y-2 border-t p-3">
          <BarrasEspera sessionId={sessionId} />
          <QuienEstaAqui sessionId={sessionId} />
          <div className="flex gap-2">
            <textarea
              ref={campo}
              aria-label="Mensaje"
              className="flex-1 rounded border bg-transparent p-2"
              value={texto}
              onChange={(e) => setTexto(e.target.value)}
            />
            {run.runId !== null && (
              <button type="button" onClick={() => void motor.stop()}>
                Detener
              </button>
            )}
            <button type="button" onClick={enviar}>
              Enviar
            </button>
          </div>
        </div>
      </main>
      <PanelAccionesPendientes />
      <PantallaEntrada visible={conexion.primeraCarga} />
    </div>
  );
}

function Arnes() {
  return (
    <Routes>
      <Route path="/chat/:sessionId" element={<Conversacion />} />
      <Route path="*" element={<Conversacion />} />
    </Routes>
  );
}

const cliente = crearClienteDeConsultas();
window.__kavConsultas = cliente;
useAuthStore.setState({ authed: true, username: "ana" });
void motorChat;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LazyMotion features={domMax}>
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <ProveedorTooltips>
            <HashRouter>
              <Arnes />
            </HashRouter>
          </ProveedorTooltips>
        </ToastProvider>
      </QueryClientProvider>
    </LazyMotion>
  </StrictMode>,
);
