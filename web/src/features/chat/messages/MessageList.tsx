// The scrolling conversation: stored messages with older pages, the live reply, the run's
// activity, approvals and banner, follow-up prompts and the screen-reader announcer.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import AvisoTurno, { AvisoTurnoSinConexion } from "../components/AvisoTurno";
import FilaActividad, { debeMostrarFilaActividad } from "../components/FilaActividad";
import TarjetaAprobacion from "../components/TarjetaAprobacion";
import TarjetaTareas from "../components/TarjetaTareas";
import { motorChat } from "../engine/core";
import { limpiarRespuesta } from "../engine/messageText";
import type { Message } from "../engine/types";
import { useAnimoConversacion, useChat, useRunSinTexto, useTextoVivo, useTurnoSinConexion } from "../engine/useChat";
import { useComposerPuente } from "../composer/composerBridge";
import { AssistantBubble, UserBubble, type AccionesAsistente, type AccionesUsuario } from "./Burbujas";
import { leerMensajes, opcionesMensajes, POR_PAGINA, POR_PAGINA_ANTERIOR } from "./queries";
import { aplicarLectura, anclaDe, leerAnteriores, type Anteriores } from "./paginas";
import MenuMensaje, { type DatosMenu } from "./MenuMensaje";
import { FollowUpSuggestions, ReplyAnnouncer } from "./Sugerencias";
import { conDesplazados, indicacionesDelTurno, listaMostrada } from "./text";
import { enReposo } from "../../../platform/idle";
import { CLAVES } from "../../../platform/query/client";
import type { SessionSummary } from "../../conversations";
import "./entry.css";

const SIGUE_EL_FINAL_PX = 120;
// Older pages come by themselves once the view is this close to the top of what is loaded.
const CERCA_DEL_PRINCIPIO_PX = 800;
// Only the messages near the view are drawn; the others keep their measured (or this estimated)
// height, so the scroll bar and the reading position stay true.
const ALTO_ESTIMADO_PX = 96;
const HUECO_PX = 16;
const FILAS_FUERA_DE_VISTA = 8;
// An entry that has had its time does not play again when its message is drawn anew.
const ENTRADA_MS = 700;
const alturaEstimada = () => ALTO_ESTIMADO_PX;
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

interface Paginas extends Anteriores {
  sessionId: string | null;
  cargando: boolean;
  /** The last older page could not be read: offered again, never taken for the start. */
  fallo: boolean;
  /** The current list the older part was last matched against. */
  base: Message[] | null;
  /** Counts the times the older pages were started over: a page asked for before is dropped. */
  vez: number;
}

const paginasVacias = (sessionId: string | null, vez = 0): Paginas => ({
  sessionId,
  antiguos: [],
  ancla: null,
  fin: false,
  cargando: false,
  fallo: false,
  base: null,
  vez,
});

/** Who wrote a message, for a screen reader: the bubbles show it only by their side and colour. */
function Autor({ nombre }: { nombre: string }) {
  return <span className="sr-only">{nombre}: </span>;
}

/**
 * The reply being written: the one part of the list subscribed to its text, so that a delta
 * renders this bubble alone and not the list, its rows or what stands under them.
 */
function RespuestaViva({
  sessionId,
  runId,
  posicion,
  total,
  autor,
  animo,
  acciones,
  onFile,
  vivo,
  alCrecer,
}: {
  sessionId: string;
  runId: string | null;
  posicion: number;
  total: number;
  autor: string;
  animo: ReturnType<typeof useAnimoConversacion>;
  acciones: AccionesAsistente;
  onFile?: (ruta: string) => void;
  vivo: boolean;
  alCrecer: () => void;
}) {
  const texto = useTextoVivo(sessionId);
  const m = useMemo<Message>(() => ({ id: runId ?? "live", role: "assistant", content: texto, created_at: "" }), [runId, texto]);
  useLayoutEffect(alCrecer, [texto, alCrecer]);
  return (
    <div role="listitem" aria-posinset={posicion} aria-setsize={total}>
      <Autor nombre={autor} />
      <AssistantBubble m={m} sessionId={sessionId} conAvatar animo={animo} acciones={acciones} onFile={onFile} vivo={vivo} />
    </div>
  );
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
  // Not the text: the live reply reads that itself (RespuestaViva), and the list renders for a
  // delta only when it shows or hides that reply.
  const run = useRunSinTexto(sessionId);
  const mensajes = useChat((e) => e.mensajes);
  const sesionDelMotor = useChat((e) => e.activeSessionId);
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
  // When each entry began: a message drawn again within its entry keeps it, one drawn again
  // later (scrolled away and back) shows as it is.
  const entradas = useRef(new Map<string, number>());
  if (sessionId && historicosDe.current !== sessionId && Array.isArray(consulta.data)) {
    historicosDe.current = sessionId;
    historicos.current = new Set(consulta.data.map((m) => m.id));
    entradas.current.clear();
  }
  if (paginas.sessionId !== sessionId) setPaginas(paginasVacias(sessionId));
  // Each new current list is matched against the older part, which keeps what left its top.
  else if (sesionDelMotor === sessionId && paginas.base !== mensajes) {
    setPaginas((p) => {
      if (p.base === mensajes) return p;
      const antiguos = p.base ? conDesplazados(p.antiguos, p.base, mensajes) : p.antiguos;
      if (antiguos === null) return { ...paginasVacias(p.sessionId, p.vez + 1), base: mensajes };
      return { ...p, antiguos, base: mensajes };
    });
  }

  // One older page at a time: the wheel asks for one at every step, and a page asked for
  // beside another would be matched against a list that the other one is about to change.
  const paginasVivas = useRef(paginas);
  paginasVivas.current = paginas;
  const enVuelo = useRef<object | null>(null);
  const cargarAnteriores = () => {
    const p = paginasVivas.current;
    if (!sessionId || enVuelo.current || p.sessionId !== sessionId || p.fin) return;
    const pedida = sessionId;
    const vez = p.vez;
    const actuales = p.base ?? mensajes;
    const ancla = anclaDe(p.antiguos, actuales, p.ancla);
    if (!ancla) return;
    const conocidos = new Set([...p.antiguos, ...actuales].map((m) => m.id));
    setPaginas((q) => (q.sessionId === pedida && q.vez === vez ? { ...q, cargando: true, fallo: false } : q));
    const vuelo = {};
    enVuelo.current = vuelo;
    void (async () => {
      try {
        const lectura = await leerAnteriores((offset) => leerMensajes(pedida, offset, POR_PAGINA_ANTERIOR), ancla, conocidos, POR_PAGINA_ANTERIOR);
        if (motorChat.estado.activeSessionId !== pedida) return;
        setPaginas((q) => {
          if (q.sessionId !== pedida || q.vez !== vez) return q;
          const puesta = aplicarLectura(q, q.base ?? mensajes, ancla, lectura);
          // Read for a list that has moved on: the next page is asked for from where it now begins.
          if (!puesta) return { ...q, cargando: false };
          for (const m of puesta.antiguos.slice(0, puesta.antiguos.length - q.antiguos.length)) historicos.current.add(m.id);
          return { ...q, ...puesta, cargando: false };
        });
      } catch (e) {
        console.warn("[Kav] no se pudieron cargar mensajes anteriores:", e);
        setPaginas((q) => (q.sessionId === pedida && q.vez === vez ? { ...q, cargando: false, fallo: true } : q));
      } finally {
        if (enVuelo.current === vuelo) enVuelo.current = null;
      }
    })();
  };
  // A conversation left while its page was on its way: the new one loads its own at once.
  useEffect(() => () => void (enVuelo.current = null), [sessionId]);

  const mostrados = useMemo(() => listaMostrada(paginas.antiguos, mensajes), [paginas.antiguos, mensajes]);
  const ultimaRespuesta = useMemo(() => [...mostrados].reverse().find((m) => m.role !== "user"), [mostrados]);
  const ultimoUsuario = useMemo(() => [...mostrados].reverse().find((m) => m.role === "user"), [mostrados]);
  // Hidden while it says what the stored reply already says: the moment between a turn's end and
  // the list's answer.
  const ultimoTexto = ultimaRespuesta?.content.trim();
  const vivoVisible = useChat((e) => {
    const t = (sessionId && e.runStates[sessionId]?.text) || "";
    const vivo = t ? limpiarRespuesta(t).trim() : "";
    return !!vivo && ultimoTexto !== vivo;
  });
  // The reply being written is one bubble that grows; the steering texts sent into it stand
  // under it, as they will once it has ended.
  const trasVivo = useMemo(() => (vivoVisible ? indicacionesDelTurno(mostrados) : null), [vivoVisible, mostrados]);
  const enLista = useMemo(() => (trasVivo?.size ? mostrados.filter((m) => !trasVivo.has(m.id)) : mostrados), [mostrados, trasVivo]);
  const bajoVivo = useMemo(() => (trasVivo?.size ? mostrados.filter((m) => trasVivo.has(m.id)) : []), [mostrados, trasVivo]);

  // A first page shorter than a full one already holds the whole conversation, unless the list
  // counts more rows than a page: the agent leaves rows out of its pages (tool rows), so a short
  // page of a long conversation is no sign of its start.
  const cliente = useQueryClient();
  const cuenta = cliente.getQueryData<SessionSummary[]>(CLAVES.sessions)?.find((s) => s.id === sessionId)?.message_count;
  const primeraCorta =
    paginas.antiguos.length === 0 &&
    Array.isArray(consulta.data) &&
    consulta.data.length < POR_PAGINA &&
    !(typeof cuenta === "number" && cuenta > POR_PAGINA);
  const cargandoPrimera = consulta.isPending && mostrados.length === 0;
  const ofreceAnteriores = !paginas.fin && !primeraCorta && mostrados.length > 0 && !cargandoPrimera;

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
  const ultimaPosicion = useRef(0);
  const alDesplazar = () => {
    const c = caja.current;
    if (!c) return;
    const subiendo = c.scrollTop < ultimaPosicion.current;
    const bajando = c.scrollTop > ultimaPosicion.current;
    ultimaPosicion.current = c.scrollTop;
    if (c.clientWidth !== medida.current.ancho || c.clientHeight !== medida.current.alto) return;
    sigue.current = c.scrollHeight - c.scrollTop - c.clientHeight < SIGUE_EL_FINAL_PX;
    // Reading upwards reaches the older pages without the button (which stays for the keyboard).
    if (subiendo) leyendoHaciaArriba.current = true;
    else if (bajando) leyendoHaciaArriba.current = false;
    if (subiendo && c.scrollTop < CERCA_DEL_PRINCIPIO_PX && ofreceAnteriores && !paginas.fallo) cargarAnteriores();
  };
  // A page put in front may leave the view still near the top, where the wheel moves nothing
  // more: the reading goes on by itself while the user is reading upwards.
  const leyendoHaciaArriba = useRef(false);
  useEffect(() => {
    const c = caja.current;
    if (!c || !ofreceAnteriores || paginas.cargando || paginas.fallo) return;
    if (paginas.comprobar) return void cargarAnteriores();
    if (!leyendoHaciaArriba.current) return;
    if (c.scrollTop < CERCA_DEL_PRINCIPIO_PX) cargarAnteriores();
  });
  // The list made narrower or shorter (the browser panel, pending-action cards or a toast above
  // the composer), or its content grown (a message measured once drawn, an image loaded), keeps
  // its end in view while it follows it.
  const contenido = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const c = caja.current;
    if (!c || typeof ResizeObserver === "undefined") return;
    const obs = new ResizeObserver(() => {
      medida.current = { ancho: c.clientWidth, alto: c.clientHeight };
      if (sigue.current) c.scrollTop = c.scrollHeight;
    });
    obs.observe(c);
    if (contenido.current) obs.observe(contenido.current);
    return () => obs.disconnect();
  }, [sessionId]);

  // The drawn window of the stored messages. A message holding the focus stays drawn however far
  // the view moves from it, so the focus never falls to the page.
  const filas = useRef<HTMLDivElement>(null);
  const [margen, setMargen] = useState(0);
  const enFoco = useRef<string | null>(null);
  const indices = useMemo(() => new Map(enLista.map((m, i) => [m.id, i])), [enLista]);
  const rango = useCallback(
    (r: Range) => {
      const vistos = defaultRangeExtractor(r);
      const i = enFoco.current === null ? undefined : indices.get(enFoco.current);
      if (i === undefined || vistos.includes(i)) return vistos;
      return [...vistos, i].sort((a, b) => a - b);
    },
    [indices],
  );
  // Kept while the list is the same: a new key reader makes the virtualiser look for its anchor
  // again, at every delta of a streaming reply.
  const claveDe = useCallback((i: number) => enLista[i].id, [enLista]);
  const virtual = useVirtualizer({
    count: enLista.length,
    getScrollElement: () => caja.current,
    estimateSize: alturaEstimada,
    getItemKey: claveDe,
    gap: HUECO_PX,
    overscan: FILAS_FUERA_DE_VISTA,
    scrollMargin: margen,
    rangeExtractor: rango,
    // A page put in front keeps the message being read where it was on the screen.
    anchorTo: "end",
  });
  // The button and the column's padding stand above the messages in the same scrolling box.
  const hayFilas = enLista.length > 0;
  useLayoutEffect(() => {
    const f = filas.current;
    if (f && f.offsetTop !== margen) setMargen(f.offsetTop);
  }, [hayFilas, ofreceAnteriores, cargandoPrimera, margen]);
  // One frame's scroll to the end, asked for by the list and by the live reply as it grows. Told
  // through the virtualiser: a row measured in the same frame, before the scroll's own event
  // came, would otherwise be compensated against the offset before it and pull the view up to
  // the conversation's start.
  const alFinal = useRef(0);
  const seguirAlFinal = useCallback(() => {
    if (!sigue.current) return;
    cancelAnimationFrame(alFinal.current);
    alFinal.current = requestAnimationFrame(() => {
      if (caja.current) virtual.scrollToEnd();
    });
  }, [virtual]);
  useEffect(() => () => cancelAnimationFrame(alFinal.current), []);
  useLayoutEffect(seguirAlFinal, [seguirAlFinal, mostrados.length, run.runId, run.awaitingApprovals.length, run.errorMessage, run.cancelled, sessionId]);

  // The last page takes the button away: its focus goes to the list, where the user was reading,
  // not to the page.
  const focoEnBoton = useRef(false);
  const listaRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (ofreceAnteriores || !focoEnBoton.current) return;
    focoEnBoton.current = false;
    if (!document.activeElement || document.activeElement === document.body) listaRef.current?.focus({ preventScroll: true });
  }, [ofreceAnteriores]);

  const alEnfocar = (e: React.FocusEvent) => {
    const fila = (e.target as HTMLElement).closest?.("[data-clave]");
    enFoco.current = fila?.getAttribute("data-clave") ?? null;
  };
  const alDesenfocar = (e: React.FocusEvent<HTMLElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) enFoco.current = null;
  };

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
  // A conversation that could not be read is not an empty one: it says so and offers the read again.
  const primeraFallo = consulta.isError && consulta.data === undefined && mostrados.length === 0 && !vivoVisible && !corriendo;
  const sinNada = !cargandoPrimera && !primeraFallo && mostrados.length === 0 && !vivoVisible && !corriendo;

  const total = enLista.length + (vivoVisible ? 1 : 0) + bajoVivo.length;
  const fila = (m: Message, posicion: number) => {
    // What arrives while the window is at rest shows at once: its entry would wait paused
    // at the first, transparent frame until the focus came back.
    if (!historicos.current.has(m.id) && enReposo()) historicos.current.add(m.id);
    if (!historicos.current.has(m.id)) {
      const ahora = performance.now();
      const desde = entradas.current.get(m.id);
      if (desde === undefined) entradas.current.set(m.id, ahora);
      else if (ahora - desde > ENTRADA_MS) {
        entradas.current.delete(m.id);
        historicos.current.add(m.id);
      }
    }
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
      <div
        key={m.id}
        role="listitem"
        aria-posinset={posicion}
        aria-setsize={total}
        onContextMenu={(e) => abrirMenu(e, m)}
        className={clases || undefined}
      >
        <Autor nombre={m.role === "user" ? t("conversation.autorTu") : autorAsistente} />
        {contenido}
      </div>
    );
  };

  const dibujadas = virtual.getVirtualItems();
  return (
    <div
      ref={caja}
      onScroll={alDesplazar}
      // The virtualiser keeps the reading position itself; the browser's own anchoring would move it twice.
      // A box that contains itself: what changes inside (a delta, a countdown's text under it)
      // is laid out and repainted within it, not across the window's width below the
      // conversation. Nothing inside is placed against the window: the menu goes to the body.
      className="relative min-h-0 flex-1 select-text overflow-y-auto [contain:strict] [overflow-anchor:none]"
      data-lista-mensajes={sessionId}
    >
      <div ref={contenido} className="mx-auto flex max-w-3xl flex-col gap-4 px-4 py-4">
        {cargandoPrimera && <Esqueleto />}
        {sinNada && vacio}
        {primeraFallo && (
          <div role="alert" className="flex flex-col items-center gap-2 py-8 text-sm text-[var(--text-muted)]" data-conversacion-fallo>
            <span>{t("conversation.loadFailed")}</span>
            <button type="button" onClick={() => void consulta.refetch()} className="rounded-full border px-3 py-1 text-xs hover:bg-[var(--overlay)]">
              {t("conversation.retry")}
            </button>
          </div>
        )}
        {ofreceAnteriores && paginas.fallo && (
          <div role="alert" className="flex items-center justify-center gap-2 text-xs text-[var(--text-muted)]" data-anteriores-fallo>
            <span>{t("conversation.olderFailed")}</span>
            <button
              type="button"
              onClick={() => cargarAnteriores()}
              className="rounded-full border px-3 py-1 hover:bg-[var(--overlay)]"
            >
              {t("conversation.retry")}
            </button>
          </div>
        )}
        {ofreceAnteriores && !paginas.fallo && (
          // Not disabled while a page loads: a disabled button loses the focus of the keyboard
          // user who pressed it.
          <button
            type="button"
            aria-disabled={paginas.cargando || undefined}
            onClick={() => cargarAnteriores()}
            onFocus={() => (focoEnBoton.current = true)}
            onBlur={() => (focoEnBoton.current = false)}
            className="self-center rounded-full border px-3 py-1 text-xs hover:bg-[var(--overlay)] aria-disabled:opacity-50"
          >
            {paginas.cargando ? t("conversation.loadingOlder") : t("conversation.loadOlder")}
          </button>
        )}
        {(mostrados.length > 0 || vivoVisible) && (
        <div
          ref={listaRef}
          role="list"
          tabIndex={-1}
          aria-label={t("conversation.listaMensajes")}
          className="flex flex-col gap-4"
          data-mensajes
          onFocus={alEnfocar}
          onBlur={alDesenfocar}
        >
        {enLista.length > 0 && (
        // The virtualiser's boxes are layout only: given no role, the list's items are its own
        // children to a screen reader too (WebKit otherwise reads the list as a plain panel).
        <div ref={filas} role="none" className="relative w-full" style={{ height: virtual.getTotalSize() }}>
          {dibujadas.map((v) => (
            <div
              key={v.key}
              role="none"
              ref={virtual.measureElement}
              data-index={v.index}
              data-clave={v.key}
              className="absolute left-0 top-0 w-full"
              style={{ transform: `translateY(${v.start - virtual.options.scrollMargin}px)` }}
            >
              {fila(enLista[v.index], v.index + 1)}
            </div>
          ))}
        </div>
        )}
        {vivoVisible && (
          <RespuestaViva
            sessionId={sessionId}
            runId={run.runId}
            posicion={enLista.length + 1}
            total={total}
            autor={autorAsistente}
            animo={animo}
            acciones={accionesAsistente}
            onFile={onFile}
            vivo={!sinConexion}
            alCrecer={seguirAlFinal}
          />
        )}
        {bajoVivo.map((m, i) => fila(m, enLista.length + 2 + i))}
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
      {menu &&
        createPortal(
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
          />,
          document.body,
        )}
    </div>
  );
}
