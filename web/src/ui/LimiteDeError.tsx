// A render failure stays inside the screen or panel where it happened: the rest of the window
// keeps working, and the user gets a short message with a way back.
import { AlertTriangle } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../platform/cn";

export interface Salida {
  texto: string;
  accion: () => void;
}

export interface PropsLimite {
  /** Names the part in the log and in the page (`data-limite-error`). */
  zona: string;
  children: ReactNode;
  /** A way back besides trying again (close the panel, back to the chat, reload). */
  salida?: Salida;
  /** "pantalla" fills its screen, "panel" floats over its area, "bloque" takes its own place. */
  forma?: "pantalla" | "panel" | "bloque";
  /**
   * A change of this value (or of any item of this list) tries the part again: another route,
   * the panel opened again, new data to draw.
   */
  reinicio?: unknown;
  /** False while the part is not on screen: its failure is kept but draws nothing. */
  visible?: boolean;
  /** Classes of the message's place, e.g. to take the room the part had. */
  className?: string;
}

interface Estado {
  error: unknown;
  reinicio: unknown;
}

function mismoReinicio(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => Object.is(x, b[i]));
  return Object.is(a, b);
}

export default class LimiteDeError extends Component<PropsLimite, Estado> {
  state: Estado = { error: null, reinicio: this.props.reinicio };

  static getDerivedStateFromError(error: unknown): Partial<Estado> {
    return { error: error ?? new Error("render failed") };
  }

  static getDerivedStateFromProps(props: PropsLimite, estado: Estado): Partial<Estado> | null {
    if (mismoReinicio(props.reinicio, estado.reinicio)) return null;
    return { reinicio: props.reinicio, error: null };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`[Kav] fallo al mostrar ${this.props.zona}:`, error, info.componentStack ?? "");
  }

  private reintentar = () => this.setState({ error: null });

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    if (this.props.visible === false) return null;
    const { zona, forma = "bloque", salida, className } = this.props;
    return <AvisoDeFallo zona={zona} forma={forma} salida={salida} reintentar={this.reintentar} className={className} />;
  }
}

function AvisoDeFallo({
  zona,
  forma,
  salida,
  reintentar,
  className,
}: {
  zona: string;
  forma: "pantalla" | "panel" | "bloque";
  salida?: Salida;
  reintentar: () => void;
  className?: string;
}) {
  const { t } = useTranslation("common");
  const tarjeta = (
    <div
      role="alert"
      data-limite-error={zona}
      className={cn(
        "flex max-w-sm flex-col gap-2 rounded-lg border border-destructive/50 bg-card p-4 text-sm text-card-foreground",
        forma !== "bloque" && "shadow-lg",
      )}
    >
      <div className="flex items-center gap-2 font-medium">
        <AlertTriangle className="size-4 shrink-0 text-destructive" aria-hidden />
        {t("limiteError.titulo")}
      </div>
      <p className="text-xs text-muted-foreground">{t("limiteError.cuerpo")}</p>
      <div className="mt-1 flex flex-wrap gap-2">
        <button type="button" onClick={reintentar} className="rounded-md border px-2.5 py-1 text-xs hover:bg-[var(--overlay)]">
          {t("limiteError.reintentar")}
        </button>
        {salida && (
          <button
            type="button"
            onClick={salida.accion}
            className="rounded-md bg-primary px-2.5 py-1 text-xs text-primary-foreground hover:opacity-90"
          >
            {salida.texto}
          </button>
        )}
      </div>
    </div>
  );
  if (forma === "bloque") return <div className={cn("flex justify-center p-3", className)}>{tarjeta}</div>;
  return (
    // A panel's message leaves the title bar free, so the window controls stay within reach.
    <div className={cn("grid place-items-center p-6", forma === "pantalla" ? "h-full w-full" : "absolute inset-x-0 bottom-0 top-12 z-40 bg-background/70", className)}>
      {tarjeta}
    </div>
  );
}

/** A panel that fails to draw floats its message over its area while open; closing it tries again next time. */
export function LimitePanel({ zona, abierto, cerrar, children }: { zona: string; abierto: boolean; cerrar: () => void; children: ReactNode }) {
  const { t } = useTranslation("common");
  return (
    <LimiteDeError zona={zona} forma="panel" visible={abierto} reinicio={abierto} salida={{ texto: t("limiteError.cerrar"), accion: cerrar }}>
      {children}
    </LimiteDeError>
  );
}
