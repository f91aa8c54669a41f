// The input at the bottom of the conversation: text with a draft per user and conversation,
// attachments within the limits, "@" citations, tags, voice notes, and the send, steer and stop
// buttons. What happens to a submitted text is the chat engine's decision.
import { ArrowUp, AtSign, FileText, Mic, Paperclip, Plus, Square, Tag as IconoEtiqueta, Trash2, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ArchivoAgente } from "../agent-files/rutas";
import { formatMegabytes, MAX_ARCHIVOS, MAX_BYTES, MAX_INDICACION, MAX_TEXTO } from "../engine/envio";
import { formatBytes } from "../agent-files/rutas";
import { useToast, type Toast } from "../../../ui/toast/ToastProvider";
import { ICONO_POR_DEFECTO, useTagsStore } from "../tags/useTagsStore";
import { escuchar, invocar_comando, suscribirMientrasViva } from "../../../platform/ipc/cliente";
import { EVENTOS_PAGINA } from "../../../platform/eventosPagina";
import { sonidos } from "../../../platform/sonidos";
import { cn } from "../../../platform/cn";
import { mirarA, reaccionar } from "../../../platform/stores/avatarAnimo";
import { AvisoRetencion as AvisoRetencionAdjuntos } from "../../app-settings";
import { checkAttachmentLimits, idDeAdjunto, leerBase64, shrinkPhoto, type AdjuntoComposer } from "./adjuntos";
import { motorChat } from "../engine/motor";
import { draftKey, readDraft, writeDraft } from "./borradores";
import { ajustarAltura, soloAnadido } from "./altura";
import { alturaBarra, empezarGrabacion, FACTORES_BARRAS, nombreDeNotaDeVoz, puedeGrabar, type Grabador } from "./grabadorAudio";
import { useVozedavStore, candidatosDelEspacio } from "../../notes";
import MentionPopup, { candidatosDeArchivos, useMenciones, type MentionItem } from "./MentionPopup";
import { useComposerPuente } from "./puenteComposer";
import SessionTagPicker, { ListaDeEtiquetas } from "./SessionTagPicker";
import { MenuVistas, type TipoVista } from "../../files";
import { appendTagHashtags, conAnadido, conCita, mencionAbierta } from "./texto";

export const AVISO_LARGO = 20000;
const ALTURA_MAXIMA = 128;
// The field's natural height with one line (min-h-8).
const ALTURA_MINIMA = 32;
const ESPERA_BORRADOR_MS = 500;
const ACEPTA = "image/*,.pdf,.docx,.xlsx,.xls,.csv,.txt,.json,.md,.zip";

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

interface Archivo {
  name: string;
  size: number;
  type: string;
  blob: Blob;
}

/** Turns files into attachments within the limits; refusals and unreadable files are told by name. */
/** The toast naming the files a message cannot take. */
export const avisoDeLimites = (t: (clave: string, o?: Record<string, unknown>) => string, rechazados: string[]): Toast => ({
  variant: "error",
  title: t("attachments.demasiadoTitle"),
  description: t("attachments.limitesDesc", { cantidad: MAX_ARCHIVOS, limite: formatMegabytes(MAX_BYTES), archivos: rechazados.join(", ") }),
});

export function useAnadirArchivos() {
  const { t } = useTranslation("chat");
  const { push } = useToast();
  const enVuelo = useRef({ bytes: 0, cantidad: 0 });
  return useCallback(
    async (entrada: Archivo[], { sorpresa = true }: { sorpresa?: boolean } = {}) => {
      if (!entrada.length) return;
      if (sorpresa) reaccionar("sorpresa");
      const actuales = useComposerPuente.getState().adjuntos;
      const libres = Math.max(0, MAX_ARCHIVOS - actuales.length - enVuelo.current.cantidad);
      const rechazados = entrada.slice(libres).map((f) => f.name);
      const reducidos = await Promise.all(
        entrada.slice(0, libres).map(async (f) => {
          if (!(f.blob instanceof File)) return f;
          const r = await shrinkPhoto(f.blob);
          return r === f.blob ? f : { name: r.name, size: r.size, type: r.type, blob: r };
        }),
      );
      const limites = checkAttachmentLimits(useComposerPuente.getState().adjuntos, reducidos, MAX_BYTES, enVuelo.current);
      rechazados.push(...limites.rechazados);
      if (rechazados.length) {
        sonidos.cancel();
        push(avisoDeLimites(t, rechazados));
      }
      const aceptados = limites.aceptados.map((i) => reducidos[i]);
      const bytes = aceptados.reduce((n, f) => n + f.size, 0);
      enVuelo.current = { bytes: enVuelo.current.bytes + bytes, cantidad: enVuelo.current.cantidad + aceptados.length };
      try {
        const leidos = await Promise.all(
          aceptados.map(async (f) => {
            const base64 = await leerBase64(f.blob);
            const imagen = (f.type || "").startsWith("image/");
            return { f, base64, preview: imagen ? URL.createObjectURL(f.blob) : undefined };
          }),
        );
        const fallidos = leidos.filter((l) => l.base64 === null);
        for (const l of fallidos) if (l.preview) URL.revokeObjectURL(l.preview);
        if (fallidos.length) {
          push({
            variant: "error",
            title: t("attachments.unreadableTitle", { count: fallidos.length }),
            description: fallidos.map((l) => l.f.name).join(", "),
          });
        }
        const nuevos: AdjuntoComposer[] = leidos
          .filter((l) => l.base64 !== null)
          .map((l) => ({
            id: idDeAdjunto(),
            name: l.f.name,
            size: l.f.size,
            type: l.f.type || "application/octet-stream",
            base64: l.base64!,
            preview: l.preview,
            tagIds: [],
          }));
        if (nuevos.length) {
          sonidos.select();
          useComposerPuente.getState().anadirAdjuntos(nuevos);
        }
      } finally {
        enVuelo.current = {
          bytes: Math.max(0, enVuelo.current.bytes - bytes),
          cantidad: Math.max(0, enVuelo.current.cantidad - aceptados.length),
        };
      }
    },
    [push, t],
  );
}

export const archivosDe = (lista: FileList | File[] | null | undefined): Archivo[] =>
  Array.from(lista ?? []).map((f) => ({ name: f.name, size: f.size, type: f.type, blob: f }));

const ChipAdjunto = memo(function ChipAdjunto({ a }: { a: AdjuntoComposer }) {
  const { t } = useTranslation("chat");
  const tags = useTagsStore((s) => s.tags);
  const [menu, setMenu] = useState(false);
  const elegidas = tags.filter((x) => a.tagIds.includes(x.id));
  return (
    <div className="relative flex items-center gap-1.5 rounded-lg border px-2 py-1 text-xs" data-adjunto={a.name}>
      {a.preview ? <img src={a.preview} alt="" className="size-6 rounded object-cover" /> : <FileText className="size-4" aria-hidden />}
      <span className="max-w-32 truncate">{a.name}</span>
      <span className="text-muted-foreground">
        {elegidas.length ? elegidas.map((x) => x.name).join(", ") : formatBytes(a.size)}
      </span>
      <button type="button" aria-label={t("tags.assign")} onClick={() => setMenu((m) => !m)} className="rounded p-0.5 hover:bg-[var(--overlay)]">
        {elegidas[0] ? <span aria-hidden>{elegidas[0].icon || ICONO_POR_DEFECTO}</span> : <IconoEtiqueta className="size-3.5" aria-hidden />}
      </button>
      <button
        type="button"
        aria-label={t("attachments.remove")}
        title={t("attachments.remove")}
        onClick={() => {
          sonidos.cancel();
          useComposerPuente.getState().quitarAdjunto(a.id);
        }}
        className="rounded p-0.5 hover:bg-[var(--overlay)]"
      >
        <X className="size-3.5" aria-hidden />
      </button>
      {menu && (
        <div className="absolute bottom-full left-0 z-50 mb-1">
          <ListaDeEtiquetas
            elegidas={a.tagIds}
            titulo={t("tags.contextMenuTitle")}
            alternar={(tag) => useComposerPuente.getState().alternarEtiquetaDeAdjunto(a.id, tag.id)}
          />
        </div>
      )}
    </div>
  );
});

function OpcionMenu({ icono: Icono, texto, elegir }: { icono: typeof Mic; texto: string; elegir: () => void }) {
  return (
    <button type="button" role="menuitem" className="flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-[var(--overlay)]" onClick={elegir}>
      <Icono className="size-4" aria-hidden /> {texto}
    </button>
  );
}

function FilaGrabando({ grabador, desde, descartar, enviar }: { grabador: Grabador; desde: number; descartar: () => void; enviar: () => void }) {
  const { t } = useTranslation("chat");
  const [nivel, setNivel] = useState(0);
  const [segundos, setSegundos] = useState(0);
  useEffect(() => {
    let cuadro = 0;
    const paso = () => {
      setNivel(grabador.nivel());
      cuadro = requestAnimationFrame(paso);
    };
    cuadro = requestAnimationFrame(paso);
    const reloj = setInterval(() => setSegundos(Math.floor((performance.now() - desde) / 1000)), 500);
    return () => {
      cancelAnimationFrame(cuadro);
      clearInterval(reloj);
    };
  }, [grabador, desde]);
  return (
    <div className="flex flex-1 items-center gap-2 px-2 py-2 text-sm" data-grabando>
      <span className="size-2.5 animate-pulse rounded-full bg-destructive" aria-hidden />
      <span className="tabular-nums">{`${Math.floor(segundos / 60)}:${String(segundos % 60).padStart(2, "0")}`}</span>
      <span className="flex-1 text-muted-foreground">{t("composer.recordingVoiceNote")}</span>
      <span className="flex items-end gap-0.5" aria-hidden>
        {FACTORES_BARRAS.map((f, i) => (
          <span key={i} className="w-1 rounded bg-primary" style={{ height: alturaBarra(nivel, f) }} />
        ))}
      </span>
      <button type="button" aria-label={t("composer.cancelVoiceNote")} title={t("composer.cancelVoiceNote")} onClick={descartar} className="rounded p-1.5 hover:bg-[var(--overlay)]">
        <Trash2 className="size-4" aria-hidden />
      </button>
      <button type="button" aria-label={t("composer.sendVoiceNote")} title={t("composer.sendVoiceNote")} onClick={enviar} className="rounded-full bg-primary p-1.5 text-primary-foreground">
        <ArrowUp className="size-4" aria-hidden />
      </button>
    </div>
  );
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
  const [texto, setTexto] = useState("");
  const adjuntos = useComposerPuente((s) => s.adjuntos);
  const cita = useComposerPuente((s) => s.quotedText);
  const externo = useComposerPuente((s) => s.externalDraft);
  const anadirArchivos = useAnadirArchivos();

  // Drafts: loaded when the user or the conversation changes; a save still waiting goes to the
  // key it was typed under.
  const clave = draftKey(usuario, activeId);
  const pendiente = useRef<{ clave: string | null; texto: string; id: ReturnType<typeof setTimeout> } | null>(null);
  const volcar = useCallback(() => {
    const p = pendiente.current;
    if (!p) return;
    clearTimeout(p.id);
    pendiente.current = null;
    writeDraft(p.clave, p.texto);
  }, []);
  // A conversation replaced by a send (forked or recreated by the agent) is the same
  // conversation to the user: what was typed after that send stays in the field, under the new
  // key, instead of the new conversation's (empty) draft.
  const sesionDelCampo = useRef(activeId);
  const textoActual = useRef(texto);
  textoActual.current = texto;
  useLayoutEffect(() => {
    useComposerPuente.setState({ usuario });
    const anterior = sesionDelCampo.current;
    sesionDelCampo.current = activeId;
    if (anterior && activeId && anterior !== activeId && motorChat.reemplazadaPor(anterior) === activeId) {
      const sigue = textoActual.current;
      setTexto(sigue);
      writeDraft(clave, sigue);
    } else {
      setTexto(readDraft(clave));
    }
    return volcar;
  }, [clave, usuario, volcar, activeId]);
  const cambiarTexto = useCallback(
    (nuevo: string) => {
      setTexto(nuevo);
      if (pendiente.current) clearTimeout(pendiente.current.id);
      const p = { clave, texto: nuevo, id: setTimeout(() => volcar(), ESPERA_BORRADOR_MS) };
      pendiente.current = p;
    },
    [clave, volcar],
  );

  // Attachments belong to the conversation they were added in.
  const sesionAnterior = useRef(activeId);
  useEffect(() => {
    if (sesionAnterior.current !== activeId) useComposerPuente.getState().vaciarAdjuntos();
    sesionAnterior.current = activeId;
  }, [activeId]);
  useEffect(() => () => useComposerPuente.getState().vaciarAdjuntos(), []);

  const enfocar = useCallback((seleccion?: { inicio: number; fin: number } | null) => {
    setTimeout(() => {
      const c = campo.current;
      if (!c) return;
      c.focus();
      if (seleccion) c.setSelectionRange(seleccion.inicio, seleccion.fin);
      else c.setSelectionRange(c.value.length, c.value.length);
    }, 30);
  }, []);

  // A draft pushed from elsewhere replaces the field.
  useEffect(() => {
    if (!externo) return;
    // Meant for a conversation the page is still opening: taken here, it would be saved under
    // this one and the other's stored draft would replace it when it opens.
    if (externo.sesion && externo.sesion !== activeId) return;
    if (externo.anadir) {
      cambiarTexto(conAnadido(campo.current?.value ?? textoActual.current, externo.texto));
      enfocar();
    } else {
      cambiarTexto(externo.texto);
      enfocar(externo.seleccion);
    }
    useComposerPuente.setState({ externalDraft: null });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [externo, activeId]);

  useEffect(() => {
    const anadir = (e: Event) => {
      const extra = String((e as CustomEvent<{ texto?: string }>).detail?.texto ?? "");
      // Taken here: the sender must not send it on elsewhere.
      e.preventDefault();
      if (!extra) return;
      cambiarTexto(conAnadido(campo.current?.value ?? textoActual.current, extra));
      enfocar();
    };
    window.addEventListener(EVENTOS_PAGINA.anadirAlBorrador, anadir);
    return () => window.removeEventListener(EVENTOS_PAGINA.anadirAlBorrador, anadir);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [clave]);

  useEffect(() => suscribirMientrasViva(() => escuchar("kav:atajo-global", () => campo.current?.focus())), []);


  // Mentions.
  const [mencion, setMencion] = useState<{ inicio: number; consulta: string } | null>(null);
  const [elegida, setElegida] = useState(0);
  const notasEspacio = useVozedavStore((s) => s.notes);
  const carpetasEspacio = useVozedavStore((s) => s.folders);
  const tareasEspacio = useVozedavStore((s) => s.tasks);
  const candidatos = useMemo(
    () => [...candidatosDelEspacio(notasEspacio, carpetasEspacio, tareasEspacio, t), ...candidatosDeArchivos(allFiles)],
    [notasEspacio, carpetasEspacio, tareasEspacio, allFiles, t],
  );
  const items = useMenciones(mencion?.consulta ?? "", candidatos);
  const listaAbierta = !!mencion && items.length > 0;
  const revisarMencion = (valor: string, cursor: number) => {
    const m = mencionAbierta(valor, cursor);
    setMencion((antes) => {
      if (!m) return null;
      if (antes?.consulta !== m.consulta) setElegida(0);
      return m;
    });
  };
  const elegirMencion = async (it: MentionItem) => {
    const c = campo.current;
    if (!c || !mencion) return;
    const cursor = c.selectionStart ?? texto.length;
    const antes = texto.slice(0, mencion.inicio);
    const despues = texto.slice(cursor);
    setMencion(null);
    if (it.type === "local") {
      cambiarTexto(antes + despues);
      try {
        const r = await invocar_comando<{ nombre: string; mime: string; base64: string }>("adjuntar_desde_carpeta", {
          carpetaId: it.carpetaId,
          rutaRelativa: it.rutaRelativa,
        });
        const bytes = Uint8Array.from(atob(r.base64), (ch) => ch.charCodeAt(0));
        const archivo = new File([bytes], r.nombre, { type: r.mime });
        await anadirArchivos(archivosDe([archivo]));
      } catch {
        push({ variant: "error", title: t("attachments.carpetaError", { nombre: it.title }) });
      }
      return;
    }
    const id = it.id.replace(/^(note|task|folder)-/, "");
    const insercion =
      it.type === "file"
        ? `[📄 ${it.title}](${it.path}) `
        : it.type === "note"
          ? `[📝 ${it.title}](vozedav://note/${id}) `
          : it.type === "task"
            ? `[✅ ${it.title}](vozedav://task/${id}) `
            : it.type === "folder"
              ? `[📁 ${it.title}](vozedav://folder/${id}) `
              : `@${it.title} `;
    cambiarTexto(antes + insercion + despues);
    const pos = (antes + insercion).length;
    setTimeout(() => {
      c.focus();
      c.setSelectionRange(pos, pos);
    }, 0);
  };
  const abrirArroba = () => {
    const c = campo.current;
    const actual = textoActual.current;
    const cursor = c?.selectionStart ?? actual.length;
    const antes = actual.slice(0, cursor);
    const prefijo = antes && !/\s$/.test(antes) ? " @" : "@";
    const nuevo = antes + prefijo + actual.slice(cursor);
    cambiarTexto(nuevo);
    const pos = (antes + prefijo).length;
    setMencion({ inicio: pos - 1, consulta: "" });
    setElegida(0);
    setTimeout(() => {
      c?.focus();
      c?.setSelectionRange(pos, pos);
    }, 0);
  };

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
  const selector = useRef<HTMLInputElement>(null);

  // Voice notes.
  const [grabacion, setGrabacion] = useState<{ grabador: Grabador; desde: number } | null>(null);
  // The recording belongs to this composer and this conversation: when either goes (the
  // conversation deleted or left, another route, signing out) the microphone closes, also when
  // the permission is granted only after that.
  const grabacionViva = useRef<{ grabador: Grabador; sesion: string | null } | null>(null);
  const montado = useRef(true);
  useEffect(() => {
    montado.current = true;
    return () => {
      montado.current = false;
      grabacionViva.current?.grabador.descartar();
      grabacionViva.current = null;
    };
  }, []);
  useEffect(() => {
    const viva = grabacionViva.current;
    if (viva && viva.sesion !== activeId) {
      viva.grabador.descartar();
      grabacionViva.current = null;
      setGrabacion(null);
    }
  }, [activeId]);
  // The text the field's height was last fitted to, and in which field (a recording replaces it).
  const medido = useRef<{ campo: HTMLTextAreaElement | null; texto: string }>({ campo: null, texto: "" });
  useLayoutEffect(() => {
    const c = campo.current;
    if (!c) return;
    const antes = medido.current;
    ajustarAltura(c, antes.campo === c && !soloAnadido(antes.texto, texto), ALTURA_MAXIMA, ALTURA_MINIMA);
    medido.current = { campo: c, texto };
  }, [texto, grabacion]);
  const grabar = async () => {
    if (running) return;
    const sesion = activeId;
    try {
      const grabador = await empezarGrabacion(() => {
        grabacionViva.current = null;
        setGrabacion(null);
        push({ variant: "error", title: t("composer.micDenied") });
      });
      if (!montado.current || sesionDelCampo.current !== sesion) {
        grabador.descartar();
        return;
      }
      grabacionViva.current = { grabador, sesion };
      setGrabacion({ grabador, desde: performance.now() });
    } catch {
      if (montado.current) push({ variant: "error", title: t("composer.micDenied") });
    }
  };
  const descartarNota = () => {
    grabacion?.grabador.descartar();
    grabacionViva.current = null;
    setGrabacion(null);
    sonidos.cancel();
  };
  const enviarNota = async () => {
    const g = grabacion;
    if (!g) return;
    grabacionViva.current = null;
    setGrabacion(null);
    const r = await g.grabador.parar();
    if (r.duracionMs < 400 || r.blob.size < 100) {
      sonidos.cancel();
      return;
    }
    const base64 = await leerBase64(r.blob);
    if (base64 === null) {
      sonidos.cancel();
      return;
    }
    const nota: AdjuntoComposer = {
      id: idDeAdjunto("audio-"),
      name: nombreDeNotaDeVoz(r.tipo),
      type: r.tipo || "audio/webm",
      size: r.blob.size,
      base64,
      preview: URL.createObjectURL(r.blob),
      tagIds: [],
    };
    sonidos.send();
    const escrito = texto.trim();
    cambiarTexto("");
    useComposerPuente.getState().citar(null);
    // Among the pending files until the send has passed (the send removes it then): a send that
    // fails leaves the recording in the composer instead of losing it.
    useComposerPuente.getState().anadirAdjuntos([nota]);
    onSend(escrito, [nota]);
  };

  const [menuMas, setMenuMas] = useState(false);
  const refMas = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuMas) return;
    const fuera = (e: PointerEvent) => !refMas.current?.contains(e.target as Node) && setMenuMas(false);
    const tecla = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setMenuMas(false);
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [menuMas]);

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
  const alrededor = useMemo(
    () => (
      <>
        {adjuntos.length > 0 && (
          <div className="mb-2 flex flex-wrap gap-1.5">
            {adjuntos.map((a) => (
              <ChipAdjunto key={a.id} a={a} />
            ))}
          </div>
        )}
        <AvisoRetencionAdjuntos hayAdjuntos={adjuntos.length > 0} />
        {cita && (
          <div className="mb-2 flex items-start gap-2 rounded-lg border-l-2 border-primary bg-[var(--overlay)] px-3 py-1.5 text-sm" data-cita>
            <span className="text-muted-foreground">{t("conversation.quoteLabel")}</span>
            <span className="line-clamp-2 flex-1">“{cita}”</span>
            <button type="button" aria-label={t("conversation.removeQuote")} title={t("conversation.removeQuote")} onClick={() => useComposerPuente.getState().citar(null)}>
              <X className="size-3.5" aria-hidden />
            </button>
          </div>
        )}
      </>
    ),
    [adjuntos, cita, t],
  );
  const menus = useMemo(
    () => (
      <>
        <div ref={refMas} className="relative">
          <button
            type="button"
            disabled={running}
            aria-label={t(menuMas ? "composer.actionsClose" : "composer.actionsOpen")}
            title={t(menuMas ? "composer.actionsClose" : "composer.actionsOpen")}
            aria-expanded={menuMas}
            onClick={() => setMenuMas((m) => !m)}
            className="grid size-8 place-items-center rounded-full hover:bg-[var(--overlay)] disabled:opacity-40"
          >
            <Plus className={cn("size-4 transition-transform", menuMas && "rotate-45")} aria-hidden />
          </button>
          {menuMas && (
            <div className="superficie-flotante absolute bottom-full left-0 z-50 mb-2 flex w-60 flex-col gap-0.5 rounded-lg border p-1 shadow-lg" role="menu">
              <OpcionMenu icono={Paperclip} texto={t("attachments.attachTooltip")} elegir={() => (setMenuMas(false), selector.current?.click())} />
              {grabable && <OpcionMenu icono={Mic} texto={t("composer.recordVoiceNote")} elegir={() => (setMenuMas(false), void acciones.current.grabar())} />}
              <SessionTagPicker sessionId={activeId} disabled={running} alGestionar={onOpenSettings} />
              <OpcionMenu icono={AtSign} texto={t("composer.mentionTooltip")} elegir={() => (setMenuMas(false), acciones.current.abrirArroba())} />
            </div>
          )}
        </div>
        {onPedirVista && <MenuVistas disabled={running} onElegir={onPedirVista} />}
        <input
          ref={selector}
          type="file"
          multiple
          accept={ACEPTA}
          className="hidden"
          data-selector-archivos
          onChange={(e) => {
            const lista = archivosDe(e.target.files);
            e.target.value = "";
            void anadirArchivos(lista);
          }}
        />
      </>
    ),
    [menuMas, running, grabable, activeId, onOpenSettings, onPedirVista, anadirArchivos, t],
  );

  return (
    <div
      className="relative mx-auto w-full max-w-3xl px-4 pb-4"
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
      {alrededor}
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
          {menus}
          {grabacion ? (
            <FilaGrabando grabador={grabacion.grabador} desde={grabacion.desde} descartar={descartarNota} enviar={() => void enviarNota()} />
          ) : (
            <textarea
              ref={campo}
              rows={1}
              value={texto}
              placeholder={placeholder}
              aria-label={placeholder}
              aria-describedby={largo ? "aviso-texto-largo" : undefined}
              onChange={(e) => {
                cambiarTexto(e.target.value);
                revisarMencion(e.target.value, e.target.selectionStart ?? e.target.value.length);
                const antes = e.target.value.slice(0, e.target.selectionStart ?? 0);
                const linea = antes.length - antes.lastIndexOf("\n") - 1;
                mirarA(e.target, linea / 70);
              }}
              onKeyDown={alTeclear}
              onPaste={alPegar}
              onClick={(e) => revisarMencion(texto, e.currentTarget.selectionStart ?? texto.length)}
              className="max-h-32 min-h-8 flex-1 resize-none bg-transparent px-1 py-1.5 text-sm outline-none placeholder:text-muted-foreground"
            />
          )}
          {!grabacion && (
            <div className="flex items-center gap-1">
              {running && hayContenido && (
                <>
                  <button type="button" aria-label={t("composer.stop")} title={t("composer.stop")} onClick={onStop} className="grid size-7 place-items-center rounded-full border hover:bg-[var(--overlay)]">
                    <Square className="size-3" aria-hidden />
                  </button>
                  <button
                    type="button"
                    onClick={enviar}
                    className="flex h-8 items-center gap-1 rounded-full bg-primary px-3 text-xs text-primary-foreground"
                  >
                    {t(puedeIndicar ? "composer.sendSteer" : "composer.sendQueued")}
                  </button>
                </>
              )}
              {running && !hayContenido && (
                <button type="button" onClick={onStop} className="flex h-8 items-center gap-1 rounded-full bg-destructive px-3 text-xs text-white">
                  <Square className="size-3" aria-hidden /> {t("composer.stop")}
                </button>
              )}
              {!running && hayContenido && (
                <button type="button" aria-label={t("composer.send")} title={t("composer.send")} onClick={enviar} className="grid size-8 place-items-center rounded-full bg-primary text-primary-foreground">
                  <ArrowUp className="size-4" aria-hidden />
                </button>
              )}
              {!running && !hayContenido &&
                (grabable ? (
                  <button type="button" aria-label={t("composer.recordVoiceNote")} title={t("composer.recordVoiceNote")} onClick={() => void grabar()} className="grid size-8 place-items-center rounded-full hover:bg-[var(--overlay)]">
                    <Mic className="size-4" aria-hidden />
                  </button>
                ) : (
                  <button type="button" disabled aria-label={t("composer.send")} className="grid size-8 place-items-center rounded-full bg-primary text-primary-foreground opacity-40">
                    <ArrowUp className="size-4" aria-hidden />
                  </button>
                ))}
            </div>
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
