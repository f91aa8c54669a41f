// Reads one agent file for the preview and prepares what its renderer needs.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { invocar_comando } from "../../../platform/ipc/client";
import { CLAVES } from "../../../platform/query/client";
import { convertirDocx } from "./docx";
import { limiteDeLectura, textoDeArchivo, tipoDePrevia, type ContenidoArchivo, type TipoPrevia } from "./preview";

export interface VistaPrevia extends TipoPrevia {
  path: string;
  cargando: boolean;
  error: boolean;
  data: ContenidoArchivo | undefined;
  textContent: string | null;
  docxHtml: string | null;
  docxError: boolean;
}


export function useFilePreview(ruta: string | null | undefined, activo: boolean): VistaPrevia | null {
  const path = ruta ?? "";
  const consulta = useQuery({
    queryKey: CLAVES.filePreview(path),
    queryFn: () => {
      const maxBytes = limiteDeLectura(path);
      return invocar_comando<ContenidoArchivo>("fetch_media", maxBytes ? { path, maxBytes } : { path });
    },
    enabled: activo && !!path,
    staleTime: 60_000,
    retry: false,
    meta: { background: true },
  });
  const data = consulta.data;
  const tipo = useMemo(() => tipoDePrevia(path, data), [path, data]);
  const textContent = useMemo(() => (path ? textoDeArchivo(path, data) : null), [path, data]);

  const [docx, setDocx] = useState<{ para: ContenidoArchivo; html: string | null; error: boolean } | null>(null);
  useEffect(() => {
    if (!tipo.isDocx || !data) return;
    let vigente = true;
    setDocx({ para: data, html: null, error: false });
    convertirDocx(data.base64).then(
      (html) => vigente && setDocx({ para: data, html, error: false }),
      (e) => {
        console.warn("[Kav] no se pudo convertir el documento:", e);
        if (vigente) setDocx({ para: data, html: null, error: true });
      },
    );
    return () => {
      vigente = false;
    };
  }, [tipo.isDocx, data]);

  if (!ruta) return null;
  const actual = docx && docx.para === data ? docx : null;
  return {
    ...tipo,
    path,
    cargando: consulta.isPending,
    error: consulta.isError,
    data,
    textContent,
    docxHtml: actual?.html ?? null,
    docxError: actual?.error ?? false,
  };
}
