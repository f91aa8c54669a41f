// The global-shortcut recorder: the next usable key combination becomes the shortcut,
// once the native side has registered it.
import { useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { aceleradorDe, esMacos, formaVisible } from "./shortcut";

const aplicar = (atajo: string) => invocar_comando<null>("aplicar_atajo_global", { atajo });

export default function GrabadorAtajo({ valor, cambiar }: { valor: string; cambiar: (atajo: string) => void }) {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const [grabando, setGrabando] = useState(false);
  const [aplicando, setAplicando] = useState(false);
  const mac = esMacos();

  const probar = async (nuevo: string) => {
    setAplicando(true);
    try {
      await aplicar(nuevo);
      setGrabando(false);
      cambiar(nuevo);
    } catch {
      push({ title: t("atajo.noDisponible"), variant: "error" });
      // The failed attempt already dropped the old registration.
      await aplicar(valor).catch(() => {});
    } finally {
      setAplicando(false);
    }
  };

  const alPulsar = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!grabando) return;
    e.preventDefault();
    if (e.key === "Escape" || e.code === "Escape") {
      e.stopPropagation();
      setGrabando(false);
      return;
    }
    if (aplicando) return;
    const acelerador = aceleradorDe(e, mac);
    if (acelerador) void probar(acelerador);
  };

  const texto = grabando
    ? t("atajo.pulsa")
    : valor.trim()
      ? formaVisible(valor, mac, { mayus: t("atajo.mayus"), espacio: t("atajo.espacio") })
      : t("atajo.ninguno");

  return (
    <div className="flex items-center gap-2" data-atajo-global={valor}>
      <button type="button" aria-label={`${t("atajo.titulo")}: ${texto}`} data-grabando={grabando || undefined}
        data-teclas-propias={grabando || undefined}
        className="min-w-40 rounded-md border px-3 py-1 font-mono text-xs"
        onClick={() => setGrabando(true)} onBlur={() => setGrabando(false)} onKeyDown={alPulsar}>
        {texto}
      </button>
      {valor.trim() !== "" && (
        <button type="button" className="rounded-md border px-2 py-1 text-xs disabled:opacity-50" disabled={aplicando}
          onClick={() => void probar("")}>
          {t("atajo.quitar")}
        </button>
      )}
    </div>
  );
}
