// The chat screen: the sessions column with its views rail, the open conversation (header,
// message list, composer) or the welcome screen, and the panels it hosts.
import { useQueryClient } from "@tanstack/react-query";
import { usePersonalizacion } from "../../ui/hooks/usePersonalizacion";
import { LogOut, PanelLeftOpen } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router-dom";
import { collectSessionFiles } from "./agent-files/sessionFiles";
import { CaraAvatar } from "../avatar";
import BarrasEspera from "./components/BarrasEspera";
import { BotonConexion, PantallaEntrada, TarjetaSinConexion } from "./components/Conexion";
import PanelAccionesPendientes from "./components/PanelAccionesPendientes";
import { AvisosDeConexion, useVigilanciaConexion } from "./engine/connection";
import { motorChat } from "./engine/core";
import { useAnimoConversacion, useChat, useCorriendo, useMotorChat, useTurnoSinConexion } from "./engine/useChat";
import BarraArrastre, { FranjaSuperior } from "../../ui/shared/BarraArrastre";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import LogoDeFondo from "../../ui/shared/LogoDeFondo";
import { ConTooltip } from "../../ui/ConTooltip";
import LimiteDeError, { LimitePanel } from "../../ui/LimiteDeError";
import { RanuraDeAvisos } from "../../ui/toast/ToastProvider";
import Composer, { archivosDe, useAnadirArchivos, useLeerRutasDelEscritorio } from "./composer/Composer";
import ForgottenDraftOffer from "./composer/ForgottenDraftOffer";
import { purgeOldDrafts } from "./composer/savedDrafts";
import { historialEnCalma } from "../../ui/shared/overlayStack";
import { adaptadorComposer, useComposerPuente } from "./composer/composerBridge";
import { cargarEtiquetas, type SessionSummary } from "../conversations";
import { escuchar_soltar_archivos, invocar_comando, suscribirMientrasViva } from "../../platform/ipc/client";
import { CLAVES_LOCALES, escribirLocal } from "../../platform/storageKeys";
import { EVENTOS_PAGINA, escucharPrompts } from "../../platform/pageEvents";
import { sonidos } from "../../platform/sonidos";
import { cn } from "../../platform/cn";
import MessageList from "./messages/MessageList";
import ActivityOrb, { varianteAlAzar, type Variante } from "./screen/ActivityOrb";
import Bienvenida from "./screen/Bienvenida";
import ColumnaSesiones, { useColumna } from "./screen/ColumnaSesiones";
import { PanelAjustes, useCapacidadesGateway, BannerCuotaAgotada, AvisosCuota } from "../app-settings";
import { useBorrarConversacion } from "./sessions/useBorrarConversacion";
import { useVozedavStore, useWorkspaceTrayStore, notesTenantKey, notaDeEnlace } from "../notes";
import { fuenteDeCitasVozedav } from "./workspace/sources";
import { useLlevarAlChat } from "./workspace/useLlevarAlChat";
import RielVistas, { type ItemRiel, type Vista } from "./screen/RielVistas";
import TarjetasSugerencias from "./screen/TarjetasSugerencias";
import { usePresencia, useLatidoPresencia } from "./presence/usePresencia";
import { QuienEstaAqui } from "./presence/PuntosPresencia";
import { CLAVES } from "../../platform/query/client";
import SessionsSidebar from "./sessions/SessionsSidebar";
import { conversacionVaciaParaPrompt } from "./sessions/emptyConversation";
import { esTituloGenerico, tituloVisible } from "./sessions/titles";
import { perfilActivo, useCrearSesion, useListaSesiones, usePerfiles, usePrebusquedaDeMensajes } from "./sessions/useSesiones";
import { useAuthStore } from "../../platform/stores/auth";
import { useHablando } from "../read-aloud";
import i18n from "../../platform/i18n";
import { useNavegadorStore } from "../browser";
import { AJUSTES } from "../../platform/buildSettings";
import { useResponsiveLayout } from "../../ui/shared/useResponsiveLayout";
import { useMarcaChatConLista, useMarcaPrimeraPantalla } from "../../platform/firstScreen";
import { pantallaDiferida } from "../../platform/pantallaDiferida";
import { useLienzoStore, visualRequestText, type TipoVista } from "../files";
import { useArchivosDeTodas } from "./agent-files/useArchivosDeTodas";
import { useVistasVisuales } from "./screen/useVistasVisuales";

// Loaded on first use and kept mounted afterwards.
const FileCenterModal = lazy(() => import("../files/file-center/FileCenterModal"));
const FilePreviewDrawer = lazy(() => import("../files/preview/FilePreviewDrawer"));
const VisualCanvas = lazy(() => import("../files/canvas/VisualCanvas"));
// The workspace panels load on first use, each in its own chunk, and stay mounted afterwards.
const CronManagerModal = pantallaDiferida(() => import("../routines/CronManagerModal"));
const VaultPanel = pantallaDiferida(() => import("../vault/VaultPanel"));
const KanbanPanel = pantallaDiferida(() => import("../notes/KanbanPanel"));
const NotesPanel = pantallaDiferida(() => import("../notes/NotesPanel"));
const BibliotecaRecetas = pantallaDiferida(() => import("../onboarding/recipes/BibliotecaRecetas"));

/** Panels built so far; the rail's other views open theirs once they exist. */
const PANELES: ReadonlySet<Vista> = new Set(["chat", "ajustes", "automatizaciones", "vault", "archivos", "kanban", "espacios", "recetas"]);

function useLeerRutasSoltadas() {
  const leer = useLeerRutasDelEscritorio(useAnadirArchivos());
  return useCallback((rutas: string[]) => leer(rutas, { sorpresa: false }), [leer]);
}

export default function ChatView() {
  useMarcaPrimeraPantalla({ conLista: true });
  const { t } = useTranslation(["chat", "common", "settings"]);
  const { sessionId: deRuta } = useParams();
  const sessionId = deRuta ?? null;
  const navegar = useNavigate();
  const cliente = useQueryClient();
  const usuario = useAuthStore((s) => s.username);
  const { isMobile, height } = useResponsiveLayout();
  // A short page (a small window under a desktop's text scaling) gives the messages the face's room.
  const bajo = height < 560;

  useMotorChat({ sessionId, composer: adaptadorComposer, citas: fuenteDeCitasVozedav });
  const capacidades = useCapacidadesGateway();
  const conexion = useVigilanciaConexion();
  usePresencia();
  useLatidoPresencia(sessionId);

  useEffect(() => {
    void cargarEtiquetas();
    purgeOldDrafts();
  }, []);
  useEffect(() => {
    if (sessionId) escribirLocal(CLAVES_LOCALES.ultimaSesion, sessionId);
  }, [sessionId]);

  const consultaSesiones = useListaSesiones();
  const sesiones = consultaSesiones.data;
  useMarcaChatConLista(!conexion.primeraCarga && !!sesiones?.length);
  const perfiles = usePerfiles();
  const perfil = perfilActivo(perfiles.data);
  usePrebusquedaDeMensajes(sesiones, sessionId);
  const crear = useCrearSesion();
  const borrar = useBorrarConversacion();
  const columna = useColumna();

  const activa = useMemo(() => sesiones?.find((s) => s.id === sessionId), [sesiones, sessionId]);
  const corriendo = useCorriendo(sessionId);
  // While the agent cannot be reached the turn is neither stopped nor steered: a text typed then
  // is held until the agent is back (the offline text), so the composer offers to send it.
  const sinConexion = useTurnoSinConexion(sessionId);
  const vivo = corriendo && !sinConexion;
  const cancelado = useChat((e) => !!sessionId && !!e.runStates[sessionId]?.cancelled);
  const activaEnServidor = !!activa?.is_active;
  const animo = useAnimoConversacion(sessionId, activaEnServidor);

  const abrir = useCallback(
    (id: string) => {
      if (id !== sessionId) sonidos.select();
      navegar(`/chat/${id}`);
      if (isMobile) columna.setAbierto(false);
    },
    [sessionId, navegar, isMobile, columna],
  );

  // Views: one panel at a time; opening another conversation returns to the chat.
  const [vista, setVista] = useState<Vista>("chat");
  useEffect(() => setVista("chat"), [sessionId]);
  const [usadas, setUsadas] = useState<ReadonlySet<Vista>>(() => new Set(["chat"]));
  if (!usadas.has(vista)) setUsadas(new Set(usadas).add(vista));
  const elegirVista = (v: ItemRiel) => {
    if (v === "navegador") {
      const nav = useNavegadorStore.getState();
      if (nav.abierto) nav.cerrarPanel();
      else nav.abrir(AJUSTES.navegadorInicio);
      return;
    }
    if (!PANELES.has(v)) return;
    if (v !== vista) sonidos.open();
    setVista(v);
  };
  const abrirAjustes = () => {
    if (vista !== "ajustes") sonidos.open();
    setVista("ajustes");
  };
  // A tray choice taken by the shell: bind the account's notes, make the page, open them.
  const pendienteBandeja = useWorkspaceTrayStore((s) => s.pending);
  useEffect(() => {
    const auth = useAuthStore.getState();
    if (!pendienteBandeja || !auth.authed) return;
    const vz = useVozedavStore.getState();
    vz.setNotesTenant(notesTenantKey(auth.activeGroupId, auth.username));
    if (useWorkspaceTrayStore.getState().take() === "new") vz.createNote(i18n.t("vozedav:workspace.untitled"), null);
    setVista("espacios");
  }, [pendienteBandeja]);
  useEffect(() => {
    const alKanban = () => setVista("kanban");
    const alNotas = (e: Event) => {
      const nota = (e as CustomEvent<{ nota?: string } | undefined>).detail?.nota;
      const abierta = nota ? notaDeEnlace(nota) : undefined;
      if (abierta) useVozedavStore.getState().setActiveNoteId(abierta.id);
      setVista("espacios");
    };
    window.addEventListener(EVENTOS_PAGINA.abrirKanban, alKanban);
    window.addEventListener(EVENTOS_PAGINA.abrirNotas, alNotas);
    return () => {
      window.removeEventListener(EVENTOS_PAGINA.abrirKanban, alKanban);
      window.removeEventListener(EVENTOS_PAGINA.abrirNotas, alNotas);
    };
  }, []);

  const volverAlChat = useCallback(() => setVista("chat"), []);
  const llevarAlChat = useLlevarAlChat(sessionId, crear, volverAlChat);

  // Files the agent mentioned in the open conversation.
  const mensajes = useChat((e) => e.mensajes);
  const archivos = useMemo(() => (sessionId ? [...collectSessionFiles(mensajes, sessionId).values()] : []), [mensajes, sessionId]);

  // The file center, the preview drawer and the visual canvas.
  const [centroUsado, setCentroUsado] = useState(false);
  useEffect(() => {
    if (vista === "archivos") setCentroUsado(true);
  }, [vista]);
  const todas = useArchivosDeTodas(vista === "archivos", sesiones);
  const [previa, setPrevia] = useState<string | null>(null);
  const [previaUsada, setPreviaUsada] = useState(false);
  const abrirPrevia = useCallback((ruta: string) => {
    setPreviaUsada(true);
    setPrevia(ruta);
  }, []);
  const tituloDe = useCallback(
    (id: string) => {
      const s = cliente.getQueryData<SessionSummary[]>(CLAVES.sessions)?.find((x) => x.id === id);
      return s && !esTituloGenerico(s.title, s.id) ? (s.title ?? null) : null;
    },
    [cliente],
  );
  useVistasVisuales(tituloDe);
  const lienzo = useLienzoStore();
  const pedirVista = (v: TipoVista) => motorChat.pedirVista(visualRequestText(t(`vistas.${v}.forma`)), t(`vistas.${v}.ask`));

  // The running indicator draws a new variant each time the conversation starts working.
  const trabajando = vivo || (activaEnServidor && !cancelado && !sinConexion);
  const leyendo = useHablando();
  // Toasts take their place above the composer while the conversation is what is on screen.
  const ranuraAvisos = vista === "chat" && !previa && !lienzo.pagina ? <RanuraDeAvisos className="empty:hidden" /> : null;
  const [variante, setVariante] = useState<Variante>(varianteAlAzar);
  const antes = useRef(false);
  useEffect(() => {
    if (trabajando && !antes.current) setVariante(varianteAlAzar());
    antes.current = trabajando;
  }, [trabajando]);

  // A prompt sent from elsewhere in the page lands in the right conversation's composer: the open
  // one while it is still empty and this screen created it, else an empty one this screen created,
  // and only when there is none a new one, so hand-offs leave no empty conversations behind.
  const creando = useRef<Promise<string | null> | null>(null);
  useEffect(() => {
    return escucharPrompts((d) => {
      const texto = d.text ?? "";
      if (!texto.trim()) return;
      const poner = (sesion?: string) => useComposerPuente.getState().ponerBorrador(texto, d.seleccion ?? null, sesion, d.anadir);
      const actual = motorChat.estado.activeSessionId;
      if (d.enEstaConversacion && actual) return poner();
      void (async () => {
        if (creando.current) {
          const id = await creando.current;
          if (id) poner(id);
          return;
        }
        // The wizard hands its prompt over before the list has loaded.
        const lista =
          cliente.getQueryData<SessionSummary[]>(CLAVES.sessions) ??
          (await cliente.fetchQuery({ queryKey: CLAVES.sessions, queryFn: () => invocar_comando<SessionSummary[]>("list_sessions") }).catch(() => []));
        const ahora = motorChat.estado.activeSessionId;
        const libre = conversacionVaciaParaPrompt(
          lista,
          ahora,
          motorChat.estado.mensajes.length,
          useAuthStore.getState().username,
          motorChat.creadasAqui,
        );
        if (libre && libre === ahora) return poner();
        if (libre) {
          // After the closing panel's step back (it is taken once the close has been drawn).
          await new Promise((listo) => setTimeout(listo, 0));
          await historialEnCalma();
          navegar(`/chat/${libre}`);
          poner(libre);
          return;
        }
        creando.current = crear();
        try {
          const id = await creando.current;
          if (id) poner(id);
        } finally {
          creando.current = null;
        }
      })();
    });
  }, [cliente, crear, navegar]);

  // Files dropped on the conversation, by the page or by the window's own drag and drop.
  const anadirArchivos = useAnadirArchivos();
  const leerRutas = useLeerRutasSoltadas();
  const [arrastrandoVentana, setArrastrandoVentana] = useState(false);
  useEffect(
    () =>
      suscribirMientrasViva(() =>
        escuchar_soltar_archivos((e) => {
          if (e.tipo === "entrar" || e.tipo === "sobre") setArrastrandoVentana(true);
          else setArrastrandoVentana(false);
          if (e.tipo === "soltar" && e.rutas?.length) void leerRutas(e.rutas);
        }),
      ),
    [leerRutas],
  );
  const conArchivos = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

  const nombreAgente = perfil.name ?? "Ostrel";
  // Who a screen reader says wrote each reply: the assistant as the team named it in "Tu
  // asistente" (the profile's own name may be an internal one such as "Principal").
  const identidad = usePersonalizacion().datos?.identidad?.nombre;
  const autorRespuestas = (typeof identidad === "string" && identidad.trim()) || nombreAgente;
  const errorLista = consultaSesiones.isError ? String((consultaSesiones.error as { message?: string })?.message ?? "") : perfiles.isError ? String((perfiles.error as { message?: string })?.message ?? "") : null;

  return (
    <div className="relative flex h-full" data-pantalla="chat" data-session={sessionId ?? ""}>
      <ColumnaSesiones
        columna={columna}
        crear={() => void crear()}
        abrirAjustes={abrirAjustes}
        riel={<RielVistas actual={vista} sesiones={sesiones?.length ?? 0} archivos={archivos.length} alcanzable={conexion.alcanzable} elegir={elegirVista} />}
        pie={
          <div className="flex min-w-0 items-center gap-1">
            <BotonConexion alcanzable={conexion.alcanzable} reconectando={conexion.reconectando} reconectar={conexion.reconectar} />
            <span className="min-w-0 truncate text-xs text-muted-foreground" data-usuario>
              {usuario}
            </span>
            <ConTooltip label={t("settings:actions.signOut")}>
              <button
                type="button"
                aria-label={t("settings:actions.signOut")}
                onClick={() => void useAuthStore.getState().logout()}
                className="rounded-md p-1.5 hover:bg-[var(--overlay)]"
              >
                <LogOut className="size-4" aria-hidden />
              </button>
            </ConTooltip>
          </div>
        }
      >
        <TarjetaSinConexion
          alcanzable={conexion.alcanzable}
          reconectando={conexion.reconectando}
          reconectar={conexion.reconectar}
        />
        <LimiteDeError zona="sesiones">
          <SessionsSidebar
            activeId={sessionId}
            usuario={usuario}
            sesiones={sesiones}
            cargando={consultaSesiones.isPending || perfiles.isPending}
            error={consultaSesiones.data === undefined ? errorLista : null}
            reintentar={() => void consultaSesiones.refetch()}
            nombreAgente={nombreAgente}
            abrir={abrir}
            crear={() => void crear()}
            alGestionarEtiquetas={abrirAjustes}
            alBorrar={(id) => void borrar(id)}
          />
        </LimiteDeError>
      </ColumnaSesiones>

      <main
        className="relative flex min-w-0 flex-1 flex-col"
        onDragOver={(e) => {
          if (!conArchivos(e)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
        }}
        onDrop={(e) => {
          if (!conArchivos(e)) return;
          e.preventDefault();
          void anadirArchivos(archivosDe(e.dataTransfer.files), { sorpresa: false });
        }}
      >
        <LogoDeFondo />
        <FranjaSuperior />
        <BarraArrastre className="relative z-10 flex h-12 shrink-0 items-center gap-2 px-3">
          {!columna.abierto && (
            <>
              <ConTooltip label={t("sidebar.expand")}>
                <button type="button" aria-label={t("sidebar.expand")} onClick={() => columna.setAbierto(true)} className="rounded-md p-1.5 hover:bg-[var(--overlay)]">
                  <PanelLeftOpen className="size-4" aria-hidden />
                </button>
              </ConTooltip>
              <img src="/logo.png" alt="" className="size-5" />
              <span className="font-semibold">{t("common:app.name")}</span>
            </>
          )}
          {activa && (
            <h2 className="min-w-0 truncate text-sm font-medium" data-titulo-conversacion>
              {tituloVisible(activa)}
            </h2>
          )}
          {sessionId && trabajando && <ActivityOrb variante={variante} title={t("sidebar.activeTask")} />}
          <span className="flex-1" />
          <ControlesDeVentana />
        </BarraArrastre>
        {activa && <div className="h-px bg-border" />}

        {sessionId ? (
          <div className="relative z-10 flex min-h-0 flex-1 flex-col">
            {/* The face breathes, nods and casts a shadow past its box: the space under it keeps all
                of that above the list, so a message scrolled up is cut at the list's edge instead of
                being drawn over by the face. */}
            <div className="flex items-center gap-3 px-6 pb-3 pt-4 ventana-baja:pt-1" data-cabecera-agente>
              <CaraAvatar size={bajo ? 40 : 64} estado={animo} hablando={leyendo} viva />
              <div>
                <div className="flex items-center gap-1.5 font-semibold">
                  <span
                    role="img"
                    aria-label={conexion.alcanzable ? t("topbar.gatewayReachable") : t("topbar.gatewayOffline")}
                    title={conexion.alcanzable ? t("topbar.gatewayReachable") : t("topbar.gatewayOffline")}
                    data-presencia-agente={conexion.alcanzable ? "conectado" : "sin-conexion"}
                    className={cn("size-2 rounded-full", conexion.alcanzable ? "bg-success" : "bg-muted-foreground/50")}
                  />{" "}
                  {nombreAgente}
                </div>
                <span data-insignia-espacio className="cursor-default select-none rounded bg-[var(--overlay)] px-1.5 py-px text-[11px] text-muted-foreground">{t("header.showWorkspace")}</span>
              </div>
            </div>
            <LimiteDeError zona="mensajes" reinicio={[sessionId, mensajes]} className="min-h-0 flex-1 items-start" salida={{ texto: t("common:limiteError.salirDeConversacion"), accion: () => navegar("/chat") }}>
              <MessageList
                sessionId={sessionId}
                nombreAgente={autorRespuestas}
                onFile={abrirPrevia}
                activaEnServidor={activaEnServidor}
                puedeDuplicar={capacidades.has("session_fork")}
                vacio={
                  <div className="flex justify-center pt-8">
                    <TarjetasSugerencias />
                  </div>
                }
              />
            </LimiteDeError>
            <div className="mx-auto w-full max-w-3xl px-4">
              <BarrasEspera sessionId={sessionId} />
              <PanelAccionesPendientes />
              <QuienEstaAqui sessionId={sessionId} />
              <BannerCuotaAgotada />
              {ranuraAvisos}
            </div>
            <LimiteDeError zona="composer" reinicio={sessionId}>
              <Composer
                activeId={sessionId}
                usuario={usuario}
                profileName={nombreAgente}
                running={vivo}
                canSteer={capacidades.has("run_steer")}
                onSend={(texto, inmediatos) => motorChat.submit(texto, inmediatos)}
                onStop={() => void motorChat.stop()}
                allFiles={archivos}
                onOpenSettings={abrirAjustes}
                isDraggingFiles={arrastrandoVentana}
                onPedirVista={pedirVista}
              />
            </LimiteDeError>
          </div>
        ) : (
          <div className="relative z-10 flex min-h-0 flex-1 flex-col">
            <LimiteDeError zona="bienvenida">
              <Bienvenida nombreAgente={nombreAgente} crear={() => void crear()}>
                <ForgottenDraftOffer
                  usuario={usuario}
                  crear={crear}
                  alIrse={() => document.querySelector<HTMLElement>("[data-bienvenida] [data-empezar]")?.focus()}
                />
              </Bienvenida>
            </LimiteDeError>
            <div className="mx-auto w-full max-w-3xl px-4 pb-4">
              <PanelAccionesPendientes />
              {ranuraAvisos}
            </div>
          </div>
        )}
        <LimitePanel zona="ajustes" abierto={vista === "ajustes"} cerrar={() => setVista("chat")}>
          <PanelAjustes abierto={vista === "ajustes"} cerrar={() => setVista("chat")} />
        </LimitePanel>
        <AvisosCuota />
        <LimitePanel zona="rutinas" abierto={vista === "automatizaciones"} cerrar={() => setVista("chat")}>
          {usadas.has("automatizaciones") && (
            <Suspense fallback={<CargandoPanel visible={vista === "automatizaciones"} />}>
              <CronManagerModal open={vista === "automatizaciones"} onClose={() => setVista("chat")} onOpenOutputs={() => elegirVista("archivos")} />
            </Suspense>
          )}
        </LimitePanel>
        <LimitePanel zona="vault" abierto={vista === "vault"} cerrar={() => setVista("chat")}>
          {usadas.has("vault") && (
            <Suspense fallback={<CargandoPanel visible={vista === "vault"} />}>
              <VaultPanel open={vista === "vault"} onClose={() => setVista("chat")} />
            </Suspense>
          )}
        </LimitePanel>
        <LimitePanel zona="archivos" abierto={vista === "archivos"} cerrar={() => setVista("chat")}>
          <Suspense fallback={null}>
            {centroUsado && (
              <FileCenterModal
                open={vista === "archivos"}
                onClose={() => setVista("chat")}
                integrated
                files={archivos}
                allSessionsFiles={todas.data ?? archivos}
                allSessionsFilesLoading={todas.isFetching && !todas.data}
                sessions={sesiones ?? []}
                onInsertReference={(ruta) => {
                  setVista("chat");
                  useComposerPuente.getState().ponerBorrador(ruta, null);
                }}
              />
            )}
          </Suspense>
        </LimitePanel>
        <LimitePanel zona="previa" abierto={!!previa} cerrar={() => setPrevia(null)}>
          <Suspense fallback={null}>
            {previaUsada && <FilePreviewDrawer path={previa} open={!!previa} onClose={() => setPrevia(null)} />}
          </Suspense>
        </LimitePanel>
        <LimitePanel zona="lienzo" abierto={!!lienzo.pagina} cerrar={lienzo.cerrar}>
          <Suspense fallback={null}>
            {lienzo.montado && (
              <VisualCanvas open={!!lienzo.pagina} onClose={lienzo.cerrar} html={lienzo.pagina?.html ?? null} path={lienzo.pagina?.path ?? null} />
            )}
          </Suspense>
        </LimitePanel>
        <LimitePanel zona="kanban" abierto={vista === "kanban"} cerrar={() => setVista("chat")}>
          {usadas.has("kanban") && (
            <Suspense fallback={<CargandoPanel visible={vista === "kanban"} />}>
              <KanbanPanel open={vista === "kanban"} onClose={() => setVista("chat")} />
            </Suspense>
          )}
        </LimitePanel>
        <LimitePanel zona="notas" abierto={vista === "espacios"} cerrar={() => setVista("chat")}>
          {usadas.has("espacios") && (
            <Suspense fallback={<CargandoPanel visible={vista === "espacios"} />}>
              <NotesPanel open={vista === "espacios"} onClose={() => setVista("chat")} onSendToChat={llevarAlChat} />
            </Suspense>
          )}
        </LimitePanel>
        <LimitePanel zona="recetas" abierto={vista === "recetas"} cerrar={() => setVista("chat")}>
          {usadas.has("recetas") && (
            <Suspense fallback={<CargandoPanel visible={vista === "recetas"} />}>
              <BibliotecaRecetas open={vista === "recetas"} onClose={() => setVista("chat")} />
            </Suspense>
          )}
        </LimitePanel>
      </main>
      <PantallaEntrada visible={conexion.primeraCarga} />
      <AvisosDeConexion />
    </div>
  );
}

/** Stands where a panel opened for the first time will be while its chunk loads. */
function CargandoPanel({ visible }: { visible: boolean }) {
  const { t } = useTranslation("common");
  if (!visible) return null;
  return (
    <div className="pointer-events-none absolute inset-0 z-30 grid place-items-center text-sm text-muted-foreground" data-cargando>
      {t("app.loading")}
    </div>
  );
}
