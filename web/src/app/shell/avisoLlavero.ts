// The system keyring stopped answering while the user was signed in: the native side keeps
// the sign-in in memory and says so once; the page tells the user it will not be
// remembered, in the words it uses for a sign-in made without a keyring.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { escuchar_llavero_perdido } from "../../platform/ipc/client";
import { useToast } from "../../ui/toast/ToastProvider";

export function useAvisoLlavero(enabled: boolean) {
  const { t } = useTranslation("auth");
  const { push } = useToast();
  useEffect(() => {
    if (!enabled) return;
    let vivo = true;
    let dejar: (() => void) | null = null;
    escuchar_llavero_perdido(() => {
      if (vivo) push({ title: t("toasts.soloEstaSesionTitle"), description: t("toasts.soloEstaSesionDesc"), variant: "warning" });
    })
      .then((u) => {
        if (!vivo) return u();
        dejar = u;
      })
      .catch(() => {});
    return () => {
      vivo = false;
      dejar?.();
    };
  }, [enabled, push, t]);
}
