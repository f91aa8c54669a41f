// The sidebar's Delete: the deletion flow of the retention settings (`borrarConversacion`) with
// the dialog, the toasts and the screen's caches around it.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { motorChat } from "../engine/core";
import { useToast } from "../../../ui/toast/ToastProvider";
import { preguntar } from "../../vault";
import { sonidos } from "../../../platform/sonidos";
import { CLAVES } from "../../../platform/query/client";
import { useAuthStore } from "../../../platform/stores/auth";
import { useConfigStore } from "../../../platform/stores/config";
import { borrarConversacion } from "../../app-settings";

function identidad() {
  return JSON.stringify([useAuthStore.getState().username, useConfigStore.getState().config.gateway]);
}

export function useBorrarConversacion() {
  const cliente = useQueryClient();
  const navegar = useNavigate();
  const { push } = useToast();
  const { t } = useTranslation("chat");
  return useCallback(
    async (id: string) => {
      const desenlace = await borrarConversacion(id, {
        identidad,
        t,
        confirmar: (mensaje) =>
          preguntar({ titulo: t("sidebar.deleteConfirmTitle"), mensaje, tipo: "warning", si: t("sidebar.delete"), no: t("actions.cancel") }),
      });
      switch (desenlace.tipo) {
        case "ignorado":
        case "cancelado":
          return;
        case "prepararFallido":
          console.warn("[Kav] no se pudo preparar el borrado:", desenlace.error);
          push({ variant: "error", title: t("retencion.prepararFallido"), description: t("retencion.noSeHaBorrado") });
          return;
        case "borradoFallido":
          console.warn("[Kav] no se pudo borrar la conversación:", desenlace.error);
          push({ variant: "error", title: t("toasts.deleteSessionFailedTitle"), description: t("retencion.borradoFallido") });
          return;
        case "borrado":
          break;
      }
      if (desenlace.sinLimpiar !== null) {
        push({
          variant: "warning",
          title: t("retencion.borradoParcialTitulo"),
          description: t("retencion.borradoParcial", { count: desenlace.sinLimpiar }),
        });
      }
      sonidos.delete();
      cliente.removeQueries({ queryKey: CLAVES.messages(id), exact: true });
      void cliente.refetchQueries({ queryKey: CLAVES.allSessionsFiles });
      void cliente.refetchQueries({ queryKey: CLAVES.sessions, exact: true });
      motorChat.almacen.setState((e) => {
        if (!(id in e.runStates)) return {};
        const runStates = { ...e.runStates };
        delete runStates[id];
        return { runStates };
      });
      if (motorChat.almacen.getState().activeSessionId === id) {
        motorChat.fijarSesionActiva(null);
        navegar("/chat");
      }
    },
    [cliente, navegar, push, t],
  );
}
