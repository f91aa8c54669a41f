// The native side found the data disk full (at start, before this page listened, or later): the
// program goes on from memory, and the user is told once, in the words of a refused save.
import { useEffect } from "react";
import { avisarDiscoLleno } from "../../platform/diskFull";
import { escuchar, suscribirMientrasViva } from "../../platform/ipc/client";
import { useToast } from "../../ui/toast/ToastProvider";

export function useAvisoDiscoLleno(enabled: boolean) {
  const { push } = useToast();
  useEffect(() => {
    if (!enabled) return;
    return suscribirMientrasViva(() => escuchar("kav:disco-lleno", () => avisarDiscoLleno(push)));
  }, [enabled, push]);
}
