// Without an open conversation: a greeting for the time of day and ways to start.
import { MessageSquarePlus } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CaraAvatar } from "../../avatar";
import { franjaDe } from "./frame";
import TarjetasSugerencias from "./TarjetasSugerencias";

const SALUDO = { manana: "greetings.morning", tarde: "greetings.afternoon", noche: "greetings.evening" } as const;

export default function Bienvenida({
  nombreAgente,
  crear,
  ahora = () => new Date(),
  children,
}: {
  nombreAgente: string;
  crear: () => void;
  ahora?: () => Date;
  /** Shown under the way to start (text offered back). */
  children?: ReactNode;
}) {
  const { t } = useTranslation(["chat", "common"]);
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-6 overflow-y-auto p-6" data-bienvenida>
      <div className="flex items-center gap-2">
        <img src="/logo.png" alt="" className="size-8" />
        <span className="text-xl font-semibold">{t("common:app.name")}</span>
      </div>
      <div className="text-center">
        <h1 className="text-2xl font-semibold" data-saludo>
          {t(SALUDO[franjaDe(ahora().getHours())])}
        </h1>
        <p className="text-muted-foreground">{t("greetings.prompt")}</p>
      </div>
      <button
        type="button"
        onClick={crear}
        data-empezar
        data-foco-principal
        className="flex w-full max-w-sm items-center gap-3 rounded-2xl border p-4 text-left hover:bg-[var(--overlay)]"
      >
        <CaraAvatar size={48} viva />
        <span className="flex-1">
          <span className="block font-semibold">{nombreAgente}</span>
          <span className="block text-sm text-muted-foreground">{t("greetings.startChatWith", { name: nombreAgente })}</span>
        </span>
        <MessageSquarePlus className="size-5 text-primary" aria-hidden />
      </button>
      {children}
      <TarjetasSugerencias ahora={ahora} />
    </div>
  );
}
