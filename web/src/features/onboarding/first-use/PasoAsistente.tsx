import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { usePersonalizacion } from "../../../ui/hooks/usePersonalizacion";
import { normalizarError } from "../../../platform/ipc/client";
import { cn } from "../../../platform/cn";
import { validar } from "../../../platform/assistantRules";
import { alternarTono, erroresDelFallo, TONOS_MAXIMOS } from "./stepRules";

type Comprobacion = () => Promise<boolean>;

export default function PasoAsistente({ registrar }: { registrar: (c: Comprobacion | null) => void }) {
  const { t } = useTranslation("settings");
  const { t: tc } = useTranslation("common");
  const p = usePersonalizacion(true);
  const [editada, setEditada] = useState<Record<string, unknown> | null>(null);
  const [intentado, setIntentado] = useState(false);
  const [delServidor, setDelServidor] = useState<Record<string, string>>({});

  const original = p.datos?.identidad ?? {};
  const reglas = (p.datos?.reglas?.identidad ?? undefined) as Record<string, Record<string, unknown>> | undefined;
  const valores = editada ?? original;
  const errores = useMemo(() => ({ ...validar(reglas, valores), ...delServidor }), [reglas, valores, delServidor]);
  const tonos = Array.isArray(reglas?.tono?.valores) ? (reglas!.tono.valores as unknown[]).filter((v): v is string => typeof v === "string") : [];
  const elegidos = Array.isArray(valores.tono) ? (valores.tono as string[]) : [];

  const editar = (campo: string, v: unknown) => {
    setDelServidor({});
    setEditada({ ...valores, [campo]: v });
  };

  const guardar = p.guardarIdentidad.mutateAsync;
  useEffect(() => {
    registrar(async () => {
      if (!p.disponible || editada === null || JSON.stringify(editada) === JSON.stringify(original)) return true;
      setIntentado(true);
      if (Object.keys(errores).length) return false;
      try {
        await guardar(editada);
        return true;
      } catch (e) {
        setDelServidor(erroresDelFallo(normalizarError(e).message));
        return false;
      }
    });
    return () => registrar(null);
  }, [registrar, p.disponible, editada, original, errores, guardar]);

  if (p.cargando)
    return (
      <div className="grid place-items-center py-8" data-cargando-identidad>
        <span className="size-6 animate-spin rounded-full border-2 border-muted-foreground border-t-transparent" />
      </div>
    );
  if (!p.disponible) return <p className="text-sm text-muted-foreground">{tc("primerUso.asistente.noDisponible")}</p>;

  const etiqueta = (campo: string) => t(`personalizacion.campos.identidad.${campo}.label`);
  const error = (campo: string) =>
    intentado && errores[campo] ? (
      <p className="mt-1 text-xs text-red-600" data-error-campo={campo}>
        {t(`personalizacion.errores.${errores[campo]}`, { defaultValue: errores[campo] })}
      </p>
    ) : null;
  const texto = (campo: string) => (typeof valores[campo] === "string" ? (valores[campo] as string) : "");
  const campoTexto = "mt-1 h-9 w-full rounded-lg border bg-background px-3 text-sm outline-none focus:border-rose-500";

  return (
    <div className="space-y-3 text-left">
      <label className="block text-sm">
        <span className="font-medium">{etiqueta("nombre")}</span>
        <input name="nombre" maxLength={40} value={texto("nombre")} onChange={(e) => editar("nombre", e.target.value)} className={campoTexto} />
        {error("nombre")}
      </label>
      <label className="block text-sm">
        <span className="font-medium">{etiqueta("rol")}</span>
        <input
          name="rol"
          maxLength={90}
          value={texto("rol")}
          placeholder={t("personalizacion.campos.identidad.rol.ayuda")}
          onChange={(e) => editar("rol", e.target.value)}
          className={campoTexto}
        />
        {error("rol")}
      </label>
      <fieldset className="text-sm">
        <legend className="font-medium">{etiqueta("tratamiento")}</legend>
        <div className="mt-1 flex gap-2">
          {["tu", "usted"].map((v) => (
            <button
              key={v}
              type="button"
              aria-pressed={valores.tratamiento === v}
              data-tratamiento={v}
              onClick={() => editar("tratamiento", v)}
              className={cn("rounded-full border px-3 py-1", valores.tratamiento === v && "border-rose-500 bg-rose-500/10")}
            >
              {t(`personalizacion.campos.identidad.tratamiento.opciones.${v}`)}
            </button>
          ))}
        </div>
        {error("tratamiento")}
      </fieldset>
      {tonos.length > 0 && (
        <fieldset className="text-sm">
          <legend className="font-medium">{etiqueta("tono")}</legend>
          <div className="mt-1 flex flex-wrap gap-1.5">
            {tonos.map((v) => {
              const activo = elegidos.includes(v);
              return (
                <button
                  key={v}
                  type="button"
                  aria-pressed={activo}
                  data-tono={v}
                  disabled={!activo && elegidos.length >= TONOS_MAXIMOS}
                  onClick={() => editar("tono", alternarTono(elegidos, v))}
                  className={cn("rounded-full border px-2.5 py-0.5 text-xs disabled:opacity-40", activo && "border-rose-500 bg-rose-500/10")}
                >
                  {t(`personalizacion.campos.identidad.tono.opciones.${v}`, { defaultValue: v })}
                </button>
              );
            })}
          </div>
          {error("tono")}
        </fieldset>
      )}
    </div>
  );
}
