// The composer's "show me" button: the visual views the agent can be asked for.
import { Sparkles } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { VISTAS, type TipoVista } from "./views";

export default function MenuVistas({ disabled, onElegir }: { disabled: boolean; onElegir: (v: TipoVista) => void }) {
  const { t } = useTranslation("chat");
  const [abierto, setAbierto] = useState(false);
  const caja = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: PointerEvent) => !caja.current?.contains(e.target as Node) && setAbierto(false);
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && setAbierto(false);
    document.addEventListener("pointerdown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("pointerdown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [abierto]);
  useEffect(() => {
    if (disabled) setAbierto(false);
  }, [disabled]);
  return (
    <div ref={caja} className="relative">
      <button
        type="button"
        disabled={disabled}
        title={t("vistas.botonTooltip")}
        aria-expanded={abierto}
        onClick={() => setAbierto((a) => !a)}
        className="flex h-8 items-center gap-1 rounded-full px-2 text-xs hover:bg-[var(--overlay)] disabled:opacity-40"
        data-boton-vistas
      >
        {/* In a narrow composer (a wide browser panel beside it) the icon alone, its name in the tooltip. */}
        <Sparkles className="size-4 shrink-0" aria-hidden /> <span className="@max-md:sr-only">{t("vistas.boton")}</span>
      </button>
      {abierto && (
        <div className="superficie-flotante absolute bottom-full left-0 z-50 mb-2 w-72 rounded-lg border p-1 shadow-lg" role="menu" aria-label={t("vistas.titulo")}>
          <div className="px-2 py-1 text-xs font-medium text-muted-foreground">{t("vistas.titulo")}</div>
          {VISTAS.map((v) => (
            <button
              key={v}
              type="button"
              role="menuitem"
              data-tipo-vista={v}
              onClick={() => {
                setAbierto(false);
                onElegir(v);
              }}
              className="flex w-full flex-col rounded px-2 py-1.5 text-left hover:bg-[var(--overlay)]"
            >
              <span className="text-sm">{t(`vistas.${v}.label`)}</span>
              <span className="text-xs text-muted-foreground">{t(`vistas.${v}.hint`)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
