// The actions both preview hosts offer: open with the system, download, copy the text.
import { useEffect, useState } from "react";
import { downloadAgentFile, openAgentFileWithSystem } from "../../conversations";
import { copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import type { VistaPrevia } from "./useFilePreview";

export function useAccionesPrevia(preview: VistaPrevia | null) {
  const [abriendo, setAbriendo] = useState(false);
  const [copiado, setCopiado] = useState(false);
  useEffect(() => {
    if (!copiado) return;
    const t = window.setTimeout(() => setCopiado(false), 1500);
    return () => window.clearTimeout(t);
  }, [copiado]);
  const ruta = preview?.path ?? "";
  const nombre = preview?.fileName;
  return {
    abriendo,
    copiado,
    puedeCopiar: !!preview && !!preview.textContent && !preview.isImage,
    abrirConSistema: async () => {
      if (abriendo || !ruta) return;
      sonidos.select();
      setAbriendo(true);
      try {
        await openAgentFileWithSystem(ruta, nombre);
      } finally {
        setAbriendo(false);
      }
    },
    descargar: () => {
      if (!ruta) return;
      sonidos.select();
      void downloadAgentFile(ruta, nombre);
    },
    copiar: async () => {
      if (!preview?.textContent) return;
      if (!(await copiarTexto(preview.textContent))) return;
      sonidos.copy();
      setCopiado(true);
    },
  };
}
