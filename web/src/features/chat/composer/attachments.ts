// Attachment limits, photo shrinking and reading files for the composer.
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

export const idDeAdjunto = (prefijo = "att-") => `${prefijo}${Date.now()}-${colaAleatoria(5)}`;
