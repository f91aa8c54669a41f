// The browser panel: tab strip, toolbar, quick actions and the page area over which the
// active tab's native web view is kept, in device pixels.
import { ArrowLeft, ArrowRight, Crosshair, ExternalLink, Globe, Plus, Quote, RotateCw, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { AJUSTES } from "../../platform/buildSettings";
import { cn } from "../../platform/cn";
import { abrirConSistema } from "../../platform/links";
import { anadirAlBorrador, citaWeb, type CapturaDePestana } from "./quotes";
import { nombreDeSitio, normalizarDireccion } from "./addresses";
import { anchoMaximo, ANCHO_MINIMO, botonesHistorial, trasBotonHistorial, useNavegadorStore, type Pestana, type RespuestaHistorial } from "./useNavegadorStore";

export const SONDEO_HISTORIAL_MS = 1500;
export const SONDEO_ZONA_MS = 400;
export const LIMITE_ZONA_MS = 120_000;
const SUPERPUESTAS = '[role="dialog"],[role="alertdialog"],[role="menu"],[role="listbox"],[data-radix-popper-content-wrapper]';

const avisarFallo = (e: unknown) => console.warn("[Kav] navegador:", e);

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

function rectDeDispositivo(r: Rect) {
  const k = window.devicePixelRatio || 1;
  return { x: r.left * k, y: r.top * k, w: r.width * k, h: r.height * k };
}

/** True when one of the page's floating elements overlaps the area. */
export function areaCubierta(area: Rect | null, doc: Document = document): boolean {
  if (!area) return false;
  for (const el of doc.querySelectorAll(SUPERPUESTAS)) {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    if (r.right > area.left && r.left < area.left + area.width && r.bottom > area.top && r.top < area.top + area.height) return true;
  }
  return false;
}

function accionDePestana(label: string, accion: "atras" | "adelante" | "recargar") {
  const s = useNavegadorStore.getState();
  const p = s.pestanas.find((x) => x.label === label);
  if (p && accion !== "recargar") s.actualizar(label, { recuento: trasBotonHistorial(p.recuento, accion) });
  invocar_comando("navegador_accion", { label, accion }).catch(() => {});
}

function BotonIcono({ etiqueta, onClick, disabled, pulsado, children, datos }: { etiqueta: string; onClick: () => void; disabled?: boolean; pulsado?: boolean; children: ReactNode; datos?: string }) {
  return (
    <button
      type="button"
      aria-label={etiqueta}
      title={etiqueta}
      aria-pressed={pulsado}
      disabled={disabled}
      onClick={onClick}
      data-navegador-boton={datos}
      className={cn("rounded-md p-1.5 hover:bg-[var(--overlay)] disabled:opacity-40", pulsado && "bg-[var(--overlay)] text-primary")}
    >
      {children}
    </button>
  );
}

export default function NavegadorPanel() {
  const { t } = useTranslation("common");
  const { push } = useToast();
  const pestanas = useNavegadorStore((s) => s.pestanas);
  const activaId = useNavegadorStore((s) => s.activa);
  const ancho = useNavegadorStore((s) => s.ancho);
  const activa = pestanas.find((p) => p.id === activaId);

  // ---- the page area, measured in layout pixels --------------------------------------
  const area = useRef<HTMLDivElement>(null);
  const [rect, setRect] = useState<Rect | null>(null);
  const medir = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const b = el.getBoundingClientRect();
    const n = { left: Math.round(b.left), top: Math.round(b.top), width: Math.round(b.width), height: Math.round(b.height) };
    setRect((r) => (r && r.left === n.left && r.top === n.top && r.width === n.width && r.height === n.height ? r : n));
  }, []);
  useLayoutEffect(() => {
    medir();
    const el = area.current;
    const obs = typeof ResizeObserver !== "undefined" && el ? new ResizeObserver(medir) : null;
    if (obs && el) obs.observe(el);
    window.addEventListener("resize", medir);
    return () => {
      obs?.disconnect();
      window.removeEventListener("resize", medir);
    };
  }, [medir]);

  // ---- covered by the page's own floating elements -----------------------------------
  const [cubierto, setCubierto] = useState(false);
  const rectActual = useRef(rect);
  rectActual.current = rect;
  useEffect(() => {
    let marco: number | null = null;
    const probar = () => {
      if (marco !== null) return;
      marco = requestAnimationFrame(() => {
        marco = null;
        setCubierto(areaCubierta(rectActual.current));
      });
    };
    const obs = new MutationObserver(probar);
    obs.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style", "data-state"] });
    return () => {
      obs.disconnect();
      if (marco !== null) cancelAnimationFrame(marco);
    };
  }, []);
  useEffect(() => setCubierto(areaCubierta(rect)), [rect]);

  // ---- resizing -------------------------------------------------------------------------
  const [redimensionando, setRedimensionando] = useState(false);
  useEffect(() => {
    document.documentElement.style.setProperty("--navegador-ancho", `${ancho}px`);
  }, [ancho]);
  useEffect(
    () => () => {
      document.documentElement.style.removeProperty("--navegador-ancho");
    },
    [],
  );

  // ---- placing the native tabs --------------------------------------------------------
  const creadas = useRef(new Set<string>());
  useEffect(() => {
    if (!rect || rect.width <= 0 || rect.height <= 0) return;
    const dispositivo = rectDeDispositivo(rect);
    void (async () => {
      for (const p of useNavegadorStore.getState().pestanas) {
        const s = useNavegadorStore.getState();
        const visible = p.id === s.activa && !redimensionando && !cubierto;
        try {
          if (p.creada) {
            await invocar_comando("navegador_colocar", { label: p.label, ...dispositivo, visible });
          } else {
            s.actualizar(p.label, { creada: true });
            creadas.current.add(p.label);
            await invocar_comando("navegador_abrir", { label: p.label, ...dispositivo, url: p.url });
            if (!visible) await invocar_comando("navegador_colocar", { label: p.label, ...dispositivo, visible: false });
          }
        } catch (e) {
          avisarFallo(e);
        }
      }
    })();
  }, [rect, activaId, redimensionando, cubierto, pestanas.length]);

  useEffect(() => {
    const vivas = new Set(pestanas.map((p) => p.label));
    for (const label of [...creadas.current]) {
      if (vivas.has(label)) continue;
      creadas.current.delete(label);
      invocar_comando("navegador_cerrar", { label }).catch(() => {});
    }
  }, [pestanas]);
  useEffect(
    () => () => {
      for (const label of creadas.current) invocar_comando("navegador_cerrar", { label }).catch(() => {});
      creadas.current.clear();
    },
    [],
  );

  // ---- back and forward state ---------------------------------------------------------
  const [hist, setHist] = useState<RespuestaHistorial>({ atras: null, adelante: null });
  useEffect(() => {
    setHist({ atras: null, adelante: null });
    if (!activa?.creada) return;
    let vivo = true;
    const preguntar = () =>
      invocar_comando<Partial<RespuestaHistorial>>("navegador_historial", { label: activa.label })
        .then((h) => {
          if (vivo) setHist({ atras: typeof h?.atras === "boolean" ? h.atras : null, adelante: typeof h?.adelante === "boolean" ? h.adelante : null });
        })
        .catch(() => {});
    void preguntar();
    const id = setInterval(preguntar, SONDEO_HISTORIAL_MS);
    return () => {
      vivo = false;
      clearInterval(id);
    };
  }, [activa?.label, activa?.url, activa?.cargando, activa?.creada]);
  const botones = botonesHistorial(activa, hist);

  // ---- address field ------------------------------------------------------------------
  const [editando, setEditando] = useState<string | null>(null);
  const enfocandoConClic = useRef(false);
  const enviarDireccion = (e: FormEvent) => {
    e.preventDefault();
    const escrito = editando ?? "";
    setEditando(null);
    (document.activeElement as HTMLElement | null)?.blur?.();
    const url = normalizarDireccion(escrito);
    if (!url || !activa?.creada) return;
    useNavegadorStore.getState().actualizar(activa.label, { cargando: true });
    invocar_comando("navegador_navegar", { label: activa.label, url }).catch(avisarFallo);
  };

  // ---- web quotes -------------------------------------------------------------------------
  const llevarAlChat = (c: CapturaDePestana, peticion?: string) => {
    const cita = citaWeb(c, t("navegador.cita.origen"), t("navegador.cita.recortado"));
    anadirAlBorrador(peticion ? `${cita}\n\n${peticion}` : cita);
    push({ variant: "success", title: t("navegador.cita.enBorrador") });
  };
  const capturar = (comando: "navegador_capturar_seleccion" | "navegador_capturar_pagina", label: string) =>
    invocar_comando<CapturaDePestana>(comando, { label });
  const falloCaptura = (e: unknown) => {
    avisarFallo(e);
    push({ variant: "error", title: t("navegador.cita.error") });
  };
  const llevarSeleccion = async () => {
    if (!activa?.creada) return;
    try {
      const c = await capturar("navegador_capturar_seleccion", activa.label);
      if (!c.texto) push({ variant: "info", title: t("navegador.cita.sinSeleccion") });
      else llevarAlChat(c);
    } catch (e) {
      falloCaptura(e);
    }
  };
  const accionRapida = async (accion: "resumir" | "deQueTrata" | "preguntar" | "buscar") => {
    if (!activa?.creada) return;
    if (accion === "buscar") {
      anadirAlBorrador(t("navegador.acciones.buscarPeticion", { url: `<${activa.url}>`, interpolation: { escapeValue: false } }));
      return;
    }
    try {
      let c = accion === "deQueTrata" ? null : await capturar("navegador_capturar_seleccion", activa.label);
      if (!c || !c.texto) c = await capturar("navegador_capturar_pagina", activa.label);
      if (!c.texto) return push({ variant: "info", title: t("navegador.cita.vacia") });
      const peticion = accion === "resumir" ? t("navegador.acciones.resumirPeticion") : accion === "deQueTrata" ? t("navegador.acciones.deQueTrataPeticion") : undefined;
      llevarAlChat(c, peticion);
    } catch (e) {
      falloCaptura(e);
    }
  };

  // ---- zone marking -------------------------------------------------------------------
  const [marcando, setMarcando] = useState<{ label: string; desde: number } | null>(null);
  const [zona, setZona] = useState<CapturaDePestana | null>(null);
  const quitarSelector = (label: string) => invocar_comando("navegador_marcar_zona", { label, activar: false }).catch(() => {});
  const alternarZona = () => {
    const antes = marcando;
    if (antes) quitarSelector(antes.label);
    setZona(null);
    setMarcando(null);
    if (activa?.creada && (!antes || antes.label !== activa.label)) {
      const label = activa.label;
      setMarcando({ label, desde: Date.now() });
      invocar_comando("navegador_marcar_zona", { label, activar: true }).catch((e) => {
        avisarFallo(e);
        setMarcando((m) => (m?.label === label ? null : m));
      });
    }
  };
  useEffect(() => {
    if (!marcando) return;
    let vivo = true;
    let ocupado = false;
    const id = setInterval(() => {
      if (ocupado) return;
      if (Date.now() - marcando.desde > LIMITE_ZONA_MS) {
        quitarSelector(marcando.label);
        setMarcando(null);
        return;
      }
      ocupado = true;
      invocar_comando<CapturaDePestana | null>("navegador_leer_zona", { label: marcando.label })
        .then((c) => {
          if (!vivo || !c) return;
          setMarcando(null);
          if (c.texto) setZona(c);
        })
        .catch(() => vivo && setMarcando(null))
        .finally(() => {
          ocupado = false;
        });
    }, SONDEO_ZONA_MS);
    return () => {
      vivo = false;
      clearInterval(id);
    };
  }, [marcando]);
  const marcandoAhora = useRef(marcando);
  marcandoAhora.current = marcando;
  const marcadoAntes = useRef<{ activa: number | null; url: string | undefined }>({ activa: activaId, url: activa?.url });
  useEffect(() => {
    const antes = marcadoAntes.current;
    marcadoAntes.current = { activa: activaId, url: activa?.url };
    if (antes.activa === activaId && antes.url === activa?.url) return;
    const m = marcandoAhora.current;
    if (!m) return;
    if (m.label !== activa?.label) quitarSelector(m.label);
    setMarcando(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activaId, activa?.url, activa?.label]);

  // ---- clearing browsing data -----------------------------------------------------------
  const [confirmarBorrado, setConfirmarBorrado] = useState(false);
  const borrarDatos = () => {
    setConfirmarBorrado(false);
    invocar_comando("navegador_borrar_datos")
      .then(() => push({ variant: "success", title: t("navegador.borrarDatos.hecho") }))
      .catch((e) => {
        avisarFallo(e);
        push({ variant: "error", title: t("navegador.borrarDatos.error") });
      });
  };

  const st = useNavegadorStore.getState;
  const creada = !!activa?.creada;
  const acciones = ["resumir", "deQueTrata", "preguntar", "buscar"] as const;

  return (
    <aside
      aria-label={t("navegador.etiqueta")}
      data-navegador-panel
      style={{ width: ancho }}
      className="relative flex h-full shrink-0 flex-col border-l bg-background"
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={t("navegador.redimensionar")}
        data-navegador-asa
        className="absolute inset-y-0 -left-2 z-10 w-3 cursor-col-resize"
        onPointerDown={(e) => {
          e.preventDefault(); // a drag of the edge selects no text of the chat beside it
          e.currentTarget.setPointerCapture?.(e.pointerId);
          setRedimensionando(true);
        }}
        onPointerMove={(e) => {
          if (!redimensionando) return;
          const interior = window.innerWidth;
          st().fijarAncho(Math.min(anchoMaximo(interior), Math.max(ANCHO_MINIMO, interior - e.clientX)));
        }}
        onPointerUp={() => setRedimensionando(false)}
        onPointerCancel={() => setRedimensionando(false)}
      />
      <div role="tablist" className="flex items-center gap-1 overflow-x-auto border-b px-1 py-1">
        {pestanas.map((p: Pestana) => (
          <div key={p.id} className={cn("flex max-w-[10rem] items-center rounded-md", p.id === activaId && "bg-[var(--overlay)]")}>
            <button
              type="button"
              role="tab"
              aria-selected={p.id === activaId}
              title={p.titulo || p.url}
              data-navegador-pestana={p.label}
              onClick={() => st().activar(p.id)}
              className="flex min-w-0 items-center gap-1 px-2 py-1 text-xs"
            >
              <Globe className={cn("size-3.5 shrink-0", p.cargando && "animate-pulse")} aria-hidden />
              <span className="truncate">{p.titulo || nombreDeSitio(p.url)}</span>
            </button>
            <button type="button" aria-label={t("navegador.cerrarPestana")} title={t("navegador.cerrarPestana")} onClick={() => st().cerrarPestana(p.id)} className="rounded p-0.5 hover:bg-[var(--overlay)]">
              <X className="size-3" aria-hidden />
            </button>
          </div>
        ))}
        <BotonIcono etiqueta={t("navegador.nuevaPestana")} onClick={() => st().abrir(AJUSTES.navegadorInicio)} datos="nueva">
          <Plus className="size-4" aria-hidden />
        </BotonIcono>
      </div>
      <form onSubmit={enviarDireccion} className="flex items-center gap-0.5 border-b px-1 py-1">
        <BotonIcono etiqueta={t("navegador.atras")} disabled={!botones.atras} onClick={() => activa && accionDePestana(activa.label, "atras")} datos="atras">
          <ArrowLeft className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t("navegador.adelante")} disabled={!botones.adelante} onClick={() => activa && accionDePestana(activa.label, "adelante")} datos="adelante">
          <ArrowRight className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t("navegador.recargar")} disabled={!botones.recargar} onClick={() => activa && accionDePestana(activa.label, "recargar")} datos="recargar">
          <RotateCw className={cn("size-4", activa?.cargando && "animate-spin")} aria-hidden />
        </BotonIcono>
        <input
          aria-label={t("navegador.direccion")}
          placeholder={t("navegador.direccionPlaceholder")}
          data-navegador-direccion
          value={editando ?? activa?.url ?? ""}
          onChange={(e) => setEditando(e.target.value)}
          onFocus={(e) => {
            setEditando(e.target.value);
            e.target.select();
          }}
          // A click that focuses the field places the caret on mouseup, undoing the select() of
          // onFocus: the whole address is selected again then, unless the user dragged a range.
          onMouseDown={(e) => {
            enfocandoConClic.current = document.activeElement !== e.currentTarget;
          }}
          onMouseUp={(e) => {
            if (!enfocandoConClic.current) return;
            enfocandoConClic.current = false;
            const el = e.currentTarget;
            const todo = el.selectionStart === 0 && el.selectionEnd === el.value.length;
            if (el.selectionStart !== el.selectionEnd && !todo) return; // the user dragged a range
            // WebKit places the caret at the release point unless the release is cancelled.
            e.preventDefault();
            el.select();
            // And should an engine still move it afterwards, the whole address is selected again.
            setTimeout(() => {
              if (document.activeElement === el && el.selectionStart === el.selectionEnd) el.select();
            }, 0);
          }}
          onBlur={() => setEditando(null)}
          className="min-w-0 flex-1 rounded-md border bg-transparent px-2 py-1 text-xs outline-none focus:ring-1 focus:ring-primary"
        />
        <BotonIcono etiqueta={t("navegador.cita.llevarSeleccion")} disabled={!creada} onClick={() => void llevarSeleccion()} datos="seleccion">
          <Quote className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t(marcando ? "navegador.zona.cancelar" : "navegador.zona.marcar")} disabled={!creada} pulsado={!!marcando} onClick={alternarZona} datos="zona">
          <Crosshair className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t("navegador.abrirEnMiNavegador")} disabled={!activa} onClick={() => activa && abrirConSistema(activa.url).catch(() => {})} datos="sistema">
          <ExternalLink className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t("navegador.borrarDatos.boton")} onClick={() => setConfirmarBorrado((v) => !v)} datos="borrar">
          <Trash2 className="size-4" aria-hidden />
        </BotonIcono>
        <BotonIcono etiqueta={t("navegador.cerrar")} onClick={() => st().cerrarPanel()} datos="cerrar">
          <X className="size-4" aria-hidden />
        </BotonIcono>
      </form>
      <div role="group" aria-label={t("navegador.acciones.etiqueta")} className="flex flex-wrap gap-1 border-b px-2 py-1">
        {acciones.map((a) => (
          <button
            key={a}
            type="button"
            disabled={!creada}
            title={t(`navegador.acciones.${a}Ayuda`)}
            onClick={() => void accionRapida(a)}
            data-navegador-accion={a}
            className="rounded-full border px-2 py-0.5 text-[11px] hover:bg-[var(--overlay)] disabled:opacity-40"
          >
            {t(`navegador.acciones.${a}`)}
          </button>
        ))}
      </div>
      {confirmarBorrado && (
        <div role="alert" className="m-2 rounded-md border p-2 text-xs">
          <p>{t("navegador.borrarDatos.pregunta")}</p>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" onClick={() => setConfirmarBorrado(false)} className="rounded-md px-2 py-1 hover:bg-[var(--overlay)]">
              {t("navegador.borrarDatos.cancelar")}
            </button>
            <button type="button" onClick={borrarDatos} data-navegador-confirmar-borrado className="rounded-md bg-destructive px-2 py-1 text-destructive-foreground">
              {t("navegador.borrarDatos.confirmar")}
            </button>
          </div>
        </div>
      )}
      {marcando && (
        <p role="status" className="px-2 py-1 text-[11px] text-muted-foreground">
          {t("navegador.zona.ayuda")}
        </p>
      )}
      {zona && (
        <div className="m-2 rounded-md border p-2 text-xs" data-navegador-zona>
          <p className="font-medium">{t("navegador.zona.elegida", { sitio: zona.titulo || nombreDeSitio(zona.url) })}</p>
          <p className="mt-1 line-clamp-4 whitespace-pre-line text-muted-foreground">{zona.texto}</p>
          {zona.recortado && <p className="mt-1 italic text-muted-foreground">{t("navegador.cita.recortado")}</p>}
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" onClick={() => setZona(null)} className="rounded-md px-2 py-1 hover:bg-[var(--overlay)]">
              {t("navegador.zona.descartar")}
            </button>
            <button
              type="button"
              onClick={() => {
                llevarAlChat(zona);
                setZona(null);
              }}
              className="rounded-md bg-primary px-2 py-1 text-primary-foreground"
            >
              {t("navegador.zona.anadir")}
            </button>
          </div>
        </div>
      )}
      {/* Inset by the part of the resize handle that lies inside the panel: the native tab is drawn
          over everything in this rectangle, so the handle must stay outside it to be grabbed. */}
      <div ref={area} data-navegador-area className="ml-1 min-h-0 flex-1 border-t" />
    </aside>
  );
}
