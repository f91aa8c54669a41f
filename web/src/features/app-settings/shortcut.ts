// Accelerator texts for the global shortcut: built from a key press while recording, and
// shown in a form a person reads.

export interface Pulsacion {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export const ATAJO_POR_DEFECTO = "CommandOrControl+Shift+Space";

export const esMacos = () => typeof navigator !== "undefined" && /mac/i.test(navigator.platform || navigator.userAgent);

function tecla(code: string): string | null {
  if (code === "Space") return "Space";
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  return null;
}

// Null while the press does not make a usable combination: recording then goes on.
export function aceleradorDe(p: Pulsacion, mac: boolean): string | null {
  const t = tecla(p.code);
  if (!t) return null;
  const partes: string[] = [];
  if (p.metaKey || (p.ctrlKey && !mac)) partes.push("CommandOrControl");
  if (p.ctrlKey && mac) partes.push("Control");
  if (p.altKey) partes.push("Alt");
  if (partes.length === 0) return null;
  if (p.shiftKey) partes.push("Shift");
  partes.push(t);
  return partes.join("+");
}

export function formaVisible(acelerador: string, mac: boolean, textos: { mayus: string; espacio: string }): string {
  return acelerador
    .split("+")
    .map((p) => {
      if (p === "CommandOrControl") return mac ? "⌘" : "Ctrl";
      if (p === "Shift") return textos.mayus;
      if (p === "Space") return textos.espacio;
      if (p === "Alt") return mac ? "⌥" : "Alt";
      return p;
    })
    .join(" + ");
}
