// The settings section "Tu asistente": the editor with the settings' own two panels. Its
// unsaved copies end when the settings close.
import { useEffect } from "react";
import { ES_ESCRITORIO } from "../../../platform/platform";
import EditorAsistente from "./EditorAsistente";
import { PanelGeneral, PanelVoz } from "./PanelesAsistente";
import { useBorradorAsistente, useEditorAsistente } from "./useEditorAsistente";

export default function SeccionAsistente({ abierta }: { abierta: boolean }) {
  const borrador = useEditorAsistente();
  useEffect(() => {
    if (!abierta) useBorradorAsistente.getState().descartar();
    return () => useBorradorAsistente.getState().descartar();
  }, [abierta]);
  const conGeneral = ES_ESCRITORIO || borrador.editable;
  return (
    <div data-seccion-ajustes="personalizacion">
      <EditorAsistente borrador={borrador} general={conGeneral ? <PanelGeneral /> : undefined} voz={<PanelVoz />} />
    </div>
  );
}
