// The lasting mark of a full data disk: while it shows, the changes made are not being kept.
// It stays until a write is kept again (a retry, or any save that finds room).
import { HardDrive } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useLocation } from "react-router-dom";
import { reintentarGuardado, useDiscoLleno } from "../../platform/diskFull";
import { RUTAS } from "../routes";

export function BandaDiscoLleno() {
  const { t } = useTranslation("common");
  const { pathname } = useLocation();
  const lleno = useDiscoLleno((s) => s.lleno);
  const reintentando = useDiscoLleno((s) => s.reintentando);
  // The floating avatar's window has no place for it; the main window tells.
  if (!lleno || pathname === RUTAS.avatar) return null;
  return (
    <div className="pointer-events-none fixed inset-x-0 top-3 z-[950] flex justify-center px-4">
      <div
        role="alert"
        data-disco-lleno=""
        className="pointer-events-auto flex max-w-xl items-start gap-2.5 rounded-lg border border-destructive/50 bg-card px-3 py-2 text-sm text-card-foreground shadow-lg"
      >
        <HardDrive className="mt-0.5 size-4 shrink-0 text-destructive" aria-hidden />
        <div className="min-w-0">
          <p className="font-medium">{t("discoLleno.titulo")}</p>
          <p className="text-xs text-muted-foreground">{t("discoLleno.cuerpo")}</p>
        </div>
        <button
          type="button"
          onClick={() => void reintentarGuardado()}
          disabled={reintentando}
          className="shrink-0 self-center rounded-md border px-2.5 py-1 text-xs hover:bg-[var(--overlay)] focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:opacity-60"
        >
          {t("discoLleno.reintentar")}
        </button>
      </div>
    </div>
  );
}
