// "Guardar asistente" in the settings header: shown while the editor has unsaved changes;
// each outcome of the save is told with a sound and a toast.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../../ui/toast/ToastProvider";
import { tocar } from "../../../platform/sonidos";
import { useEditorAsistente } from "./useEditorAsistente";

export default function BotonGuardarAsistente({ mostrarSeccion }: { mostrarSeccion: () => void }) {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const editor = useEditorAsistente();
  const [guardando, setGuardando] = useState(false);
  if (!editor.sucio || !editor.editable) return null;

  const guardar = async () => {
    setGuardando(true);
    const r = await editor.guardar();
    setGuardando(false);
    if (r === "invalido") {
      mostrarSeccion();
      tocar("cancel");
      push({ title: t("personalizacion.revisaCampos"), variant: "error" });
    } else if (r === "fallo") {
      tocar("cancel");
      push({ title: t("toasts.settingsSaveFailed"), variant: "error" });
    } else if (r === "guardadoIdentidad") {
      tocar("select");
      push({ title: t("personalizacion.guardado.identidad"), variant: "success" });
    } else if (r === "guardadoPreferencias") {
      tocar("select");
      push({ title: t("personalizacion.guardado.preferencias"), variant: "success" });
    }
  };

  return (
    <button type="button" onClick={() => void guardar()} disabled={guardando} data-guardar-asistente
      className="flex items-center gap-1.5 rounded-md bg-rose-600 px-3 py-1 text-sm font-medium text-white disabled:opacity-60">
      {guardando && <Loader2 className="size-3.5 animate-spin" aria-hidden />}
      {t("autoguardado.guardarAsistente")}
    </button>
  );
}
