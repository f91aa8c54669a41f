// The tray's two workspace items ("open", "new page"). The native side keeps the last
// choice until the page takes it; the page carries it through sign-in and routing to the
// chat screen, which opens the notes panel. A page is never created for someone who still
// has to sign in, nor for an account other than the one signed in when it was asked.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router-dom";
import { create } from "zustand";
import { escuchar_peticion_de_bandeja, invocar_comando } from "../../platform/ipc/client";
import { useAuthStore } from "../../platform/stores/auth";

export type PeticionBandeja = "open" | "new";

interface EstadoBandeja {
  pending: PeticionBandeja | null;
  request(kind: PeticionBandeja, authed: boolean): void;
  take(): PeticionBandeja | null;
  /** A pending "new" becomes "open". */
  degradar(): void;
}

export const useWorkspaceTrayStore = create<EstadoBandeja>()((set, get) => ({
  pending: null,
  request: (kind, authed) => set({ pending: authed ? kind : "open" }),
  take() {
    const p = get().pending;
    set({ pending: null });
    return p;
  },
  degradar: () => set((s) => (s.pending === "new" ? { pending: "open" } : {})),
}));

const esPeticion = (v: unknown): v is PeticionBandeja => v === "open" || v === "new";

export function useWorkspaceTray(enabled: boolean) {
  const { t, i18n } = useTranslation("vozedav");
  const authed = useAuthStore((s) => s.authed);
  const identidad = useAuthStore((s) => `${s.activeGroupId ?? ""}:${s.username ?? ""}`);
  const pending = useWorkspaceTrayStore((s) => s.pending);
  const { pathname } = useLocation();
  const navegar = useNavigate();

  useEffect(() => {
    if (!enabled) return;
    invocar_comando("configure_workspace_tray", { openLabel: t("workspace.trayOpen"), newLabel: t("workspace.trayNew") }).catch(() => {});
  }, [enabled, t, i18n.language]);

  useEffect(() => {
    if (!enabled) return;
    let vivo = true;
    let dejar: (() => void) | null = null;
    const tomar = () => {
      invocar_comando<unknown>("take_workspace_tray_request")
        .then((r) => {
          if (vivo && esPeticion(r)) useWorkspaceTrayStore.getState().request(r, useAuthStore.getState().authed);
        })
        .catch(() => {});
    };
    escuchar_peticion_de_bandeja(tomar)
      .then((u) => {
        if (!vivo) return u();
        dejar = u;
        tomar();
      })
      .catch(() => {});
    return () => {
      vivo = false;
      dejar?.();
      useWorkspaceTrayStore.getState().degradar();
    };
  }, [enabled]);

  const anterior = useRef(identidad);
  useEffect(() => {
    if (!authed || anterior.current !== identidad) useWorkspaceTrayStore.getState().degradar();
    anterior.current = identidad;
  }, [authed, identidad]);

  useEffect(() => {
    if (enabled && authed && pending && !pathname.startsWith("/chat")) navegar("/chat");
  }, [enabled, authed, pending, pathname, navegar]);
}
