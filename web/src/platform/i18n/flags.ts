import type { Idioma } from "./languages";

// Round flags, 512 units square, drawn inline so the language picker needs no extra file.
const circulo = (cuerpo: string) =>
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><defs><clipPath id="c"><circle cx="256" cy="256" r="256"/></clipPath></defs><g clip-path="url(#c)">${cuerpo}</g></svg>`,
  );

const barras = (colores: string[], alto = 512) => {
  const h = alto / colores.length;
  return colores.map((c, i) => `<rect y="${i * h}" width="512" height="${h}" fill="${c}"/>`).join("");
};

const senyera = barras(["#fcdd09", "#da121a", "#fcdd09", "#da121a", "#fcdd09", "#da121a", "#fcdd09", "#da121a", "#fcdd09"]);

export const LANGUAGE_FLAGS: Record<Idioma, string> = {
  es: circulo(`<rect width="512" height="512" fill="#aa151b"/><rect y="128" width="512" height="256" fill="#f1bf00"/>`),
  ca: circulo(senyera),
  gl: circulo(`<rect width="512" height="512" fill="#fff"/><path d="M-40 20 L20 -40 L552 492 L492 552 Z" fill="#0099cc"/>`),
  "ca-valencia": circulo(`${senyera}<rect width="150" height="512" fill="#0038a8"/>`),
  eu: circulo(
    `<rect width="512" height="512" fill="#d52b1e"/><path d="M0 0 L512 512 M512 0 L0 512" stroke="#009b48" stroke-width="70"/><path d="M256 0 V512 M0 256 H512" stroke="#fff" stroke-width="60"/>`,
  ),
  en: circulo(
    `<rect width="512" height="512" fill="#012169"/><path d="M0 0 L512 512 M512 0 L0 512" stroke="#fff" stroke-width="90"/><path d="M0 0 L512 512 M512 0 L0 512" stroke="#c8102e" stroke-width="30"/><path d="M256 0 V512 M0 256 H512" stroke="#fff" stroke-width="150"/><path d="M256 0 V512 M0 256 H512" stroke="#c8102e" stroke-width="90"/>`,
  ),
};
