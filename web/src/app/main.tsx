// Load order matters: languages, sounds and mood, first paint's mode, the server-state cache,
// the link interceptor, the start's reads; the page renders once the initial language is ready.
import { languageReady } from "../platform/i18n";
import { instalarDesbloqueoDeSonido } from "../platform/sonidos";
import { instalarReaccionesDeRed } from "../platform/stores/avatarMood";
import { aplicarModoInicial, ThemeProvider } from "../platform/theme/ThemeProvider";
import { crearClienteDeConsultas } from "../platform/query/client";
import { interceptarEnlacesExternos } from "../platform/links";
import { instalarReposo } from "../platform/idle";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { HashRouter } from "react-router-dom";
import { LazyMotion, MotionGlobalConfig } from "motion/react";
import { avisar, ToastProvider } from "../ui/toast/ToastProvider";
import { ponerAvisoDeGuardado } from "../platform/diskFull";
import App, { arrancar, escucharTenantDeNotas } from "./App";
import "./index.css";

instalarDesbloqueoDeSonido();
instalarReaccionesDeRed();
aplicarModoInicial();
const cliente = crearClienteDeConsultas();
// Where the query devtools look for the cache (and the page tests, to measure a screen only once
// nothing it shows is still on its way).
(window as unknown as { __TANSTACK_QUERY_CLIENT__?: unknown }).__TANSTACK_QUERY_CLIENT__ = cliente;
interceptarEnlacesExternos();
instalarReposo();
// A change the disk could not keep is told through the toasts.
ponerAvisoDeGuardado(avisar);
// Whoever asked for less motion gets none from the animation library either (the style sheet
// turns its own off): panels, toasts and folds take their place at once.
const menosMovimiento = window.matchMedia?.("(prefers-reduced-motion: reduce)");
if (menosMovimiento) {
  const aplicar = () => (MotionGlobalConfig.skipAnimations = menosMovimiento.matches);
  aplicar();
  menosMovimiento.addEventListener?.("change", aplicar);
}
// The notes store comes with the chat screen's chunk: the tour and the sign-in screen start
// without it. Tenant changes queue up in order until it is in.
let tenantDeNotas: Promise<unknown> = Promise.resolve();
let notasPedidas = false;
escucharTenantDeNotas((tenant) => {
  // A store never loaded already has no tenant: signed out, nothing to fetch for it.
  if (tenant === null && !notasPedidas) return;
  notasPedidas = true;
  tenantDeNotas = tenantDeNotas
    .then(() => import("../features/notes/useVozedavStore"))
    .then((m) => m.useVozedavStore.getState().setNotesTenant(tenant))
    .catch((e) => console.warn("[Kav] notas:", e));
});
// The page is opened at its root, which the router sends to the chat: going there before the
// router starts spares the first render of the screens for the root's redirect, and the
// transition that replaced it (the chat screen's render could be interrupted and begun again).
if (/^#?\/?$/.test(window.location.hash)) history.replaceState(history.state, "", "#/chat");
void arrancar(window.location.hash.replace(/^#/, "").split("?")[0] || "/", cliente);

const funcionesMotion = () => import("../ui/motionFeatures").then((m) => m.default);

void languageReady.finally(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <LazyMotion features={funcionesMotion}>
        <StrictMode>
          <QueryClientProvider client={cliente}>
            <ThemeProvider>
              <ToastProvider>
                <HashRouter>
                  <App />
                </HashRouter>
              </ToastProvider>
            </ThemeProvider>
          </QueryClientProvider>
        </StrictMode>
      </LazyMotion>
    </StrictMode>,
  );
});
