// The "Sesión" section of the settings: the person's name, where the account is signed in,
// the plan, its consumption and the catalogue, the activity record, the assistant's
// standing permissions, support links and signing out.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink, Loader2, LogOut, Monitor, RefreshCw, Smartphone } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useUpdaterStore } from "../../updates";
import { app } from "../../../platform/ipc/facilities";
import { AJUSTES } from "../../../platform/buildSettings";
import { useConfigStore } from "../../../platform/stores/config";
import { useTranslation } from "react-i18next";
import { historialEnCalma } from "../../../ui/shared/overlayStack";
import { useToast } from "../../../ui/toast/ToastProvider";
import { invocar_comando } from "../../../platform/ipc/client";
import { abrirEnlace, enlacesPanel } from "../../../platform/links";
import { CLAVES } from "../../../platform/query/client";
import { formatRelativeTime } from "../../conversations";
import { useAuthStore } from "../../../platform/stores/auth";
import { agruparActividad, detalleDeEvento, fechaCorta, type EventoActividad, type ItemActividad } from "./activity";
import AccionesDeKav from "./AccionesDeKav";
import { BloquePlanes, BloquePoliticas, BloqueSoporte } from "./BloquesDelTitular";
import { anchoDeBarra, tonoDeConsumo, useCuota } from "./quota";
import { BloqueActividad } from "./activityPages";

export interface Yo {
  nombre: string;
  usuario: string;
  rol?: string;
}

interface SesionAbierta {
  id: string;
  dispositivo?: string | null;
  actual?: boolean;
  ultimo_uso?: string | null;
  recordada?: boolean;
}

const MAX_NOMBRE = 80;

export function useYo() {
  return useQuery({
    queryKey: CLAVES.yo,
    queryFn: () => invocar_comando<Yo | null>("leer_yo"),
    staleTime: 5 * 60_000,
    retry: 1,
  });
}

function Bloque({ titulo, ayuda, children, datos }: { titulo: string; ayuda?: string; children: ReactNode; datos: string }) {
  return (
    <section className="flex flex-col gap-2" data-bloque-cuenta={datos}>
      <h3 className="font-semibold">{titulo}</h3>
      {ayuda && <p className="text-sm opacity-70">{ayuda}</p>}
      {children}
    </section>
  );
}

function TuNombre() {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const cliente = useQueryClient();
  const yo = useYo();
  const [texto, setTexto] = useState<string | null>(null);
  const guardar = useMutation({
    mutationFn: (nombre: string) => invocar_comando("guardar_mi_nombre", { nombre }),
    onSuccess: () => {
      void cliente.invalidateQueries({ queryKey: CLAVES.yo });
      push({ title: t("tuNombre.guardado"), variant: "success" });
    },
    onError: () => push({ title: t("tuNombre.error"), variant: "error" }),
  });
  if (!yo.data) return null;
  const actual = texto ?? yo.data.nombre ?? "";
  const limpio = actual.trim();
  const puede = limpio !== "" && limpio !== (yo.data.nombre ?? "").trim() && !guardar.isPending;
  const enviar = (e: FormEvent) => {
    e.preventDefault();
    if (puede) guardar.mutate(limpio);
  };
  return (
    <Bloque titulo={t("tuNombre.titulo")} ayuda={t("tuNombre.ayuda")} datos="nombre">
      <form className="flex gap-2" onSubmit={enviar}>
        <input
          aria-label={t("tuNombre.titulo")}
          className="flex-1 rounded-md border bg-transparent px-3 py-1.5 text-sm"
          maxLength={MAX_NOMBRE}
          placeholder={yo.data.usuario}
          value={actual}
          onChange={(e) => setTexto(e.target.value)}
        />
        <button type="submit" disabled={!puede} className="rounded-md border px-3 py-1.5 text-sm disabled:opacity-50">
          {t("tuNombre.guardar")}
        </button>
      </form>
    </Bloque>
  );
}

const esMovil = (d: string) => /android|ios/i.test(d);

function SesionesAbiertas() {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const cliente = useQueryClient();
  const [confirmando, setConfirmando] = useState(false);
  // The question replaces the button that asked it, and goes away with the focus in it: the
  // focus goes back to that button, or to the list once no other session is left to close.
  const boton = useRef<HTMLButtonElement>(null);
  const lista = useRef<HTMLUListElement>(null);
  const preguntado = useRef(false);
  useEffect(() => {
    if (confirmando) {
      preguntado.current = true;
      return;
    }
    if (!preguntado.current) return;
    preguntado.current = false;
    (boton.current ?? lista.current)?.focus({ preventScroll: true });
  }, [confirmando]);
  const q = useQuery({
    queryKey: CLAVES.sesionesAbiertas,
    queryFn: () => invocar_comando<{ sesiones: SesionAbierta[] } | null>("listar_sesiones_abiertas"),
    staleTime: 10_000,
    retry: false,
  });
  const refrescar = () => void cliente.invalidateQueries({ queryKey: CLAVES.sesionesAbiertas });
  const cerrarUna = useMutation({
    mutationFn: (id: string) => invocar_comando("cerrar_sesion_abierta", { id }),
    onSuccess: refrescar,
    onError: () => push({ title: t("sesiones.errorCerrar"), variant: "error" }),
  });
  const cerrarOtras = useMutation({
    mutationFn: () => invocar_comando<{ cerradas?: number }>("cerrar_otras_sesiones"),
    onSuccess: (r) => {
      push({ title: t("sesiones.cerradas", { count: r?.cerradas ?? 0 }), variant: "success" });
      refrescar();
    },
    onError: () => push({ title: t("sesiones.errorCerrar"), variant: "error" }),
    onSettled: () => setConfirmando(false),
  });
  const sesiones = q.data?.sesiones ?? [];
  const otras = sesiones.filter((s) => !s.actual).length;
  // A session closed from its own row takes its button, and the focus, away with it: the focus
  // goes to the button of the row that took its place, else the one above, else the list.
  const cerradaEn = useRef<number | null>(null);
  useEffect(() => {
    const i = cerradaEn.current;
    const a = document.activeElement;
    if (i === null || !lista.current || (a && a !== document.body && a.isConnected)) return;
    cerradaEn.current = null;
    const botones = [...lista.current.querySelectorAll<HTMLButtonElement>("[data-cerrar-sesion-abierta]")];
    (botones[Math.min(i, botones.length - 1)] ?? lista.current).focus({ preventScroll: true });
  }, [sesiones]);
  if (q.isError) return null;
  return (
    <Bloque titulo={t("sesiones.titulo")} ayuda={t("sesiones.intro")} datos="sesiones">
      {q.isLoading ? (
        <p className="flex items-center gap-2 text-sm">
          <Loader2 className="size-4 animate-spin" aria-hidden /> {t("sesiones.cargando")}
        </p>
      ) : (
        <ul ref={lista} tabIndex={-1} aria-label={t("sesiones.titulo")} className="flex flex-col gap-2" data-lista-sesiones-abiertas>
          {sesiones.map((s) => {
            const nombre = s.dispositivo || t("sesiones.desconocido");
            const Icono = esMovil(s.dispositivo ?? "") ? Smartphone : Monitor;
            return (
              <li key={s.id} className="flex items-center gap-3 rounded-md border px-3 py-2" data-sesion-abierta={s.id}>
                <Icono className="size-4 shrink-0" aria-hidden />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2 text-sm font-medium">
                    <span className="truncate">{nombre}</span>
                    {s.actual && <span className="rounded bg-black/10 px-1.5 text-xs dark:bg-white/15">{t("sesiones.estaSesion")}</span>}
                  </div>
                  <div className="text-xs opacity-70">
                    {t("sesiones.ultimaActividad", { cuando: formatRelativeTime(s.ultimo_uso ?? "") })}
                    {" · "}
                    {s.recordada ? t("sesiones.recordada") : t("sesiones.temporal")}
                  </div>
                </div>
                {!s.actual && (
                  <button
                    type="button"
                    className="rounded-md border px-2 py-1 text-xs disabled:opacity-50"
                    disabled={cerrarUna.isPending}
                    data-cerrar-sesion-abierta
                    onClick={(e) => {
                      cerradaEn.current = [...(lista.current?.querySelectorAll("[data-cerrar-sesion-abierta]") ?? [])].indexOf(e.currentTarget);
                      cerrarUna.mutate(s.id);
                    }}
                  >
                    {t("sesiones.cerrar")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {otras > 0 && !confirmando && (
        <button ref={boton} type="button" className="self-start rounded-md border px-3 py-1.5 text-sm" onClick={() => setConfirmando(true)}>
          {t("sesiones.cerrarOtras")}
        </button>
      )}
      {confirmando && (
        <div role="alertdialog" aria-label={t("sesiones.cerrarOtras")} className="flex flex-col gap-2 rounded-md border border-amber-500 p-3">
          <p className="font-medium">{t("sesiones.cerrarOtras")}</p>
          <p className="text-sm">{t("sesiones.confirmarOtras", { count: otras })}</p>
          <div className="flex gap-2">
            <button
              type="button"
              autoFocus
              className="rounded-md bg-amber-600 px-3 py-1.5 text-sm text-white disabled:opacity-50"
              disabled={cerrarOtras.isPending}
              onClick={() => cerrarOtras.mutate()}
            >
              {t("sesiones.cerrarOtras")}
            </button>
            <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => setConfirmando(false)}>
              {t("tags.cancel")}
            </button>
          </div>
        </div>
      )}
    </Bloque>
  );
}

// The fill uses the accent scale the user's accent colour paints (the rose tones), not the
// themes' `--accent`, which is a hover surface as grey as the track.
const COLOR_BARRA = { rojo: "bg-red-600", ambar: "bg-amber-500", acento: "bg-rose-500" } as const;

function Consumo() {
  const { t } = useTranslation("settings");
  const cuota = useCuota();
  if (!cuota) return null;
  const tono = tonoDeConsumo(cuota.porcentaje);
  const ampliar = enlacesPanel.producto();
  return (
    <Bloque titulo={t("consumo.titulo")} datos="consumo">
      <div className="text-2xl font-semibold" data-consumo={tono}>
        {t("consumo.porcentaje", { porcentaje: Math.floor(cuota.porcentaje) })}
      </div>
      <div className="h-2 w-full overflow-hidden rounded bg-black/10 dark:bg-white/10" role="progressbar"
        aria-valuenow={anchoDeBarra(cuota.porcentaje)} aria-valuemin={0} aria-valuemax={100}>
        <div className={`h-full ${COLOR_BARRA[tono]}`} data-barra-consumo style={{ width: `${anchoDeBarra(cuota.porcentaje)}%` }} />
      </div>
      <p className="text-xs opacity-70">{t("consumo.actualizado")}</p>
      {cuota.porcentaje >= 80 && ampliar && (
        <button type="button" className="self-start rounded-md border px-3 py-1.5 text-sm" onClick={() => void abrirEnlace(ampliar)}>
          {t("consumo.ampliar")}
        </button>
      )}
    </Bloque>
  );
}

function LineaActividad({ item, titulos }: { item: ItemActividad; titulos: Map<string, string> }) {
  const { t, i18n } = useTranslation("settings");
  const cuando = fechaCorta(item.clase === "conversacion" ? item.ts : item.evento.ts, i18n.language);
  let texto: string;
  if (item.clase === "conversacion") {
    const titulo = item.titulo ?? (item.sessionId ? titulos.get(item.sessionId) : undefined) ?? t("miActividad.unaConversacion");
    texto = t("miActividad.escribioEn", { titulo }) + (item.veces > 1 ? ` ${t("miActividad.veces", { count: item.veces })}` : "");
  } else {
    const tipo = item.evento.tipo;
    const nombre = t(`miActividad.tipos.${tipo}`, { defaultValue: tipo });
    const detalle = detalleDeEvento(item.evento);
    texto = detalle ? `${nombre} · ${detalle}` : nombre;
  }
  return (
    <li className="text-sm" data-actividad>
      <span className="opacity-60">{cuando}</span> {texto}
    </li>
  );
}

function MiActividad() {
  const { t } = useTranslation("settings");
  const cliente = useQueryClient();
  const lineas = (eventos: EventoActividad[]) => {
    const titulos = new Map<string, string>();
    for (const s of cliente.getQueryData<{ id: string; title?: string | null }[]>(CLAVES.sessions) ?? [])
      if (s.title) titulos.set(s.id, s.title);
    return agruparActividad(eventos).map((it) => (
      <LineaActividad key={it.clase === "conversacion" ? it.id : it.evento.id} item={it} titulos={titulos} />
    ));
  };
  return (
    <BloqueActividad datos="actividad" clave={CLAVES.miActividad[0]} titulo={t("miActividad.titulo")}
      ayuda={t("miActividad.ayuda")} vacio={t("miActividad.vacio")} lineas={lineas} />
  );
}

// The settings close first: their overlay's step back in history must land before the
// sign-in screen replaces the route, or it would bring the old route back.
function CuentasDelEquipo() {
  const { t } = useTranslation("settings");
  const panel = AJUSTES.panelUrl;
  if (!panel) return null;
  return (
    <section className="flex items-center gap-3" data-bloque-cuenta="equipo">
      <div className="flex-1">
        <div className="font-semibold">{t("account.panelTitle")}</div>
        <p className="text-sm opacity-70">{t("account.panelHint")}</p>
      </div>
      <button type="button" aria-label={t("account.panelTitle")} className="rounded-md border p-2" onClick={() => void abrirEnlace(panel)}>
        <ExternalLink className="size-4" aria-hidden />
      </button>
    </section>
  );
}

// As the program builds it (the standard port is https).
function direccionDelPanel(d: { host: string; port: number | null; standard_port: boolean }) {
  const host = d.host.trim().replace(/\/+$/, "");
  return d.standard_port ? `https://${host}` : `http://${host}:${d.port ?? ""}`;
}

function Conexion() {
  const { t } = useTranslation("settings");
  const grupos = useConfigStore((s) => s.config.gateway.groups);
  // The native side's list holds the built-in connection as the program reaches it.
  const listadas = useAuthStore((s) => s.groups);
  const activo = useAuthStore((s) => s.activeGroupId);
  const grupo = grupos.find((g) => g.id === activo) && (listadas.find((g) => g.id === activo) ?? grupos.find((g) => g.id === activo));
  if (!grupo) return null;
  return (
    <section className="flex items-center gap-3 text-sm" data-bloque-cuenta="conexion">
      <span className="font-semibold">{t("fields.baseUrl")}</span>
      {/* The address the sign-in goes to, and the connection's name beside it. */}
      <span className="min-w-0 break-all opacity-80" data-direccion-conexion>
        {direccionDelPanel(grupo.dashboard)} · {grupo.name}
      </span>
    </section>
  );
}

function Version() {
  const { t } = useTranslation(["settings", "common"]);
  const [version, setVersion] = useState<string | null>(null);
  const estado = useUpdaterStore((s) => s.status);
  const comprobar = useUpdaterStore((s) => s.check);
  useEffect(() => {
    let vivo = true;
    app.version().then((v) => vivo && setVersion(String(v)), () => {});
    return () => {
      vivo = false;
    };
  }, []);
  const linea =
    estado.kind === "uptodate"
      ? t("common:update.upToDate")
      : estado.kind === "available"
        ? t("common:update.availableTitle", { version: estado.update.version })
        : estado.kind === "manual"
          ? t("common:update.manualAvailable", { version: estado.version })
          : estado.kind === "error"
            ? t("common:update.checkError")
            : null;
  return (
    <section className="flex items-center gap-3" data-bloque-cuenta="version">
      <div className="flex-1">
        <div className="font-semibold">{t("fields.version")}</div>
        <p className="text-sm opacity-70">{version ? `Kav· v${version}` : "Kav·"}</p>
        {linea && (
          <p className="text-xs opacity-70" title={estado.kind === "error" ? estado.message : undefined}>
            {linea}
          </p>
        )}
      </div>
      {estado.kind === "manual" ? (
        <button type="button" title={t("common:update.manualHint")} className="rounded-md border px-3 py-1.5 text-sm"
          onClick={() => void abrirEnlace(estado.url)}>
          {t("common:update.manualDownload")}
        </button>
      ) : (
        <button type="button" disabled={estado.kind === "checking"} className="flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm disabled:opacity-50"
          onClick={() => void comprobar({ manual: true })}>
          <RefreshCw className={estado.kind === "checking" ? "size-4 animate-spin" : "size-4"} aria-hidden />
          {estado.kind === "checking" ? t("common:update.checking") : t("common:update.checkNow")}
        </button>
      )}
    </section>
  );
}

function CerrarSesion({ cerrar }: { cerrar?: () => void }) {
  const { t } = useTranslation("settings");
  const logout = useAuthStore((s) => s.logout);
  const salir = async () => {
    cerrar?.();
    await new Promise((r) => setTimeout(r, 0));
    await historialEnCalma();
    await logout();
  };
  return (
    <section className="flex items-center gap-3" data-bloque-cuenta="salir">
      <div className="flex-1">
        <div className="font-semibold">{t("actions.signOut")}</div>
        <p className="text-sm opacity-70">{t("filas.cerrarSesion")}</p>
      </div>
      <button type="button" className="flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm" onClick={() => void salir()}>
        <LogOut className="size-4" aria-hidden /> {t("actions.signOut")}
      </button>
    </section>
  );
}

export default function SeccionCuenta({ cerrar }: { cerrar?: () => void }) {
  const titular = useYo().data?.rol === "owner";
  return (
    <div className="flex flex-col gap-8" data-seccion-ajustes="session">
      <TuNombre />
      <SesionesAbiertas />
      <Consumo />
      <BloquePlanes titular={titular} />
      <MiActividad />
      <AccionesDeKav cerrar={cerrar} />
      <BloquePoliticas titular={titular} />
      <CuentasDelEquipo />
      <BloqueSoporte titular={titular} />
      <Conexion />
      <Version />
      <CerrarSesion cerrar={cerrar} />
    </div>
  );
}
