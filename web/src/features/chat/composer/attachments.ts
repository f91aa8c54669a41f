// Attachment limits, photo shrinking and reading files for the composer.
import { bytesDeBase64 } from "../../../platform/base64";
import { colaAleatoria, MAX_ARCHIVOS, MAX_BYTES, type AdjuntoPendiente } from "../engine/sending";

export interface AdjuntoComposer extends AdjuntoPendiente {
  tagIds: string[];
}

export function checkAttachmentLimits(
  actuales: { size: number }[],
  nuevos: { name: string; size: number }[],
  limite = MAX_BYTES,
  base: { bytes: number; cantidad: number } = { bytes: 0, cantidad: 0 },
): { aceptados: number[]; rechazados: string[]; totalBytes: number } {
  let total = actuales.reduce((n, a) => n + (a.size || 0), 0) + base.bytes;
  let cantidad = actuales.length + base.cantidad;
  const aceptados: number[] = [];
  const rechazados: string[] = [];
  nuevos.forEach((f, i) => {
    if (!Number.isFinite(f.size) || total + f.size > limite || cantidad >= MAX_ARCHIVOS) {
      rechazados.push(f.name);
      return;
    }
    total += f.size;
    cantidad++;
    aceptados.push(i);
  });
  return { aceptados, rechazados, totalBytes: total };
}

const TIPOS_FOTO = new Set(["image/jpeg", "image/jpg", "image/webp", "image/heic", "image/heif"]);
const UMBRAL_FOTO = 1_200_000;
const LADO_MAXIMO = 2048;

export function nombreDeFotoReducida(nombre: string): string {
  const base = nombre.replace(/\.(jpe?g|webp|heic|heif)$/i, "");
  return (base || "foto") + ".jpg";
}

export function medidasReducidas(ancho: number, alto: number): { ancho: number; alto: number } {
  const escala = Math.min(1, LADO_MAXIMO / Math.max(ancho, alto));
  return { ancho: Math.max(1, Math.round(ancho * escala)), alto: Math.max(1, Math.round(alto * escala)) };
}

/** Large photos are re-encoded smaller before they count against the limits; any failure keeps the file. */
export async function shrinkPhoto(archivo: File): Promise<File> {
  if (!TIPOS_FOTO.has(archivo.type) || archivo.size <= UMBRAL_FOTO) return archivo;
  try {
    const trabajo = (async () => {
      const imagen = await createImageBitmap(archivo, { imageOrientation: "from-image" });
      const { ancho, alto } = medidasReducidas(imagen.width, imagen.height);
      const lienzo = document.createElement("canvas");
      lienzo.width = ancho;
      lienzo.height = alto;
      lienzo.getContext("2d")!.drawImage(imagen, 0, 0, ancho, alto);
      imagen.close?.();
      return await new Promise<Blob | null>((ok) => lienzo.toBlob(ok, "image/jpeg", 0.85));
    })();
    const limite = new Promise<null>((ok) => setTimeout(() => ok(null), 15_000));
    const blob = await Promise.race([trabajo, limite]);
    if (!blob || blob.size >= archivo.size) return archivo;
    return new File([blob], nombreDeFotoReducida(archivo.name), { type: "image/jpeg", lastModified: archivo.lastModified });
  } catch {
    return archivo;
  }
}

/** The file's content in base64, or null when it cannot be read. */
export function leerBase64(archivo: Blob): Promise<string | null> {
  return new Promise((ok) => {
    try {
      const lector = new FileReader();
      lector.onload = () => {
        const r = String(lector.result ?? "");
        const coma = r.indexOf(",");
        ok(coma >= 0 ? r.slice(coma + 1) : null);
      };
      lector.onerror = () => ok(null);
      lector.onabort = () => ok(null);
      lector.readAsDataURL(archivo);
    } catch {
      ok(null);
    }
  });
}

/** A file of the desktop as the native side gives it: its content, or the id it holds it open by. */
export interface ArchivoDelEscritorio {
  nombre: string;
  mime: string;
  base64?: string;
  tamano?: number;
  adjunto?: string;
}

/** Images drawn as a thumbnail in the composer are read up to this size. */
export const LEER_IMAGEN_HASTA = 2 * 1024 * 1024;

/**
 * From what size the native side keeps a desktop file on disk for its upload instead of handing
 * its bytes to the page (as Base64, which the page then sent back the same way): photos are
 * read, since the page shrinks them; other images up to a thumbnail's worth; the rest never.
 */
export function retenerDesde(nombre: string): number | undefined {
  if (/\.(jpe?g|webp|heic|heif)$/i.test(nombre)) return undefined;
  if (/\.(png|gif|bmp|avif|svg)$/i.test(nombre)) return LEER_IMAGEN_HASTA;
  return 0;
}

/** The native answer as a file to attach: its bytes, or the id of the file held for the upload. */
export function archivoDelEscritorio(r: ArchivoDelEscritorio): { name: string; size: number; type: string; blob?: Blob; retenido?: string } {
  if (r.adjunto) return { name: r.nombre, size: r.tamano ?? 0, type: r.mime, retenido: r.adjunto };
  const archivo = new File([bytesDeBase64(r.base64 ?? "")], r.nombre, { type: r.mime });
  return { name: archivo.name, size: archivo.size, type: archivo.type, blob: archivo };
}

export const idDeAdjunto = (prefijo = "att-") => `${prefijo}${Date.now()}-${colaAleatoria(5)}`;
