// The settings' body shared by the chat screen's panel and the "/settings" route: a
// column of sections (novelties, the assistant, the interface, tags, diagnostics once
// unlocked, the account) and the maker's mark at the foot. Every section stays mounted
// while another is shown, so a pending autosave or an open block survives a change of
// section.
import { Activity, Bot, Palette, Sparkles, Tag, UserRound, type LucideIcon } from "lucide-react";
import SeccionAsistente from "./assistant/SeccionAsistente";
import { SeccionNovedades } from "../onboarding";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { GestorEtiquetas } from "../conversations";
import SeccionCuenta from "./account/SeccionCuenta";
import SeccionDiagnostico from "./diagnostics/SeccionDiagnostico";
import { useDesbloqueoPorToques } from "../../ui/hooks/useDesbloqueoPorToques";
import { AJUSTES } from "../../platform/buildSettings";
import { cn } from "../../platform/cn";
import { abrirEnlace } from "../../platform/links";
import { tocar } from "../../platform/sonidos";
import { useTheme } from "../../platform/theme/ThemeProvider";
import { ProveedorCopiaDeTrabajo, type CopiaDeTrabajo } from "./workingCopy";
import SeccionInterfaz from "./SeccionInterfaz";

export type Seccion = "novedades" | "personalizacion" | "ui" | "tags" | "diagnostics" | "session";
const ICONOS: Record<Seccion, LucideIcon> = { novedades: Sparkles, personalizacion: Bot, ui: Palette, tags: Tag, diagnostics: Activity, session: UserRound };

function Pie() {
  const { resolvedMode } = useTheme();
  const web = AJUSTES.webUrl;
  return (
    <footer className="flex shrink-0 items-center justify-center gap-2 border-t py-2 text-xs opacity-70" data-pie-ajustes>
      <span>by</span>
      <button type="button" disabled={!web} onClick={() => web && void abrirEnlace(web)} className="disabled:cursor-default">
        <img alt="Vantorel" className="h-4" src={resolvedMode === "dark" ? "/lumt/logo-vantorel-white.png" : "/lumt/logo-vantorel.png"} />
      </button>
    </footer>
  );
}

/** The section shown, the sections offered and the title taps that unlock diagnostics. */
export function useSeccionesAjustes() {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const [activa, setActiva] = useState<Seccion>("ui");
  const diagnostico = useDesbloqueoPorToques("diagnostics", () => {
    setActiva("diagnostics");
    tocar("select");
    push({ title: t("diagnostics.unlocked"), variant: "info" });
  });
  const secciones: Seccion[] = ["novedades", "personalizacion", "ui", "tags", ...(diagnostico.unlocked ? ["diagnostics" as const] : []), "session"];
  const mostrada = secciones.includes(activa) ? activa : "ui";
  return {
    secciones,
    mostrada,
    elegir: setActiva,
    tocarTitulo: diagnostico.onTap,
    titulo: `${t("title")} › ${t(`sections.${mostrada}`)}`,
  };
}

export default function CuerpoAjustes({ estado, trabajo, abierta, cerrar }: {
  estado: ReturnType<typeof useSeccionesAjustes>;
  trabajo: CopiaDeTrabajo;
  abierta: boolean;
  cerrar: () => void;
}) {
  const { t } = useTranslation("settings");
  const { secciones, mostrada } = estado;
  // A section shown again fades in: the animation restarts each time it stops being hidden.
  const cuerpo = (s: Seccion) => cn("fade-in flex flex-col gap-4", mostrada !== s && "hidden");
  return (
    <ProveedorCopiaDeTrabajo value={trabajo}>
      <div className="@container flex h-full min-h-0 flex-col">
        <div className="flex min-h-0 flex-1">
          <nav className="flex shrink-0 flex-col gap-1 border-r p-2" aria-label={t("title")}>
            {secciones.map((s) => {
              const Icono = ICONOS[s];
              return (
                <button key={s} type="button" title={t(`sections.${s}`)} aria-current={s === mostrada ? "page" : undefined}
                  data-seccion-nav={s} onClick={() => estado.elegir(s)}
                  className={cn("flex items-center gap-2 rounded-md px-2 py-1.5 text-sm", s === mostrada && "bg-[var(--overlay-strong)] font-medium")}>
                  <Icono className="size-4 shrink-0" aria-hidden />
                  {/* Names from a surface wide enough for them, not from the window's width. */}
                  <span className="hidden @xl:inline">{t(`sections.${s}`)}</span>
                </button>
              );
            })}
          </nav>
          <div className="min-h-0 flex-1 overflow-y-auto">
            <div className="mx-auto flex max-w-3xl flex-col gap-8 p-3 @xl:p-6" data-panel-ajustes>
              {abierta && mostrada === "novedades" && (
                <section className={cuerpo("novedades")}>
                  <SeccionNovedades />
                </section>
              )}
              <section className={cuerpo("personalizacion")}>
                <SeccionAsistente abierta={abierta} />
              </section>
              <section className={cuerpo("ui")}>
                <SeccionInterfaz trabajo={trabajo} />
              </section>
              <section className={cuerpo("tags")}>
                <h3 className="font-semibold">{t("tags.title")}</h3>
                <GestorEtiquetas />
              </section>
              {/* Drawn only while shown: leaving the section discards its results. */}
              {secciones.includes("diagnostics") && mostrada === "diagnostics" && (
                <section className={cuerpo("diagnostics")}>
                  <SeccionDiagnostico />
                </section>
              )}
              <section className={cuerpo("session")}>
                <SeccionCuenta cerrar={cerrar} />
              </section>
            </div>
          </div>
        </div>
        <Pie />
      </div>
    </ProveedorCopiaDeTrabajo>
  );
}
