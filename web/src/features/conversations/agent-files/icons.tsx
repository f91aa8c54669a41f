// The icon and tint of a file by its extension.
import {
  Archive,
  Braces,
  File,
  FileCode,
  FileSpreadsheet,
  FileText,
  Film,
  Image,
  Mail,
  Music,
  Presentation,
  Settings,
  SquareTerminal,
  type LucideIcon,
} from "lucide-react";
import { extensionOf, fileNameOf } from "./paths";

export type ClaseArchivo =
  | "documento"
  | "presentacion"
  | "correo"
  | "video"
  | "codigo"
  | "datos"
  | "ajustes"
  | "texto"
  | "imagen"
  | "terminal"
  | "archivo-comprimido"
  | "hoja"
  | "musica"
  | "generico";

export interface EstiloArchivo {
  clase: ClaseArchivo;
  color: string;
}

const TABLA: [string, ClaseArchivo, string][] = [
  ["pdf", "documento", "red"],
  ["doc docx odt rtf", "documento", "blue"],
  ["ppt pptx odp", "presentacion", "orange"],
  ["eml msg", "correo", "sky"],
  ["mp4 mov avi mkv webm", "video", "fuchsia"],
  ["ts tsx", "codigo", "blue"],
  ["js jsx", "codigo", "amber"],
  ["rs", "codigo", "orange"],
  ["py", "codigo", "emerald"],
  ["go", "codigo", "cyan"],
  ["html css scss", "codigo", "rose"],
  ["json yaml yml", "datos", "yellow"],
  ["toml ini env", "ajustes", "gray"],
  ["md markdown txt", "texto", "sky"],
  ["png jpg jpeg svg webp gif heic avif bmp tiff", "imagen", "purple"],
  ["sh bash ps1 bat cmd", "terminal", "emerald"],
  ["zip tar gz 7z", "archivo-comprimido", "amber"],
  ["csv xlsx xls ods", "hoja", "green"],
  ["mp3 wav ogg oga m4a aac flac opus weba", "musica", "rose"],
];

const POR_EXTENSION = new Map<string, EstiloArchivo>();
for (const [exts, clase, color] of TABLA) for (const e of exts.split(" ")) POR_EXTENSION.set(e, { clase, color });

export function estiloDeArchivo(ruta: string): EstiloArchivo {
  return POR_EXTENSION.get(extensionOf(fileNameOf(ruta))) ?? { clase: "generico", color: "gray" };
}

const ICONOS: Record<ClaseArchivo, LucideIcon> = {
  documento: FileText,
  presentacion: Presentation,
  correo: Mail,
  video: Film,
  codigo: FileCode,
  datos: Braces,
  ajustes: Settings,
  texto: FileText,
  imagen: Image,
  terminal: SquareTerminal,
  "archivo-comprimido": Archive,
  hoja: FileSpreadsheet,
  musica: Music,
  generico: File,
};

// Tints written out whole so the style sheet keeps them.
const TINTES: Record<string, string> = {
  red: "text-red-500",
  blue: "text-blue-500",
  orange: "text-orange-500",
  sky: "text-sky-500",
  fuchsia: "text-fuchsia-500",
  amber: "text-amber-500",
  emerald: "text-emerald-500",
  cyan: "text-cyan-500",
  rose: "text-rose-500",
  yellow: "text-yellow-500",
  gray: "text-gray-500",
  purple: "text-purple-500",
  green: "text-green-600",
};

export function FileIcon({ path, className = "size-4" }: { path: string; className?: string }) {
  const { clase, color } = estiloDeArchivo(path);
  const Icono = ICONOS[clase];
  return <Icono className={`${className} ${TINTES[color]} shrink-0`} aria-hidden data-icono-archivo={clase} />;
}
