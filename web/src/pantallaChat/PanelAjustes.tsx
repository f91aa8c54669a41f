// The settings as hosted by the chat screen: a column of sections (the interface, tags,
// diagnostics once unlocked, the account) and the maker's mark at the foot. Every section
// stays mounted while another is shown, so a pending autosave or an open block survives a
// change of section.
import { Activity, Palette, Settings, Tag, UserRound, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../components/compartido/FloatingPanel";
import SeccionInterfaz from "../ajustes/SeccionInterfaz";
import GestorEtiquetas from "../etiquetas/GestorEtiquetas";
import SeccionCuenta from "../cuenta/SeccionCuenta";
import SeccionDiagnostico from "../diagnostico/SeccionDiagnostico";
import { useDesbloqueoPorToques } from "../hooks/useDesbloqueoPorToques";
import { useToast } from "../components/toast/ToastProvider";
import { cn } from "../lib/cn";
import { tocar } from "../lib/sonidos";
import { AJUSTES } from "../lib/ajustes";
import { abrirEnlace } from "../lib/enlaces";
import { useTheme } from "../tema/ThemeProvider";

type Seccion = "ui" | "tags" | "diagnostics" | "session";
const ICONOS: Record<Seccion, LucideIcon> = { ui: Palette, tags: Tag, diagnostics: Activity, session: UserRound };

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

export default function PanelAjustes({ abierto, cerrar }: { abierto: boolean; cerrar: () => void }) {
  const { t } = useTranslation(["settings", "common"]);
  const [activa, setActiva] = useState<Seccion>("ui");
  const { push } = useToast();
  const diagnostico = useDesbloqueoPorToques("diagnostics", () => {
    setActiva("diagnostics");
    tocar("select");
    push({ title: t("diagnostics.unlocked"), variant: "info" });
  });
  const secciones: Seccion[] = diagnostico.unlocked ? ["ui", "tags", "diagnostics", "session"] : ["ui", "tags", "session"];
  const mostrada = secciones.includes(activa) ? activa : "ui";
  const cuerpo = (s: Seccion) => cn("flex flex-col gap-4", mostrada !== s && "hidden");
  return (
    <FloatingPanel open={abierto} onClose={cerrar} title={`${t("title")} › ${t(`sections.${mostrada}`)}`} icon={<Settings className="size-4" />}
      variant="work" onTitleClick={diagnostico.onTap}>
      <div className="flex h-full min-h-0 flex-col">
        <div className="flex min-h-0 flex-1">
          <nav className="flex shrink-0 flex-col gap-1 border-r p-2" aria-label={t("title")}>
            {secciones.map((s) => {
              const Icono = ICONOS[s];
              return (
                <button key={s} type="button" title={t(`sections.${s}`)} aria-current={s === mostrada ? "page" : undefined}
                  data-seccion-nav={s} onClick={() => setActiva(s)}
                  className={cn("flex items-center gap-2 rounded-md px-2 py-1.5 text-sm", s === mostrada && "bg-[var(--overlay-strong)] font-medium")}>
                  <Icono className="size-4 shrink-0" aria-hidden />
                  <span className="hidden sm:inline">{t(`sections.${s}`)}</span>
                </button>
              );
            })}
          </nav>
          <div className="min-h-0 flex-1 overflow-y-auto">
            <div className="mx-auto flex max-w-3xl flex-col gap-8 p-6" data-panel-ajustes>
              <section className={cuerpo("ui")}>
                <SeccionInterfaz abierta={abierto} />
              </section>
              <section className={cuerpo("tags")}>
                <h3 className="font-semibold">{t("tags.title")}</h3>
                <GestorEtiquetas />
              </section>
              {diagnostico.unlocked && (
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
    </FloatingPanel>
  );
}
