// The exchange area ("notas") on the agent, where each page is a Markdown file, reached through the
// native side.
import { invocar_comando } from "../../../platform/ipc/client";

const DOMINIO = "notas";
export interface EntradaZona {
  name: string;
  is_directory: boolean;
  mtime: number | null;
}
export const zona = {
  listar: (path: string | null) => invocar_comando<EntradaZona[]>("list_exchange_entries", { domain: DOMINIO, path }),
  leer: (path: string) => invocar_comando<string>("read_exchange_file", { domain: DOMINIO, path }),
  escribir: (path: string, content: string) => invocar_comando("write_exchange_file", { domain: DOMINIO, path, content }),
  crearCarpeta: (path: string) => invocar_comando("create_exchange_folder", { domain: DOMINIO, path }),
  borrar: (path: string) => invocar_comando("delete_exchange_entry", { domain: DOMINIO, path }),
};
export const enCarpeta = (carpeta: string | null, nombre: string) => (carpeta ? `${carpeta}/${nombre}` : nombre);
export const nombreDeRuta = (ruta: string) => ruta.slice(ruta.lastIndexOf("/") + 1);
