// Follow-up prompts under the last reply, and the screen-reader announcer of replies.
import { BarChart3, ChevronDown, ChevronUp, FileSpreadsheet, Filter, Mail, Sparkles, Text } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Message } from "../engine/types";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { sonidos } from "../../../platform/sonidos";
import { followUpSuggestions, speakableSummary, type Sugerencia } from "./text";

const ICONOS: Record<Sugerencia["iconType"], typeof Sparkles> = {
  export: FileSpreadsheet,
  stats: BarChart3,
  mail: Mail,
  summary: Text,
  filter: Filter,
  sparkles: Sparkles,
};

export function FollowUpSuggestions({ texto, corriendo, enviar }: { texto: string; corriendo: boolean; enviar: (p: string) => void }) {
  const { t } = useTranslation("chat");
  const [plegadas, setPlegadas] = useState(() => leerLocal(CLAVES_LOCALES.sugerenciasPlegadas) === "1");
  const lista = followUpSuggestions(texto, (k) => t(k));
  if (!lista.length) return null;
  return (
    <div className="flex flex-wrap items-center gap-1.5 pl-10" data-sugerencias>
      <button
        type="button"
        className="flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
        onClick={() => {
          sonidos.click();
          escribirLocal(CLAVES_LOCALES.sugerenciasPlegadas, plegadas ? "0" : "1");
          setPlegadas(!plegadas);
        }}
      >
        {plegadas ? <ChevronDown className="size-3.5" aria-hidden /> : <ChevronUp className="size-3.5" aria-hidden />}
        {t(plegadas ? "suggestions.show" : "suggestions.hide")}
      </button>
      {!plegadas &&
        lista.map((s) => {
          const Icono = ICONOS[s.iconType];
          return (
            <button
              key={s.id}
              type="button"
              disabled={corriendo}
              data-sugerencia={s.id}
              className="flex items-center gap-1 rounded-full border px-2.5 py-1 text-xs hover:bg-[var(--overlay)] disabled:opacity-50"
              onClick={() => {
                sonidos.select();
                enviar(s.prompt);
              }}
            >
              <Icono className="size-3.5" aria-hidden /> {s.label}
            </button>
          );
        })}
    </div>
  );
}

const claveDe = (m: Message | undefined) => (m ? `${m.id}:${m.content.length}` : "");

export function ReplyAnnouncer({ sessionId, corriendo, ultimaRespuesta }: { sessionId: string | null; corriendo: boolean; ultimaRespuesta?: Message }) {
  const { t } = useTranslation("chat");
  const [texto, setTexto] = useState("");
  const recordada = useRef<string | null>(null);
  const antes = useRef(false);
  useEffect(() => {
    recordada.current = null;
    setTexto("");
  }, [sessionId]);
  useEffect(() => {
    const empieza = corriendo && !antes.current;
    antes.current = corriendo;
    if (empieza) {
      recordada.current = claveDe(ultimaRespuesta);
      setTexto(t("lector.respondiendo"));
    } else if (!corriendo && recordada.current !== null && ultimaRespuesta && claveDe(ultimaRespuesta) !== recordada.current) {
      recordada.current = null;
      setTexto(t("lector.respuesta", { texto: speakableSummary(ultimaRespuesta.content) }));
    }
  }, [corriendo, ultimaRespuesta, t]);
  return (
    <div aria-live="polite" className="sr-only" data-anunciador>
      {texto}
    </div>
  );
}
