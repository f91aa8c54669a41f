import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState, type ReactElement } from "react";
import { useTranslation } from "react-i18next";
import { ConTooltip, ProveedorTooltips } from "../ConTooltip";
import { invocarCrudo } from "../../platform/ipc/client";
import { cn } from "../../platform/cn";
import { ES_ESCRITORIO } from "../../platform/platform";
import { alternarMaximizar, ATRIBUTO_ARRASTRE } from "./window";

type Estilo = "fluent" | "traffic";

/** Minimise, maximise or restore, and close for the window that shows the page. */
export default function ControlesDeVentana({ className = "", style = "fluent" }: { className?: string; style?: Estilo }) {
  const { t } = useTranslation("common");
  const [maximizada, setMaximizada] = useState(false);

  useEffect(() => {
    let vivo = true;
    let marco = 0;
    const leer = () =>
      invocarCrudo<boolean>("window_is_maximized")
        .then((v) => vivo && setMaximizada(Boolean(v)))
        .catch(() => {});
    void leer();
    // The window manager maximises and restores too (a double click on its frame, a key): the page
    // learns of it by its own size changing, and asks again once per frame at most.
    const alCambiar = () => {
      cancelAnimationFrame(marco);
      marco = requestAnimationFrame(() => void leer());
    };
    window.addEventListener("resize", alCambiar);
    return () => {
      vivo = false;
      cancelAnimationFrame(marco);
      window.removeEventListener("resize", alCambiar);
    };
  }, []);

  if (!ES_ESCRITORIO) return null;

  const minimizar = () => invocarCrudo("window_minimize").catch((e) => console.error("Failed to minimize window:", e));
  const maximizar = async () => setMaximizada(await alternarMaximizar());
  const cerrar = () => invocarCrudo("window_close").catch((e) => console.error("Failed to close window:", e));

  const botones = {
    min: { etiqueta: t("window.minimize"), accion: minimizar, tipo: "min" as const },
    max: { etiqueta: maximizada ? t("window.restore") : t("window.maximize"), accion: maximizar, tipo: "max" as const },
    cerrar: { etiqueta: t("window.close"), accion: cerrar, tipo: "cerrar" as const },
  };
  const noArrastre = { [ATRIBUTO_ARRASTRE]: "false" };

  if (style === "traffic") {
    const colores = {
      cerrar: "bg-[#ff5f57] border-[#e0443e]",
      min: "bg-[#febc2e] border-[#d89e24]",
      max: "bg-[#28c840] border-[#1aab29]",
    };
    const glifo = (tipo: "min" | "max" | "cerrar") =>
      tipo === "min" ? <Minus className="size-2" /> : tipo === "cerrar" ? <X className="size-2" /> : maximizada ? <Copy className="size-2" /> : <Square className="size-2" />;
    return (
      <div className={cn("group flex select-none items-center gap-2", className)} data-controles-ventana="traffic" {...noArrastre}>
        {[botones.cerrar, botones.min, botones.max].map((b) => (
          <button
            key={b.tipo}
            type="button"
            aria-label={b.etiqueta}
            title={b.etiqueta}
            data-control={b.tipo}
            {...noArrastre}
            onClick={() => void b.accion()}
            className={cn("grid size-3 place-items-center rounded-full border shadow-sm active:scale-95", colores[b.tipo])}
          >
            <span className="text-black/70 opacity-0 group-hover:opacity-100">{glifo(b.tipo)}</span>
          </button>
        ))}
      </div>
    );
  }

  const icono = (tipo: "min" | "max" | "cerrar"): ReactElement =>
    tipo === "min" ? <Minus className="size-3.5" aria-hidden /> : tipo === "cerrar" ? <X className="size-3.5" aria-hidden /> : maximizada ? <Copy className="size-3" aria-hidden /> : <Square className="size-3" aria-hidden />;
  // Screens outside the working layout (sign-in, the tour) have no tooltip provider of their own.
  return (
    <ProveedorTooltips>
    <div className={cn("flex select-none items-center gap-0.5", className)} data-controles-ventana="fluent" {...noArrastre}>
      {[botones.min, botones.max, botones.cerrar].map((b) => (
        <ConTooltip key={b.tipo} label={b.etiqueta} side="bottom">
          <button
            type="button"
            aria-label={b.etiqueta}
            data-control={b.tipo}
            {...noArrastre}
            onClick={() => void b.accion()}
            className={cn(
              "grid size-7 place-items-center rounded-md text-muted-foreground hover:bg-black/5 hover:text-foreground dark:hover:bg-white/8",
              b.tipo === "cerrar" && "hover:bg-rose-600 hover:text-white dark:hover:bg-rose-600",
            )}
          >
            {icono(b.tipo)}
          </button>
        </ConTooltip>
      ))}
    </div>
    </ProveedorTooltips>
  );
}
