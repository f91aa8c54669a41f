// "@" in the field: the workspace's pages, folders and tasks and the agent's files offered as the user
// types, and what choosing one puts in the text (a link, or a local folder's file as an attachment).
import { useMemo, useState, type RefObject, type MutableRefObject } from "react";
import type { TFunction } from "i18next";
import type { ArchivoAgente } from "../../conversations";
import type { Toast } from "../../../ui/toast/ToastProvider";
import { invocar_comando } from "../../../platform/ipc/client";
import { useVozedavStore } from "../../notes";
import { candidatosDelEspacio } from "../workspace/sources";
import type { Archivo } from "./addFiles";
import { archivoDelEscritorio, retenerDesde, type ArchivoDelEscritorio } from "./attachments";
import { candidatosDeArchivos, useMenciones, type MentionItem } from "./MentionPopup";
import { mencionAbierta } from "./text";

export function useMencionesDelCampo({
  campo,
  texto,
  textoActual,
  cambiarTexto,
  anadirArchivos,
  allFiles,
  push,
  t,
}: {
  campo: RefObject<HTMLTextAreaElement | null>;
  texto: string;
  textoActual: MutableRefObject<string>;
  cambiarTexto: (nuevo: string) => void;
  anadirArchivos: (entrada: Archivo[]) => Promise<void>;
  allFiles: ArchivoAgente[];
  push: (t: Toast) => void;
  t: TFunction<"chat">;
}) {
  const [mencion, setMencion] = useState<{ inicio: number; consulta: string } | null>(null);
  const [elegida, setElegida] = useState(0);
  const notasEspacio = useVozedavStore((s) => s.notes);
  const carpetasEspacio = useVozedavStore((s) => s.folders);
  const tareasEspacio = useVozedavStore((s) => s.tasks);
  const candidatos = useMemo(
    () => [...candidatosDelEspacio(notasEspacio, carpetasEspacio, tareasEspacio, t), ...candidatosDeArchivos(allFiles)],
    [notasEspacio, carpetasEspacio, tareasEspacio, allFiles, t],
  );
  const items = useMenciones(mencion?.consulta ?? "", candidatos);
  const listaAbierta = !!mencion && items.length > 0;
  const revisarMencion = (valor: string, cursor: number) => {
    const m = mencionAbierta(valor, cursor);
    setMencion((antes) => {
      if (!m) return null;
      if (antes?.consulta !== m.consulta) setElegida(0);
      return m;
    });
  };
  const elegirMencion = async (it: MentionItem) => {
    const c = campo.current;
    if (!c || !mencion) return;
    const cursor = c.selectionStart ?? texto.length;
    const antes = texto.slice(0, mencion.inicio);
    const despues = texto.slice(cursor);
    setMencion(null);
    if (it.type === "local") {
      cambiarTexto(antes + despues);
      try {
        const r = await invocar_comando<ArchivoDelEscritorio>("adjuntar_desde_carpeta", {
          carpetaId: it.carpetaId,
          rutaRelativa: it.rutaRelativa,
          retenerDesde: retenerDesde(it.rutaRelativa ?? it.title),
        });
        await anadirArchivos([archivoDelEscritorio(r)]);
      } catch {
        push({ variant: "error", title: t("attachments.carpetaError", { nombre: it.title }) });
      }
      return;
    }
    const id = it.id.replace(/^(note|task|folder)-/, "");
    const insercion =
      it.type === "file"
        ? `[📄 ${it.title}](${it.path}) `
        : it.type === "note"
          ? `[📝 ${it.title}](vozedav://note/${id}) `
          : it.type === "task"
            ? `[✅ ${it.title}](vozedav://task/${id}) `
            : it.type === "folder"
              ? `[📁 ${it.title}](vozedav://folder/${id}) `
              : `@${it.title} `;
    cambiarTexto(antes + insercion + despues);
    const pos = (antes + insercion).length;
    setTimeout(() => {
      c.focus();
      c.setSelectionRange(pos, pos);
    }, 0);
  };
  const abrirArroba = () => {
    const c = campo.current;
    const actual = textoActual.current;
    const cursor = c?.selectionStart ?? actual.length;
    const antes = actual.slice(0, cursor);
    const prefijo = antes && !/\s$/.test(antes) ? " @" : "@";
    const nuevo = antes + prefijo + actual.slice(cursor);
    cambiarTexto(nuevo);
    const pos = (antes + prefijo).length;
    setMencion({ inicio: pos - 1, consulta: "" });
    setElegida(0);
    setTimeout(() => {
      c?.focus();
      c?.setSelectionRange(pos, pos);
    }, 0);
  };
  return { mencion, setMencion, elegida, setElegida, items, listaAbierta, revisarMencion, elegirMencion, abrirArroba };
}
