// The settings' working copy of the configuration, shared by every section that edits
// `ui` or `tts`, so one section's save never carries another section's stale values.
import { create } from "zustand";
import type { AppConfig } from "../stores/tiposConfig";

type Cambio = AppConfig | null | ((c: AppConfig | null) => AppConfig | null);

export const useCopiaAjustes = create<{ copia: AppConfig | null; fijar(c: Cambio): void }>((set) => ({
  copia: null,
  fijar: (c) => set((s) => ({ copia: typeof c === "function" ? c(s.copia) : c })),
}));
