// Prepares an agent's HTML for display: resources inlined, charts library when used, locked down.
import { useEffect, useState } from "react";
import { invocar_comando } from "../../../platform/ipc/client";
import { buildAgentDocument, leerTema } from "./buildDocument";
import { cargarGraficos } from "./charts";
import { inlineDocumentResources, usesCharts, type Lector, type Medio } from "./inliner";

export interface ResultadoDocumento {
  documento: string | null;
  incompletos: number;
}

export const leerConFetchMedia: Lector = (path, maxBytes) => invocar_comando<Medio>("fetch_media", { path, maxBytes });

export async function prepararDocumento(html: string, ruta: string | null, leer: Lector): Promise<ResultadoDocumento> {
  const tema = leerTema();
  try {
    const r = await inlineDocumentResources(html, ruta, leer);
    let biblioteca: string | null = null;
    if (usesCharts(r.html)) {
      try {
        biblioteca = await cargarGraficos();
      } catch (e) {
        console.warn("[Kav] no se pudo cargar la biblioteca de gráficos:", e);
      }
    }
    return { documento: buildAgentDocument(r.html, tema, biblioteca), incompletos: r.incompletos };
  } catch (e) {
    console.warn("[Kav] no se pudo preparar el documento:", e);
    return { documento: buildAgentDocument(html, tema), incompletos: 1 };
  }
}

export function useDocumentoLienzo(html: string | null | undefined, clave: unknown, ruta: string | null | undefined): ResultadoDocumento | null {
  const [estado, setEstado] = useState<{ para: unknown[]; r: ResultadoDocumento } | null>(null);
  useEffect(() => {
    if (html == null) return;
    let vigente = true;
    const para = [html, clave, ruta ?? null];
    setEstado({ para, r: { documento: null, incompletos: 0 } });
    const leer: Lector = (p, max) => (vigente ? leerConFetchMedia(p, max) : Promise.reject(new Error("preview_closed")));
    void prepararDocumento(html, ruta ?? null, leer).then((r) => {
      if (vigente) setEstado({ para, r });
    });
    return () => {
      vigente = false;
    };
  }, [html, clave, ruta]);
  if (html == null) return null;
  if (!estado || estado.para[0] !== html || estado.para[1] !== clave || estado.para[2] !== (ruta ?? null)) return { documento: null, incompletos: 0 };
  return estado.r;
}
