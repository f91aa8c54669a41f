import { ArrowLeft, Check } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { textoOpcional } from "../../platform/i18n/opcional";
import { AvatarWidget } from "../avatar";
import { marcarSeleccion } from "../../ui/shared/useResponsiveLayout";
import SoftBackground from "../../ui/shared/SoftBackground";
import { usePersonalizacion } from "../../ui/hooks/usePersonalizacion";
import { LANGUAGE_FLAGS, LANGUAGE_NAMES, SUPPORTED_LANGUAGES, normalizeLanguage } from "../../platform/i18n";
import { CatalogoIntegraciones, useIntegraciones } from "../vault";
import { cn } from "../../platform/cn";
import { ES_ESCRITORIO } from "../../platform/platform";
import { sonidos } from "../../platform/sonidos";
import Confeti from "./first-use/Confeti";
import DemoReceta from "./first-use/DemoReceta";
import { ANIMO_DEL_PASO, construirPasos, enterAvanza, herramientasConectadas, recordarConexion, SERVICIOS_DESTACADOS, type Conexion } from "./first-use/stepRules";
import PasoAsistente from "./first-use/PasoAsistente";
import { recetasConEscenaSinGateway } from "./recipes/recetas";
import { reaccionar } from "../../platform/stores/avatarMood";
import { useConfigStore } from "../../platform/stores/config";
import { elegirPreset, PRESETS } from "../../platform/theme/presets";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { iniciarArrastreDeVentana } from "../../ui/window/window";

const MODOS = ["light", "dark", "auto"] as const;
type Comprobacion = () => Promise<boolean>;

const eleccion = (activo: boolean) =>
  cn("rounded-xl border px-3 py-2 text-left text-sm transition-colors", activo ? "border-rose-500 bg-rose-500/10" : "hover:bg-[var(--overlay)]");

function PasoIdioma() {
  const locale = useConfigStore((s) => s.config.ui.locale);
  const actual = normalizeLanguage(locale);
  return (
    <div role="radiogroup" className="grid grid-cols-2 gap-2">
      {SUPPORTED_LANGUAGES.map((c) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={c === actual}
          data-idioma={c}
          onClick={() => {
            sonidos.select();
            void useConfigStore.getState().setLocale(c);
            reaccionar("guino");
          }}
          className={cn(eleccion(c === actual), "flex items-center gap-2")}
        >
          <img src={LANGUAGE_FLAGS[c]} alt="" width={28} height={28} className="size-7 rounded-full" />
          {LANGUAGE_NAMES[c]}
        </button>
      ))}
    </div>
  );
}

function PasoTema() {
  const { t } = useTranslation("common");
  const ui = useConfigStore((s) => s.config.ui);
  const presetActual = elegirPreset(ui.theme_id).id;
  return (
    <div className="space-y-3">
      <div role="radiogroup" className="grid grid-cols-3 gap-2">
        {MODOS.map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={ui.theme === m}
            data-modo={m}
            onClick={() => {
              void useConfigStore.getState().setTheme(m);
              reaccionar("sorpresa");
            }}
            className={eleccion(ui.theme === m)}
          >
            {t(`primerUso.tema.modos.${m}`)}
          </button>
        ))}
      </div>
      <p className="text-sm font-medium">{t("primerUso.tema.paleta")}</p>
      <div role="radiogroup" className="grid max-h-56 grid-cols-1 gap-2 overflow-y-auto sm:grid-cols-2">
        {PRESETS.map((p) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={p.id === presetActual}
            data-preset={p.id}
            onClick={() => {
              void useConfigStore.getState().setThemeId(p.id);
              reaccionar("enamorado");
            }}
            className={eleccion(p.id === presetActual)}
          >
            <span className="block font-medium">{t(`temas.${p.id}.nombre`)}</span>
            <span className="block text-xs text-muted-foreground">{t(`temas.${p.id}.descripcion`)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

function Resumen({ conexiones }: { conexiones: Conexion[] }) {
  const { t } = useTranslation("common");
  const ui = useConfigStore((s) => s.config.ui);
  const p = usePersonalizacion(true);
  const { datos } = useIntegraciones(true);
  const nombre = p.datos?.identidad?.nombre;
  const herramientas = herramientasConectadas(datos?.servicios);
  // A connection made a moment ago may not be in the list read before it.
  for (const c of conexiones) if (!herramientas.includes(c.nombre)) herramientas.push(c.nombre);
  const modo = MODOS.includes(ui.theme as (typeof MODOS)[number]) ? ui.theme : "auto";
  const filas: [string, string][] = [
    ["idioma", LANGUAGE_NAMES[normalizeLanguage(ui.locale)]],
    ["tema", `${t(`temas.${elegirPreset(ui.theme_id).id}.nombre`)} · ${t(`primerUso.tema.modos.${modo}`)}`],
    ...(typeof nombre === "string" && nombre.trim() ? [["asistente", nombre] as [string, string]] : []),
    ["herramientas", herramientas.length ? herramientas.join(", ") : t("primerUso.listo.ninguna")],
  ];
  return (
    <div className="space-y-3">
      <dl className="divide-y rounded-xl border text-sm">
        {filas.map(([clave, valor]) => (
          <div key={clave} className="flex justify-between gap-4 px-3 py-2" data-resumen={clave}>
            <dt className="text-muted-foreground">{t(`primerUso.listo.${clave}`)}</dt>
            <dd className="text-right font-medium">{valor}</dd>
          </div>
        ))}
      </dl>
      <p className="text-xs text-muted-foreground">{t("primerUso.listo.ajustes")}</p>
    </div>
  );
}

export default function AsistentePrimerUsoView({ onTerminar, pasoInicial = 0 }: { onTerminar: (prompt?: string) => void; pasoInicial?: number }) {
  const { t } = useTranslation("common");
  const { t: tr } = useTranslation("recetas");
  const pasos = useMemo(() => construirPasos(recetasConEscenaSinGateway()), []);
  const ultimo = pasos.length - 1;
  const [indice, setIndice] = useState(() => Math.min(Math.max(0, pasoInicial), ultimo));
  const [ocupado, setOcupado] = useState(false);
  const [confeti, setConfeti] = useState(1);
  const [conexiones, setConexiones] = useState<Conexion[]>([]);
  const comprobacion = useRef<Comprobacion | null>(null);
  const terminado = useRef(false);
  const paso = pasos[indice];
  const enUltimo = indice === ultimo;

  const registrar = useCallback((c: Comprobacion | null) => {
    comprobacion.current = c;
  }, []);

  const terminar = useCallback(
    (prompt?: string) => {
      if (terminado.current) return;
      terminado.current = true;
      onTerminar(prompt);
    },
    [onTerminar],
  );

  const irSiguiente = useCallback(() => {
    sonidos.select();
    if (indice >= ultimo) terminar();
    else {
      comprobacion.current = null;
      setIndice(indice + 1);
      if (indice + 1 === ultimo) setConfeti((n) => n + 1);
    }
  }, [indice, ultimo, terminar]);

  const continuar = useCallback(async () => {
    if (ocupado) return;
    const c = comprobacion.current;
    if (c) {
      setOcupado(true);
      let seguir = false;
      try {
        seguir = await c();
      } finally {
        setOcupado(false);
      }
      if (!seguir) return;
    }
    irSiguiente();
  }, [ocupado, irSiguiente]);

  const atras = () => {
    comprobacion.current = null;
    setIndice((i) => Math.max(0, i - 1));
  };

  // The wizard opens on its main button, and a step that takes away the control holding the
  // focus (the back button on the first step, a busy Continuar, the last step's buttons) gives
  // it to the main button again: the page's body is no place to go on from.
  const dialogo = useRef<HTMLDivElement>(null);
  const abierto = useRef(false);
  useEffect(() => {
    const caja = dialogo.current;
    if (!caja) return;
    const a = document.activeElement;
    const perdido = !a || a === document.body || a === document.documentElement || !a.isConnected;
    if (abierto.current && !perdido) return;
    abierto.current = true;
    caja.querySelector<HTMLElement>("[data-accion-principal]:not(:disabled)")?.focus({ preventScroll: true });
  }, [paso.clave, ocupado]);

  useEffect(() => {
    const alPulsar = (e: KeyboardEvent) => {
      if (e.key !== "Enter" || !enterAvanza(e.target)) return;
      e.preventDefault();
      void continuar();
    };
    window.addEventListener("keydown", alPulsar);
    return () => window.removeEventListener("keydown", alPulsar);
  }, [continuar]);

  const alConectar = useCallback((prompt: string, s: { servicio: string; nombre: string }) => {
    reaccionar("celebrar");
    setConfeti((n) => n + 1);
    setConexiones((l) => recordarConexion(l, { servicio: s.servicio, nombre: s.nombre, prompt }));
  }, []);

  const receta = paso.receta;
  const titulo = receta ? tr(`${receta.id}.titular`) : t(`primerUso.${paso.nombre}.titulo`);
  const texto = receta ? t("primerUso.demo.texto") : t(`primerUso.${paso.nombre}.texto`);
  const frase = receta ? textoOpcional(tr, `${receta.id}.gancho`) || tr(`${receta.id}.pide`) : t(`primerUso.${paso.nombre}.kav`);
  const primera = conexiones[0];

  return (
    <div className="relative flex h-full flex-col" data-pantalla="asistente" data-paso={paso.clave}>
      <SoftBackground />
      <div className="absolute inset-0 bg-black/20" aria-hidden />
      <Confeti contador={confeti} />
      {ES_ESCRITORIO && (
        // Not a marked title area: any button pressed on the bar itself moves the window.
        <div
          className="relative z-10 flex h-10 shrink-0 items-center justify-end px-2"
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) void iniciarArrastreDeVentana();
          }}
        >
          <ControlesDeVentana />
        </div>
      )}
      <div className="relative z-10 flex min-h-0 flex-1 items-center justify-center p-4">
        <div
          ref={dialogo}
          role="dialog"
          aria-modal
          aria-labelledby="titulo-asistente"
          className={cn(
            "flex max-h-[44rem] w-full flex-col overflow-hidden rounded-2xl border bg-card shadow-xl",
            paso.nombre === "herramientas" ? "max-w-4xl" : "max-w-3xl",
          )}
        >
          <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-5 md:flex-row md:gap-6">
            <div className="flex shrink-0 items-center gap-3 md:w-48 md:flex-col md:justify-center">
              <span className="md:hidden">
                <AvatarWidget size={56} state={ANIMO_DEL_PASO[paso.nombre]} seguirCursor />
              </span>
              <span className="hidden md:block">
                <AvatarWidget size={150} state={ANIMO_DEL_PASO[paso.nombre]} seguirCursor />
              </span>
              {frase && (
                <p className="rounded-2xl border bg-background px-3 py-2 text-center text-sm" data-frase-kav>
                  {frase}
                </p>
              )}
            </div>
            <div className="min-w-0 flex-1 space-y-3">
              <div className="flex items-center justify-between gap-2 text-xs text-muted-foreground">
                <span data-paso-de>{t("primerUso.pasoDe", { n: indice + 1, total: pasos.length })}</span>
                {!enUltimo && (
                  <button type="button" onClick={() => terminar()} className="underline-offset-2 hover:underline">
                    {t("primerUso.omitirTodo")}
                  </button>
                )}
              </div>
              <h1 id="titulo-asistente" className="text-xl font-semibold">
                {titulo}
              </h1>
              <p className="text-sm text-muted-foreground">{texto}</p>
              <div key={paso.clave}>
                {paso.nombre === "idioma" && <PasoIdioma />}
                {paso.nombre === "tema" && <PasoTema />}
                {paso.nombre === "asistente" && <PasoAsistente registrar={registrar} />}
                {paso.nombre === "herramientas" && (
                  <div className="space-y-2">
                    {conexiones.length > 0 && (
                      <p className="text-sm font-medium text-emerald-600" data-conectadas>
                        {t("primerUso.herramientas.conectadas", { count: conexiones.length })}
                      </p>
                    )}
                    <div className="max-h-[22rem] overflow-y-auto">
                      <CatalogoIntegraciones activo soloSesion destacados={SERVICIOS_DESTACADOS} onConectado={alConectar} />
                    </div>
                    <p className="text-xs text-muted-foreground">{t("primerUso.herramientas.conClave")}</p>
                  </div>
                )}
                {receta && (
                  <div className="space-y-3">
                    <DemoReceta receta={receta} />
                    <button
                      type="button"
                      data-probar-ejemplo
                      onClick={() => {
                        sonidos.select();
                        terminar(marcarSeleccion(tr(`${receta.id}.prompt`)).texto);
                      }}
                      className="rounded-full border px-4 py-1.5 text-sm hover:bg-[var(--overlay)]"
                    >
                      {t("primerUso.demo.probar")}
                    </button>
                  </div>
                )}
                {enUltimo && <Resumen conexiones={conexiones} />}
              </div>
            </div>
          </div>
          <div className="flex items-center gap-2 border-t px-5 py-3">
            <div className="flex flex-1 items-center gap-1" aria-hidden>
              {pasos.map((p, i) => (
                <span
                  key={p.clave}
                  data-punto-paso={i === indice ? "actual" : i < indice ? "hecho" : "pendiente"}
                  // Steps still to come in the foreground's grey: the muted surface colour vanished on the dark panel.
                  className={cn("h-1.5 rounded-full", i === indice ? "w-5 bg-rose-600" : i < indice ? "w-1.5 bg-rose-600/50" : "w-1.5 bg-muted-foreground/40")}
                />
              ))}
            </div>
            {indice > 0 && !enUltimo && (
              <button type="button" onClick={atras} className="flex h-9 items-center gap-1 rounded-full px-3 text-sm hover:bg-[var(--overlay)]">
                <ArrowLeft className="size-4" aria-hidden /> {t("primerUso.atras")}
              </button>
            )}
            {!enUltimo && (
              <button type="button" onClick={irSiguiente} className="hidden h-9 rounded-full px-3 text-sm hover:bg-[var(--overlay)] sm:inline-flex sm:items-center">
                {t("primerUso.omitirPaso")}
              </button>
            )}
            {enUltimo && primera ? (
              <>
                <button type="button" onClick={() => terminar()} className="h-10 rounded-full border px-5 text-sm">
                  {t("primerUso.empezar")}
                </button>
                <button
                  type="button"
                  onClick={() => terminar(primera.prompt)}
                  data-accion-principal
                  className="h-10 rounded-full bg-rose-600 px-5 text-sm font-medium text-white hover:bg-rose-700"
                >
                  {t("primerUso.probarAhora", { nombre: primera.nombre })}
                </button>
              </>
            ) : (
              <button
                type="button"
                data-continuar
                data-accion-principal
                disabled={ocupado}
                onClick={() => void continuar()}
                className="flex h-10 items-center gap-2 rounded-full bg-rose-600 px-5 text-sm font-medium text-white hover:bg-rose-700 disabled:opacity-60"
              >
                {ocupado && <span className="size-4 animate-spin rounded-full border-2 border-white border-t-transparent" aria-hidden />}
                {enUltimo ? (
                  <>
                    {t("primerUso.empezar")} <Check className="size-4" aria-hidden />
                  </>
                ) : (
                  `${t("primerUso.continuar")} · ${indice + 1}/${pasos.length}`
                )}
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
