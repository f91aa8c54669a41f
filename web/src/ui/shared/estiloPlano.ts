// Class sets of the flat tab strips used by the panels.
export const estiloPlano = {
  tira: "flex h-10 items-center gap-1 overflow-x-auto border-b [scrollbar-width:none] [&::-webkit-scrollbar]:hidden",
  pestana: (activa: boolean) =>
    activa
      ? "h-7 rounded-md border bg-[var(--overlay-strong)] px-2.5 text-xs text-foreground"
      : "h-7 rounded-md px-2.5 text-xs text-muted-foreground hover:bg-[var(--overlay)]",
  busqueda: "h-8 rounded-md border px-2.5 text-sm focus:border-[var(--work-accent)] outline-none",
  botonPrimario: "h-8 rounded-md bg-rose-600 px-3 text-sm text-white hover:bg-rose-700 disabled:opacity-50",
  botonSecundario: "h-8 rounded-md border px-3 text-sm text-foreground hover:bg-[var(--overlay)]",
  botonIcono: "grid size-7 place-items-center rounded-md text-[var(--subtle-foreground)] hover:bg-[var(--overlay-strong)]",
};
