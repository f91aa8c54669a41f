// The input at the bottom of the conversation: text with a draft per user and conversation,
// attachments within the limits, "@" citations, tags, voice notes, and the send, steer and stop
// buttons. What happens to a submitted text is the chat engine's decision.
//
// Its parts: the draft (draft.ts), text from elsewhere (externalText.ts), attachments (addFiles.ts,
// AttachmentsAndQuote.tsx), "@" mentions (mentions.ts), voice notes (voiceNote.ts, RecordingRow.tsx),
// the field's height (fieldHeight.ts), the actions menu (ActionsMenu.tsx) and the send buttons
// (SendButtons.tsx).
import { useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import { type ArchivoAgente, useTagsStore } from "../../conversations";
import { MAX_INDICACION, MAX_TEXTO } from "../engine/sending";
import { useToast } from "../../../ui/toast/ToastProvider";
import { sonidos } from "../../../platform/sonidos";
import { mirarA } from "../../../platform/stores/avatarMood";
import type { TipoVista } from "../../files";
import MenuAcciones from "./ActionsMenu";
import { archivosDe, useAdjuntosDeLaConversacion, useAnadirArchivos } from "./addFiles";
import type { AdjuntoComposer } from "./attachments";
import AdjuntosYCita from "./AttachmentsAndQuote";
import { useBorrador } from "./draft";
import { useTextoDeFuera } from "./externalText";
import { useAlturaDelCampo } from "./fieldHeight";
import { puedeGrabar } from "./audioRecorder";
import MentionPopup from "./MentionPopup";
import { useMencionesDelCampo } from "./mentions";
import { useComposerPuente } from "./composerBridge";
import FilaGrabando from "./RecordingRow";
import BotonesEnvio from "./SendButtons";
import { HistorialDeshacer, teclaDeHistorial } from "./undoHistory";
import { appendTagHashtags, conCita } from "./text";
import { useNotaDeVoz } from "./voiceNote";

export { archivosDe, avisoDeLimites, useAnadirArchivos, useLeerRutasDelEscritorio } from "./addFiles";

export const AVISO_LARGO = 20000;

export interface PropsComposer {
  activeId: string | null;
  usuario: string | null;
  profileName: string;
  running: boolean;
  canSteer: boolean;
  onSend: (texto: string, inmediatos?: AdjuntoComposer[]) => void;
  onStop: () => void;
  allFiles: ArchivoAgente[];
  onOpenSettings: () => void;
  isDraggingFiles?: boolean;
  onPedirVista?: (tipo: TipoVista) => void;
}

export default function Composer({
  activeId,
  usuario,
  profileName,
  running,
  canSteer,
  onSend,
  onStop,
  allFiles,
  onOpenSettings,
  isDraggingFiles = false,
  onPedirVista,
}: PropsComposer) {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const campo = useRef<HTMLTextAreaElement>(null);
  const deshacer = useRef(new HistorialDeshacer());
  const { texto, cambiarTexto, volcar, clave, sesionDelCampo, textoActual } = useBorrador(usuario, activeId);
  const adjuntos = useComposerPuente((s) => s.adjuntos);
  const cita = useComposerPuente((s) => s.quotedText);
  const anadirArchivos = useAnadirArchivos();
  useAdjuntosDeLaConversacion(activeId);
  useTextoDeFuera({ activeId, clave, campo, cambiarTexto, textoActual });

  const { setMencion, elegida, setElegida, items, listaAbierta, revisarMencion, elegirMencion, abrirArroba } = useMencionesDelCampo({
    campo,
    texto,
    textoActual,
    cambiarTexto,
    anadirArchivos,
    allFiles,
    push,
    t,
  });

  // Submitting.
  const recortado = texto.trim();
  const hayContenido = !!recortado || adjuntos.length > 0 || !!cita;
  const enviar = () => {
    if (!recortado && !adjuntos.length && !cita) return;
    const nombres = adjuntos.flatMap((a) => a.tagIds).flatMap((id) => useTagsStore.getState().tags.filter((x) => x.id === id).map((x) => x.name));
    const resultado = appendTagHashtags(conCita(cita, recortado), [...new Set(nombres)], recortado);
    if (resultado.length > MAX_TEXTO) {
      push({ variant: "error", title: t("composer.textoLargoTitulo"), description: t("composer.textoLargoLimite", { limite: MAX_TEXTO }) });
      return;
    }
    useComposerPuente.getState().citar(null);
    cambiarTexto("");
    volcar();
    setMencion(null);
    onSend(resultado);
  };

  const alTeclear = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const historial = teclaDeHistorial(e);
    if (historial) {
      e.preventDefault();
      const c = e.currentTarget;
      const paso = historial === "deshacer" ? deshacer.current.deshacer(c.value) : deshacer.current.rehacer(c.value);
      if (!paso) return;
      // The text and the caret land before the next key is read: a caret placed on a later
      // frame would move a key typed before that frame to where the text came back.
      flushSync(() => cambiarTexto(paso.texto));
      c.setSelectionRange(paso.cursor, paso.cursor);
      return;
    }
    if (listaAbierta) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        sonidos.click();
        setElegida((i) => (i + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        void elegirMencion(items[Math.min(elegida, items.length - 1)]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setMencion(null);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      enviar();
    }
  };

  const alPegar = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const archivos = archivosDe(e.clipboardData?.files);
    if (!archivos.length) return;
    e.preventDefault();
    void anadirArchivos(archivos);
  };

  // Dragging files over the composer itself.
  const arrastres = useRef(0);
  const [arrastrando, setArrastrando] = useState(false);
  const conArchivos = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

  const { grabacion, grabar, descartarNota, enviarNota } = useNotaDeVoz({ activeId, running, sesionDelCampo, texto, cambiarTexto, onSend, push, t });
  useAlturaDelCampo(campo, texto, grabacion);

  const puedeIndicar = canSteer && adjuntos.length === 0 && recortado.length >= 1 && recortado.length <= MAX_INDICACION;
  const placeholder = useMemo(
    () =>
      running
        ? t(canSteer ? "composer.placeholderSteer" : "composer.placeholderRunning")
        : profileName
          ? t("composer.placeholderWithAgent", { name: profileName })
          : t("composer.placeholderIdle"),
    [running, canSteer, profileName, t],
  );
  const largo = texto.length >= AVISO_LARGO;
  // The web view's recording facilities do not come and go while the page lives.
  const [grabable] = useState(puedeGrabar);

  // What does not follow the text is kept from one key to the next: a keystroke draws the field
  // and its buttons again, not the chips, notes and menus around them.
  const acciones = useRef({ grabar, abrirArroba });
  acciones.current = { grabar, abrirArroba };

  return (
    <div
      className="@container relative mx-auto w-full max-w-3xl px-4 pb-4 @max-sm:px-2"
      data-composer
      onDragEnter={(e) => {
        if (!conArchivos(e)) return;
        arrastres.current++;
        setArrastrando(true);
      }}
      onDragOver={(e) => {
        if (!conArchivos(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
      }}
      onDragLeave={(e) => {
        if (!conArchivos(e)) return;
        arrastres.current = Math.max(0, arrastres.current - 1);
        if (!arrastres.current) setArrastrando(false);
      }}
      onDrop={(e) => {
        if (!conArchivos(e)) return;
        e.preventDefault();
        e.stopPropagation();
        arrastres.current = 0;
        setArrastrando(false);
        void anadirArchivos(archivosDe(e.dataTransfer.files));
      }}
    >
      {listaAbierta && <MentionPopup items={items} seleccion={Math.min(elegida, items.length - 1)} elegir={(it) => void elegirMencion(it)} />}
      <AdjuntosYCita adjuntos={adjuntos} cita={cita} />
      <div className="relative rounded-2xl border bg-card shadow-sm">
        {(arrastrando || isDraggingFiles) && (
          <div className="absolute inset-0 z-10 grid place-items-center rounded-2xl border-2 border-dashed border-primary bg-background/90 text-center text-sm">
            <div>
              <div className="font-medium">{t("attachments.sueltaAqui")}</div>
              <div className="text-muted-foreground">{t("attachments.dropzoneDesc")}</div>
            </div>
          </div>
        )}
        <div className="flex items-end gap-1 p-2">
          <MenuAcciones
            running={running}
            grabable={grabable}
            activeId={activeId}
            onOpenSettings={onOpenSettings}
            onPedirVista={onPedirVista}
            anadirArchivos={anadirArchivos}
            acciones={acciones}
          />
          {grabacion ? (
            <FilaGrabando grabador={grabacion.grabador} desde={grabacion.desde} descartar={descartarNota} enviar={() => void enviarNota()} />
          ) : (
            <textarea
              ref={campo}
              rows={1}
              dir="auto"
              data-foco-principal
              value={texto}
              placeholder={placeholder}
              aria-label={placeholder}
              aria-describedby={largo ? "aviso-texto-largo" : undefined}
              onChange={(e) => {
                deshacer.current.registrar(textoActual.current, e.target.value);
                cambiarTexto(e.target.value);
                revisarMencion(e.target.value, e.target.selectionStart ?? e.target.value.length);
                const antes = e.target.value.slice(0, e.target.selectionStart ?? 0);
                const linea = antes.length - antes.lastIndexOf("\n") - 1;
                mirarA(e.target, linea / 70);
              }}
              onKeyDown={alTeclear}
              onPaste={alPegar}
              onClick={(e) => revisarMencion(texto, e.currentTarget.selectionStart ?? texto.length)}
              className="max-h-32 min-h-8 min-w-24 flex-1 resize-none bg-transparent px-1 py-1.5 text-sm outline-none placeholder:text-muted-foreground"
            />
          )}
          {!grabacion && (
            <BotonesEnvio running={running} hayContenido={hayContenido} puedeIndicar={puedeIndicar} grabable={grabable}
              onStop={() => {
                // The stop button goes away with the run: the focus stays in the field, not on the page.
                campo.current?.focus();
                onStop();
              }}
              enviar={enviar} grabar={grabar} />
          )}
        </div>
      </div>
      {largo && (
        <p id="aviso-texto-largo" role="status" className="mt-1 text-xs text-warning">
          {texto.length > MAX_TEXTO ? t("composer.textoLargoLimite", { limite: MAX_TEXTO }) : t("composer.textoLargoAviso", { limite: MAX_TEXTO })}
        </p>
      )}
    </div>
  );
}
