// Blocks of the account section that only the account holder sees: the plan catalogue,
// what the assistant may do without asking, and the support links.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, ChevronDown, ChevronRight, Crown, ExternalLink, Lightbulb, LifeBuoy, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../../ui/toast/ToastProvider";
import { TeselaMarca, useIntegraciones } from "../../vault";
import { invocar_comando } from "../../../platform/ipc/client";
import { cn } from "../../../platform/cn";
import { abrirEnlace, enlacesPanel } from "../../../platform/links";
import { CLAVES } from "../../../platform/query/client";
import { ganancias, integracionesDe, planActual, precio, rasgos, rolesDePlanes, type LineaPlan, type Plan, type Planes, type RolPlan } from "./plans";
import { claveDeMarca, nombreDeServicio, verboDeHerramienta } from "./verbs";

const MAX_TESELAS = 5;

function Linea({ linea, destacada }: { linea: LineaPlan; destacada: boolean }) {
  const { t } = useTranslation("settings");
  const valores = { ...linea.valores };
  if (typeof valores.gama === "string") valores.gama = t(`planes.gamas.${valores.gama}`, { defaultValue: valores.gama });
  return <li className={cn("text-sm", destacada && "font-medium text-[var(--accent)]")}>{t(`planes.${linea.clave}`, valores)}</li>;
}

function TarjetaPlan({ plan, rol, actual }: { plan: Plan; rol: RolPlan; actual: Plan | null }) {
  const { t, i18n } = useTranslation("settings");
  const [verTodas, setVerTodas] = useState(false);
  const idioma = i18n.language;
  const gana = rol !== "actual" && actual ? ganancias(plan, actual, idioma) : [];
  const lineas = gana.length ? gana : rasgos(plan, idioma);
  const integraciones = integracionesDe(plan);
  const cambiar = enlacesPanel.producto(plan.slug);
  return (
    <li data-plan={plan.slug} data-rol={rol} className={cn("flex flex-col gap-2 rounded-lg border p-3", rol === "actual" && "border-2 border-[var(--accent)]")}>
      <div className="flex items-center gap-2">
        <span className="flex-1 font-semibold">{plan.nombre}</span>
        {rol === "actual" && (
          <span className="flex items-center gap-1 rounded-full border px-2 text-xs"><Check className="size-3" aria-hidden /> {t("planes.actual")}</span>
        )}
      </div>
      <div className="text-lg">{precio(plan, idioma)}</div>
      <ul className="flex flex-col gap-0.5">
        {lineas.map((l) => <Linea key={l.clave} linea={l} destacada={gana.length > 0} />)}
      </ul>
      {integraciones.length > 0 && (
        <div className="flex flex-wrap items-center gap-1">
          {integraciones.slice(0, MAX_TESELAS).map((i, n) => (
            <TeselaMarca key={n} marca={claveDeMarca(i.marca || i.servicio || "")} nombre={i.nombre || i.servicio || "?"} className="size-6" />
          ))}
          {integraciones.length > MAX_TESELAS && (
            <button type="button" className="rounded-full border px-2 text-xs" title={integraciones.map((i) => i.nombre || i.servicio).join(", ")}
              onClick={() => setVerTodas(!verTodas)}>
              {t("planes.masIntegracionesN", { count: integraciones.length - MAX_TESELAS })}
            </button>
          )}
        </div>
      )}
      {verTodas && <p className="text-xs opacity-70">{integraciones.map((i) => i.nombre || i.servicio).join(", ")}</p>}
      {rol !== "actual" && cambiar && (
        <button type="button" onClick={() => void abrirEnlace(cambiar)}
          className={cn("self-start rounded-md px-3 py-1 text-sm", rol === "inferior" ? "border" : "bg-[var(--accent)] text-white")}>
          {t("planes.cambiar")}
        </button>
      )}
    </li>
  );
}

export function BloquePlanes({ titular }: { titular: boolean }) {
  const { t } = useTranslation("settings");
  const [abierto, setAbierto] = useState(false);
  const q = useQuery({
    queryKey: CLAVES.planes,
    queryFn: () => invocar_comando<Planes | null>("leer_planes"),
    enabled: titular,
    staleTime: 10 * 60_000,
  });
  const datos = q.data;
  if (!titular || !datos || !Array.isArray(datos.planes) || datos.planes.length === 0) return null;
  const roles = rolesDePlanes(datos);
  const actual = planActual(datos);
  const hayMejor = roles.some((r) => r === "superior" || r === "otro");
  const ventas = enlacesPanel.ventas();
  const Chevron = abierto ? ChevronDown : ChevronRight;
  return (
    <section className="flex flex-col gap-2" data-bloque-cuenta="planes">
      <button type="button" className="flex items-center gap-2 text-left" aria-expanded={abierto} onClick={() => setAbierto(!abierto)}>
        <Crown className="size-4" aria-hidden />
        <span className="flex-1">
          <span className="block font-semibold">{actual ? t("planes.tuPlan", { nombre: actual.nombre }) : t("planes.titulo")}</span>
          <span className="block text-sm opacity-70">{hayMejor ? t("planes.ayuda") : t("planes.elMejor")}</span>
        </span>
        <Chevron className="size-4" aria-hidden />
      </button>
      {abierto && (
        <>
          <ul className="grid gap-2 sm:grid-cols-2">
            {datos.planes.map((p, i) => <TarjetaPlan key={p.slug} plan={p} rol={roles[i]} actual={actual} />)}
          </ul>
          {ventas && (
            <div className="flex items-center gap-3 rounded-lg border p-3" data-planes-ventas>
              <div className="flex-1">
                <div className="font-semibold">{t("planes.masTitulo")}</div>
                <p className="text-sm opacity-70">{t("planes.masTexto")}</p>
              </div>
              <button type="button" className="rounded-md border px-3 py-1 text-sm" onClick={() => void abrirEnlace(ventas)}>
                {t("planes.ventas")}
              </button>
            </div>
          )}
        </>
      )}
    </section>
  );
}

interface Politica {
  herramienta: string;
  servicio?: string | null;
  decision: "siempre" | "no";
}

export function BloquePoliticas({ titular }: { titular: boolean }) {
  const { t } = useTranslation(["settings", "chat"]);
  const { push } = useToast();
  const cliente = useQueryClient();
  const [abierto, setAbierto] = useState(false);
  const q = useQuery({
    queryKey: CLAVES.politicasAcciones,
    queryFn: () => invocar_comando<Politica[] | null>("leer_politicas"),
    enabled: titular && abierto,
  });
  const cambio = useMutation({
    mutationFn: (c: { herramienta: string; decision?: "siempre" | "no" }) =>
      c.decision ? invocar_comando("guardar_politica", c) : invocar_comando("borrar_politica", { herramienta: c.herramienta }),
    onSuccess: () => cliente.invalidateQueries({ queryKey: CLAVES.politicasAcciones }),
    onError: () => push({ title: t("politicas.error"), variant: "error" }),
  });
  // Services by the names the integrations catalogue gives them ("Google Calendar", not "googlecalendar").
  const integraciones = useIntegraciones(titular && abierto);
  if (!titular || q.data === null) return null;
  const Chevron = abierto ? ChevronDown : ChevronRight;
  return (
    <section className="flex flex-col gap-2" data-bloque-cuenta="politicas">
      <button type="button" className="flex items-center gap-2 text-left" aria-expanded={abierto} onClick={() => setAbierto(!abierto)}>
        <Chevron className="size-4" aria-hidden />
        <span className="font-semibold">{t("politicas.titulo")}</span>
      </button>
      <p className="text-sm opacity-70">{t("politicas.ayuda")}</p>
      {abierto &&
        (q.isLoading ? (
          <Loader2 className="size-4 animate-spin" aria-hidden />
        ) : q.isError ? (
          <p className="text-sm text-red-600">{t("politicas.error")}</p>
        ) : !q.data?.length ? (
          <p className="text-sm">{t("politicas.vacio")}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {q.data.map((p) => {
              const servicio = nombreDeServicio(p.servicio, integraciones.datos?.servicios);
              return (
                <li key={p.herramienta} data-politica={p.herramienta} className="flex items-center gap-2">
                  <TeselaMarca marca={claveDeMarca(p.servicio || servicio)} nombre={servicio} className="size-6" />
                  <div className="min-w-0 flex-1">
                    <div className="text-sm">{t(`chat:accionPendiente.verbos.${verboDeHerramienta(p.herramienta)}`)} · {servicio}</div>
                    {/* The row reads in words above; the tool's own id stays beside it, small, for
                        telling two tools of one service apart. Ids have no spaces: they wrap anywhere. */}
                    <div className="break-all text-xs opacity-60" data-herramienta>{p.herramienta}</div>
                  </div>
                  <select aria-label={t("politicas.decision")} value={p.decision} disabled={cambio.isPending}
                    className="rounded-md border bg-transparent px-2 py-1 text-sm"
                    onChange={(e) => cambio.mutate({ herramienta: p.herramienta, decision: e.target.value as Politica["decision"] })}>
                    <option value="siempre">{t("politicas.siempre")}</option>
                    <option value="no">{t("politicas.nunca")}</option>
                  </select>
                  <button type="button" className="rounded-md border px-2 py-1 text-xs" disabled={cambio.isPending}
                    onClick={() => cambio.mutate({ herramienta: p.herramienta })}>
                    {t("politicas.preguntar")}
                  </button>
                </li>
              );
            })}
          </ul>
        ))}
    </section>
  );
}

export function BloqueSoporte({ titular }: { titular: boolean }) {
  const { t } = useTranslation("settings");
  const ayuda = enlacesPanel.soporte("ayuda");
  const idea = enlacesPanel.soporte("idea");
  if (!titular || !ayuda || !idea) return null;
  const filas: [string, string, string, typeof LifeBuoy][] = [
    [t("soporte.falloTitulo"), t("soporte.falloPista"), ayuda, LifeBuoy],
    [t("soporte.ideaTitulo"), t("soporte.ideaPista"), idea, Lightbulb],
  ];
  return (
    <section className="flex flex-col gap-3" data-bloque-cuenta="soporte">
      {filas.map(([titulo, pista, enlace, Icono]) => (
        <div key={titulo} className="flex items-center gap-3">
          <Icono className="size-4 opacity-70" aria-hidden />
          <div className="flex-1">
            <div className="font-semibold">{titulo}</div>
            <p className="text-sm opacity-70">{pista}</p>
          </div>
          <button type="button" aria-label={titulo} className="rounded-md border p-2" onClick={() => void abrirEnlace(enlace)}>
            <ExternalLink className="size-4" aria-hidden />
          </button>
        </div>
      ))}
    </section>
  );
}
