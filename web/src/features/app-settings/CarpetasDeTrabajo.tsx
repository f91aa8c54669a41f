// The folders the chat's @ search looks into: listed, added through the native folder
// picker and removed.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Folder, Loader2, Plus, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { CLAVES } from "../../platform/query/client";

interface Carpeta {
  id: string;
  nombre: string;
  ruta: string;
}

export default function CarpetasDeTrabajo() {
  const { t } = useTranslation("settings");
  const { push } = useToast();
  const cliente = useQueryClient();
  const lista = useQuery({
    queryKey: CLAVES.carpetasDeTrabajo,
    queryFn: () => invocar_comando<Carpeta[]>("listar_carpetas_de_trabajo"),
  });
  const refrescar = () => cliente.invalidateQueries({ queryKey: CLAVES.carpetasDeTrabajo });
  const anadir = useMutation({
    mutationFn: () => invocar_comando<Carpeta | null>("agregar_carpeta_de_trabajo"),
    onSuccess: () => refrescar(),
    onError: () => push({ title: t("carpetas.error"), variant: "error" }),
  });
  const quitar = useMutation({
    mutationFn: (id: string) => invocar_comando<null>("quitar_carpeta_de_trabajo", { id }),
    onSettled: () => refrescar(),
  });

  return (
    <div className="py-2" data-carpetas-de-trabajo>
      <div className="flex items-center gap-4">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{t("carpetas.titulo")}</div>
          <div className="text-xs opacity-70">{t("carpetas.ayuda")}</div>
        </div>
        <button type="button" className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs disabled:opacity-50"
          disabled={anadir.isPending} onClick={() => anadir.mutate()}>
          {anadir.isPending ? <Loader2 className="size-3 animate-spin" aria-hidden /> : <Plus className="size-3" aria-hidden />}
          {t("carpetas.anadir")}
        </button>
      </div>
      <ul className="mt-2 flex flex-col gap-1">
        {(lista.data ?? []).map((c) => (
          <li key={c.id} data-carpeta={c.id} className="flex items-center gap-2 rounded-md border px-2 py-1">
            <Folder className="size-4 shrink-0 opacity-70" aria-hidden />
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm">{c.nombre}</div>
              <div className="truncate text-xs opacity-60" title={c.ruta}>{c.ruta}</div>
            </div>
            <button type="button" aria-label={t("carpetas.quitar", { nombre: c.nombre })} className="rounded p-1 hover:bg-[var(--overlay-strong)]"
              disabled={quitar.isPending} onClick={() => quitar.mutate(c.id)}>
              <X className="size-3" aria-hidden />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
