// The name prompts of the workspace, shared by the sidebar, the overview and the open page.
import type { TFunction } from "i18next";
import { isValidEntryName, type VozedavFolder, type VozedavNote } from "./notes";
import type { Pregunta } from "./NotesPanel";
import { useVozedavStore } from "./useVozedavStore";

export const preguntaRenombrarPagina = (t: TFunction, nota: VozedavNote): Pregunta => ({
  title: t("workspace.renamePage"),
  description: t("workspace.renamePageHint"),
  inputLabel: t("workspace.pageTitle"),
  initialValue: nota.title,
  validate: (v) => isValidEntryName(v, []),
  invalidMessage: t("workspace.invalidPageName"),
  onConfirm: (v) => useVozedavStore.getState().renameNote(nota.id, v),
});

/** The other spaces' names are taken; a new space (`espacio` null) checks against all. */
function preguntaNombreEspacio(t: TFunction, espacio: VozedavFolder | null, onConfirm: (v: string) => Promise<void>): Pregunta {
  const otros = () => useVozedavStore.getState().folders.filter((f) => f.id !== espacio?.id).map((f) => f.name);
  return {
    title: t(espacio ? "workspace.renameSpace" : "workspace.newSpace"),
    description: t(espacio ? "workspace.renameSpaceHint" : "workspace.newSpaceHint"),
    inputLabel: t("workspace.spaceName"),
    initialValue: espacio?.name,
    validate: (v) => isValidEntryName(v, otros()),
    invalidMessage: t("workspace.invalidSpace"),
    onConfirm,
  };
}

export const preguntaNuevoEspacio = (t: TFunction, creado: (f: VozedavFolder) => void) =>
  preguntaNombreEspacio(t, null, async (v) => creado(useVozedavStore.getState().createFolder(v)));

export const preguntaRenombrarEspacio = (t: TFunction, espacio: VozedavFolder) =>
  preguntaNombreEspacio(t, espacio, (v) => useVozedavStore.getState().renameFolder(espacio.id, v));
