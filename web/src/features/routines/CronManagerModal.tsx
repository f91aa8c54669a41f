// The routines manager: the agent's scheduled routines grouped by state, each schedule
// told as a sentence, with run now, pause or resume, delete, outputs, and asking the
// assistant to change or fix one.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { AlertCircle, CheckCircle2, CircleDashed, Clock, Loader2, Play, Search, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { preguntar } from "../vault";
import FloatingPanel from "../../ui/shared/FloatingPanel";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { CLAVES_LOCALES, leerLocal } from "../../platform/storageKeys";
import { cn } from "../../platform/cn";
import { abrirEnlace, enlacesPanel } from "../../platform/links";
import { sonidos } from "../../platform/sonidos";
import { CLAVES } from "../../platform/query/client";
import { horarioMostrado, leerHorariosGuardados, zonasDelDetalle } from "./schedules";
import { fechaDetalle, proximaRelativa } from "./times";
import { estadoDe, type EstadoRutina, type Rutina } from "./types";
import { pedirCorreccion } from "./useAvisosFallos";

const FILTROS = ["todas", "activas", "ejecucion", "fallidas", "pausadas"] as const;
type Filtro = (typeof FILTROS)[number];
const SECCIONES: EstadoRutina[] = ["fallidas", "ejecucion", "activas", "pausadas"];
const PUNTO: Record<EstadoRutina, string> = {
  activas: "bg-emerald-500",
  ejecucion: "bg-amber-500",
  fallidas: "bg-red-500",
  pausadas: "bg-zinc-400",
};

function IconoEstado({ estado }: { estado: EstadoRutina }) {
  if (estado === "ejecucion") return <Loader2 className="size-4 animate-spin text-amber-500" aria-hidden />;
  if (estado === "fallidas") return <AlertCircle className="size-4 text-red-500" aria-hidden />;
  if (estado === "pausadas") return <CircleDashed className="size-4 text-zinc-400" aria-hidden />;
  return <CheckCircle2 className="size-4 text-emerald-500" aria-hidden />;
}

interface Topes {
  tope: number | null;
  frecuencia_min: number | null;
}

export function textoFrecuenciaMinima(t: (k: string, o?: Record<string, unknown>) => string, segundos: number): string {
  if (segundos > 0 && segundos % 86_400 === 0) return t("cron.topes.cada.dias", { count: segundos / 86_400 });
  if (segundos > 0 && segundos % 3_600 === 0) return t("cron.topes.cada.horas", { count: segundos / 3_600 });
  return t("cron.topes.cada.minutos", { count: Math.max(1, Math.round(segundos / 60)) });
}

export default function CronManagerModal({ open, onClose, onOpenOutputs }: { open: boolean; onClose: () => void; onOpenOutputs?: (carpeta: string) => void }) {
  const { t, i18n } = useTranslation("chat");
  const idioma = i18n.language || "es";
  const cliente = useQueryClient();
  const { push } = useToast();
  const [busqueda, setBusqueda] = useState("");
  const [filtro, setFiltro] = useState<Filtro>("todas");
  const [iniciada, setIniciada] = useState<string | null>(null);
  const [detalle, setDetalle] = useState<string | null>(null);
  useEffect(() => {
    if (!open) setDetalle(null);
  }, [open]);

  const lista = useQuery({
    queryKey: CLAVES.cronJobs,
    queryFn: () => invocar_comando<Rutina[]>("list_cron_jobs"),
    enabled: open,
    refetchInterval: open ? 10_000 : false,
    meta: { background: true },
  });
  const topes = useQuery({
    queryKey: CLAVES.topesRutinas,
    queryFn: () => invocar_comando<Topes>("leer_topes_rutinas"),
    enabled: open,
    staleTime: 10 * 60_000,
    retry: false,
    meta: { background: true },
  });
  const refrescar = () => void cliente.invalidateQueries({ queryKey: CLAVES.cronJobs });

  const ejecutar = useMutation({
    mutationFn: (id: string) => invocar_comando<boolean>("trigger_cron_job", { jobId: id }),
    onMutate: (id) => {
      sonidos.select();
      setIniciada(id);
    },
    onSuccess: () => {
      sonidos.send();
      push({ variant: "success", title: t("cron.runNowSuccess"), description: t("cron.runningNow") });
      setTimeout(() => setIniciada(null), 2_500);
      refrescar();
    },
    onError: (e) => {
      setIniciada(null);
      sonidos.cancel();
      push({ variant: "error", title: t("cron.runNowError"), description: String((e as { message?: string })?.message ?? e) });
    },
  });
  const alternar = useMutation({
    mutationFn: (v: { id: string; enabled: boolean }) => invocar_comando<boolean>("toggle_cron_job", { jobId: v.id, enabled: v.enabled }),
    onSuccess: (_r, v) => {
      sonidos.toggle(v.enabled);
      refrescar();
    },
  });
  const borrar = useMutation({
    mutationFn: (id: string) => invocar_comando<null>("delete_cron_job", { jobId: id }),
    onSuccess: () => {
      sonidos.delete();
      refrescar();
    },
    onError: () => push({ variant: "error", title: t("cron.borrarError") }),
  });

  const guardados = useMemo(() => leerHorariosGuardados(leerLocal(CLAVES_LOCALES.rutinasHorarios)), [lista.data]);
  const rutinas = useMemo(
    () =>
      (Array.isArray(lista.data) ? lista.data : []).map((r) => ({
        r,
        estado: estadoDe(r, iniciada),
        horario: horarioMostrado(t, idioma, r, guardados),
        zonas: zonasDelDetalle(r),
      })),
    [lista.data, iniciada, t, idioma, guardados],
  );
  const q = busqueda.trim().toLowerCase();
  const buscadas = q
    ? rutinas.filter(({ r, horario }) => [r.name, r.description ?? "", horario].some((s) => s.toLowerCase().includes(q)))
    : rutinas;
  const cuenta = (f: Filtro) => (f === "todas" ? buscadas.length : buscadas.filter((x) => x.estado === f).length);
  const visibles = filtro === "todas" ? buscadas : buscadas.filter((x) => x.estado === filtro);
  const elegida = rutinas.find((x) => x.r.id === detalle) ?? null;
  const zonas = elegida ? elegida.zonas : { horario: null, proxima: null };

  const topesListos = topes.data && lista.data && (topes.data.tope != null || topes.data.frecuencia_min != null);
  const lleno = !!topes.data?.tope && rutinas.length >= topes.data.tope;
  // Where a larger plan is bought, when this build knows the panel (as the account section does).
  const ampliar = enlacesPanel.producto();

  const cambiarOCorregir = (r: Rutina, fallida: boolean) => {
    sonidos.select();
    onClose();
    pedirCorreccion(t(fallida ? "cron.corregirPrompt" : "cron.cambiarPrompt", { nombre: r.name, id: r.id }));
  };

  return (
    <FloatingPanel open={open} onClose={onClose} title={t("cron.title")} icon={<Clock className="size-4" />} variant="work">
      <div className="flex h-full min-h-0 flex-col" data-panel-rutinas>
        <div className="flex flex-col gap-2 border-b p-3">
          <label className="relative flex items-center">
            <Search className="absolute left-2 size-4 text-muted-foreground" aria-hidden />
            <input
              value={busqueda}
              onChange={(e) => setBusqueda(e.target.value)}
              placeholder={t("cron.search")}
              aria-label={t("cron.search")}
              className="w-full rounded-md border bg-transparent py-1.5 pl-8 pr-8 text-sm"
            />
            {busqueda && (
              <button type="button" className="absolute right-2" aria-label={t("cron.limpiarBusqueda")} onClick={() => setBusqueda("")}>
                <X className="size-4" aria-hidden />
              </button>
            )}
          </label>
          <div role="tablist" aria-label={t("cron.filtros.etiqueta")} className="flex flex-wrap gap-1">
            {FILTROS.map((f) => (
              <button
                key={f}
                type="button"
                role="tab"
                aria-selected={filtro === f}
                data-filtro={f}
                onClick={() => {
                  sonidos.select();
                  setFiltro(f);
                }}
                className={cn("flex items-center gap-1.5 rounded-full border px-2.5 py-0.5 text-xs", filtro === f && "bg-[var(--overlay)] font-semibold")}
              >
                {f !== "todas" && <span className={cn("size-2 rounded-full", PUNTO[f])} aria-hidden />}
                {t(`cron.filtros.${f}`)} <span className="text-muted-foreground">{cuenta(f)}</span>
              </button>
            ))}
          </div>
          {topesListos && (
            <div data-topes={lleno ? "lleno" : "ok"} className={cn("rounded-md px-2 py-1 text-xs", lleno ? "bg-amber-500/15 text-amber-700 dark:text-amber-300" : "text-muted-foreground")}>
              {topes.data!.tope != null && <span>{t("cron.topes.uso", { usadas: rutinas.length, tope: topes.data!.tope })} </span>}
              {topes.data!.frecuencia_min != null && <span>{t("cron.topes.frecuencia", { intervalo: textoFrecuenciaMinima(t, topes.data!.frecuencia_min) })} </span>}
              {lleno && <span>{t("cron.topes.lleno")}</span>}
              {lleno && ampliar && (
                <button type="button" data-ampliar-plan className="ml-2 rounded-md border border-current px-2 py-0.5 font-medium" onClick={() => void abrirEnlace(ampliar)}>
                  {t("cuotaPlan.ampliar")}
                </button>
              )}
            </div>
          )}
        </div>
        <div className="flex min-h-0 flex-1">
          <div className={cn("min-h-0 flex-1 overflow-auto", elegida && "hidden md:block")}>
            {lista.isPending ? (
              <p className="p-6 text-sm text-muted-foreground">{t("cron.loading")}</p>
            ) : lista.isError && lista.data === undefined ? (
              // An agent that could not be asked is not one without routines.
              <div className="p-6 text-center" role="alert" data-lista-fallo>
                <p className="font-semibold">{t("cron.cargaFallida")}</p>
                <button type="button" onClick={() => void lista.refetch()} className="mt-2 rounded-md border px-3 py-1 text-sm hover:bg-[var(--overlay)]">
                  {t("conversation.retry")}
                </button>
              </div>
            ) : rutinas.length === 0 ? (
              <div className="p-6 text-center">
                <p className="font-semibold">{t("cron.empty")}</p>
                <p className="text-sm text-muted-foreground">{t("cron.emptySub")}</p>
              </div>
            ) : visibles.length === 0 ? (
              <p className="p-6 text-sm text-muted-foreground">{t("cron.filtros.sinCoincidencias")}</p>
            ) : (
              SECCIONES.map((s) => {
                const de = visibles.filter((x) => x.estado === s);
                if (!de.length) return null;
                return (
                  <section key={s} data-seccion={s}>
                    <h3 className="sticky top-0 z-10 flex items-center gap-2 bg-[var(--surface,inherit)] px-3 py-1.5 text-xs font-semibold uppercase text-muted-foreground backdrop-blur">
                      <span className={cn("size-2 rounded-full", PUNTO[s])} aria-hidden /> {t(`cron.filtros.${s}`)} <span>{de.length}</span>
                    </h3>
                    <ul>
                      {de.map(({ r, estado, horario, zonas: zonasFila }) => (
                        <li key={r.id}>
                          <div
                            role="button"
                            tabIndex={0}
                            data-rutina={r.id}
                            aria-pressed={detalle === r.id}
                            onClick={() => {
                              sonidos.select();
                              setDetalle(detalle === r.id ? null : r.id);
                            }}
                            onKeyDown={(e) => {
                              if (e.key === "Enter" || e.key === " ") {
                                e.preventDefault();
                                setDetalle(detalle === r.id ? null : r.id);
                              }
                            }}
                            className={cn("group flex cursor-pointer items-center gap-3 px-3 py-2 text-sm hover:bg-[var(--overlay)]", detalle === r.id && "bg-[var(--overlay)]")}
                          >
                            <IconoEstado estado={estado} />
                            <div className="min-w-0 flex-1">
                              <div className="truncate font-medium">{r.name}</div>
                              {r.description && <div className="hidden truncate text-xs text-muted-foreground lg:block">{r.description}</div>}
                            </div>
                            <span className="hidden truncate text-xs text-muted-foreground sm:block" data-horario>
                              {zonasFila.horario ? t("cron.zona.utc", { texto: horario }) : horario}
                            </span>
                            <span className="w-20 text-right text-xs text-muted-foreground">{estado === "pausadas" ? "—" : proximaRelativa(r.next_run, idioma)}</span>
                            <button
                              type="button"
                              className="invisible rounded-md border px-2 py-0.5 text-xs group-hover:visible"
                              disabled={estado === "ejecucion"}
                              onClick={(e) => {
                                e.stopPropagation();
                                ejecutar.mutate(r.id);
                              }}
                            >
                              {t("cron.runNow")}
                            </button>
                          </div>
                        </li>
                      ))}
                    </ul>
                  </section>
                );
              })
            )}
          </div>
          {elegida && (
            <aside className="flex min-h-0 w-full flex-col gap-3 overflow-auto border-l p-4 text-sm md:w-96" data-detalle-rutina={elegida.r.id}>
              <div className="flex items-start gap-2">
                <h3 className="flex-1 font-semibold">{elegida.r.name}</h3>
                <button type="button" aria-label={t("cron.cerrarDetalle")} onClick={() => setDetalle(null)}>
                  <X className="size-4" aria-hidden />
                </button>
              </div>
              <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
                <dt className="text-muted-foreground">{t("cron.estado")}</dt>
                <dd className="flex items-center gap-1.5" data-estado={elegida.estado}>
                  <span className={cn("size-2 rounded-full", PUNTO[elegida.estado])} aria-hidden /> {t(`cron.filtros.${elegida.estado}`)}
                </dd>
                <dt className="text-muted-foreground">{t("cron.frequency")}</dt>
                <dd data-frecuencia>{zonas.horario ? t("cron.zona.utc", { texto: elegida.horario }) : elegida.horario}</dd>
                {elegida.r.next_run && elegida.estado !== "pausadas" && (
                  <>
                    <dt className="text-muted-foreground">{t("cron.nextRun")}</dt>
                    <dd title={elegida.r.next_run} data-proxima>
                      {zonas.proxima
                        ? t("cron.zona.local", { texto: fechaDetalle(elegida.r.next_run, idioma) })
                        : fechaDetalle(elegida.r.next_run, idioma)}
                    </dd>
                  </>
                )}
                {elegida.r.last_run && (
                  <>
                    <dt className="text-muted-foreground">{t("cron.lastRun")}</dt>
                    <dd title={elegida.r.last_run} data-ultima>
                      {zonas.proxima
                        ? t("cron.zona.local", { texto: fechaDetalle(elegida.r.last_run, idioma) })
                        : fechaDetalle(elegida.r.last_run, idioma)}
                    </dd>
                  </>
                )}
              </dl>
              {elegida.estado === "fallidas" && <p className="rounded-md bg-red-500/10 p-2 text-red-700 dark:text-red-300">{t("cron.ultimaFallo")}</p>}
              {elegida.r.description && (
                <div>
                  <div className="text-muted-foreground">{t("cron.descripcion")}</div>
                  <p className="select-text whitespace-pre-wrap">{elegida.r.description}</p>
                </div>
              )}
              <div className="flex flex-wrap gap-2">
                <button
                  type="button"
                  data-accion="ejecutar"
                  disabled={elegida.estado === "ejecucion"}
                  onClick={() => ejecutar.mutate(elegida.r.id)}
                  className="flex items-center gap-1 rounded-md border px-2.5 py-1"
                >
                  {elegida.estado === "ejecucion" ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <Play className="size-3.5" aria-hidden />}
                  {elegida.estado === "ejecucion" ? t("cron.runNowRunning") : t("cron.runNow")}
                </button>
                <button type="button" data-accion="cambiar" onClick={() => cambiarOCorregir(elegida.r, elegida.estado === "fallidas")} className="rounded-md border px-2.5 py-1">
                  {elegida.estado === "fallidas" ? t("cron.corregir") : t("cron.cambiar")}
                </button>
                <button
                  type="button"
                  data-accion="pausar"
                  onClick={() => alternar.mutate({ id: elegida.r.id, enabled: elegida.estado === "pausadas" })}
                  className="rounded-md border px-2.5 py-1"
                >
                  {elegida.estado === "pausadas" ? t("cron.resume") : t("cron.pause")}
                </button>
                {elegida.r.target_folder && onOpenOutputs && (
                  <button
                    type="button"
                    onClick={() => {
                      sonidos.select();
                      onClose();
                      onOpenOutputs(elegida.r.target_folder!);
                    }}
                    className="rounded-md border px-2.5 py-1"
                  >
                    {t("cron.outputs")}
                  </button>
                )}
                <button
                  type="button"
                  data-accion="borrar"
                  onClick={async () => {
                    const r = elegida.r;
                    const si = await preguntar({
                      titulo: t("cron.borrarTitulo"),
                      mensaje: t("cron.borrarConfirmar", { nombre: r.name }),
                      tipo: "warning",
                      si: t("cron.borrar"),
                      no: t("actions.cancel"),
                    });
                    if (!si) return;
                    setDetalle((d) => (d === r.id ? null : d));
                    borrar.mutate(r.id);
                  }}
                  className="rounded-md border border-red-500/40 px-2.5 py-1 text-red-600"
                >
                  {t("cron.borrar")}
                </button>
              </div>
            </aside>
          )}
        </div>
      </div>
    </FloatingPanel>
  );
}
