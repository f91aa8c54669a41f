// The maker's CRM and billing service connected for the whole team, with the reach and
// time the account holder chooses; the browser does the sign-in.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { FORMATTING_LOCALES, idiomaActual } from "../../platform/i18n";
import { preguntar } from "./integrations/preguntar";
import { detalleDeError } from "./integrations/catalog";
import { hayPuente } from "../../platform/ipc/bridge";
import { invocar_comando } from "../../platform/ipc/client";
import { cn } from "../../platform/cn";
import { CLAVES } from "../../platform/query/client";

export type Nivel = "nada" | "leer" | "escribir";
export interface ConexionEmpresa {
  activo: boolean;
  alcance?: { crm: Nivel; facturacion: Nivel };
  correo?: string;
  caduca?: number;
  puede_cambiar: boolean;
}

const NIVELES: Nivel[] = ["nada", "leer", "escribir"];
const PLAZOS = [30, 90, 365] as const;

/** What the browser shows at the end, the reach, and the end of the connection in Unix seconds. */
export function peticionConexion(
  crm: Nivel,
  facturacion: Nivel,
  dias: number,
  textos: { titulo: string; cuerpo: string; error: string },
  ahoraMs = Date.now(),
) {
  return { alcance: { crm, facturacion }, caduca: Math.floor(ahoraMs / 1000) + dias * 86_400, textos };
}

export function BloqueEmpresa({ enmarcado = false }: { enmarcado?: boolean }) {
  const { t } = useTranslation("vault");
  const { push } = useToast();
  const cliente = useQueryClient();
  const { data } = useQuery({
    queryKey: CLAVES.vantorelEmpresa,
    queryFn: () => invocar_comando<ConexionEmpresa | null>("leer_vantorel_empresa"),
    staleTime: 60_000,
    retry: 1,
  });
  const [crm, setCrm] = useState<Nivel>("leer");
  const [facturacion, setFacturacion] = useState<Nivel>("nada");
  const [dias, setDias] = useState<number>(90);
  const [trabajando, setTrabajando] = useState(false);
  if (!data) return null;

  const nivel = (n: Nivel | undefined) => t(`vantorel.nivel.${n ?? "nada"}`);
  const detalle = (e: unknown, defecto: string) => detalleDeError(e) || defecto;
  const conectar = async () => {
    setTrabajando(true);
    try {
      const r = await invocar_comando<ConexionEmpresa>(
        "conectar_vantorel_empresa",
        peticionConexion(crm, facturacion, dias, { titulo: t("vantorel.vueltaTitulo"), cuerpo: t("vantorel.vueltaCuerpo"), error: t("vantorel.vueltaError") }),
      );
      cliente.setQueryData(CLAVES.vantorelEmpresa, r);
      push({ variant: "success", title: t("vantorel.conectada") });
    } catch (e) {
      const kind = (e as { kind?: string })?.kind;
      const titulo =
        kind === "cancelado" ? t("vantorel.cancelado") : kind === "timeout" ? t("vantorel.tiempo") : detalle(e, t("vantorel.errorConectar"));
      push({ variant: "error", title: titulo });
    } finally {
      setTrabajando(false);
    }
  };
  const desconectar = async () => {
    const si = await preguntar({ titulo: t("vantorel.titulo"), mensaje: t("vantorel.confirmarDesconectar"), tipo: "warning", si: t("vantorel.desconectar"), no: t("cancel") });
    if (!si) return;
    setTrabajando(true);
    try {
      await invocar_comando("desconectar_vantorel_empresa");
      await cliente.invalidateQueries({ queryKey: CLAVES.vantorelEmpresa });
      push({ variant: "success", title: t("vantorel.desconectada") });
    } catch (e) {
      push({ variant: "error", title: detalle(e, t("vantorel.errorDesconectar")) });
    } finally {
      setTrabajando(false);
    }
  };
  const fecha = (s: number) =>
    new Intl.DateTimeFormat(idiomaActual() === "ca-valencia" ? "ca" : FORMATTING_LOCALES[idiomaActual()], { dateStyle: "medium" }).format(new Date(s * 1000));

  return (
    <section data-empresa={data.activo ? "activa" : "inactiva"} className={cn("flex flex-col gap-2 text-sm", enmarcado && "rounded-lg border p-3")}>
      <div className="flex items-center gap-2">
        <img src="/lumt/logo-vantorel.png" alt="" className="h-5 dark:hidden" />
        <img src="/lumt/logo-vantorel-white.png" alt="" className="hidden h-5 dark:block" />
        <span className="font-semibold">{t("vantorel.titulo")}</span>
        {data.activo && <span className="rounded-full bg-emerald-500/15 px-1.5 text-[10px] text-emerald-700">{t("vantorel.estadoConectada")}</span>}
      </div>
      {data.activo ? (
        <>
          {data.alcance && (
            <>
              {data.correo && <p>{t("vantorel.comoQuien", { correo: data.correo })}</p>}
              <p>
                {t("vantorel.alcanceCrm")}: {nivel(data.alcance.crm)} · {t("vantorel.alcanceFacturacion")}: {nivel(data.alcance.facturacion)}
              </p>
              {typeof data.caduca === "number" && <p>{t("vantorel.caduca", { fecha: fecha(data.caduca) })}</p>}
            </>
          )}
          {data.puede_cambiar ? (
            <button type="button" disabled={trabajando} onClick={() => void desconectar()} className="flex items-center gap-1 self-start rounded-md border px-2 py-1 text-xs">
              {trabajando && <Loader2 className="size-3 animate-spin" aria-hidden />} {t("vantorel.desconectar")}
            </button>
          ) : (
            <p className="text-xs text-muted-foreground">{t("vantorel.laCambiaLaTitular")}</p>
          )}
        </>
      ) : data.puede_cambiar ? (
        <>
          <p className="text-muted-foreground">{t("vantorel.explicacion")}</p>
          <div className="flex flex-wrap gap-3">
            {(
              [
                ["crm", t("vantorel.alcanceCrm"), crm, setCrm],
                ["facturacion", t("vantorel.alcanceFacturacion"), facturacion, setFacturacion],
              ] as const
            ).map(([id, etiqueta, valor, poner]) => (
              <label key={id} className="flex flex-col gap-1 text-xs">
                {etiqueta}
                <select name={id} value={valor} onChange={(e) => poner(e.target.value as Nivel)} className="rounded-md border bg-transparent px-2 py-1">
                  {NIVELES.map((n) => (
                    <option key={n} value={n}>
                      {nivel(n)}
                    </option>
                  ))}
                </select>
              </label>
            ))}
            <label className="flex flex-col gap-1 text-xs">
              {t("vantorel.duracion")}
              <select name="duracion" value={dias} onChange={(e) => setDias(Number(e.target.value))} className="rounded-md border bg-transparent px-2 py-1">
                {PLAZOS.map((d) => (
                  <option key={d} value={d}>
                    {t(`vantorel.plazo.${d}`)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <p className="text-xs text-amber-700 dark:text-amber-300">{t("vantorel.avisoEquipo")}</p>
          {hayPuente() ? (
            <button
              type="button"
              data-accion="conectar-empresa"
              disabled={trabajando || (crm === "nada" && facturacion === "nada")}
              onClick={() => void conectar()}
              className="flex items-center gap-1 self-start rounded-md border px-2.5 py-1 text-xs disabled:opacity-60"
            >
              {trabajando && <Loader2 className="size-3 animate-spin" aria-hidden />}
              {trabajando ? t("vantorel.esperando") : t("vantorel.conectar")}
            </button>
          ) : (
            <p className="text-xs text-muted-foreground">{t("vantorel.soloEscritorio")}</p>
          )}
        </>
      ) : (
        <p className="text-muted-foreground">{t("vantorel.pideALaTitular")}</p>
      )}
    </section>
  );
}
