// The agent's own plan while a turn runs.
import { Check, Circle, Loader2, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../../../platform/cn";
import type { PlanTask } from "../engine/types";

export default function TarjetaTareas({ tareas }: { tareas: PlanTask[] }) {
  const { t } = useTranslation("chat");
  if (tareas.length === 0) return null;
  const hechas = tareas.filter((x) => x.estado === "hecha" || x.estado === "cancelada").length;
  return (
    <section className="rounded-lg border p-3 text-sm" data-tarjeta-tareas aria-label={t("tareas.titulo")}>
      <header className="mb-2 flex items-center justify-between font-medium">
        <span>{t("tareas.titulo")}</span>
        <span className="text-xs tabular-nums text-muted-foreground" data-contador>
          {hechas}/{tareas.length}
        </span>
      </header>
      <ul className="flex flex-col gap-1">
        {tareas.map((x) => (
          <li key={x.id} className="flex items-start gap-2" data-estado={x.estado}>
            {x.estado === "hecha" ? (
              <Check aria-hidden className="mt-0.5 size-3.5 text-success" />
            ) : x.estado === "cancelada" ? (
              <X aria-hidden className="mt-0.5 size-3.5 text-muted-foreground" />
            ) : x.estado === "haciendo" ? (
              <Loader2 aria-hidden className="mt-0.5 size-3.5 animate-giro-breve text-primary" />
            ) : (
              <Circle aria-hidden className="mt-0.5 size-3.5 opacity-40" />
            )}
            <span
              className={cn(
                (x.estado === "hecha" || x.estado === "cancelada") && "text-muted-foreground line-through",
                x.estado === "haciendo" && "font-semibold",
              )}
            >
              {x.texto}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
