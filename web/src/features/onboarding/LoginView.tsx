import BarraArrastre, { FranjaSuperior } from "../../ui/shared/BarraArrastre";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { Settings } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../platform/i18n/opcional";
import { CaraAvatar } from "../avatar";
import LanguageSelect from "../../ui/shared/LanguageSelect";
import Switch from "../../ui/shared/Switch";
import { useResponsiveLayout } from "../../ui/shared/useResponsiveLayout";
import { useToast } from "../../ui/toast/ToastProvider";
import { useDesbloqueoPorToques } from "../../ui/hooks/useDesbloqueoPorToques";
import { AJUSTES } from "../../platform/buildSettings";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../platform/storageKeys";
import { abrirEnlace } from "../../platform/links";
import { useEnReposo } from "../../platform/idle";
import { textoDeFalloDeEntrada } from "../../platform/signInErrors";
import { ES_ESCRITORIO } from "../../platform/platform";
import { sonidos } from "../../platform/sonidos";
import { recetasConEscenaSinGateway } from "./recipes/recetas";
import { dejarDeMirar, mirarA, reaccionar, taparOjos } from "../../platform/stores/avatarMood";
import { useAuthStore, type MotivoSalida } from "../../platform/stores/auth";
import { useConfigStore } from "../../platform/stores/config";
import { useTheme } from "../../platform/theme/ThemeProvider";
import DialogoConexiones from "./connections/DialogoConexiones";
import { useMarcaPrimeraPantalla } from "../../platform/firstScreen";

export const ROTACION_ESCAPARATE_MS = 8000;

/** Enter or Space on a focused tap target counts as one tap, as a click does. */
export function tocarConTecla(onTap: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if ((e.key !== "Enter" && e.key !== " ") || e.repeat || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    onTap();
  };
}

/** What the sign-in screen says when it was not the user who left. */
const TEXTO_MOTIVO: Record<MotivoSalida, string> = {
  caducada: "sesionCaducada",
  olvidada: "sesionOlvidada",
  desconocida: "sesionDesconocida",
  noRecordada: "sesionNoRecordada",
  rechazada: "sesionRechazada",
};

function Escaparate({ onTap }: { onTap: () => void }) {
  const { t } = useTranslation("recetas");
  const recetas = useMemo(() => recetasConEscenaSinGateway(), []);
  const [i, setI] = useState(0);
  // The showcase only turns while someone can see it.
  const quieta = useEnReposo();
  useEffect(() => {
    if (recetas.length < 2 || quieta) return;
    const id = setInterval(() => setI((x) => (x + 1) % recetas.length), ROTACION_ESCAPARATE_MS);
    return () => clearInterval(id);
  }, [recetas.length, i, quieta]);
  const r = recetas[i];
  if (!r) return null;
  const gancho = textoOpcional(t, `${r.id}.gancho`) || t(`${r.id}.pide`);
  return (
    <div className="flex max-w-sm flex-col items-start gap-6">
      {/* A tap target of the hidden unlock, reachable by keyboard as by mouse. */}
      <button type="button" onClick={onTap} aria-label={t("auth:title")} data-toque-conexiones className="rounded-full">
        <CaraAvatar size={64} />
      </button>
      <div key={r.id} className="entrada-escalonada" data-escaparate={r.id}>
        <h2 className="text-2xl font-semibold">{t(`${r.id}.titular`)}</h2>
        <p className="mt-2 text-muted-foreground">{gancho}</p>
      </div>
      {recetas.length > 1 && (
        <div className="flex gap-1.5">
          {recetas.map((x, j) => (
            <button
              key={x.id}
              type="button"
              aria-label={t("common:onboarding.diapositiva", { n: j + 1, total: recetas.length })}
              onClick={() => setI(j)}
              data-punto-escaparate
              className={`h-1.5 rounded-full ${j === i ? "w-5 bg-rose-500" : "w-1.5 bg-foreground/30"}`}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export default function LoginView() {
  useMarcaPrimeraPantalla();
  const { t } = useTranslation(["auth", "common"]);
  const { push } = useToast();
  const { resolvedMode } = useTheme();
  const { width } = useResponsiveLayout();
  const ancho = width >= 1024;

  const usuarioGuardado = useConfigStore((s) => s.config.workspace.username);
  const cargarConfig = useConfigStore((s) => s.load);
  const loading = useAuthStore((s) => s.loading);
  const error = useAuthStore((s) => s.error);
  const errorKind = useAuthStore((s) => s.errorKind);
  const groups = useAuthStore((s) => s.groups);
  const activeGroupId = useAuthStore((s) => s.activeGroupId);
  const groupsLoaded = useAuthStore((s) => s.groupsLoaded);
  const login = useAuthStore((s) => s.login);
  const loadGroups = useAuthStore((s) => s.loadGroups);
  const motivo = useAuthStore((s) => s.motivoSalida);

  // The one who was signed in a moment ago comes first: the stored name may still be the default.
  const [usuario, setUsuario] = useState(() => useAuthStore.getState().ultimoUsuario ?? (usuarioGuardado === "admin" ? "" : usuarioGuardado));
  const [clave, setClave] = useState("");
  const [mantener, setMantener] = useState(() => leerLocal(CLAVES_LOCALES.mantenerSesion) === "1");
  const [dialogo, setDialogo] = useState(false);
  const campoUsuario = useRef<HTMLInputElement>(null);

  const abrirDialogo = () => {
    sonidos.open();
    setDialogo(true);
  };

  const { unlocked, onTap } = useDesbloqueoPorToques("connections", () => {
    sonidos.select();
    setDialogo(true);
    push({ title: t("endpoints.unlocked"), variant: "info" });
  });

  useEffect(() => {
    void loadGroups();
    return () => {
      taparOjos(false);
      dejarDeMirar();
    };
  }, [loadGroups]);

  const mirarUsuario = (texto: string) => {
    if (campoUsuario.current) mirarA(campoUsuario.current, texto.length / 30, 4000);
  };

  const enviar = async (e: FormEvent) => {
    e.preventDefault();
    if (!activeGroupId) {
      push({ title: t("noConnectionConfigured"), variant: "error" });
      abrirDialogo();
      return;
    }
    const ok = await login(usuario, clave, mantener);
    taparOjos(false);
    if (ok) {
      reaccionar("celebrar", 2400);
      escribirLocal(CLAVES_LOCALES.mantenerSesion, mantener ? "1" : "0");
      void cargarConfig();
      if (useAuthStore.getState().gatewayKeyObtained === false) {
        push({ title: t("toasts.gatewayKeyMissingTitle"), description: t("toasts.gatewayKeyMissingDesc"), variant: "error" });
      }
      if (useAuthStore.getState().soloEstaSesion) {
        push({ title: t("toasts.soloEstaSesionTitle"), description: t("toasts.soloEstaSesionDesc"), variant: "warning" });
      }
    } else {
      const s = useAuthStore.getState();
      // An agent that could not be reached said nothing about the credentials.
      const sinRespuesta = s.errorKind === "gateway_unreachable" || s.errorKind === "timeout";
      push({
        title: sinRespuesta ? t("common:errors.loginFailed") : t("toasts.signInFailedTitle"),
        description: textoDeFalloDeEntrada(s.error, s.errorKind) || t("toasts.signInFailedFallback"),
        variant: "error",
      });
      reaccionar(sinRespuesta ? "confusion" : "negar");
    }
  };

  const activo = groups.find((g) => g.id === activeGroupId);
  const errorMostrado = textoDeFalloDeEntrada(error, errorKind);

  return (
    <div className="relative flex h-full" data-pantalla="login">
      {ES_ESCRITORIO && (
        <>
          <FranjaSuperior />
          <BarraArrastre className="absolute right-0 top-0 z-20 flex h-12 w-56 items-center justify-end px-3" data-barra-superior>
            <ControlesDeVentana />
          </BarraArrastre>
        </>
      )}
      {ancho && (
        <div className="flex flex-1 items-center justify-center p-10">
          <Escaparate onTap={onTap} />
        </div>
      )}
      <div className="flex flex-1 flex-col items-center justify-center p-6">
        <div className="relative w-full max-w-sm rounded-2xl border bg-card p-6 shadow-lg">
          {unlocked && (
            <button
              type="button"
              onClick={abrirDialogo}
              aria-label={t("serverSettings")}
              title={t("serverSettings")}
              data-rueda-conexion
              className="absolute right-3 top-3 rounded-md p-1.5 text-muted-foreground hover:bg-[var(--overlay)]"
            >
              <Settings className="size-4" aria-hidden />
            </button>
          )}
          {!ancho && (
            <button type="button" onClick={onTap} data-toque-conexiones className="mx-auto mb-2 flex flex-col items-center gap-1">
              <CaraAvatar size={56} />
              <span className="text-lg font-semibold">{t("title")}</span>
            </button>
          )}
          {/* Without the face above it the heading is the card's first line: it starts under the gear in the corner. */}
          <h1
            className={`mb-4 rounded-md text-center text-xl font-semibold ${unlocked && ancho ? "mt-5" : ""}`}
            onClick={onTap}
            tabIndex={0}
            onKeyDown={tocarConTecla(onTap)}
            data-toque-conexiones
          >
            {t("subtitle")}
          </h1>
          {motivo && (
            <div role="status" data-motivo-login={motivo} className="mb-4 rounded-md border border-warning/50 bg-warning/10 p-2 text-sm">
              {t(TEXTO_MOTIVO[motivo])}
            </div>
          )}
          <LanguageSelect className="mb-4 justify-center" />
          {unlocked && groupsLoaded && (
            <button type="button" onClick={abrirDialogo} className="mb-4 w-full truncate text-center text-xs text-muted-foreground hover:underline">
              {activo?.name ?? t("noConnectionConfigured")}
            </button>
          )}
          <form onSubmit={enviar} className="space-y-3">
            <label className="block text-sm">
              <span className="mb-1 block">{t("usernameLabel")}</span>
              <input
                ref={campoUsuario}
                autoFocus
                data-foco-principal
                name="username"
                autoComplete="username"
                required
                className="w-full"
                placeholder={t("usernamePlaceholder")}
                value={usuario}
                onChange={(e) => {
                  setUsuario(e.target.value);
                  mirarUsuario(e.target.value);
                }}
                onFocus={(e) => mirarUsuario(e.target.value)}
                onBlur={dejarDeMirar}
              />
            </label>
            <label className="block text-sm">
              <span className="mb-1 block">{t("passwordLabel")}</span>
              <input
                type="password"
                name="password"
                autoComplete="current-password"
                required
                className="w-full"
                placeholder={t("passwordPlaceholder")}
                value={clave}
                onChange={(e) => setClave(e.target.value)}
                onFocus={() => taparOjos(true)}
                onBlur={() => taparOjos(false)}
              />
            </label>
            <div className="flex items-center justify-between gap-3 text-sm">
              <span id="etiqueta-mantener">{t("rememberMe")}</span>
              <Switch checked={mantener} onCheckedChange={setMantener} aria-labelledby="etiqueta-mantener" />
            </div>
            {/* The failure's toast is what a screen reader announces; the box stays to be read, and the
                button that was pressed is described by it. */}
            {errorMostrado && (
              <div id="error-login" data-error-login className="rounded-md border border-destructive/50 bg-destructive/10 p-2 text-sm text-destructive">
                {errorMostrado}
              </div>
            )}
            <button
              type="submit"
              disabled={loading}
              aria-describedby={errorMostrado ? "error-login" : undefined}
              className="h-10 w-full rounded-md bg-rose-600 text-sm font-medium text-white hover:bg-rose-700 disabled:opacity-60"
            >
              {loading ? t("signingIn") : t("signIn")}
            </button>
          </form>
        </div>
        {/* A link to the maker's site only when this build has one; otherwise nothing to press. */}
        {AJUSTES.webUrl && (
          <button
            type="button"
            className="mt-6 opacity-50 hover:opacity-80"
            onClick={() => void abrirEnlace(AJUSTES.webUrl)}
            aria-label="VantoREL"
            data-logo-web
          >
            <img
              src={resolvedMode === "dark" ? "/lumt/logo-vantorel-white.png" : "/lumt/logo-vantorel.png"}
              alt="VantoREL"
              className="h-6"
            />
          </button>
        )}
      </div>
      <DialogoConexiones open={dialogo} onClose={() => setDialogo(false)} />
    </div>
  );
}
