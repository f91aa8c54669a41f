// Files the agent made, read through the native side: images, audio, or a plain file row.
import { useQuery } from "@tanstack/react-query";
import { Download, FileText, Loader2, Maximize2, Pause, Play } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { downloadAgentFile } from "../agent-files/downloads";
import FileCard from "../agent-files/FileCard";
import { esRutaDeAudio, esRutaDeImagen, extensionOf, fileNameOf } from "../agent-files/paths";
import { invocar_comando } from "../../../platform/ipc/client";
import { desbloquearSonido, sonidos } from "../../../platform/sonidos";
import { CLAVES } from "../../../platform/query/client";
import { friendlyAudioName } from "./text";

interface Medio {
  content_type?: string | null;
  base64: string;
}

export function useMedio(ruta: string, activo = true) {
  return useQuery({
    queryKey: CLAVES.media(ruta),
    queryFn: () => invocar_comando<Medio>("fetch_media", { path: ruta }),
    retry: false,
    staleTime: Infinity,
    enabled: activo && !!ruta,
    meta: { background: true },
  });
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
                onClick={() => void downloadAgentFile(ruta!).then((ok) => ok && sonidos.success())}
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
  // Every reference is read first, documents too: a file the agent named but that is not
  // there shows as the failed row instead of a card that offers a download bound to fail.
  const consulta = useMedio(path);
  const nombreCarga = audio ? t(enMensajeDeUsuario ? "composer.voiceNoteName" : "audio.generatedTitle") : nombre;
  if (consulta.isPending) {
    if (esRutaDeImagen(path)) return <GeneratedImageCard prompt={leyendaDe(path)} />;
    return (
      <div className="my-2 flex items-center gap-2 rounded-md border px-2 py-1.5 text-sm" data-medio-cargando={path}>
        <Loader2 className="size-4 animate-spin" aria-hidden /> {nombreCarga}
      </div>
    );
  }
  if (consulta.isError || !consulta.data) {
    return (
      <div className="my-2 flex items-center gap-2 rounded-md border px-2 py-1.5 text-sm" data-medio-fallido={path}>
        <FileText className="size-4" aria-hidden /> {nombreCarga}
      </div>
    );
  }
  const src = direccionDeDatos(consulta.data, path);
  const tipo = consulta.data.content_type ?? "";
  if (tipo.startsWith("image/") || esRutaDeImagen(path)) {
    return <GeneratedImageCard src={src} prompt={leyendaDe(path)} onAbrir={() => onFile?.(path)} ruta={path} />;
  }
  if (tipo.startsWith("audio/") || audio || extensionOf(nombre) === "webm") {
    const alternativa = t(enMensajeDeUsuario ? "composer.voiceNoteName" : "audio.generatedTitle");
    return <AudioPlayerCard src={src} nombre={friendlyAudioName(nombre, alternativa)} ruta={path} />;
  }
  return <FileCard path={path} onPreview={onFile} />;
}
