import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Navigate, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import { useFocoAlCambiarDePantalla, useTabDaLaVuelta } from "../ui/shared/focusTrap";
import { useFocoAlVolverALaVentana } from "../ui/window/focoAlVolver";
import { historialEnCalma } from "../ui/shared/overlayStack";
import { ProveedorTooltips } from "../ui/ConTooltip";
import LimiteDeError from "../ui/LimiteDeError";
import { invocar_comando } from "../platform/ipc/client";
import NavegadorHost from "../features/browser/NavegadorHost";
import { useNavegadorStore } from "../features/browser/useNavegadorStore";
import { registrarPorUsuario } from "../platform/userRegistry";
import { pantallaDiferida } from "../platform/pantallaDiferida";
import AsistentePrimerUsoGate from "./shell/AsistentePrimerUsoGate";
import AvisoEquipoGate from "./shell/AvisoEquipoGate";
import { useAuthStore } from "../platform/stores/auth";
import { consultaListaSesiones, consultaPerfiles } from "../features/chat/sessions/listQuery";
import { consultaCapacidades } from "../features/app-settings/diagnostics/capabilities";
import { consultaPersonalizacion } from "../ui/hooks/usePersonalizacion";
import { consultaEstadoRuntime } from "../features/chat/engine/runtimeQuery";
import { escucharAvatarDeLaBandeja, useConfigStore } from "../platform/stores/config";
import { useWorkspaceTray } from "../features/notes/tray";
import { useAvisoDiscoLleno } from "./shell/avisoDiscoLleno";
import { BandaDiscoLleno } from "./shell/BandaDiscoLleno";
import { useAvisoLlavero } from "./shell/avisoLlavero";
import { RUTAS } from "./routes";
import { marcarModulo } from "../platform/firstScreen";

const ChatView = pantallaDiferida(() => import("../features/chat/ChatView"));
const SettingsView = pantallaDiferida(() => import("../features/app-settings/SettingsView"));
const LoginView = pantallaDiferida(() => import("../features/onboarding/LoginView"));
const OnboardingView = pantallaDiferida(() => import("../features/onboarding/OnboardingView"));
const AvatarWidgetView = pantallaDiferida(() => import("../features/avatar-window/AvatarWidgetView"));
// Shown only when an update is on offer: its chunk loads after the first screen.
const DialogoDeActualizacion = pantallaDiferida(() => import("../features/updates/DialogoActualizacion"));

type NombrePantalla = "avatar" | "onboarding" | "login" | "settings" | "chat";
const PANTALLAS: Record<NombrePantalla, { precargar: () => Promise<void> }> = {
  avatar: AvatarWidgetView,
  onboarding: OnboardingView,
  login: LoginView,
  settings: SettingsView,
  chat: ChatView,
};
// The screen the last start opened on (the tour on a first start). Its module starts loading
// with the start's reads instead of after them; a wrong guess costs one module read that is
// not used yet.
export const CLAVE_PANTALLA_PROBABLE = "kav:pantalla-probable";

function leerPantallaProbable(ruta: string): NombrePantalla {
  if (ruta === "/avatar-widget") return "avatar";
  try {
    const guardada = localStorage.getItem(CLAVE_PANTALLA_PROBABLE);
    if (guardada && Object.hasOwn(PANTALLAS, guardada)) return guardada as NombrePantalla;
  } catch {
    /* storage may be unavailable: guess as on a first start */
  }
  return "onboarding";
}

/** The screen the page opens on, as the start's reads decide it (none before the configuration is in). */
function pantallaElegida(ruta: string): NombrePantalla | null {
  const { authed } = useAuthStore.getState();
  const { loaded, config } = useConfigStore.getState();
  if (!loaded) return null;
  if (ruta === "/avatar-widget") return "avatar";
  if (!config.ui.onboarding_visto) return "onboarding";
  if (!authed) return "login";
  return ruta === "/settings" ? "settings" : "chat";
}

function recordarPantalla(pantalla: NombrePantalla | null) {
  if (pantalla === null || pantalla === "avatar") return;
  try {
    localStorage.setItem(CLAVE_PANTALLA_PROBABLE, pantalla);
  } catch {
    /* storage may be unavailable; the next start only loads its screen later */
  }
}

/** Loads a screen's module before the loading text gives way to it. */
function precargar(pantalla: NombrePantalla | null): Promise<void> {
  // A failed load is shown by the screen's own loading, as before.
  if (pantalla === null) return Promise.resolve();
  return PANTALLAS[pantalla]
    .precargar()
    .then(() => marcarModulo(pantalla))
    .catch(() => {});
}

let arranque: Promise<void> | null = null;
let adelantada = false;

/**
 * Once the configuration and the session check say the chat screen comes (signed in, tour
 * seen), its module, the conversation list, the agent's profiles, capabilities and
 * personalisation and the runtime status start loading, before
 * the live check and the first render. The list is asked for only after the session check,
 * whose change of user empties the cache.
 */
function adelantarChat(ruta: string, cliente: QueryClient | undefined) {
  if (adelantada || pantallaElegida(ruta) !== "chat") return;
  adelantada = true;
  void precargar("chat");
  if (!cliente) return;
  void cliente.prefetchQuery(consultaListaSesiones);
  void cliente.prefetchQuery(consultaEstadoRuntime);
  // What the chat screen's first frame shows (the agent's name, the features it offers): each
  // answer that came in after the screen mounted rendered the whole screen again.
  void cliente.prefetchQuery(consultaPerfiles);
  void cliente.prefetchQuery(consultaCapacidades);
  void cliente.prefetchQuery(consultaPersonalizacion);
  // The conversations' marks (tags, pinned, archived), which the list draws: asked for by the
  // screen once it was drawn, their answer drew the list again before its first frame was out.
  // Their store comes with the screen's module, not in the entry.
  void import("../features/conversations/tags/useTagsStore").then((m) => m.cargarEtiquetas()).catch(() => {});
}

/**
 * The start's reads, once per page: configuration, session and endpoint groups, all at
 * once, then the live session check, with the first screen's module loading meanwhile (the
 * last start's screen from the first moment, the one the reads choose once they are in).
 * The entry calls it before the first render so the answers are on their way while the
 * page renders; `cliente` is the server-state cache the chat screen's first reads go into.
 */
export function arrancar(ruta: string, cliente?: QueryClient): Promise<void> {
  arranque ??= (async () => {
    void precargar(leerPantallaProbable(ruta));
    const auth = useAuthStore.getState();
    const adelantar = () => adelantarChat(ruta, cliente);
    const lectura = useConfigStore.getState().load();
    // The configuration the bridge brought is in already: `get_config` confirms it
    // afterwards and the start does not wait for it.
    const config = useConfigStore.getState().loaded ? Promise.resolve() : lectura;
    // With the configuration from the bridge the tour needs no other read.
    void precargar(pantallaTemprana(ruta));
    await Promise.allSettled([config.then(adelantar), auth.check().then(adelantar), auth.loadGroups()]);
    const elegida = precargar(pantallaElegida(ruta));
    await useAuthStore.getState().checkLive();
    const final = pantallaElegida(ruta);
    recordarPantalla(final);
    await Promise.all([elegida, precargar(final)]);
  })();
  return arranque;
}

/** The screen that needs no read but the configuration: the first-run tour. */
function pantallaTemprana(ruta: string): NombrePantalla | null {
  const { loaded, config } = useConfigStore.getState();
  return loaded && ruta !== "/avatar-widget" && !config.ui.onboarding_visto ? "onboarding" : null;
}

/** The notes workspace registers here to learn whose notes to show. */
let alCambiarTenant: ((tenant: string | null) => void) | null = null;
export function escucharTenantDeNotas(fn: ((tenant: string | null) => void) | null) {
  alCambiarTenant = fn;
}

function Cargando() {
  const { t } = useTranslation("common");
  return (
    <div className="grid h-full place-items-center text-sm text-muted-foreground" data-cargando>
      {t("app.loading")}
    </div>
  );
}

const recargar = () => window.location.reload();

/** The update dialog is an extra: if it fails to draw, it is logged and the screen goes on without it. */
function DialogoActualizacion() {
  return (
    <LimiteDeError zona="actualizacion" visible={false}>
      <Suspense fallback={null}>
        <DialogoDeActualizacion />
      </Suspense>
    </LimiteDeError>
  );
}

/**
 * A screen that fails to draw keeps the window usable: it offers to try again and a way back,
 * to the chat's start from any other route, else a fresh load of the page.
 */
function LimiteDePantalla({ zona, children }: { zona: string; children: ReactNode }) {
  const { t } = useTranslation("common");
  const { pathname } = useLocation();
  const navegar = useNavigate();
  const salida =
    pathname === "/chat" || pathname === "/login" || pathname === "/avatar-widget"
      ? { texto: t("limiteError.recargar"), accion: recargar }
      : { texto: t("nav.backToChat"), accion: () => navegar("/chat") };
  return (
    <LimiteDeError zona={zona} forma="pantalla" reinicio={pathname} salida={salida}>
      {children}
    </LimiteDeError>
  );
}

/** The browser panel fails on its own: closing it brings the layout back. */
function LimiteNavegador({ children }: { children: ReactNode }) {
  const { t } = useTranslation("common");
  const abierto = useNavegadorStore((s) => s.abierto);
  return (
    <LimiteDeError zona="navegador" reinicio={abierto} visible={abierto} salida={{ texto: t("limiteError.cerrar"), accion: () => useNavegadorStore.getState().cerrarPanel() }}>
      {children}
    </LimiteDeError>
  );
}

function DisenoDeTrabajo({ ruta }: { ruta: string }) {
  return (
    <ProveedorTooltips>
      <div className="flex h-full flex-row overflow-hidden">
        <div className="min-w-0 flex-1">
          <LimiteDePantalla zona="trabajo">
            <AsistentePrimerUsoGate ruta={ruta}>
              <AvisoEquipoGate>
                <Suspense fallback={<Cargando />}>
                  <Routes>
                    <Route path="/" element={<Navigate to="/chat" replace />} />
                    <Route path={RUTAS.chat} element={<LimiteDePantalla zona="chat"><ChatView /></LimiteDePantalla>} />
                    <Route path={RUTAS.conversacion} element={<LimiteDePantalla zona="chat"><ChatView /></LimiteDePantalla>} />
                    <Route path={RUTAS.ajustes} element={<LimiteDePantalla zona="ajustes"><SettingsView /></LimiteDePantalla>} />
                    <Route path="*" element={<Navigate to="/chat" replace />} />
                  </Routes>
                </Suspense>
              </AvisoEquipoGate>
            </AsistentePrimerUsoGate>
          </LimiteDePantalla>
        </div>
        <LimiteNavegador>
          <NavegadorHost />
        </LimiteNavegador>
      </div>
      <DialogoActualizacion />
    </ProveedorTooltips>
  );
}

function Pantalla({ zona, children }: { zona: string; children: ReactNode }) {
  return (
    <LimiteDePantalla zona={zona}>
      <Suspense fallback={<Cargando />}>{children}</Suspense>
    </LimiteDePantalla>
  );
}

/**
 * The sign-in screen when the sign-in ends, the chat when it begins. An overlay open at that
 * moment (Espacios, a dialog) closes by stepping back over its own history entry; a route
 * replaced before that step lands would be stepped back over too, leaving the old route with
 * nothing drawn for it. So the change waits for those steps, and is made again whenever the
 * route comes back while the screen is still the wrong one.
 */
function IrA({ ruta }: { ruta: string }) {
  const navegar = useNavigate();
  const { pathname } = useLocation();
  useEffect(() => {
    let vigente = true;
    void historialEnCalma().then(() => {
      if (vigente) navegar(ruta, { replace: true });
    });
    return () => {
      vigente = false;
    };
  }, [ruta, pathname, navegar]);
  return null;
}

/** The last resort: whatever fails outside every screen's own boundary. */
export default function App() {
  const { t } = useTranslation("common");
  return (
    <LimiteDeError zona="app" forma="pantalla" salida={{ texto: t("limiteError.recargar"), accion: recargar }}>
      <Shell />
      <BandaDiscoLleno />
    </LimiteDeError>
  );
}

function Shell() {
  const cliente = useQueryClient();
  const { pathname } = useLocation();
  const [listo, setListo] = useState(false);
  const cargada = useConfigStore((s) => s.loaded);
  const onboardingVisto = useConfigStore((s) => s.config.ui.onboarding_visto);
  const authed = useAuthStore((s) => s.authed);
  const username = useAuthStore((s) => s.username);
  const grupoActivo = useAuthStore((s) => s.activeGroupId);
  const esAvatar = pathname === RUTAS.avatar;
  useFocoAlCambiarDePantalla(pathname);
  useTabDaLaVuelta();
  useFocoAlVolverALaVentana();
  useWorkspaceTray(!esAvatar);
  useAvisoLlavero(!esAvatar);
  useAvisoDiscoLleno(!esAvatar);
  useEffect(() => (esAvatar ? undefined : escucharAvatarDeLaBandeja()), [esAvatar]);

  useEffect(() => registrarPorUsuario(cliente), [cliente]);

  const rutaInicial = useRef(pathname);
  useEffect(() => {
    let vivo = true;
    void arrancar(rutaInicial.current).finally(() => {
      if (vivo) setListo(true);
    });
    return () => {
      vivo = false;
    };
  }, []);

  useEffect(() => {
    const nombre = username?.trim();
    alCambiarTenant?.(authed && grupoActivo && nombre ? `${grupoActivo}:${nombre}` : null);
  }, [authed, grupoActivo, username]);

  useEffect(() => {
    const alEnfocar = () => void useAuthStore.getState().checkLive();
    window.addEventListener("focus", alEnfocar);
    return () => window.removeEventListener("focus", alEnfocar);
  }, []);

  useEffect(() => {
    if (cargada && authed && onboardingVisto && !esAvatar) ChatView.precargar().catch(() => {});
  }, [cargada, authed, onboardingVisto, esAvatar]);

  if (esAvatar) {
    if (!listo || !cargada) return null;
    return (
      <ProveedorTooltips>
        <LimiteDePantalla zona="avatar">
          <Suspense fallback={null}>
            <AvatarWidgetView authed={authed} />
          </Suspense>
        </LimiteDePantalla>
      </ProveedorTooltips>
    );
  }
  // The tour comes before everything else and needs only the configuration (which the
  // bridge may have brought): it does not wait for the session reads.
  if (!cargada || (!listo && onboardingVisto)) return <Cargando />;

  if (!onboardingVisto) {
    const terminarRecorrido = () => {
      useConfigStore.getState().marcarLocal((c) => ({ ...c, ui: { ...c.ui, onboarding_visto: true } }));
      invocar_comando("marcar_onboarding_visto").catch((e) =>
        console.error("[Kav] no se pudo recordar que el recorrido ya se vio:", e),
      );
    };
    return (
      <Pantalla zona="recorrido">
        <OnboardingView onTerminar={terminarRecorrido} />
        <DialogoActualizacion />
      </Pantalla>
    );
  }
  if (!authed && pathname !== RUTAS.login) return <IrA ruta={RUTAS.login} />;
  if (authed && pathname === RUTAS.login) return <IrA ruta={RUTAS.chat} />;
  if (pathname === RUTAS.login)
    return (
      <Pantalla zona="login">
        <LoginView />
        <DialogoActualizacion />
      </Pantalla>
    );
  return <DisenoDeTrabajo ruta={pathname} />;
}
