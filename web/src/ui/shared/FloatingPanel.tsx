import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { ArrowLeft, X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../platform/cn";
import { ES_ESCRITORIO } from "../../platform/platform";
import ControlesDeVentana from "../window/ControlesDeVentana";
import { useFocusTrap } from "./focusTrap";
import { useEnPilaSuperpuesta } from "./overlayStack";

export interface FloatingPanelProps {
  open: boolean;
  onClose: () => void;
  title: string;
  icon?: ReactNode;
  headerExtra?: ReactNode;
  children?: ReactNode;
  variant?: "default" | "work";
  /** Taps on the title (hidden unlocks count them). */
  onTitleClick?: () => void;
  /** The work surface without its header: the screen draws its own title bar. */
  sinCabecera?: boolean;
}

export default function FloatingPanel({
  open,
  onClose,
  title,
  icon,
  headerExtra,
  children,
  variant = "default",
  onTitleClick,
  sinCabecera = false,
}: FloatingPanelProps) {
  const { t } = useTranslation("common");
  useEnPilaSuperpuesta(open, onClose);
  const sinMovimiento = useReducedMotion();
  const superficie = useRef<HTMLElement>(null);
  useFocusTrap(superficie, open, variant === "work" ? "cubre" : "modal");

  if (variant === "work") {
    return (
      <AnimatePresence>
        {open && (
          <motion.section
            ref={superficie}
            role="dialog"
            aria-label={title}
            className="work-surface work-surface--integrated @container absolute inset-2 z-40 flex flex-col overflow-hidden"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
          >
            {!sinCabecera && (
            <header className="flex min-h-[3.25rem] items-center gap-2 border-b px-3">
              {icon && (
                <span className="hidden size-8 shrink-0 place-items-center rounded-md @lg:grid" style={{ background: "color-mix(in srgb, var(--work-accent) 12%, transparent)", color: "var(--work-accent)" }}>
                  {icon}
                </span>
              )}
              <h2 className="min-w-0 font-[650]" onClick={onTitleClick}>{title}</h2>
              <span className="flex-1" />
              {headerExtra}
              {/* In a narrow surface (a small window under a desktop's text scaling) the arrow alone. */}
              <button type="button" onClick={onClose} aria-label={t("nav.backToChat")} title={t("nav.backToChat")}
                className="flex h-8 shrink-0 items-center gap-1 rounded-md border px-2 text-sm hover:bg-[var(--overlay)] @lg:px-2.5">
                <ArrowLeft className="size-4" aria-hidden /> <span className="hidden @lg:inline">{t("nav.backToChat")}</span>
              </button>
              {/* The frameless window's only buttons: on the desktop at any width. */}
              {ES_ESCRITORIO && <ControlesDeVentana className="shrink-0" />}
            </header>
            )}
            <div className="min-h-0 flex-1 overflow-auto">{children}</div>
          </motion.section>
        )}
      </AnimatePresence>
    );
  }

  return (
    <AnimatePresence>
      {open && (
        <motion.div
          className="velo-flotante fixed inset-0 z-40 grid place-items-center p-4"
          onClick={onClose}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          data-velo
        >
          <motion.section
            ref={superficie}
            role="dialog"
            aria-modal="true"
            aria-label={title}
            onClick={(e) => e.stopPropagation()}
            className="superficie-flotante flex h-[88vh] w-full max-w-[72rem] flex-col overflow-hidden rounded-2xl border"
            initial={sinMovimiento ? false : { scale: 0.96, y: 8, opacity: 0 }}
            animate={{ scale: 1, y: 0, opacity: 1, transition: { type: "spring", stiffness: 420, damping: 34 } }}
            exit={{ opacity: 0 }}
          >
            <header className="flex items-center gap-2 border-b bg-[var(--overlay-weak)] px-3 py-2">
              {icon && <span className="grid size-7 place-items-center rounded-md bg-rose-500/15 text-rose-500">{icon}</span>}
              <h2 className={cn("hidden font-semibold sm:block")} onClick={onTitleClick}>{title}</h2>
              <span className="flex-1" />
              {headerExtra}
              <button
                type="button"
                aria-label={t("a11y.dismiss")}
                onClick={onClose}
                className="grid size-8 place-items-center rounded-full hover:bg-[var(--overlay-strong)]"
              >
                <X className="size-4" aria-hidden />
              </button>
            </header>
            <div className="min-h-0 flex-1 overflow-auto">{children}</div>
          </motion.section>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
