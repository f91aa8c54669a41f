import { AnimatePresence, m } from "motion/react";
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { create } from "zustand";
import { humanise_error, is_technical } from "../../platform/errors";
import { tocar } from "../../platform/sonidos";
import { reaccionar } from "../../platform/stores/avatarMood";
import { cn } from "../../platform/cn";

export type VarianteToast = "error" | "success" | "warning" | "info";

export interface Toast {
  title: string;
  description?: string;
  variant?: VarianteToast;
  action?: { label: string; onClick: () => void };
}

interface ToastMostrado extends Toast {
  id: string;
}

interface ContextoToast {
  push(t: Toast): void;
}

const Contexto = createContext<ContextoToast | null>(null);

export const DURACION_CON_ACCION_MS = 8000;
export const DURACION_MS = 4500;

let empujarMontado: ((t: Toast) => void) | null = null;

/** Pushes a toast from code outside components; does nothing while no provider is mounted. */
export function avisar(t: Toast) {
  empujarMontado?.(t);
}

export function useToast(): ContextoToast {
  const c = useContext(Contexto);
  if (!c) throw new Error("useToast must be used within ToastProvider");
  return c;
}

const idAleatorio = () =>
  Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function prepararToast(t: Toast): Toast {
  if (t.description && is_technical(t.description)) {
    console.warn("[aviso] descripción técnica sustituida:", t.description);
    return { ...t, description: humanise_error(t.description) };
  }
  return t;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [lista, setLista] = useState<ToastMostrado[]>([]);
  const temporizadores = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const cerrar = useCallback((id: string) => {
    const t = temporizadores.current.get(id);
    if (t) clearTimeout(t);
    temporizadores.current.delete(id);
    setLista((l) => l.filter((x) => x.id !== id));
  }, []);

  const push = useCallback(
    (entrada: Toast) => {
      const t: ToastMostrado = { ...prepararToast(entrada), id: idAleatorio() };
      setLista((l) => [...l, t]);
      if (t.variant === "error") {
        tocar("error");
        reaccionar("confusion");
      } else if (t.variant) {
        tocar(t.variant);
      }
      temporizadores.current.set(
        t.id,
        setTimeout(() => cerrar(t.id), t.action ? DURACION_CON_ACCION_MS : DURACION_MS),
      );
    },
    [cerrar],
  );

  useEffect(() => {
    empujarMontado = push;
    const tempos = temporizadores.current;
    return () => {
      if (empujarMontado === push) empujarMontado = null;
      tempos.forEach((t) => clearTimeout(t));
    };
  }, [push]);

  const valor = useMemo(() => ({ push }), [push]);
  return (
    <Contexto.Provider value={valor}>
      {children}
      <ListaToasts lista={lista} cerrar={cerrar} />
    </Contexto.Provider>
  );
}

// A screen whose corners hold controls (the chat's composer, its newest message) gives the toasts
// a place in its own layout: there they push the content aside instead of floating over it.
const useRanura = create<{ elemento: HTMLElement | null }>(() => ({ elemento: null }));

/** Where the toasts go while this is mounted; elsewhere they float in the bottom right corner. */
export function RanuraDeAvisos({ className }: { className?: string }) {
  const ref = useCallback((el: HTMLDivElement | null) => {
    if (!el) return;
    useRanura.setState({ elemento: el });
    return () => useRanura.setState((s) => (s.elemento === el ? { elemento: null } : s));
  }, []);
  return <div ref={ref} className={className} data-ranura-avisos />;
}

const ICONOS = { success: CheckCircle2, warning: AlertTriangle, error: XCircle, info: Info };
const BORDES = {
  error: "border-destructive",
  success: "border-success",
  warning: "border-warning",
  info: "border-border",
};

function ListaToasts({ lista, cerrar }: { lista: ToastMostrado[]; cerrar: (id: string) => void }) {
  const { t } = useTranslation("common");
  const ranura = useRanura((s) => s.elemento);
  const columna = (
    <div
      aria-live="polite"
      data-avisos={ranura ? "en-pantalla" : "flotantes"}
      // Clipped sideways: a toast sliding in (and its shadow) painted over the browser panel's
      // native tab beside the column, and the tab then left that strip unpainted.
      className={
        ranura
          ? "flex w-full flex-col gap-2 pb-2 empty:hidden [overflow-x:clip]"
          : "pointer-events-none fixed bottom-4 z-[1000] flex w-[min(20rem,calc(100vw-2rem))] flex-col gap-2 [overflow-x:clip]"
      }
      style={ranura ? undefined : { right: "calc(1rem + var(--navegador-ancho, 0px))" }}
    >
      <AnimatePresence initial={false}>
        {lista.map((toast) => {
          const Icono = toast.variant ? ICONOS[toast.variant] : null;
          return (
            <m.div
              key={toast.id}
              role={toast.variant === "error" ? "alert" : "status"}
              data-variant={toast.variant ?? "plain"}
              initial={{ opacity: 0, x: 40 }}
              animate={{ opacity: 1, x: 0, transition: { type: "spring", stiffness: 420, damping: 32 } }}
              exit={{ opacity: 0, transition: { duration: 0.15 } }}
              className={cn(
                "superficie-flotante pointer-events-auto flex gap-2 rounded-lg border p-3 text-sm",
                toast.variant ? BORDES[toast.variant] : "border-border",
              )}
            >
              {Icono && <Icono aria-hidden className="mt-0.5 size-4 shrink-0" />}
              <div className="min-w-0 flex-1">
                <div className="font-medium">{toast.title}</div>
                {toast.description && <div className="mt-0.5 text-muted-foreground">{toast.description}</div>}
                {toast.action && (
                  <button
                    type="button"
                    className="mt-2 rounded-md border px-2 py-1 text-xs hover:bg-[var(--overlay)]"
                    onClick={() => {
                      toast.action!.onClick();
                      cerrar(toast.id);
                    }}
                  >
                    {toast.action.label}
                  </button>
                )}
              </div>
              <button
                type="button"
                aria-label={t("a11y.dismiss")}
                className="shrink-0 self-start rounded p-0.5 text-muted-foreground hover:bg-[var(--overlay)]"
                onClick={() => cerrar(toast.id)}
              >
                <X className="size-3.5" aria-hidden />
              </button>
            </m.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
  return ranura ? createPortal(columna, ranura) : columna;
}
