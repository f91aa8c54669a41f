// One message of the conversation: the user's on the right, the agent's on the left.
import { Check, Copy, FileText, KanbanSquare, Loader2, NotebookPen, Pencil, Quote, RotateCcw, Send } from "lucide-react";
import { crearTareaDesdeMensaje, guardarEnNotas } from "../../notes";
import { memo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CaraAvatar } from "../../avatar";
import {
  isUserFacingFile,
  pathsInText,
  esRutaDeAudio,
  esRutaDeImagen,
  downloadAgentFile,
  MarkdownMessage,
  MediaBlock,
  cleanAgentPaths,
  splitMessageParts,
} from "../../conversations";
import ConsultedFiles from "../agent-files/ConsultedFiles";
import { textoFueraDeBanda } from "../engine/events";
import { parseUserAttachments, stripMemoryContext } from "../engine/messageText";
import type { Message } from "../engine/types";
import { copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";

import SourcesList from "../markdown/SourcesList";
import TextoAsistente from "../markdown/TextoAsistente";
import { reaccionar, type EstadoAvatar } from "../../../platform/stores/avatarMood";
import { BotonLeerEnVoz, useHablando } from "../../read-aloud";
import { TarjetaResultado, esPeticionDeVista } from "../../files";
import { isToolResultText } from "./text";

export const LIMITE_PLEGADO = 6000;

function BotonAccion({ etiqueta, onClick, disabled, children }: { etiqueta: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={etiqueta}
      aria-label={etiqueta}
      disabled={disabled}
      onClick={onClick}
      className="grid size-7 place-items-center rounded-md text-muted-foreground hover:bg-[var(--overlay)] disabled:opacity-40"
    >
      {children}
    </button>
  );
}

function BotonCopiar({ texto, etiqueta }: { texto: string; etiqueta: string }) {
  const [hecho, setHecho] = useState(false);
  return (
    <BotonAccion
      etiqueta={etiqueta}
      onClick={() =>
        void copiarTexto(texto).then((ok) => {
          if (!ok) return;
          sonidos.copy();
          reaccionar("guino");
          setHecho(true);
          setTimeout(() => setHecho(false), 1500);
        })
      }
    >
      {hecho ? <Check className="size-3.5" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
    </BotonAccion>
  );
}

/**
 * Where a sent image is shown from: the program's own scheme streams it from the agent to this
 * window as it arrives, for an attachment of the signed-in user's conversations only, instead of
 * the page holding the whole file as Base64 text first.
 */
export const direccionDeAdjunto = (ruta: string) => `/adjunto?ruta=${encodeURIComponent(ruta)}`;

function Miniatura({ nombre, ruta, onFile }: { nombre: string; ruta: string; onFile?: (r: string) => void }) {
  const [estado, setEstado] = useState<"cargando" | "lista" | "fallida">("cargando");
  const abrir = () => (onFile ? onFile(ruta) : void downloadAgentFile(ruta));
  if (estado === "fallida") return <ChipArchivo nombre={nombre} ruta={ruta} onFile={onFile} />;
  return (
    <button type="button" onClick={abrir} className="relative size-14 overflow-hidden rounded-md border" title={nombre} data-miniatura={estado}>
      <img
        src={direccionDeAdjunto(ruta)}
        alt={nombre}
        decoding="async"
        className={estado === "lista" ? "size-14 object-cover" : "size-14 object-cover opacity-0"}
        onLoad={() => setEstado("lista")}
        onError={() => setEstado("fallida")}
      />
      {estado === "cargando" && (
        <span className="absolute inset-0 grid place-items-center">
          <Loader2 className="size-4 animate-spin" aria-hidden />
        </span>
      )}
    </button>
  );
}

function ChipArchivo({ nombre, ruta, onFile }: { nombre: string; ruta: string; onFile?: (r: string) => void }) {
  return (
    <button
      type="button"
      title={"Abrir archivo: " + nombre}
      disabled={!ruta}
      onClick={() => (onFile ? onFile(ruta) : void downloadAgentFile(ruta))}
      className="flex max-w-56 items-center gap-1 rounded-md border border-white/30 px-2 py-1 text-xs"
    >
      <FileText className="size-3.5 shrink-0" aria-hidden />
      <span className="truncate">{nombre}</span>
    </button>
  );
}

export interface AccionesUsuario {
  editar(texto: string): void;
  reenviar(texto: string): void;
  citar(texto: string): void;
  puedeReenviar: boolean;
}

const selPagina = () => (typeof window !== "undefined" ? (window.getSelection()?.toString() ?? "").trim() : "");

export const UserBubble = memo(function UserBubble({
  m,
  sessionId,
  ultimo,
  acciones,
  onFile,
}: {
  m: Message;
  sessionId: string | null;
  ultimo: boolean;
  acciones: AccionesUsuario;
  onFile?: (r: string) => void;
}) {
  const { t } = useTranslation("chat");
  if (esPeticionDeVista(m.content)) {
    return (
      <div className="flex justify-end" data-mensaje={m.id} data-rol="user">
        <div dir="auto" className="max-w-[80%] rounded-2xl bg-primary px-3 py-2 text-primary-foreground">Enséñamelo en una vista visual.</div>
      </div>
    );
  }
  const fuera = textoFueraDeBanda(m.content);
  const esIndicacion = !!m.indicacion || fuera !== null;
  const { attachedFiles, cleanedText, rawOrClean } = parseUserAttachments(stripMemoryContext(fuera ?? m.content));
  return (
    <div className="group flex flex-col items-end gap-1" data-mensaje={m.id} data-rol="user">
      <div dir="auto" className="max-w-[80%] rounded-2xl bg-primary px-3 py-2 text-primary-foreground">
        {attachedFiles.length > 0 && (
          <div className="mb-1 flex flex-wrap gap-1.5">
            {attachedFiles.map((f, i) =>
              f.path && esRutaDeImagen(f.name) ? (
                <Miniatura key={i} nombre={f.name} ruta={f.path} onFile={onFile} />
              ) : f.path && esRutaDeAudio(f.name) ? (
                <MediaBlock key={i} path={f.path} enMensajeDeUsuario onFile={onFile} />
              ) : (
                <ChipArchivo key={i} nombre={f.name} ruta={f.path} onFile={onFile} />
              ),
            )}
          </div>
        )}
        {cleanedText && (
          <MarkdownMessage
            content={cleanedText}
            sessionId={sessionId}
            onFile={onFile}
            className="[&_a]:text-inherit [&_code]:bg-white/20"
          />
        )}
      </div>
      {(esIndicacion || ultimo) && (
        <span className="text-[11px] text-muted-foreground">{t(esIndicacion ? "composer.steerLabel" : "conversation.delivered")}</span>
      )}
      <div className="flex gap-0.5 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
        <BotonAccion
          etiqueta={t("actions.editMessage")}
          onClick={() => {
            sonidos.click();
            acciones.editar(rawOrClean);
          }}
        >
          <Pencil className="size-3.5" aria-hidden />
        </BotonAccion>
        <BotonAccion
          etiqueta={t("actions.resendMessage")}
          disabled={!acciones.puedeReenviar || !rawOrClean.trim()}
          onClick={() => acciones.reenviar(rawOrClean)}
        >
          <Send className="size-3.5" aria-hidden />
        </BotonAccion>
        <BotonAccion etiqueta={t("actions.quoteAndAsk")} onClick={() => acciones.citar(selPagina() || rawOrClean)}>
          <Quote className="size-3.5" aria-hidden />
        </BotonAccion>
        <BotonCopiar texto={rawOrClean} etiqueta={t("actions.copy")} />
      </div>
    </div>
  );
});

export interface AccionesAsistente {
  citar(texto: string): void;
  regenerar?: () => void;
  enviar(texto: string): void;
}

// Long replies opened in full, by message: a reply drawn again (scrolled out of the drawn window
// and back) stays as the user left it, instead of folding and moving what is below it.
const desplegadas = new Set<string>();
const MAX_DESPLEGADAS = 200;
function recordarDesplegada(id: string, si: boolean) {
  desplegadas.delete(id);
  if (!si) return;
  desplegadas.add(id);
  for (const vieja of desplegadas) {
    if (desplegadas.size <= MAX_DESPLEGADAS) break;
    desplegadas.delete(vieja);
  }
}

export const AssistantBubble = memo(function AssistantBubble({
  m,
  sessionId,
  conAvatar,
  animo,
  acciones,
  onFile,
  vivo = false,
}: {
  m: Message;
  sessionId: string | null;
  conAvatar: boolean;
  animo: EstadoAvatar;
  acciones: AccionesAsistente;
  onFile?: (r: string) => void;
  vivo?: boolean;
}) {
  const { t } = useTranslation("chat");
  const [completo, setCompleto] = useState(() => desplegadas.has(m.id));
  const contenido = isToolResultText(m.content) ? t("message.technicalFallback") : m.content;
  const largo = contenido.length > LIMITE_PLEGADO;
  const mostrado = largo && !completo ? contenido.slice(0, LIMITE_PLEGADO) : contenido;
  const rutas = pathsInText(contenido);
  // An audio given as a "MEDIA:" reference has its player where the reference stands.
  const enSuSitio = new Set(splitMessageParts(mostrado).flatMap((p) => (p.type === "media" ? [p.path] : [])));
  const audios = rutas.filter((r) => esRutaDeAudio(r) && !enSuSitio.has(r));
  const consultados = rutas.filter((r) => !esRutaDeAudio(r) && !/\.html?$/i.test(r) && isUserFacingFile(r));
  const paginas = rutas.filter((r) => /\.html?$/i.test(r) && isUserFacingFile(r));
  const limpio = cleanAgentPaths(contenido);
  const hablando = useHablando(m.id);
  return (
    <div className="group flex gap-2" data-mensaje={m.id} data-rol="assistant" data-vivo={vivo || undefined} data-detenida={m.detenida || undefined}>
      <div className="w-8 shrink-0">{conAvatar && <CaraAvatar size={32} estado={animo} hablando={hablando} />}</div>
      <div className="min-w-0 max-w-[85%] flex-1">
        <div dir="auto" title={largo && !completo ? t("conversation.truncatedNotice") : undefined}>
          <TextoAsistente texto={mostrado} sessionId={sessionId} onFile={onFile} enviar={acciones.enviar} />
        </div>
        {largo && (
          <button type="button" className="mt-1 text-xs text-primary underline" onClick={() => {
              recordarDesplegada(m.id, !completo);
              setCompleto(!completo);
            }}
          >
            {t(completo ? "conversation.showLess" : "conversation.showMore")}
          </button>
        )}
        {audios.map((r) => (
          <MediaBlock key={r} path={r} onFile={onFile} />
        ))}
        {paginas.map((r) => (
          <TarjetaResultado key={r} path={r} />
        ))}
        <ConsultedFiles rutas={consultados} sessionId={sessionId} onFile={onFile} />
        {m.sources && m.sources.length > 0 && <SourcesList fuentes={m.sources} />}
        {!vivo && (
          <div className="mt-1 flex gap-0.5 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100 has-[[data-leer-en-voz=cargando],[data-leer-en-voz=sonando]]:opacity-100">
            <BotonLeerEnVoz texto={limpio} messageId={m.id} />
            <BotonAccion etiqueta={t("actions.quoteAndAsk")} onClick={() => acciones.citar(selPagina() || contenido)}>
              <Quote className="size-3.5" aria-hidden />
            </BotonAccion>
            <BotonCopiar texto={limpio} etiqueta={t("actions.copy")} />
            <BotonAccion
              etiqueta={t("actions.saveToNotes")}
              onClick={() => {
                guardarEnNotas(contenido);
                sonidos.celebrate();
              }}
            >
              <NotebookPen className="size-3.5" aria-hidden />
            </BotonAccion>
            <BotonAccion
              etiqueta={t("actions.createKanbanTask")}
              onClick={() => {
                crearTareaDesdeMensaje(contenido);
                sonidos.success();
              }}
            >
              <KanbanSquare className="size-3.5" aria-hidden />
            </BotonAccion>
            {acciones.regenerar && (
              <BotonAccion etiqueta={t("actions.regenerate")} onClick={acciones.regenerar}>
                <RotateCcw className="size-3.5" aria-hidden />
              </BotonAccion>
            )}
          </div>
        )}
      </div>
    </div>
  );
});

