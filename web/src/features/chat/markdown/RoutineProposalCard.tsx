// A routine the agent proposes: asked for once, or turned down once, and remembered.
import { CalendarClock, Check } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CLAVES_LOCALES, escribirLocal, leerLocal } from "../../../platform/storageKeys";
import { sonidos } from "../../../platform/sonidos";
import { deliveryPlatform, deliversHere, djb2, parseRoutineProposal } from "../../conversations";

type Decision = "pedida" | "descartada";
const MAXIMO = 200;

function leerLista<T>(clave: string): T[] {
  try {
    const v: unknown = JSON.parse(leerLocal(clave) ?? "[]");
    return Array.isArray(v) ? (v as T[]) : [];
  } catch {
    return [];
  }
}

export const claveDePropuesta = (sessionId: string | null | undefined, codigo: string) => `${sessionId ?? ""}|${djb2(codigo.trim())}`;

export function leerDecision(clave: string): Decision | null {
  const par = leerLista<[string, Decision]>(CLAVES_LOCALES.rutinasPropuestas).find((p) => Array.isArray(p) && p[0] === clave);
  return par ? par[1] : null;
}

function guardarDecision(clave: string, d: Decision) {
  const lista = leerLista<[string, Decision]>(CLAVES_LOCALES.rutinasPropuestas).filter((p) => Array.isArray(p) && p[0] !== clave);
  lista.push([clave, d]);
  escribirLocal(CLAVES_LOCALES.rutinasPropuestas, JSON.stringify(lista.slice(-MAXIMO)));
}

interface Horario {
  name: string;
  schedule: string;
  schedule_display: string;
}

function recordarHorario(h: Horario) {
  const lista = leerLista<Horario>(CLAVES_LOCALES.rutinasHorarios).filter(
    (x) => x && typeof x.name === "string" && typeof x.schedule === "string" && typeof x.schedule_display === "string",
  );
  const resto = lista.filter((x) => !(x.name === h.name && x.schedule === h.schedule));
  resto.push(h);
  escribirLocal(CLAVES_LOCALES.rutinasHorarios, JSON.stringify(resto.slice(-MAXIMO)));
}

export default function RoutineProposalCard({
  code,
  sessionId,
  enviar,
}: {
  code: string;
  sessionId?: string | null;
  enviar?: (texto: string) => void;
}) {
  const { t } = useTranslation("chat");
  const propuesta = parseRoutineProposal(code);
  const clave = claveDePropuesta(sessionId, code);
  const [decision, setDecision] = useState<Decision | null>(() => leerDecision(clave));
  if (!propuesta) {
    return <p className="my-2 rounded-md border p-3 text-sm text-muted-foreground">{t("cron.propuesta.ilegible")}</p>;
  }
  const decidir = (d: Decision) => {
    if (decision || leerDecision(clave)) return;
    guardarDecision(clave, d);
    setDecision(d);
    if (d === "descartada") {
      sonidos.cancel();
      return;
    }
    recordarHorario({ name: propuesta.name, schedule: propuesta.schedule, schedule_display: propuesta.schedule_display });
    sonidos.send();
    enviar?.(t("cron.propuesta.confirmar", { nombre: propuesta.name, cuando: propuesta.schedule_display }));
  };
  return (
    <section className="my-2 rounded-lg border p-3 text-sm" data-propuesta-rutina={propuesta.name}>
      <header className="mb-2 flex items-center gap-2">
        <CalendarClock className="size-4 text-primary" aria-hidden />
        <div>
          <div className="font-semibold">{t("cron.propuesta.titulo")}</div>
          <div className="text-muted-foreground">{propuesta.name}</div>
        </div>
      </header>
      <dl className="grid gap-1">
        <dt className="text-xs text-muted-foreground">{t("cron.propuesta.que")}</dt>
        <dd>{propuesta.prompt}</dd>
        <dt className="text-xs text-muted-foreground">{t("cron.propuesta.cuando")}</dt>
        <dd>{propuesta.schedule_display}</dd>
        <dt className="text-xs text-muted-foreground">{t("cron.propuesta.donde")}</dt>
        <dd>
          {deliversHere(propuesta)
            ? t("cron.propuesta.enRur")
            : t("cron.propuesta.enPlataforma", { plataforma: deliveryPlatform(propuesta) })}
        </dd>
      </dl>
      <p className="mt-2 text-xs text-muted-foreground">{t("cron.propuesta.sinPermiso")}</p>
      <p className="text-xs text-muted-foreground">{t("cron.propuesta.consumo")}</p>
      {decision ? (
        <p className="mt-2 flex items-center gap-1 text-xs" data-decision={decision}>
          {decision === "pedida" && <Check className="size-3.5 text-success" aria-hidden />}
          {t(decision === "pedida" ? "cron.propuesta.pedida" : "cron.propuesta.descartada")}
        </p>
      ) : (
        enviar && (
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1" onClick={() => decidir("descartada")}>
              {t("cron.propuesta.ahoraNo")}
            </button>
            <button type="button" className="rounded-md bg-primary px-3 py-1 text-primary-foreground" onClick={() => decidir("pedida")}>
              {t("cron.propuesta.crear")}
            </button>
          </div>
        )
      )}
    </section>
  );
}
