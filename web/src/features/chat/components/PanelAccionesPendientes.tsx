// Above the chat screen's composer (or at the foot of the welcome screen): external actions of the agent waiting for a decision, and
// colleagues' requests to allow one always (those only for the account holder).
import { useQuery } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { avisar } from "../../../ui/toast/ToastProvider";
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { sonidos } from "../../../platform/sonidos";
import { TeselaMarca } from "../../vault";
import { claveDeMarca } from "../../app-settings";
import {
  aplanarContenido,
  useAccionesPendientesStore,
  verboDeHerramienta,
  type AccionPendiente,
  type PeticionSiempre,
} from "../pending-actions/pendingActions";
import { useAuthStore } from "../../../platform/stores/auth";
import { nombreVisible, usePresenciaStore } from "../presence/presence";
import { reloj, type IdTemporizador, type Reloj } from "../engine/clock";
import { useAgenteSinConexion } from "../engine/useChat";

interface Yo {
  rol?: string;
  [k: string]: unknown;
}

/** The signed-in person manages the account. */
export function useEsTitular(): boolean {
  const authed = useAuthStore((s) => s.authed);
  const yo = useQuery({
    queryKey: ["yo"],
    queryFn: () => invocar_comando<Yo | null>("leer_yo"),
    staleTime: 5 * 60_000,
    retry: 1,
    enabled: authed,
  });
  return yo.data?.rol === "owner";
}

const mayuscula = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

export function cuentaAtras(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// One second for every card: cards that each kept their own timer were drawn one frame apart,
// and a frame of a software-painted page is what an idle screen pays for.
const alSegundo = new Set<() => void>();
let segundo: { reloj: Reloj; id: IdTemporizador } | null = null;

function cadaSegundo(fn: () => void): () => void {
  alSegundo.add(fn);
  if (segundo === null) {
    const r = reloj();
    segundo = { reloj: r, id: r.cada(1000, () => alSegundo.forEach((f) => f())) };
  }
  return () => {
    alSegundo.delete(fn);
    if (alSegundo.size === 0 && segundo !== null) {
      // Cancelled on the clock that set it, even if another clock is in use by now.
      segundo.reloj.cancelar(segundo.id);
      segundo = null;
    }
  };
}

/**
 * The time left, alone in its component: the tick renders this span, not the whole card, and
 * only when the text it shows changes (the state is the text). The text stands out of the flow,
 * over a box that keeps its room: a text in the flow, even in a contained box of a fixed size,
 * has the engine lay out the screen's flexible columns again each second and repaint the
 * window's whole width below the conversation's top. Out of the flow, its containing block is
 * the screen's column and the columns between are not laid out again, so only the text's own
 * box is repainted; neither the box nor anything between it and that column may therefore be
 * positioned or contained.
 */
function CuentaAtras({ caduca }: { caduca: number }) {
  const [texto, setTexto] = useState(() => cuentaAtras(caduca - reloj().ahora()));
  useEffect(() => {
    const leer = () => setTexto(cuentaAtras(caduca - reloj().ahora()));
    leer();
    return cadaSegundo(leer);
  }, [caduca]);
  return (
    <span className="block h-4 tabular-nums" style={{ width: `${texto.length}ch` }}>
      <span className="absolute whitespace-nowrap" data-cuenta-atras>
        {texto}
      </span>
    </span>
  );
}

function TarjetaAccion({ accion, titular }: { accion: AccionPendiente; titular: boolean }) {
  const { t } = useTranslation("chat");
  const nombres = usePresenciaStore((s) => s.nombres);
  const [verContenido, setVerContenido] = useState(false);
  const [enviando, setEnviando] = useState<string | null>(null);
  // A decision cannot reach the agent while it is away: offered again once it is back.
  const sinConexion = useAgenteSinConexion();
  const bloqueada = !!enviando || sinConexion;

  const verbo = t(`accionPendiente.verbos.${verboDeHerramienta(accion.herramientas[0])}`);
  const servicio = mayuscula(accion.servicios[0] ?? "");
  const contenido = aplanarContenido(accion.contenido);
  const puedeDecidir = titular || !accion.dinero;

  const decidir = async (decision: "una_vez" | "siempre" | "no") => {
    setEnviando(decision);
    try {
      await invocar_comando("decidir_accion", { id: accion.id, decision });
      if (decision === "no") sonidos.cancel();
      else sonidos.select();
      useAccionesPendientesStore.getState().quitar(accion.id);
    } catch (e) {
      if (normalizarError(e).message.includes("no_pendiente")) {
        useAccionesPendientesStore.getState().quitar(accion.id);
        avisar({ variant: "info", title: t("accionPendiente.yaNo") });
      } else {
        avisar({ variant: "error", title: t("accionPendiente.error") });
      }
      setEnviando(null);
    }
  };
  const pedirSiempre = async () => {
    try {
      await invocar_comando("pedir_siempre", { id: accion.id });
      avisar({ variant: "success", title: t("accionPendiente.pedidoSiempre") });
    } catch {
      avisar({ variant: "error", title: t("accionPendiente.error") });
    }
  };

  const boton = "rounded-md border px-2 py-0.5 text-xs hover:bg-[var(--overlay)] disabled:opacity-50";
  const quien = accion.solicitante
    ? t("accionPendiente.pidio", { nombre: nombreVisible(accion.solicitante, nombres) })
    : t("accionPendiente.rutina");
  return (
    // Compact: the cards wait for up to half an hour above the composer on every chat screen, so
    // they keep to a few short lines; a long target is in its tooltip and the content toggle.
    <div role="alertdialog" aria-label={t("accionPendiente.titulo", { accion: verbo, servicio })} className="superficie-flotante w-72 max-w-full rounded-lg border px-2.5 py-2 text-sm" data-accion={accion.id}>
      <div className="flex items-center gap-2 font-medium">
        <TeselaMarca marca={claveDeMarca(accion.servicios[0] ?? "")} nombre={servicio || "?"} className="size-5 shrink-0" />
        <span className="min-w-0 flex-1 break-words">{t("accionPendiente.titulo", { accion: verbo, servicio })}</span>
        <span className="shrink-0 text-xs font-normal text-muted-foreground">
          <CuentaAtras caduca={accion.caduca} />
        </span>
      </div>
      {/* Three short lines, as the cards wait above the composer on every chat screen: what it acts
          on gives way (cut, whole in its tooltip) so that who asked is always read whole beside it. */}
      <div className="mt-0.5 flex min-w-0 text-xs text-muted-foreground">
        {accion.objetivo && (
          <span className="min-w-0 truncate text-foreground/80" title={accion.objetivo} data-objetivo>
            {accion.objetivo}
          </span>
        )}
        {accion.objetivo && <span className="shrink-0 whitespace-pre" aria-hidden> · </span>}
        <span className="max-w-full shrink-0 break-words" data-quien-pide>
          {quien}
        </span>
      </div>
      {accion.dinero && (
        <div className="mt-0.5 text-xs text-warning">{titular ? t("accionPendiente.dinero") : t("accionPendiente.dineroSoloTitular")}</div>
      )}
      {sinConexion && puedeDecidir && (
        <div className="mt-0.5 text-xs text-muted-foreground" data-accion-sin-conexion>
          {t("accionPendiente.sinConexion")}
        </div>
      )}
      {verContenido && contenido && <pre className="mt-1 max-h-40 overflow-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap">{contenido}</pre>}
      {(puedeDecidir || contenido) && (
        <div className="mt-1.5 flex flex-wrap items-center gap-1">
          {contenido && (
            <button type="button" className="mr-auto text-xs underline-offset-2 hover:underline" onClick={() => setVerContenido((v) => !v)}>
              {verContenido ? t("accionPendiente.ocultar") : t("accionPendiente.verContenido", { accion: verbo })}
            </button>
          )}
          {puedeDecidir && (
            <>
              <button type="button" className={boton} disabled={bloqueada} onClick={() => void decidir("una_vez")}>
                {enviando === "una_vez" && <Loader2 aria-hidden className="mr-1 inline size-3 animate-spin" />}
                {t("accionPendiente.unaVez")}
              </button>
              {titular ? (
                <button type="button" className={boton} disabled={bloqueada} onClick={() => void decidir("siempre")}>
                  {t("accionPendiente.siempre")}
                </button>
              ) : (
                !accion.dinero && (
                  <button type="button" className={boton} disabled={bloqueada} onClick={() => void pedirSiempre()}>
                    {t("accionPendiente.pedirSiempre")}
                  </button>
                )
              )}
              <button type="button" className={boton} disabled={bloqueada} onClick={() => void decidir("no")}>
                {t("accionPendiente.no")}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function TarjetaPeticion({ peticion }: { peticion: PeticionSiempre }) {
  const { t } = useTranslation("chat");
  const nombres = usePresenciaStore((s) => s.nombres);
  const [ocupado, setOcupado] = useState(false);
  const sinConexion = useAgenteSinConexion();
  const verbo = t(`accionPendiente.verbos.${verboDeHerramienta(peticion.herramientas[0])}`);
  const conceder = async () => {
    setOcupado(true);
    try {
      for (const herramienta of peticion.herramientas) await invocar_comando("guardar_politica", { herramienta, decision: "siempre" });
      useAccionesPendientesStore.getState().descartarPeticion(peticion.id);
    } catch {
      avisar({ variant: "error", title: t("accionPendiente.error") });
      setOcupado(false);
    }
  };
  const boton = "rounded-md border px-2 py-0.5 text-xs hover:bg-[var(--overlay)] disabled:opacity-50";
  return (
    <div role="alertdialog" className="superficie-flotante w-72 max-w-full rounded-lg border px-2.5 py-2 text-sm" data-peticion={peticion.id}>
      <p>
        {t("accionPendiente.peticion", {
          nombre: nombreVisible(peticion.por, nombres),
          accion: verbo,
          servicio: mayuscula(peticion.servicios[0] ?? ""),
        })}
      </p>
      <div className="mt-1.5 flex gap-1">
        <button type="button" className={boton} disabled={ocupado || sinConexion} onClick={() => void conceder()}>
          {t("accionPendiente.siempre")}
        </button>
        <button type="button" className={boton} disabled={ocupado} onClick={() => useAccionesPendientesStore.getState().descartarPeticion(peticion.id)}>
          {t("accionPendiente.ahoraNo")}
        </button>
      </div>
    </div>
  );
}

// Actions this window has announced. The panel is drawn by the welcome screen and by each
// conversation in turn, so what was shown must outlive any one of them: going from one to the
// other is no new action.
const ANUNCIADAS_MAX = 200;
const anunciadas = new Set<string>();
function anunciar(ids: string[]): boolean {
  const nuevas = ids.filter((id) => !anunciadas.has(id));
  for (const id of nuevas) {
    anunciadas.add(id);
    if (anunciadas.size > ANUNCIADAS_MAX) anunciadas.delete(anunciadas.values().next().value!);
  }
  return nuevas.length > 0;
}

export default function PanelAccionesPendientes() {
  const titular = useEsTitular();
  const yo = useAuthStore((s) => s.username);
  const pendientes = useAccionesPendientesStore((s) => s.pendientes);
  const peticiones = useAccionesPendientesStore((s) => s.peticiones);
  const visibles = titular ? pendientes : pendientes.filter((a) => a.solicitante !== null && a.solicitante === yo);
  useEffect(() => {
    if (anunciar(visibles.map((a) => a.id))) sonidos.open();
  }, [visibles]);

  const mostradas = titular ? peticiones : [];
  if (visibles.length === 0 && mostradas.length === 0) return null;
  return (
    // In the column's own layout, above the composer: the cards wait for up to half an hour and
    // must not lie over the newest messages or the composer's buttons meanwhile. On a short page
    // they take one row that scrolls sideways, so the conversation keeps its height and its own
    // scroll bar is the only one beside it.
    <div
      className="flex max-h-[40vh] flex-wrap justify-end gap-1.5 overflow-y-auto py-1 ventana-baja:max-h-none ventana-baja:snap-x ventana-baja:flex-nowrap ventana-baja:justify-start ventana-baja:overflow-x-auto ventana-baja:overflow-y-hidden [&>*]:ventana-baja:shrink-0 [&>*]:ventana-baja:snap-start"
      data-panel-acciones>
      {visibles.map((a) => (
        <TarjetaAccion key={a.id} accion={a} titular={titular} />
      ))}
      {mostradas.map((p) => (
        <TarjetaPeticion key={p.id} peticion={p} />
      ))}
    </div>
  );
}
