// The assistant editor: tabs and controls built from the server's rules, read-only for
// whoever may not edit. Saving is the settings header's job (see BotonGuardarAsistente).
import { Loader2 } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import Switch from "../../../ui/shared/Switch";
import i18n from "../../../platform/i18n";
import { cn } from "../../../platform/cn";
import LogoAsistente, { useLogoElegido } from "./LogoAsistente";
import type { Regla, Valores } from "../../../platform/assistantRules";
import { camposOrdenados, gruposDePreferencias, partesSaludo, pestanaDeGrupo, sinPuntoDoble, pestanas } from "./rules";
import type { EditorAsistente as Borrador } from "./useEditorAsistente";

const NS = { ns: "settings", nsSeparator: false } as const;
const existe = (clave: string) => i18n.exists(`personalizacion.${clave}`, NS);
const avisados = new Set<string>();

interface PropsCampo {
  ruta: string;
  regla: Regla;
  valor: unknown;
  error?: string;
  editable: boolean;
  cambiar: (v: unknown) => void;
}

function Campo({ ruta, regla, valor, error, editable, cambiar }: PropsCampo) {
  const { t } = useTranslation("settings");
  const base = `personalizacion.campos.${ruta}`;
  const tieneEtiqueta = existe(`campos.${ruta}.label`);
  useEffect(() => {
    // Logged once per field: a label missing from the texts is a fault of ours, not the user's.
    if (!tieneEtiqueta && !avisados.has(ruta)) {
      avisados.add(ruta);
      console.warn("[Kav] campo sin etiqueta, oculto: " + ruta);
    }
  }, [tieneEtiqueta, ruta]);
  if (!tieneEtiqueta) return null;
  const etiqueta = t(`${base}.label`, NS);
  const textoOpcion = (v: string) => (existe(`campos.${ruta}.opciones.${v}`) ? t(`${base}.opciones.${v}`, NS) : v);
  const valores = (regla.valores ?? []).filter((v): v is string => typeof v === "string");
  const texto = typeof valor === "string" ? valor : "";
  const idControl = `campo-${ruta.replace(/\W/g, "-")}`;
  const claseCampo = "w-full rounded-md border bg-background px-3 py-1.5 text-sm outline-none focus:border-rose-500 disabled:opacity-60";

  let control: ReactNode;
  if (regla.tipo === "texto" && typeof regla.max_lineas === "number" && regla.max_lineas > 1) {
    control = (
      <textarea id={idControl} value={texto} maxLength={regla.max} disabled={!editable} onChange={(e) => cambiar(e.target.value)}
        className={cn(claseCampo, "min-h-[72px] resize-y")} />
    );
  } else if (regla.tipo === "enum") {
    control = (
      <select id={idControl} value={texto} disabled={!editable} onChange={(e) => cambiar(e.target.value)} className={claseCampo}>
        {!regla.requerido && <option value="">—</option>}
        {regla.requerido && !valores.includes(texto) && <option value={texto} hidden>{texto}</option>}
        {valores.map((v) => (
          <option key={v} value={v}>{textoOpcion(v)}</option>
        ))}
      </select>
    );
  } else if (regla.tipo === "lista_enum") {
    const elegidos = Array.isArray(valor) ? (valor as unknown[]) : [];
    control = (
      <div id={idControl} className="flex flex-wrap gap-1.5" role="group" aria-label={etiqueta}>
        {valores.map((v) => {
          const activo = elegidos.includes(v);
          return (
            <button key={v} type="button" aria-pressed={activo} disabled={!editable} data-opcion={v}
              onClick={() => cambiar(activo ? elegidos.filter((x) => x !== v) : [...elegidos, v])}
              className={cn("rounded-full border px-2.5 py-0.5 text-xs disabled:opacity-60", activo && "border-rose-500 bg-rose-500/10")}>
              {textoOpcion(v)}
            </button>
          );
        })}
      </div>
    );
  } else if (regla.tipo === "bool") {
    control = <Switch id={idControl} checked={valor === true} disabled={!editable} aria-label={etiqueta} onCheckedChange={cambiar} />;
  } else if (regla.tipo === "color") {
    control = (
      <input id={idControl} type="color" value={texto || "#000000"} disabled={!editable} onChange={(e) => cambiar(e.target.value)}
        className="h-8 w-14 cursor-pointer rounded border bg-transparent disabled:cursor-default" />
    );
  } else if (regla.tipo === "hora") {
    control = <input id={idControl} type="time" value={texto} disabled={!editable} onChange={(e) => cambiar(e.target.value)} className={claseCampo} />;
  } else {
    control = (
      <input id={idControl} type="text" value={texto} maxLength={regla.tipo === "texto" ? regla.max : undefined} disabled={!editable}
        onChange={(e) => cambiar(e.target.value)} className={claseCampo} />
    );
  }
  const ayuda = existe(`campos.${ruta}.ayuda`) ? t(`${base}.ayuda`, NS) : null;
  return (
    <div className="flex flex-col gap-1" data-campo={ruta}>
      <label htmlFor={idControl} className="text-sm font-medium">{etiqueta}</label>
      {control}
      {error ? (
        <p className="text-xs text-red-600" data-error-campo={ruta}>{t(`personalizacion.errores.${error}`, { ...NS, defaultValue: error })}</p>
      ) : ayuda ? (
        <p className="text-xs opacity-70">{ayuda}</p>
      ) : null}
    </div>
  );
}

function Grupo({ b, grupo }: { b: Borrador; grupo: string }) {
  const { t } = useTranslation("settings");
  const reglas = (b.reglas.preferencias as Record<string, unknown> | undefined)?.[grupo];
  const valores = (b.preferencias[grupo] && typeof b.preferencias[grupo] === "object" ? b.preferencias[grupo] : {}) as Valores;
  const campos = camposOrdenados(grupo, reglas);
  if (!campos.length) return null;
  return (
    <fieldset className="flex flex-col gap-3" data-grupo={grupo}>
      {existe(`grupos.${grupo}`) && <legend className="mb-2 text-sm font-semibold opacity-80">{t(`personalizacion.grupos.${grupo}`, NS)}</legend>}
      {campos.map(([campo, regla]) => (
        <Campo key={campo} ruta={`preferencias.${grupo}.${campo}`} regla={regla} valor={valores[campo]}
          error={b.preferenciasCambiadas ? b.erroresPreferencias[`${grupo}.${campo}`] : undefined} editable={b.editable}
          cambiar={(v) => b.editarPreferencia(grupo, campo, v)} />
      ))}
    </fieldset>
  );
}

function Identidad({ b }: { b: Borrador }) {
  const { t } = useTranslation("settings");
  const s = partesSaludo(b.identidad);
  const contexto = s.organizacion ? t("personalizacion.saludoEn", { organizacion: s.organizacion }) : "";
  return (
    <div className="flex flex-col gap-4">
      {camposOrdenados("identidad", b.reglas.identidad).map(([campo, regla]) => (
        <Campo key={campo} ruta={`identidad.${campo}`} regla={regla} valor={b.identidad[campo]}
          error={b.identidadCambiada ? b.erroresIdentidad[campo] : undefined} editable={b.editable}
          cambiar={(v) => b.editarIdentidad(campo, v)} />
      ))}
      <div className="rounded-lg border bg-[var(--overlay)] p-3" data-vista-previa>
        <div className="text-xs font-medium opacity-70">{t("personalizacion.vistaPrevia")}</div>
        <p className="mt-1 text-sm" data-saludo-asistente>
          {sinPuntoDoble(t("personalizacion.saludo", { nombre: s.nombre, rol: s.rol, contexto, interpolation: { escapeValue: false } }))}
        </p>
      </div>
    </div>
  );
}

function MuestraDocumento({ b, logo }: { b: Borrador; logo: string | null }) {
  const { t } = useTranslation("settings");
  const docs = (b.preferencias.documentos ?? {}) as Valores;
  const color = (v: unknown, defecto: string) => (typeof v === "string" && /^#[0-9A-Fa-f]{6}$/.test(v) ? v : defecto);
  const principal = color(docs.color_principal, "#b91c1c");
  const secundario = color(docs.color_secundario, "#f59e0b");
  const organizacion = typeof b.identidad.organizacion === "string" && b.identidad.organizacion.trim() ? b.identidad.organizacion.trim() : t("personalizacion.muestraEmpresa");
  const pie = typeof docs.pie_de_pagina === "string" ? docs.pie_de_pagina.trim() : "";
  const hoy = new Date().toLocaleDateString("es-ES", { day: "numeric", month: "short", year: "numeric" });
  return (
    <div className="flex flex-col gap-2" data-muestra-documento>
      <div className="text-sm font-medium">{t("personalizacion.muestraDocumento")}</div>
      <div className="rounded-md border bg-white p-4 text-neutral-800 shadow-sm">
        <div className="flex items-center gap-3 border-b-2 pb-2" style={{ borderColor: principal }}>
          {logo && <img src={logo} alt="" className="h-8 w-auto" />}
          <span className="flex-1 font-semibold" style={{ color: principal }}>{organizacion}</span>
          <span className="text-xs text-neutral-500">{hoy}</span>
        </div>
        <div className="mt-3 font-semibold">{t("personalizacion.muestraTitulo")}</div>
        <div className="mt-1 h-1 w-12 rounded" style={{ background: secundario }} />
        <div className="mt-3 h-2 w-5/6 rounded bg-neutral-200" />
        <div className="mt-1.5 h-2 w-2/3 rounded bg-neutral-200" />
        {pie && <div className="mt-4 border-t pt-2 text-[10px] text-neutral-500" data-pie-muestra>{pie}</div>}
      </div>
    </div>
  );
}

export default function EditorAsistente({ borrador: b, general, voz }: { borrador: Borrador; general?: ReactNode; voz?: ReactNode }) {
  const { t } = useTranslation("settings");
  const logo = useLogoElegido();
  if (b.cargando)
    return (
      <div className="flex items-center gap-2 py-6 text-sm opacity-70" data-cargando-asistente>
        <Loader2 className="size-4 animate-spin" aria-hidden /> {t("personalizacion.cargando")}
      </div>
    );
  const paneles = (
    <>
      {general}
      {voz}
    </>
  );
  if (!b.disponible) return <div className="flex flex-col gap-6">{paneles}</div>;

  const grupos = gruposDePreferencias(b.reglas.preferencias);
  const lista = pestanas(grupos, !!(general || voz), (k) => k === "general" || existe(`pestanas.${k}`) || existe(`grupos.${k}`));
  const activa = b.pestana && lista.includes(b.pestana) ? b.pestana : lista[0];
  const titulo = (k: string) => t(existe(`pestanas.${k}`) ? `personalizacion.pestanas.${k}` : `personalizacion.grupos.${k}`, NS);
  const deLaPestana = grupos.filter((g) => pestanaDeGrupo(g) === activa);

  return (
    <div className="flex flex-col gap-4" data-editor-asistente data-editable={b.editable}>
      <div role="tablist" className="flex flex-wrap gap-1 border-b">
        {lista.map((k) => (
          <button key={k} type="button" role="tab" aria-selected={k === activa} data-pestana={k} onClick={() => b.elegirPestana(k)}
            className={cn("relative -mb-px border-b-2 border-transparent px-3 py-1.5 text-sm", k === activa && "border-rose-500 font-medium")}>
            {titulo(k)}
            {b.marcadas.has(k) && <span className="absolute right-0.5 top-1 size-1.5 rounded-full bg-red-500" data-punto-error aria-hidden />}
          </button>
        ))}
      </div>
      {b.sucio && b.editable && <p className="rounded-md bg-amber-500/10 px-3 py-2 text-xs" data-sin-guardar>{t("personalizacion.sinGuardar")}</p>}
      {activa !== "general" && !b.editable && (
        <p className="rounded-md bg-[var(--overlay)] px-3 py-2 text-xs" data-solo-admin>{t("personalizacion.soloAdministrador")}</p>
      )}
      <div role="tabpanel" data-contenido-pestana={activa} className="flex flex-col gap-6">
        {activa === "general" && paneles}
        {activa === "identidad" && <Identidad b={b} />}
        {activa === "documentos" && (
          <>
            {deLaPestana.map((g) => <Grupo key={g} b={b} grupo={g} />)}
            <LogoAsistente editable={b.editable} hayLogo={!!b.personalizacion.datos?.logo} />
            <MuestraDocumento b={b} logo={logo} />
          </>
        )}
        {activa !== "general" && activa !== "identidad" && activa !== "documentos" && deLaPestana.map((g) => <Grupo key={g} b={b} grupo={g} />)}
      </div>
    </div>
  );
}
