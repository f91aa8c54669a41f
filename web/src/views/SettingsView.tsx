import BarraArrastre from "../components/compartido/BarraArrastre";
import { ArrowLeft } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router-dom";
import LanguageSelect from "../components/compartido/LanguageSelect";
import { useResponsiveLayout } from "../components/compartido/useResponsiveLayout";
import ControlesDeVentana from "../ventana/ControlesDeVentana";
import AbrirDeNuevo from "../primerUso/AbrirDeNuevo";

// The settings route. Its sections mount here.
export default function SettingsView() {
  const { t } = useTranslation(["settings", "common"]);
  const { width } = useResponsiveLayout();
  return (
    <div className="flex h-full flex-col" data-pantalla="settings">
      <BarraArrastre className="flex h-12 shrink-0 items-center gap-3 border-b px-4">
        <Link to="/chat" className="flex items-center gap-1 text-sm hover:underline">
          <ArrowLeft className="size-4" aria-hidden /> {t("common:nav.backToChat")}
        </Link>
        <h1 className="font-semibold">{t("title")}</h1>
        <span className="flex-1" />
        {width >= 768 && <ControlesDeVentana />}
      </BarraArrastre>
      <main className="p-6">
        <LanguageSelect conNombre />
        <AbrirDeNuevo />
      </main>
    </div>
  );
}
