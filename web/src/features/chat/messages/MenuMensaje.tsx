// The right-click menu of a message: what to do with the selected or highlighted text, with the
// links, addresses and code it holds, or with the whole message.
import { useEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { abrirEnlace, copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import { hostDe } from "../markdown/SourcesList";
import { HIGHLIGHT_COLORS, useHighlightsStore } from "../../conversations";
import { findEmails, findUrls, looksLikeCode, QUICK_PROMPTS } from "./text";
import { ID_LECTURA_MENU, toggle } from "../../read-aloud";
import { crearTareaDesdeMensaje, guardarEnNotas } from "../../notes";

/** The public share address of the messaging service (a build setting). */
const COMPARTIR = (import.meta.env.VITE_KAV_WHATSAPP_URL as string | undefined)?.replace(/\/+$/, "") ?? "";

export interface DatosMenu {
  x: number;
  y: number;
  messageId: string;
  rol: "user" | "assistant";
  contenido: string;
  objetivo: string;
}

export interface AccionesMenu {
  citar(texto: string): void;
  enviar(texto: string): void;
  editar(texto: string): void;
  duplicar?: () => void;
}

function Entrada({ children, onClick, destructiva }: { children: ReactNode; onClick: () => void; destructiva?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className={`block w-full rounded px-2 py-1 text-left text-sm hover:bg-[var(--overlay)] ${destructiva ? "text-destructive" : ""}`}
    >
      {children}
    </button>
  );
}

const Cabecera = ({ children }: { children: ReactNode }) => (
  <div className="px-2 pb-0.5 pt-1.5 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground">{children}</div>
);

export default function MenuMensaje({
  datos,
  sessionId,
  acciones,
  cerrar,
}: {
  datos: DatosMenu;
  sessionId: string | null;
  acciones: AccionesMenu;
  cerrar: () => void;
}) {
  const { t } = useTranslation("chat");
  const ref = useRef<HTMLDivElement>(null);
  const resaltados = useHighlightsStore((s) => (sessionId ? s.porSesion[sessionId] : undefined)) ?? [];
  useEffect(() => {
    const fuera = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) cerrar();
    };
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && cerrar();
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [cerrar]);

  const objetivo = datos.objetivo;
  const trabajo = (objetivo || datos.contenido).slice(0, 5000);
  const actual = objetivo ? resaltados.find((h) => h.text.toLowerCase() === objetivo.toLowerCase()) : undefined;
  const hacer = (f: () => void) => () => {
    f();
    cerrar();
  };
  const enviar = (texto: string) => hacer(() => acciones.enviar(texto));
  const copiar = (texto: string) => hacer(() => void copiarTexto(texto).then((ok) => ok && sonidos.copy()));
  const compartir = (texto: string) =>
    hacer(() => {
      if (!COMPARTIR) return;
      sonidos.select();
      void abrirEnlace(`${COMPARTIR}/send?text=${encodeURIComponent(texto)}`);
    });
  const urls = findUrls(trabajo);
  const correos = findEmails(trabajo);
  const varias = (n: number) => n > 1;

  return (
    <div
      ref={ref}
      role="menu"
      data-menu-mensaje={datos.messageId}
      className="superficie-flotante fixed z-[900] max-h-[70vh] w-64 overflow-y-auto rounded-lg border p-1 shadow-lg"
      style={{ left: Math.min(datos.x, window.innerWidth - 270), top: Math.min(datos.y, window.innerHeight - 40) }}
    >
      <Cabecera>
        {objetivo
          ? `${actual ? "Texto subrayado" : "Texto seleccionado"} “${objetivo.slice(0, 32)}${objetivo.length > 32 ? "…" : ""}”`
          : datos.rol === "user"
            ? "Tu mensaje"
            : "Respuesta de Kav·"}
      </Cabecera>
      {acciones.duplicar && <Entrada onClick={hacer(acciones.duplicar)}>{t("actions.forkSession")}</Entrada>}
      {objetivo && (
        <>
          <Entrada onClick={copiar(objetivo)}>{t("actions.copySelection")}</Entrada>
          {COMPARTIR && <Entrada onClick={compartir(objetivo)}>{t("actions.shareWhatsApp")}</Entrada>}
          {sessionId && (
            <div className="px-2 py-1">
              <div className="mb-1 text-sm">{t("actions.highlightSelection")}</div>
              <div className="flex items-center gap-1.5">
                {HIGHLIGHT_COLORS.map((c) => (
                  <button
                    key={c.key}
                    type="button"
                    title={"Subrayar en color " + c.label}
                    aria-label={"Subrayar en color " + c.label}
                    aria-pressed={actual?.color === c.key}
                    className="grid size-5 place-items-center rounded-full text-[10px] text-white"
                    style={{ background: c.dot }}
                    onClick={hacer(() => {
                      useHighlightsStore.getState().addHighlight(sessionId, objetivo, c.key, datos.messageId);
                      sonidos.success();
                    })}
                  >
                    {actual?.color === c.key ? "✓" : ""}
                  </button>
                ))}
                {actual && (
                  <button
                    type="button"
                    className="ml-auto text-xs text-destructive"
                    onClick={hacer(() => {
                      useHighlightsStore.getState().removeHighlight(sessionId, actual.id);
                      sonidos.delete();
                    })}
                  >
                    {t("actions.removeHighlight")}
                  </button>
                )}
              </div>
            </div>
          )}
        </>
      )}
      {urls.length > 0 && (
        <>
          <Cabecera>{varias(urls.length) ? `Webs (${urls.length})` : "Web & Enlaces"}</Cabecera>
          {urls.slice(0, 2).map((u) => {
            const host = hostDe(u);
            return (
              <div key={u}>
                {varias(urls.length) && <div className="px-2 text-xs text-muted-foreground">🔗 {host}</div>}
                <Entrada onClick={enviar(QUICK_PROMPTS.revisarWeb(u))}>
                  {varias(urls.length) ? "Revisar " + host : t("actions.reviewWeb")}
                </Entrada>
                <Entrada onClick={enviar(QUICK_PROMPTS.extraerWeb(u))}>{t("actions.extractKeyInfo")}</Entrada>
                <Entrada onClick={hacer(() => void abrirEnlace(u))}>{t("actions.openLinkBrowser")}</Entrada>
                <Entrada onClick={copiar(u)}>{t("actions.copyLink")}</Entrada>
              </div>
            );
          })}
        </>
      )}
      {correos.length > 0 && (
        <>
          <Cabecera>{varias(correos.length) ? `Contactos (${correos.length})` : "Correo & Contacto"}</Cabecera>
          {correos.slice(0, 2).map((c) => (
            <div key={c}>
              {varias(correos.length) && <div className="px-2 text-xs text-muted-foreground">✉️ {c}</div>}
              <Entrada onClick={enviar(QUICK_PROMPTS.redactarCorreo(c, objetivo || datos.contenido))}>
                {varias(correos.length) ? "Redactar a " + c : t("actions.draftEmail")}
              </Entrada>
              <Entrada onClick={enviar(QUICK_PROMPTS.investigarCorreo(c))}>{t("actions.investigateEmail")}</Entrada>
              <Entrada onClick={copiar(c)}>{varias(correos.length) ? "Copiar " + c : t("actions.copyEmail")}</Entrada>
            </div>
          ))}
        </>
      )}
      {looksLikeCode(trabajo) && (
        <>
          <Cabecera>Código & Desarrollo</Cabecera>
          <Entrada onClick={enviar(QUICK_PROMPTS.explicarCodigo(trabajo))}>{t("actions.explainCode")}</Entrada>
          <Entrada onClick={enviar(QUICK_PROMPTS.buscarFallos(trabajo))}>{t("actions.findBugsOptimize")}</Entrada>
          <Entrada onClick={enviar(QUICK_PROMPTS.generarTests(trabajo))}>{t("actions.generateTests")}</Entrada>
        </>
      )}
      <div className="my-1 border-t" />
      <Entrada onClick={hacer(() => acciones.citar(trabajo))}>{t("actions.quoteAndAsk")}</Entrada>
      {objetivo ? (
        <>
          <Entrada onClick={enviar(QUICK_PROMPTS.profundizar(objetivo))}>{t("actions.explainSection")}</Entrada>
          <Entrada onClick={enviar(QUICK_PROMPTS.resumir(objetivo))}>{t("actions.summarizeSection")}</Entrada>
          <Entrada onClick={enviar(QUICK_PROMPTS.traducir(objetivo))}>{t("actions.translateSection")}</Entrada>
        </>
      ) : (
        datos.rol === "assistant" && (
          <Entrada onClick={enviar(QUICK_PROMPTS.continuar(datos.contenido))}>{t("actions.continueIdea")}</Entrada>
        )
      )}
      {datos.rol === "assistant" && (
        <Entrada onClick={hacer(() => toggle(trabajo, ID_LECTURA_MENU))}>{t("actions.speak")}</Entrada>
      )}
      {!objetivo && (
        <>
          {COMPARTIR && <Entrada onClick={compartir(datos.contenido)}>{t("actions.shareWhatsApp")}</Entrada>}
          <Entrada onClick={copiar(datos.contenido)}>{t("actions.copyResponse")}</Entrada>
        </>
      )}
      {datos.rol === "user" && <Entrada onClick={hacer(() => acciones.editar(datos.contenido))}>{t("actions.editMessage")}</Entrada>}
      <Entrada
        onClick={hacer(() => {
          guardarEnNotas(trabajo);
          sonidos.celebrate();
        })}
      >
        {t("actions.saveToNotes")}
      </Entrada>
      <Entrada
        onClick={hacer(() => {
          crearTareaDesdeMensaje(trabajo);
          sonidos.success();
        })}
      >
        {t("actions.createKanbanTask")}
      </Entrada>
    </div>
  );
}
