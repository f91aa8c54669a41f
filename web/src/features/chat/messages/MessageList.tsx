// The scrolling conversation: stored messages with older pages, the live reply, the run's
// activity, approvals and banner, follow-up prompts and the screen-reader announcer.
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import AvisoTurno, { AvisoTurnoSinConexion } from "../components/AvisoTurno";
import FilaActividad, { debeMostrarFilaActividad } from "../components/FilaActividad";
import TarjetaAprobacion from "../components/TarjetaAprobacion";
import TarjetaTareas from "../components/TarjetaTareas";
import { motorChat } from "../engine/core";
import { limpiarRespuesta } from "../engine/messageText";
import type { Message } from "../engine/types";
import { useAnimoConversacion, useChat, useRunState, useTurnoSinConexion } from "../engine/useChat";
import { useComposerPuente } from "../composer/composerBridge";
import { AssistantBubble, UserBubble, type AccionesAsistente, type AccionesUsuario } from "./Burbujas";
import { leerMensajes, opcionesMensajes, POR_PAGINA } from "./queries";
import MenuMensaje, { type DatosMenu } from "./MenuMensaje";
import { FollowUpSuggestions, ReplyAnnouncer } from "./Sugerencias";
import { indicacionesDelTurno, listaMostrada } from "./text";
import { enReposo } from "../../../platform/idle";
import "./entry.css";

const SIGUE_EL_FINAL_PX = 120;
const ANCHOS_ESQUELETO = ["66%", "50%", "75%", "40%", "60%", "33%"];

function Esqueleto() {
  return (
    <div className="flex flex-col gap-3 p-4" data-esqueleto>
      {ANCHOS_ESQUELETO.map((w, i) => (
        <div key={i} className={`flex ${i % 2 ? "justify-end" : ""}`}>
          <div className="h-6 animate-pulso-breve rounded-xl bg-[var(--overlay-strong)]" style={{ width: w, animationDelay: `${i * 80}ms` }} />
        </div>
      ))}
    </div>
  );
}

interface Paginas {
  sessionId: string | null;
  antiguos: Message[];
  cargadas: number;
  hayMas: boolean;
  cargando: boolean;
}

const paginasVacias = (sessionId: string | null): Paginas => ({ sessionId, antiguos: [], cargadas: 0, hayMas: true, cargando: false });

/** Who wrote a message, for a screen reader: the bubbles show it only by their side and colour. */
function Autor({ nombre }: { nombre: string }) {
  return <span className="sr-only">{nombre}: </span>;
}

export default function MessageList({
  sessionId,
  activaEnServidor,
  puedeDuplicar,
  onFile,
  vacio,
  nombreAgente,
}: {
  /** Who the replies are read out as written by. */
  nombreAgente?: string;
  sessionId: string | null;
  activaEnServidor: boolean;
  puedeDuplicar: boolean;
  onFile?: (ruta: string) => void;
  vacio?: ReactNode;
}) {
  const { t } = useTranslation("chat");
  const autorAsistente = nombreAgente || t("conversation.autorAsistente");
  const run = useRunState(sessionId);
  const mensajes = useChat((e) => e.mensajes);
  const enviando = useChat((e) => e.enviando);
  const animo = useAnimoConversacion(sessionId, activaEnServidor);
  const corriendo = run.runId !== null;
  const sinConexion = useTurnoSinConexion(sessionId);

  const consulta = useQuery({
    ...opcionesMensajes(sessionId ?? ""),
    enabled: !!sessionId,
    refetchInterval: activaEnServidor && !corriendo ? 4000 : false,
  });

  const [paginas, setPaginas] = useState<Paginas>(() => paginasVacias(sessionId));
  // Messages already there when the conversation was loaded, or paged in, appear without the
  // entry animation; later ones slide in.
  const historicos = useRef(new Set<string>());
  const historicosDe = useRef<string | null>(null);
  if (sessionId && historicosDe.current !== sessionId && Array.isArray(consulta.data)) {
    historicosDe.current = sessionId;
    historicos.current = new Set(consulta.data.map((m) => m.id));
  }
  if (paginas.sessionId !== sessionId) setPaginas(paginasVacias(sessionId));

  const cargarAnteriores = async () => {
    if (!sessionId || paginas.cargando) return;
    const pedida = sessionId;
    setPaginas((p) => ({ ...p, cargando: true }));
    try {
      const pagina = await leerMensajes(pedida, POR_PAGINA * (paginas.cargadas + 1));
      if (motorChat.estado.activeSessionId !== pedida) return;
      setPaginas((p) => {
        if (p.sessionId !== pedida) return p;
        const ya = new Set([...p.antiguos, ...mensajes].map((m) => m.id));
        const nuevos = pagina.filter((m) => !ya.has(m.id));
        for (const m of nuevos) historicos.current.add(m.id);
        return { ...p, antiguos: [...nuevos, ...p.antiguos], cargadas: p.cargadas + 1, hayMas: pagina.length >= POR_PAGINA, cargando: false };
      });
    } catch (e) {
      console.warn("[Kav] no se pudieron cargar mensajes anteriores:", e);
      setPaginas((p) => (p.sessionId === pedida ? { ...p, hayMas: false, cargando: false } : p));
    }
  };

  const mostrados = useMemo(() => listaMostrada(paginas.antiguos, mensajes), [paginas.antiguos, mensajes]);
  const ultimaRespuesta = useMemo(() => [...mostrados].reverse().find((m) => m.role !== "user"), [mostrados]);
  const ultimoUsuario = useMemo(() => [...mostrados].reverse().find((m) => m.role === "user"), [mostrados]);
  const textoVivo = run.text ? limpiarRespuesta(run.text) : "";
  const vivoVisible = !!textoVivo.trim() && ultimaRespuesta?.content.trim() !== textoVivo.trim();
  // The reply being written is one bubble that grows; the steering texts sent into it stand
  // under it, as they will once it has ended.
  const trasVivo = useMemo(() => (vivoVisible ? indicacionesDelTurno(mostrados) : null), [vivoVisible, mostrados]);

  // Following the end: on while the user is near it, again when the conversation changes or a turn starts.
  const caja = useRef<HTMLDivElement>(null);
  const sigue = useRef(true);
  const antesCorriendo = useRef(corriendo);
  useEffect(() => {
    sigue.current = true;
  }, [sessionId]);
  if (corriendo && !antesCorriendo.current) sigue.current = true;
  antesCorriendo.current = corriendo;
  // The list's box as last measured: a scroll that comes with a new box (the browser keeping the
  // text in place while the list narrows or shortens) is the layout's doing, not the user's.
  const medida = useRef({ ancho: 0, alto: 0 });
  const alDesplazar = () => {
    const c = caja.current;
    if (!c || c.clientWidth !== medida.current.ancho || c.clientHeight !== medida.current.alto) return;
    sigue.current = c.scrollHeight - c.scrollTop - c.clientHeight < SIGUE_EL_FINAL_PX;
  };
  // The list made narrower or shorter (the browser panel, pending-action cards or a toast above
  // the composer) keeps its end in view while it follows it.
  useEffect(() => {
    const c = caja.current;
    if (!c || typeof ResizeObserver === "undefined") return;
    const obs = new ResizeObserver(() => {
      medida.current = { ancho: c.clientWidth, alto: c.clientHeight };
      if (sigue.current) c.scrollTop = c.scrollHeight;
    });
    obs.observe(c);
    return () => obs.disconnect();
  }, [sessionId]);
  useLayoutEffect(() => {
    if (!sigue.current) return;
    const id = requestAnimationFrame(() => {
      const c = caja.current;
      if (c) c.scrollTop = c.scrollHeight;
    });
    return () => cancelAnimationFrame(id);
  }, [mostrados.length, run.runId, textoVivo, run.awaitingApprovals.length, run.errorMessage, run.cancelled, sessionId]);

  const [menu, setMenu] = useState<DatosMenu | null>(null);
  const cerrarMenu = useCallback(() => setMenu(null), []);
  const abrirMenu = (e: React.MouseEvent, m: Message) => {
    const seleccion = window.getSelection()?.toString().trim() ?? "";
    const marca = (e.target as HTMLElement).closest?.("mark[data-resaltado]")?.textContent ?? "";
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, messageId: m.id, rol: m.role === "user" ? "user" : "assistant", contenido: m.content, objetivo: seleccion || marca });
  };

  // The bubbles are memoised: their actions keep their identity across the renders a streaming
  // reply causes (one per delta), so only the live bubble is drawn again, not every message.
  const enviar = useCallback((texto: string) => motorChat.submit(texto), []);
  const puedeReenviar = !corriendo && !enviando;
  const accionesUsuario: AccionesUsuario = useMemo(
    () => ({
      editar: (texto) => useComposerPuente.getState().ponerBorrador(texto),
      reenviar: (texto) => motorChat.resend(texto),
      citar: (texto) => useComposerPuente.getState().citar(texto),
      puedeReenviar,
    }),
    [puedeReenviar],
  );
  const accionesAsistente: AccionesAsistente = useMemo(() => ({ citar: accionesUsuario.citar, enviar }), [accionesUsuario, enviar]);
  const puedeReintentar = !corriendo && !enviando && !!motorChat.textoParaReintentar();
  const accionesConRegenerar: AccionesAsistente = useMemo(
    () => ({ ...accionesAsistente, regenerar: () => motorChat.retry() }),
    [accionesAsistente],
  );

  if (!sessionId) return null;
  // A first page shorter than a full one already holds the whole conversation.
  const primeraCorta = paginas.cargadas === 0 && Array.isArray(consulta.data) && consulta.data.length < POR_PAGINA;
  const cargandoPrimera = consulta.isPending && mostrados.length === 0;
  const sinNada = !cargandoPrimera && mostrados.length === 0 && !vivoVisible && !corriendo;

  const fila = (m: Message) => {
    // What arrives while the window is at rest shows at once: its entry would wait paused
    // at the first, transparent frame until the focus came back.
    if (!historicos.current.has(m.id) && enReposo()) historicos.current.add(m.id);
    const nuevo = !historicos.current.has(m.id);
    const contenido =
      m.role === "user" ? (
        <UserBubble m={m} sessionId={sessionId} ultimo={m === ultimoUsuario} acciones={accionesUsuario} onFile={onFile} />
      ) : (
        <AssistantBubble
          m={m}
          sessionId={sessionId}
          conAvatar={m === ultimaRespuesta && !corriendo}
          // Only the bubble that shows the face follows the mood; the others stay as they are.
          animo={m === ultimaRespuesta ? animo : "idle"}
          acciones={m === ultimaRespuesta && puedeReintentar ? accionesConRegenerar : accionesAsistente}
          onFile={onFile}
        />
      );
    // New messages slide in through the style sheet's animation (entrada.css).
    const clases = [
      nuevo ? "kav-entrada-mensaje" : "",
      menu?.messageId === m.id && !menu.objetivo ? "rounded-xl outline outline-1 outline-primary/50" : "",
    ]
      .filter(Boolean)
      .join(" ");
    return (
      <div key={m.id} role="listitem" onContextMenu={(e) => abrirMenu(e, m)} className={clases || undefined}>
        <Autor nombre={m.role === "user" ? t("conversation.autorTu") : autorAsistente} />
        {contenido}
      </div>
    );
  };

  return (
    <div ref={caja} onScroll={alDesplazar} className="min-h-0 flex-1 select-text overflow-y-auto" data-lista-mensajes={sessionId}>
      <div className="mx-auto flex max-w-3xl flex-col gap-4 px-4 py-4">
        {cargandoPrimera && <Esqueleto />}
        {sinNada && vacio}
        {paginas.hayMas && !primeraCorta && mostrados.length > 0 && !cargandoPrimera && (
          <button
            type="button"
            disabled={paginas.cargando}
            onClick={() => void cargarAnteriores()}
            className="self-center rounded-full border px-3 py-1 text-xs hover:bg-[var(--overlay)] disabled:opacity-50"
          >
            {paginas.cargando ? t("conversation.loadingOlder") : t("conversation.loadOlder")}
          </button>
        )}
        {(mostrados.length > 0 || vivoVisible) && (
        <div role="list" aria-label={t("conversation.listaMensajes")} className="flex flex-col gap-4" data-mensajes>
        {mostrados.filter((m) => !trasVivo?.has(m.id)).map(fila)}
        {vivoVisible && (
          <div role="listitem">
          <Autor nombre={autorAsistente} />
          <AssistantBubble
            m={{ id: run.runId ?? "live", role: "assistant", content: textoVivo, created_at: "" }}
            sessionId={sessionId}
            conAvatar
            animo={animo}
            acciones={accionesAsistente}
            onFile={onFile}
            vivo={!sinConexion}
          />
          </div>
        )}
        {trasVivo && mostrados.filter((m) => trasVivo.has(m.id)).map(fila)}
        </div>
        )}
        {/* The plan belongs to the turn at work: a failed or stopped turn takes it away. */}
        {corriendo && run.tareas.length > 0 && <TarjetaTareas tareas={run.tareas} />}
        {/* Nothing of the turn can be heard while the agent is away: it says so instead of thinking on. */}
        {sinConexion ? <AvisoTurnoSinConexion /> : debeMostrarFilaActividad(run) && <FilaActividad run={run} animo={animo} />}
        {run.awaitingApprovals.map((a) => (
          <TarjetaAprobacion key={a.requestId} sessionId={sessionId} aprobacion={a} />
        ))}
        <AvisoTurno run={run} />
        {!corriendo && ultimaRespuesta && ultimaRespuesta === mostrados[mostrados.length - 1] && (
          <FollowUpSuggestions texto={ultimaRespuesta.content} corriendo={corriendo} enviar={enviar} />
        )}
      </div>
      <ReplyAnnouncer sessionId={sessionId} corriendo={corriendo} ultimaRespuesta={ultimaRespuesta} />
      {menu && (
        <MenuMensaje
          datos={menu}
          sessionId={sessionId}
          cerrar={cerrarMenu}
          acciones={{
            citar: accionesUsuario.citar,
            enviar,
            editar: accionesUsuario.editar,
            // The agent copies a conversation whole: offered where the copy is the conversation
            // up to the message chosen, its last one.
            duplicar: puedeDuplicar && menu.messageId === mostrados[mostrados.length - 1]?.id ? () => void motorChat.fork(sessionId) : undefined,
          }}
        />
      )}
    </div>
  );
}
