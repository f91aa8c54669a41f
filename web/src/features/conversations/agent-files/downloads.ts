// Saving an agent file into the user's Downloads folder, or opening it with the system.
import { avisar } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { invocar_comando } from "../../../platform/ipc/client";
import { base64DeTexto } from "../../../platform/base64";
import { mostrarEnCarpeta } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import { agentPathOf, fileNameOf } from "./paths";

interface Guardado {
  ruta: string;
  nombre: string;
  en_descargas: boolean;
}

export async function downloadAgentFile(referencia: string, nombre?: string): Promise<boolean> {
  const path = agentPathOf(referencia);
  const filename = nombre || fileNameOf(path);
  try {
    avisarGuardado(await invocar_comando<Guardado>("save_file_to_downloads", { path, filename }));
    return true;
  } catch (e) {
    console.error("[Kav] no se pudo descargar el archivo:", e);
    avisar({ variant: "error", title: i18n.t("chat:fileCenter.downloadFailed") });
    return false;
  }
}

/**
 * Something the page holds itself (a document it drew) saved where agent files go, by the same
 * command, and told the same way: the place and a button to show it in its folder.
 */
export async function guardarContenidoEnDescargas(nombre: string, texto: string): Promise<boolean> {
  try {
    avisarGuardado(await invocar_comando<Guardado>("save_file_to_downloads", { filename: nombre, contenido: base64DeTexto(texto) }));
    return true;
  } catch (e) {
    console.error("[Kav] no se pudo guardar el documento:", e);
    avisar({ variant: "error", title: i18n.t("chat:fileCenter.downloadFailed") });
    return false;
  }
}

function avisarGuardado(r: Guardado) {
  avisar({
    variant: "success",
    title: i18n.t(r.en_descargas ? "chat:fileCenter.savedInDownloads" : "chat:fileCenter.downloadSuccess"),
    description: r.en_descargas ? r.nombre : r.ruta,
    action: {
      label: i18n.t("chat:fileCenter.openFolder"),
      onClick: () =>
        void mostrarEnCarpeta(r.ruta).catch(() =>
          avisar({ variant: "error", title: i18n.t("chat:fileCenter.openFolderFailed"), description: r.ruta }),
        ),
    },
  });
}

export async function openAgentFileWithSystem(referencia: string, nombre?: string): Promise<boolean> {
  sonidos.open();
  const path = agentPathOf(referencia);
  const filename = nombre || fileNameOf(path);
  try {
    if (await invocar_comando<boolean>("open_file_with_system", { path, filename })) return true;
  } catch (e) {
    console.error("[Kav] no se pudo abrir el archivo con el sistema:", e);
  }
  return downloadAgentFile(referencia, nombre);
}
