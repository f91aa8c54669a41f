import { useEnPilaSuperpuesta } from "../components/compartido/pilaSuperpuestas";
import { Check, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useAuthStore } from "../stores/auth";
import { sonidos } from "../lib/sonidos";
import { cn } from "../lib/cn";

// The list view of the connections dialog. Editing, export and import belong to the
// connections editor, which plugs in here.
export default function DialogoConexiones({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation(["auth", "common"]);
  const groups = useAuthStore((s) => s.groups);
  const activo = useAuthStore((s) => s.activeGroupId);
  const setActiveGroup = useAuthStore((s) => s.setActiveGroup);
  const cerrar = () => {
    sonidos.close();
    onClose();
  };
  useEnPilaSuperpuesta(open, cerrar);
  if (!open) return null;
  return (
    <div className="velo-flotante fixed inset-0 z-50 grid place-items-center p-4" onMouseDown={cerrar}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="titulo-conexiones"
        className="superficie-flotante w-full max-w-md rounded-xl border p-5"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="mb-1 flex items-center justify-between">
          <h2 id="titulo-conexiones" className="text-base font-semibold">
            {t("endpoints.modalTitle")}
          </h2>
          <button type="button" aria-label={t("common:a11y.dismiss")} onClick={cerrar} className="rounded p-1 hover:bg-[var(--overlay)]">
            <X className="size-4" aria-hidden />
          </button>
        </div>
        <p className="mb-4 text-sm text-muted-foreground">{t("endpoints.modalDescription")}</p>
        {groups.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("endpoints.empty")}</p>
        ) : (
          <ul className="space-y-2">
            {groups.map((g) => (
              <li key={g.id} className={cn("flex items-center gap-2 rounded-lg border p-3", g.id === activo && "border-rose-500")}>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-medium">{g.name}</div>
                  {g.builtin && <div className="text-xs text-muted-foreground">{t("endpoints.builtinHint")}</div>}
                </div>
                {g.id === activo ? (
                  <span className="flex items-center gap-1 text-xs text-rose-500">
                    <Check className="size-3.5" aria-hidden /> {t("endpoints.active")}
                  </span>
                ) : (
                  <button
                    type="button"
                    className="rounded-md border px-2 py-1 text-xs hover:bg-[var(--overlay)]"
                    onClick={() => void setActiveGroup(g.id).catch(() => {})}
                  >
                    {t("endpoints.makeActive")}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
