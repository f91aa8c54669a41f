// The native side found the data disk full (at start, before this page listened, or later): the
// program goes on from memory, and the page's lasting mark says that changes are not kept.
import { useEffect } from "react";
import { avisarDiscoLleno } from "../../platform/diskFull";
import { escuchar, suscribirMientrasViva } from "../../platform/ipc/client";

export function useAvisoDiscoLleno(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    return suscribirMientrasViva(() => escuchar("kav:disco-lleno", () => avisarDiscoLleno()));
  }, [enabled]);
}
