// Base64 content read from the native side, as bytes or as UTF-8 text.

export function bytesDeBase64(b64: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

/** The text of the content; with `estricto` undecodable bytes give null, else they are replaced. */
export function textoDeBase64(b64: string, estricto = false): string | null {
  try {
    return new TextDecoder("utf-8", { fatal: estricto }).decode(bytesDeBase64(b64));
  } catch {
    return null;
  }
}

/** Base64 of the UTF-8 bytes of a text, in pieces so that a long document does not overflow the call stack. */
export function base64DeTexto(texto: string): string {
  const bytes = new TextEncoder().encode(texto);
  let binario = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binario += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binario);
}
