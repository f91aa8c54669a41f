// The frame an agent document runs in: scripts only, no same origin, no forms, no pop-ups, no
// way up to the page. It reports its width so a wide document can be scaled to fit.
//
// The frame loads a page of its own by address and is handed the document by message, not as
// its inline source: an inline document would take the page's content policy, whose scripts
// run only with the page's nonce, and every script of the agent's would have to carry (and
// could read) it. The served page has a policy of its own and no nonce of the page's.
import { Maximize2, Minimize2 } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ajuste, anchoTrasMensaje, conMedidor, PAGINA_DEL_DOCUMENTO, TIPO_DOCUMENTO, TIPO_PAGINA_LISTA } from "./buildDocument";

function nuevoToken(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : Math.random().toString(36).slice(2) + Date.now().toString(36);
}

export default function DocumentFrame({ documento, titulo }: { documento: string; titulo: string }) {
  const { t } = useTranslation("chat");
  const marco = useRef<HTMLIFrameElement>(null);
  const caja = useRef<HTMLDivElement>(null);
  const token = useMemo(() => nuevoToken(), [documento]);
  const fuente = useMemo(() => conMedidor(documento, token), [documento, token]);
  const [contenido, setContenido] = useState(0);
  const aceptados = useRef(0);
  const [ajustar, setAjustar] = useState(true);
  const [medida, setMedida] = useState({ ancho: 0, alto: 0 });

  // Before the browser can run the frame's page, so its first message is never missed.
  useLayoutEffect(() => {
    setContenido(0);
    aceptados.current = 0;
    // Once per built document: whatever the frame asks later is the agent's script asking,
    // and each answer would copy the whole document again.
    let entregado = false;
    const alMensaje = (e: MessageEvent) => {
      const ventana = marco.current?.contentWindow;
      if (!ventana || e.source !== ventana) return;
      if (e.data && typeof e.data === "object" && (e.data as { tipo?: unknown }).tipo === TIPO_PAGINA_LISTA) {
        if (entregado) return;
        entregado = true;
        // The frame's origin is opaque: no other address names it.
        ventana.postMessage({ tipo: TIPO_DOCUMENTO, documento: fuente }, "*");
        return;
      }
      setContenido((actual) => {
        const r = anchoTrasMensaje(e.data, token, actual, aceptados.current);
        if (!r) return actual;
        if (r.aceptado) aceptados.current += 1;
        return r.ancho;
      });
    };
    window.addEventListener("message", alMensaje);
    return () => window.removeEventListener("message", alMensaje);
  }, [token, fuente]);

  useEffect(() => {
    const el = caja.current;
    if (!el) return;
    const medir = () => setMedida({ ancho: el.clientWidth, alto: el.clientHeight });
    medir();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(medir);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const a = ajuste(medida, contenido, ajustar);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex items-center justify-end border-b px-2 py-1">
        <button
          type="button"
          data-ajuste={ajustar ? "ancho" : "original"}
          onClick={() => setAjustar((v) => !v)}
          className="flex items-center gap-1 rounded px-2 py-0.5 text-xs hover:bg-[var(--overlay)]"
        >
          {ajustar ? <Minimize2 className="size-3.5" aria-hidden /> : <Maximize2 className="size-3.5" aria-hidden />}
          {ajustar ? t("canvas.originalSize") : t("canvas.fitWidth")}
        </button>
      </div>
      <div ref={caja} className={`relative min-h-0 flex-1 ${ajustar ? "overflow-hidden" : "overflow-auto"}`}>
        <iframe
          ref={marco}
          key={token}
          title={titulo}
          src={PAGINA_DEL_DOCUMENTO}
          sandbox="allow-scripts"
          referrerPolicy="no-referrer"
          data-documento-agente
          data-escala={a.escala}
          style={{
            width: a.ancho > 0 ? `${a.ancho}px` : "100%",
            height: a.alto ? `${a.alto}px` : "100%",
            transform: a.escala !== 1 ? `scale(${a.escala})` : undefined,
            transformOrigin: "top left",
            border: 0,
            background: "white",
          }}
        />
      </div>
    </div>
  );
}
