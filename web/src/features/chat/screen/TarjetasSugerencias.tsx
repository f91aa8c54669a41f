// Three things to ask, drawn from what suits the time of day.
import { Lightbulb, RefreshCw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { marcarSeleccion } from "../../../ui/shared/useResponsiveLayout";
import { EVENTOS_PAGINA, emitirEnPagina, type DetalleComponerPrompt } from "../../../platform/pageEvents";
import { sonidos } from "../../../platform/sonidos";
import { franjaDe, permitidas, sortearTres } from "./frame";

export default function TarjetasSugerencias({ ahora = () => new Date() }: { ahora?: () => Date }) {
  const { t } = useTranslation("sugerencias");
  const sortear = () => sortearTres(permitidas(franjaDe(ahora().getHours())));
  const [ids, setIds] = useState(sortear);
  return (
    <div className="flex w-full max-w-2xl flex-col gap-2" data-tarjetas-sugerencias>
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>{t("titulo")}</span>
        <button
          type="button"
          className="flex items-center gap-1 hover:text-foreground"
          onClick={() => {
            sonidos.click();
            setIds(sortear());
          }}
        >
          <RefreshCw className="size-3.5" aria-hidden /> {t("otras")}
        </button>
      </div>
      <div className="grid gap-2 sm:grid-cols-3">
        {ids.map((id) => {
          const { texto, seleccion } = marcarSeleccion(t(`textos.${id}`));
          return (
            <button
              key={id}
              type="button"
              data-tarjeta={id}
              className="flex items-start gap-2 rounded-xl border p-3 text-left text-sm hover:bg-[var(--overlay)]"
              onClick={() => {
                sonidos.select();
                emitirEnPagina<DetalleComponerPrompt>(EVENTOS_PAGINA.componerPrompt, {
                  text: texto,
                  seleccion: seleccion ?? undefined,
                });
              }}
            >
              <Lightbulb className="mt-0.5 size-4 shrink-0 text-primary" aria-hidden />
              <span>{texto}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
