// Files the agent made, read through the native side: images, audio, or a plain file row.
import { useQuery } from "@tanstack/react-query";
import { Download, FileText, Loader2, Maximize2, Pause, Play } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { downloadAgentFile } from "../agent-files/downloads";
import FileCard from "../agent-files/FileCard";
import { esRutaDeAudio, esRutaDeImagen, extensionOf, fileNameOf } from "../agent-files/paths";
import { invocar_comando, normalizarError } from "../../../platform/ipc/client";
import { desbloquearSonido, sonidos } from "../../../platform/sonidos";
import { CLAVES } from "../../../platform/query/client";
import { friendlyAudioName } from "./text";

interface Medio {
  content_type?: string | null;
  base64: string;
}

/** A reply's media file, held as bytes: its Base64 text is dropped as soon as it is read. */
export interface MedioLeido {
  tipo: string;
  blob: Blob;
}

// What `fetch_media` reads whole for a player or an image (the native side's own cap). Past
// it the file is offered for download instead, which streams it to the disk.
const DEMASIADO_GRANDE = "html_resource_limit";
export const esMedioDemasiadoGrande = (e: unknown) => normalizarError(e).message.includes(DEMASIADO_GRANDE);

function bytesDe(base64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

export function useMedio(ruta: string, activo = true) {
  return useQuery({
    queryKey: CLAVES.media(ruta),
    queryFn: async (): Promise<MedioLeido> => {
      const m = await invocar_comando<Medio>("fetch_media", { path: ruta });
      const tipo = m.content_type || (esRutaDeAudio(ruta) ? "audio/mpeg" : esRutaDeImagen(ruta) ? "image/png" : "application/octet-stream");
      return { tipo, blob: new Blob([bytesDe(m.base64)], { type: tipo }) };
    },
    retry: false,
    staleTime: Infinity,
    enabled: activo && !!ruta,
    meta: { background: true },
  });
}

/**
 * Whether a document the reply names is there, without reading it: one byte is asked for, and
 * a file longer than that answers with the limit's refusal, which says it exists.
 */
function useDocumentoExiste(ruta: string, activo: boolean) {
  return useQuery({
    queryKey: [...CLAVES.media(ruta), "existe"],
    queryFn: () =>
      invocar_comando<Medio>("fetch_media", { path: ruta, maxBytes: 1 }).then(
        () => true,
        (e: unknown) => {
          if (esMedioDemasiadoGrande(e)) return true;
          throw e;
        },
      ),
    retry: false,
    staleTime: Infinity,
    enabled: activo && !!ruta,
    meta: { background: true },
  });
}

/** A local address for the bytes while the component shows them, released after. */
export function useDireccionDeObjeto(blob: Blob | undefined): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    if (!blob) {
      setUrl(undefined);
      return;
    }
    const u = URL.createObjectURL(blob);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [blob]);
  return url;
}

export function direccionDeDatos(m: Medio, ruta: string): string {
  const tipo = m.content_type || (esRutaDeAudio(ruta) ? "audio/mpeg" : esRutaDeImagen(ruta) ? "image/png" : "application/octet-stream");
  return `data:${tipo};base64,${m.base64}`;
}

export function formatearTiempo(s: number): string {
  if (!Number.isFinite(s) || s < 0) return "0:00";
  const m = Math.floor(s / 60);
  return `${m}:${String(Math.floor(s % 60)).padStart(2, "0")}`;
}

function blobDe(direccion: string): Blob | null {
  const m = /^data:([^;,]*)(;base64)?,(.*)$/s.exec(direccion);
  if (!m) return null;
  try {
    const bin = m[2] ? atob(m[3]) : decodeURIComponent(m[3]);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Blob([bytes], { type: m[1] || "audio/mpeg" });
  } catch {
    return null;
  }
}

export function AudioPlayerCard({ src, nombre, ruta }: { src: string; nombre: string; ruta?: string }) {
  const { t } = useTranslation("chat");
  const audio = useRef<HTMLAudioElement>(null);
  const [tocando, setTocando] = useState(false);
  const [fallo, setFallo] = useState(false);
  const [tiempo, setTiempo] = useState(0);
  const [duracion, setDuracion] = useState(0);
  const url = useMemo(() => {
    const b = src.startsWith("data:") ? blobDe(src) : null;
    return b ? URL.createObjectURL(b) : src;
  }, [src]);
  useEffect(() => () => {
    if (url.startsWith("blob:")) URL.revokeObjectURL(url);
  }, [url]);
  return (
    <div className="my-2 flex items-center gap-2 rounded-lg border p-2 text-sm" data-audio={nombre}>
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onTimeUpdate={(e) => setTiempo(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => setDuracion(e.currentTarget.duration)}
        onEnded={() => setTocando(false)}
        onError={() => {
          setFallo(true);
          setTocando(false);
        }}
      />
      <button
        type="button"
        disabled={fallo}
        aria-label={tocando ? "Pausar audio" : "Reproducir audio"}
        className="grid size-8 place-items-center rounded-full bg-primary text-primary-foreground disabled:opacity-50"
        onClick={async () => {
          await desbloquearSonido();
          const a = audio.current;
          if (!a) return;
          if (a.paused) {
            try {
              await a.play();
              setTocando(true);
            } catch {
              setFallo(true);
            }
          } else {
            a.pause();
            setTocando(false);
          }
        }}
      >
        {tocando ? <Pause className="size-4" aria-hidden /> : <Play className="size-4" aria-hidden />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium">{nombre}</div>
        <input
          type="range"
          min={0}
          max={Number.isFinite(duracion) && duracion > 0 ? duracion : 0}
          step={0.1}
          value={tiempo}
          aria-label={nombre}
          className="w-full"
          onChange={(e) => {
            if (audio.current) audio.current.currentTime = Number(e.target.value);
          }}
        />
      </div>
      <span className="text-xs text-muted-foreground">
        {fallo ? t("audio.loadError") : `${formatearTiempo(tiempo)} / ${formatearTiempo(duracion)}`}
      </span>
      {ruta && (
        <button type="button" title={t("fileCenter.download")} aria-label={t("fileCenter.download")} onClick={() => void downloadAgentFile(ruta)}>
          <Download className="size-4" aria-hidden />
        </button>
      )}
    </div>
  );
}

function Punto({ d }: { d: number }) {
  return (
    <span
      className="block size-1.5 rounded-full bg-primary animate-pulso-breve"
      style={{ opacity: Math.max(0.12, 1 - 0.85 * d), animationDelay: `${1.4 * d}s`, animationDuration: "2.2s", transform: `scale(${1 - 0.35 * d})` }}
    />
  );
}

export function GeneratedImageCard({ src, prompt, onAbrir, ruta }: { src?: string; prompt: string; onAbrir?: () => void; ruta?: string }) {
  const { t } = useTranslation("chat");
  const celdas = useMemo(() => {
    const max = Math.hypot(5, 5);
    return Array.from({ length: 121 }, (_, i) => Math.hypot((i % 11) - 5, Math.floor(i / 11) - 5) / max);
  }, []);
  return (
    <figure className="my-2 w-64 overflow-hidden rounded-lg border" data-imagen-generada={src ? "lista" : "generando"}>
      <div className="relative aspect-square bg-[var(--overlay-weak)]">
        <span className="absolute right-1 top-1 rounded bg-black/50 px-1 text-[10px] text-white">1024 × 1024</span>
        {src ? (
          <button type="button" className="size-full" onClick={onAbrir}>
            <img src={src} alt={prompt} className="size-full object-cover" />
          </button>
        ) : (
          <div className="grid size-full grid-cols-11 place-items-center p-6">
            {celdas.map((d, i) => (
              <Punto key={i} d={d} />
            ))}
          </div>
        )}
      </div>
      <figcaption className="flex items-center gap-1 p-2 text-xs">
        <span className="min-w-0 flex-1 line-clamp-2">
          {src ? "Imagen generada" : "Generando imagen..."} “{prompt}”
        </span>
        {src && (
          <>
            {ruta && (
              <button
                type="button"
                title={t("media.downloadImage")}
                aria-label={t("media.downloadImage")}
                // Where file cards save, through the same command, with the toast that names the place
                // (an engine download would land in the home folder without a word).
                onClick={() => void downloadAgentFile(ruta!, `generated-${Date.now()}.png`).then((ok) => ok && sonidos.success())}
              >
                <Download className="size-3.5" aria-hidden />
              </button>
            )}
            <button type="button" title={t("media.fullscreen")} aria-label={t("media.fullscreen")} onClick={onAbrir}>
              <Maximize2 className="size-3.5" aria-hidden />
            </button>
          </>
        )}
      </figcaption>
    </figure>
  );
}

const leyendaDe = (ruta: string) => fileNameOf(ruta).replace(/\.[^.]+$/, "").replace(/[-_]/g, " ");

export default function MediaBlock({
  path,
  enMensajeDeUsuario = false,
  onFile,
}: {
  path: string;
  enMensajeDeUsuario?: boolean;
  onFile?: (ruta: string) => void;
}) {
  const { t } = useTranslation("chat");
  const nombre = fileNameOf(path);
  const audio = esRutaDeAudio(path);
  const imagen = esRutaDeImagen(path);
  const reproducible = audio || imagen || extensionOf(nombre) === "webm";
  // Images and audio are read whole for the page to show them; any other file is only checked
  // for being there (a file the agent named but that is not there shows as the failed row
  // instead of a card that offers a download bound to fail), and its card downloads it.
  const consulta = useMedio(path, reproducible);
  const existe = useDocumentoExiste(path, !reproducible);
  const url = useDireccionDeObjeto(consulta.data?.blob);
  const nombreCarga = audio ? t(enMensajeDeUsuario ? "composer.voiceNoteName" : "audio.generatedTitle") : nombre;
  if (!reproducible) {
    if (existe.isPending) return <FilaCargando ruta={path} nombre={nombreCarga} />;
    if (existe.isError) return <FilaFallida ruta={path} nombre={nombreCarga} />;
    return <FileCard path={path} onPreview={onFile} />;
  }
  // Too large to hold in the page: the card offers the download, which goes to the disk.
  if (consulta.isError && esMedioDemasiadoGrande(consulta.error)) return <FileCard path={path} onPreview={onFile} />;
  if (consulta.isPending || (consulta.data && !url)) {
    if (imagen) return <GeneratedImageCard prompt={leyendaDe(path)} />;
    return <FilaCargando ruta={path} nombre={nombreCarga} />;
  }
  if (consulta.isError || !consulta.data || !url) return <FilaFallida ruta={path} nombre={nombreCarga} />;
  const tipo = consulta.data.tipo;
  if (tipo.startsWith("image/") || imagen) {
    return <GeneratedImageCard src={url} prompt={leyendaDe(path)} onAbrir={() => onFile?.(path)} ruta={path} />;
  }
  if (tipo.startsWith("audio/") || reproducible) {
    const alternativa = t(enMensajeDeUsuario ? "composer.voiceNoteName" : "audio.generatedTitle");
    return <AudioPlayerCard src={url} nombre={friendlyAudioName(nombre, alternativa)} ruta={path} />;
  }
  return <FileCard path={path} onPreview={onFile} />;
}

function FilaCargando({ ruta, nombre }: { ruta: string; nombre: string }) {
  return (
    <div className="my-2 flex items-center gap-2 rounded-md border px-2 py-1.5 text-sm" data-medio-cargando={ruta}>
      <Loader2 className="size-4 animate-spin" aria-hidden /> {nombre}
    </div>
  );
}

function FilaFallida({ ruta, nombre }: { ruta: string; nombre: string }) {
  return (
    <div className="my-2 flex items-center gap-2 rounded-md border px-2 py-1.5 text-sm" data-medio-fallido={ruta}>
      <FileText className="size-4" aria-hidden /> {nombre}
    </div>
  );
}
