import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import CaraAvatar from "../avatar/CaraAvatar";
import SoftBackground from "../components/compartido/SoftBackground";
import { ES_ESCRITORIO } from "../lib/plataforma";
import ControlesDeVentana from "../ventana/ControlesDeVentana";
import { iniciarArrastreDeVentana } from "../ventana/ventana";

// The first-use wizard's last step; the earlier steps (language, look, assistant, tools,
// demos) come in ahead of it.
export default function AsistentePrimerUsoView({ onTerminar }: { onTerminar: (prompt?: string) => void }) {
  const { t } = useTranslation("common");
  return (
    <div className="relative grid h-full place-items-center p-6" data-pantalla="asistente">
      <SoftBackground />
      {ES_ESCRITORIO && (
        // Not a marked title area: any button pressed on the bar itself moves the window.
        <div
          className="absolute inset-x-0 top-0 z-10 flex h-10 items-center justify-end px-2"
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) void iniciarArrastreDeVentana();
          }}
        >
          <ControlesDeVentana />
        </div>
      )}
      <div role="dialog" aria-labelledby="titulo-asistente" className="relative w-full max-w-md rounded-2xl border bg-card p-6 text-center">
        <div className="mb-3 flex justify-center">
          <CaraAvatar size={72} estado="happy" />
        </div>
        <h1 id="titulo-asistente" className="text-xl font-semibold">
          {t("primerUso.listo.titulo")}
        </h1>
        <p className="mt-2 text-sm text-muted-foreground">{t("primerUso.listo.texto")}</p>
        <p className="mt-1 text-xs text-muted-foreground">{t("primerUso.listo.ajustes")}</p>
        <button
          type="button"
          onClick={() => onTerminar()}
          className="mx-auto mt-5 flex h-10 items-center gap-2 rounded-full bg-rose-600 px-6 text-sm font-medium text-white hover:bg-rose-700"
        >
          {t("primerUso.empezar")} <Check className="size-4" aria-hidden />
        </button>
      </div>
    </div>
  );
}
