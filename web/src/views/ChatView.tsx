import LogoDeFondo from "../components/compartido/LogoDeFondo";
import BarraArrastre from "../components/compartido/BarraArrastre";
import { Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Link, useParams } from "react-router-dom";
import { ConTooltip } from "../components/ConTooltip";
import { useAuthStore } from "../stores/auth";

// The chat screen's frame. Its sidebar, message list and composer mount here.
export default function ChatView() {
  const { t } = useTranslation(["common", "settings"]);
  const { sessionId } = useParams();
  const username = useAuthStore((s) => s.username);
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className="flex h-full flex-col" data-pantalla="chat" data-session={sessionId ?? ""}>
      <BarraArrastre className="flex h-12 shrink-0 items-center gap-2 border-b px-4">
        <img src="/logo.png" alt="" className="size-6" />
        <span className="font-semibold">{t("app.name")}</span>
        <span className="flex-1" />
        <span className="text-sm text-muted-foreground" data-usuario>
          {username}
        </span>
        <ConTooltip label={t("nav.settings")}>
          <Link to="/settings" aria-label={t("nav.settings")} className="rounded-md p-1.5 hover:bg-[var(--overlay)]">
            <Settings className="size-4" aria-hidden />
          </Link>
        </ConTooltip>
        <button type="button" className="rounded-md border px-3 py-1 text-sm hover:bg-[var(--overlay)]" onClick={() => void logout()}>
          {t("settings:actions.signOut")}
        </button>
      </BarraArrastre>
      <main className="relative flex-1">
        <LogoDeFondo />
      </main>
    </div>
  );
}
