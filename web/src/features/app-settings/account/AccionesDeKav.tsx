// "Lo que ha hecho Kav": what the assistant did outside the application, with where it
// went but never what it carried.
import { MessageSquare } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useInRouterContext, useNavigate } from "react-router-dom";
import { historialEnCalma } from "../../../ui/shared/overlayStack";
import { TeselaMarca } from "../../vault";
import { CLAVES } from "../../../platform/query/client";
import { fechaCorta, type EventoActividad } from "./activity";
import { BloqueActividad } from "./activityPages";
import { claveDeMarca, verboDeHerramienta } from "./verbs";

const texto = (v: unknown) => (typeof v === "string" && v.trim() ? v : null);

function VerConversacion({ sessionId, cerrar }: { sessionId: string; cerrar?: () => void }) {
  const { t } = useTranslation("settings");
  const navegar = useNavigate();
  // The settings close first, so the step back of their overlay cannot undo the route change.
  const ir = async () => {
    cerrar?.();
    await new Promise((r) => setTimeout(r, 0));
    await historialEnCalma();
    navegar(`/chat/${encodeURIComponent(sessionId)}`);
  };
  return (
    <button type="button" className="flex items-center gap-1 text-xs underline" onClick={() => void ir()}>
      <MessageSquare className="size-3" aria-hidden /> {t("acciones.verConversacion")}
    </button>
  );
}

function LineaAccion({ evento, cerrar, conRutas }: { evento: EventoActividad; cerrar?: () => void; conRutas: boolean }) {
  const { t, i18n } = useTranslation("settings");
  const datos = evento.datos ?? {};
  const servicio = texto(datos.servicio);
  const herramienta = texto(datos.herramienta) ?? "";
  const objetivo = texto(datos.objetivo);
  const nombre = texto(evento.nombre);
  return (
    <li className="flex items-start gap-2 text-sm" data-accion-kav={evento.id}>
      <TeselaMarca marca={claveDeMarca(servicio ?? "")} nombre={servicio ?? "?"} className="size-6 shrink-0" />
      <div className="min-w-0 flex-1">
        <div>
          {t(`acciones.verbos.${verboDeHerramienta(herramienta)}`)}
          {servicio && ` · ${servicio}`}
          {datos.resultado === "error" && <span className="ml-2 text-red-600">{t("acciones.fallo")}</span>}
        </div>
        {objetivo && <div className="break-words opacity-80">{objetivo}</div>}
        <div className="flex flex-wrap items-center gap-2 text-xs opacity-60">
          <span>
            {fechaCorta(evento.ts, i18n.language)}
            {nombre && ` · ${nombre}`}
          </span>
          {conRutas && evento.session_id && <VerConversacion sessionId={evento.session_id} cerrar={cerrar} />}
        </div>
      </div>
    </li>
  );
}

export default function AccionesDeKav({ cerrar }: { cerrar?: () => void }) {
  const { t } = useTranslation("settings");
  const conRutas = useInRouterContext();
  return (
    <BloqueActividad datos="acciones-kav" clave={CLAVES.miActividad[1]} tipo="accion_externa" titulo={t("acciones.titulo")}
      ayuda={t("acciones.ayuda")} vacio={t("acciones.vacio")}
      lineas={(eventos) => eventos.map((e) => <LineaAccion key={e.id} evento={e} cerrar={cerrar} conRutas={conRutas} />)} />
  );
}
