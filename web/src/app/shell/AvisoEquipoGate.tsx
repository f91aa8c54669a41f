import BarraArrastre from "../../ui/window/BarraArrastre";
import ControlesDeVentana from "../../ui/window/ControlesDeVentana";
import { ATRIBUTO_ARRASTRE } from "../../ui/window/window";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, ShieldCheck } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invocar_comando, normalizarError } from "../../platform/ipc/client";
import { CLAVE_AVISO_EQUIPO, CLAVES } from "../../platform/query/client";
import { useAuthStore } from "../../platform/stores/auth";

interface Yo {
  rol?: string;
  [k: string]: unknown;
}
interface AvisoEquipo {
  aceptado: boolean;
  version: unknown;
  titulo: string;
  texto: string;
  boton: string;
}

export const parrafos = (texto: string) =>
  texto
    .split(/(?:\r?\n){2,}/)
    .map((p) => p.trim())
    .filter(Boolean);

export default function AvisoEquipoGate({ children }: { children: ReactNode }) {
  const { t, i18n } = useTranslation(["common", "settings"]);
  const authed = useAuthStore((s) => s.authed);
  const logout = useAuthStore((s) => s.logout);
  const cliente = useQueryClient();
  const idioma = i18n.language || "es";
  const [ocupado, setOcupado] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const yo = useQuery({
    queryKey: CLAVES.yo,
    queryFn: () => invocar_comando<Yo | null>("leer_yo"),
    staleTime: 5 * 60_000,
    retry: 1,
    enabled: authed,
  });
  const aviso = useQuery({
    queryKey: CLAVES.avisoEquipo(idioma),
    queryFn: () => invocar_comando<AvisoEquipo | null>("leer_aviso_equipo", { idioma }),
    staleTime: 5 * 60_000,
    refetchInterval: 10 * 60_000,
    refetchOnWindowFocus: true,
    retry: 1,
    meta: { background: true },
    enabled: authed && yo.isSuccess && yo.data?.rol !== "owner",
  });

  const a = aviso.data;
  if (!a || a.aceptado !== false) return <>{children}</>;

  const aceptar = async () => {
    setOcupado(true);
    setError(null);
    try {
      await invocar_comando("aceptar_aviso_equipo", { version: a.version });
    } catch (e) {
      if (!normalizarError(e).message.includes("409")) setError(t("avisoEquipo.error"));
    }
    await cliente.invalidateQueries({ queryKey: [CLAVE_AVISO_EQUIPO] });
    setOcupado(false);
  };

  return (
    <div className="flex h-full flex-col" data-pantalla="aviso-equipo">
      {/* The strip moves the window (the page has no other title area). */}
      <BarraArrastre data-barra-aviso className="flex h-12 shrink-0 items-center justify-end gap-3 px-3">
        <button type="button" {...{ [ATRIBUTO_ARRASTRE]: "false" }} className="rounded-md border px-3 py-1 text-sm hover:bg-[var(--overlay)]" onClick={() => void logout()}>
          {t("settings:actions.signOut")}
        </button>
        <ControlesDeVentana />
      </BarraArrastre>
      <div className="flex flex-1 items-center justify-center p-6">
        <div className="w-full max-w-lg rounded-2xl border bg-card p-6">
          <ShieldCheck className="mb-3 size-8 text-rose-500" aria-hidden />
          <h1 className="mb-3 text-lg font-semibold">{a.titulo}</h1>
          <div className="mb-4 max-h-[55vh] space-y-3 overflow-y-auto text-sm text-muted-foreground">
            {parrafos(a.texto ?? "").map((p, i) => (
              <p key={i}>{p}</p>
            ))}
          </div>
          {error && <p role="alert" className="mb-3 text-sm text-destructive">{error}</p>}
          <button
            type="button"
            disabled={ocupado}
            onClick={() => void aceptar()}
            className="flex h-10 w-full items-center justify-center gap-2 rounded-md bg-rose-600 text-sm font-medium text-white hover:bg-rose-700 disabled:opacity-60"
          >
            {ocupado && <Loader2 className="size-4 animate-spin" aria-hidden />}
            {a.boton}
          </button>
        </div>
      </div>
    </div>
  );
}
