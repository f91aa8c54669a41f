// The outside services the team's assistant can work with: sign-in integrations offered
// by the server and key templates built into the application, in one grouped list.
import { ChevronRight, Loader2, Lock, Search, ShieldAlert } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DireccionParaCopiar } from "../../../ui/shared/DireccionParaCopiar";
import { useToast } from "../../../ui/toast/ToastProvider";
import { abrirEnlace, enlacesPanel } from "../../../platform/links";
import { cn } from "../../../platform/cn";
import { sonidos } from "../../../platform/sonidos";
import {
  agrupar, CATEGORIAS, codigoDeError, construirCatalogo, estaConectada, filtrar,
  type Categoria, type EntradaCatalogo, type Servicio,
} from "./catalog";
import type { PlantillaClave } from "./templates";
import { preguntar } from "./preguntar";
import { IconoClave, TeselaMarca } from "./TeselaMarca";
import { useIntegraciones } from "./useIntegraciones";

export const ESPERA_CONEXION_MS = 300_000;
const CON_VERIFICACION = new Set(["gmail", "outlook", "googlecalendar", "googledrive"]);

interface Props {
  activo: boolean;
  onConectado?: (prompt: string, servicio: Servicio) => void;
  onElegirClave?: (plantilla: PlantillaClave) => void;
  soloSesion?: boolean;
  destacados?: string[];
}

export function CatalogoIntegraciones({ activo, onConectado, onElegirClave, soloSesion = false, destacados = [] }: Props) {
  const { t } = useTranslation("vault");
  const { push } = useToast();
  const [ocupado, setOcupado] = useState<string | null>(null);
  const [esperando, setEsperando] = useState<{ servicio: string; desde: number } | null>(null);
  // A sign-in address no browser took: left beside its service for the user to copy.
  const [aMano, setAMano] = useState<{ servicio: string; url: string; copiado: boolean } | null>(null);
  const [texto, setTexto] = useState("");
  const [soloConectadas, setSoloConectadas] = useState(false);
  const [categoria, setCategoria] = useState<Categoria | "todas">("todas");
  const { disponible, datos, cargando, error, recargar, conectar, desconectar } = useIntegraciones(activo, !!esperando);
  const puede = !!datos?.puede_gestionar;

  const textoCategoria = (c: Categoria) => t(`catalogo.categorias.${c}`);
  const entradas = useMemo(() => construirCatalogo(disponible ? datos?.servicios : undefined, soloSesion), [disponible, datos, soloSesion]);
  const filtradas = filtrar(entradas, { texto, soloConectadas }, textoCategoria);
  const grupos = agrupar(filtradas, { texto, soloConectadas, categoria, destacados });
  const conectadas = entradas.filter(estaConectada).length;

  // The connection being waited for ends when the server reports it, or after its limit.
  const alConectado = useRef(onConectado);
  alConectado.current = onConectado;
  useEffect(() => {
    if (!esperando) return;
    const s = datos?.servicios.find((x) => x.servicio === esperando.servicio);
    if (s?.estado === "conectado") {
      setEsperando(null);
      setAMano(null);
      sonidos.success();
      push({ variant: "success", title: t("oauth.conectadoOk", { nombre: s.nombre }) });
      const prompt = CON_VERIFICACION.has(s.servicio)
        ? t(`oauth.verificar.${s.servicio === "outlook" ? "outlook" : s.servicio}`)
        : t("oauth.verificarGenerico", { nombre: s.nombre });
      alConectado.current?.(prompt, s);
    }
  }, [datos, esperando, push, t]);
  useEffect(() => {
    if (!esperando) return;
    const resta = esperando.desde + ESPERA_CONEXION_MS - Date.now();
    const fin = () => {
      setEsperando(null);
      setAMano(null);
      push({ variant: "info", title: t("oauth.tiempoAgotado") });
    };
    if (resta <= 0) {
      fin();
      return;
    }
    const temporizador = setTimeout(fin, resta);
    return () => clearTimeout(temporizador);
  }, [esperando, push, t]);

  const empezar = async (s: Servicio) => {
    if (ocupado || esperando) return;
    const si = await preguntar({
      titulo: t("oauth.avisoTitulo", { nombre: s.nombre }),
      mensaje: `${t("oauth.avisoMensaje")}\n\n${t("oauth.compartido")}`,
      tipo: "info",
      si: t("oauth.continuar"),
      no: t("cancel"),
    });
    if (!si) return;
    setOcupado(s.servicio);
    try {
      const r = await conectar(s.servicio);
      const url = typeof r?.url === "string" ? r.url : "";
      // Only a web address is opened: anything else from the server is not followed.
      if (!/^https?:\/\//i.test(url)) {
        push({ variant: "error", title: t("oauth.errorConectar") });
        return;
      }
      const abierto = await abrirEnlace(url);
      // With no browser to take it, the address stays on the row (whether the copy worked or not)
      // with a button of its own to copy it again (the click that asked for it may no longer
      // write to the clipboard), and the connection is waited for as usual: the user finishes it
      // in a browser of their choice.
      setAMano(abierto === "abierto" ? null : { servicio: s.servicio, url, copiado: abierto === "copiado" });
      setEsperando({ servicio: s.servicio, desde: Date.now() });
    } catch (e) {
      const codigo = codigoDeError(e);
      if (codigo === "ya-conectado") {
        push({ variant: "info", title: t("oauth.yaConectado", { nombre: s.nombre }) });
        void recargar();
      } else if (codigo === "solo-titular") {
        push({ variant: "error", title: t("oauth.soloTitular") });
      } else if (codigo === "plan_insuficiente" || /\b402\b/.test(String((e as { message?: unknown })?.message ?? ""))) {
        // A 402 is the plan's refusal even when its body carries no code.
        push({ variant: "error", title: t("oauth.noDisponible") });
      } else {
        push({ variant: "error", title: t("oauth.errorConectar") });
      }
    } finally {
      setOcupado(null);
    }
  };

  const quitar = async (s: Servicio) => {
    if (ocupado) return;
    const si = await preguntar({
      titulo: t("oauth.desconectarTitulo", { nombre: s.nombre }),
      mensaje: t("oauth.desconectarMensaje", { nombre: s.nombre }),
      tipo: "warning",
      si: t("oauth.desconectar"),
      no: t("cancel"),
    });
    if (!si) return;
    setOcupado(s.servicio);
    try {
      await desconectar(s.servicio);
      sonidos.close();
      push({ variant: "success", title: t("oauth.desconectadoOk", { nombre: s.nombre }) });
    } catch (e) {
      push({ variant: "error", title: codigoDeError(e) === "solo-titular" ? t("oauth.soloTitular") : t("oauth.errorDesconectar") });
    } finally {
      setOcupado(null);
    }
  };

  const fila = (e: EntradaCatalogo) => {
    const s = e.sesion;
    if (!s) {
      return (
        <li key={e.id}>
          <button
            type="button"
            data-entrada={e.id}
            title={t(`integrations.${e.id}.summary`)}
            onClick={() => e.clave && onElegirClave?.(e.clave)}
            className="flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm hover:bg-[var(--overlay)]"
          >
            <TeselaMarca marca={e.marca} nombre={e.nombre} />
            <span className="flex-1 truncate font-medium">{e.nombre}</span>
            <span className="flex items-center gap-1 rounded-full border px-1.5 text-[10px]">
              <IconoClave className="size-3" /> {t("catalogo.insigniaClave")}
            </span>
            <ChevronRight className="size-4 text-muted-foreground" aria-hidden />
          </button>
        </li>
      );
    }
    const fuera = s.incluida === false && !estaConectada(e);
    const espera = esperando?.servicio === s.servicio;
    const trabajando = ocupado === s.servicio || espera;
    const planes = enlacesPanel.producto();
    let estado: React.ReactNode;
    if (fuera) {
      estado = (
        <span className="flex items-center gap-1">
          <Lock className="size-3" aria-hidden /> {t("catalogo.fueraDePlan")}
        </span>
      );
    } else if (espera || s.estado === "conectado" || s.estado === "reconectar") {
      const clase = espera ? "bg-amber-500" : s.estado === "reconectar" ? "bg-red-500" : "bg-emerald-500";
      const txt = espera ? t("oauth.esperando") : s.estado === "reconectar" ? t("catalogo.caducado") : t("oauth.estado.conectado");
      estado = (
        <span className="flex items-center gap-1">
          <span className={cn("size-1.5 rounded-full", clase)} aria-hidden /> {txt}
        </span>
      );
    } else {
      estado = <span className="rounded-full border px-1.5 text-[10px]">{t("catalogo.insigniaSesion")}</span>;
    }
    return (
      <li key={e.id} data-entrada={e.id} data-estado={espera ? "esperando" : s.estado} className="flex flex-wrap items-center gap-3 px-2 py-1.5 text-sm">
        <TeselaMarca marca={e.marca} nombre={e.nombre} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1 font-medium">
            <span className="truncate">{e.nombre}</span>
            {(s.nivel === "publico" || s.nivel === "dinero") && (
              <span title={t("catalogo.preguntaAntes")}>
                <ShieldAlert className="size-3.5 text-amber-600" aria-label={t("catalogo.preguntaAntes")} />
              </span>
            )}
          </div>
          <div className="text-xs text-muted-foreground">{estado}</div>
          {e.clave && (
            <button type="button" data-clave={e.id} onClick={() => onElegirClave?.(e.clave!)} className="flex items-center gap-1 text-xs underline">
              <IconoClave className="size-3" /> {t("catalogo.oConClave")}
            </button>
          )}
        </div>
        {/* Out of the plan with nowhere to upgrade: "Conectar" all the same; the server's refusal
            then tells the plan message. */}
        {puede &&
          (fuera && planes ? (
            <button type="button" onClick={() => void abrirEnlace(planes)} className="rounded-md border px-2 py-1 text-xs">
              {t("catalogo.verPlanes")}
            </button>
          ) : (
            <button
              type="button"
              data-accion={s.estado === "conectado" ? "desconectar" : "conectar"}
              disabled={trabajando}
              onClick={() => void (s.estado === "conectado" && !espera ? quitar(s) : empezar(s))}
              className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs disabled:opacity-60"
            >
              {trabajando && <Loader2 className="size-3 animate-spin" aria-hidden />}
              {s.estado === "conectado" && !espera ? t("oauth.desconectar") : s.estado === "reconectar" ? t("oauth.reconectar") : t("oauth.conectar")}
            </button>
          ))}
        {aMano?.servicio === s.servicio && (
          <div role="alert" className="basis-full rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs" data-enlace-a-mano>
            <p className="font-medium">{aMano.copiado ? t("oauth.enlaceCopiado") : t("oauth.enlaceFallo")}</p>
            {!aMano.copiado && <p className="mt-0.5 text-muted-foreground">{t("oauth.enlaceAMano")}</p>}
            <DireccionParaCopiar url={aMano.url} className="mt-1.5" />
          </div>
        )}
      </li>
    );
  };

  const conteos = CATEGORIAS.map((c) => [c, filtradas.filter((e) => e.categoria === c).length] as const).filter(([, n]) => n > 0);
  return (
    <div className="flex flex-col gap-3" data-catalogo>
      {activo && !cargando && error && (
        <div role="status" className="flex items-center gap-2 rounded-md bg-amber-500/10 px-3 py-2 text-sm">
          <span className="flex-1">{t("catalogo.sesionNoDisponible")}</span>
          <button type="button" onClick={() => void recargar()} className="rounded-md border px-2 py-0.5 text-xs">
            {t("retry")}
          </button>
        </div>
      )}
      {disponible && <p className="text-xs text-muted-foreground">{puede ? t("oauth.intro") : t("oauth.soloTitularHint")}</p>}
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative flex min-w-40 flex-1 items-center">
          <Search className="absolute left-2 size-4 text-muted-foreground" aria-hidden />
          <input value={texto} onChange={(ev) => setTexto(ev.target.value)} placeholder={t("catalogo.buscar")} aria-label={t("catalogo.buscar")} className="w-full rounded-md border bg-transparent py-1 pl-8 text-sm" />
        </label>
        <div role="tablist" className="flex gap-1 text-xs">
          <button type="button" role="tab" aria-selected={!soloConectadas} onClick={() => setSoloConectadas(false)} className={cn("rounded-full border px-2 py-0.5", !soloConectadas && "font-semibold")}>
            {t("catalogo.todos")}
          </button>
          <button type="button" role="tab" aria-selected={soloConectadas} onClick={() => setSoloConectadas(true)} className={cn("rounded-full border px-2 py-0.5", soloConectadas && "font-semibold")}>
            {t("catalogo.conectados", { n: conectadas })}
          </button>
        </div>
        <select aria-label={t("catalogo.filtroCategoria")} value={categoria} onChange={(ev) => setCategoria(ev.target.value as Categoria | "todas")} className="rounded-md border bg-transparent px-2 py-1 text-xs">
          <option value="todas">{t("catalogo.todasCategorias", { n: filtradas.length })}</option>
          {conteos.map(([c, n]) => (
            <option key={c} value={c}>
              {textoCategoria(c)} ({n})
            </option>
          ))}
        </select>
      </div>
      {grupos.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {soloConectadas && !texto.trim() ? t("catalogo.ningunoConectado") : t("catalogo.sinResultados", { texto: texto.trim() })}
        </p>
      ) : (
        <div className="grid grid-cols-1 items-start gap-3 lg:grid-cols-2 2xl:grid-cols-3">
          {grupos.map((g) => (
            <section key={g.id} data-grupo={g.id} className="rounded-lg border p-2">
              <h3 className="px-2 pb-1 text-xs font-semibold uppercase text-muted-foreground">
                {g.id === "habituales" ? t("catalogo.habituales") : textoCategoria(g.id)} · {g.entradas.length}
              </h3>
              <ul className="flex flex-col">{g.entradas.map(fila)}</ul>
            </section>
          ))}
        </div>
      )}
    </div>
  );
}
