// The assistant being edited. The copies live in a page-wide store so the settings header's
// save button and the section share them; they last until saved or the settings close.
import { useMemo } from "react";
import { create } from "zustand";
import { usePersonalizacion } from "../../../ui/hooks/usePersonalizacion";
import { normalizarError } from "../../../platform/ipc/client";
import { sinErrores, validar, type Errores, type Valores } from "../../../platform/assistantRules";
import { cambiado, pestanaDelPrimerError, pestanasConError } from "./rules";

export type ResultadoGuardar = "sinCambios" | "invalido" | "fallo" | "guardadoIdentidad" | "guardadoPreferencias";

interface Borrador {
  identidad: Valores | null;
  preferencias: Valores | null;
  pestana: string | null;
  /** The logo picked during this visit, as an address the page can show. */
  logo: string | null;
  descartar(): void;
}

export const useBorradorAsistente = create<Borrador>((set) => ({
  identidad: null,
  preferencias: null,
  pestana: null,
  logo: null,
  descartar: () => set({ identidad: null, preferencias: null, pestana: null, logo: null }),
}));

const objeto = (v: unknown): Valores => (v && typeof v === "object" && !Array.isArray(v) ? (v as Valores) : {});

export function useEditorAsistente() {
  const p = usePersonalizacion(true);
  const { identidad: editadaI, preferencias: editadasP, pestana } = useBorradorAsistente();
  const datos = p.datos;
  const reglas = objeto(datos?.reglas);
  const originalI = objeto(datos?.identidad);
  const originalP = objeto(datos?.preferencias);
  const identidad = editadaI ?? originalI;
  const preferencias = editadasP ?? originalP;

  const erroresIdentidad = useMemo<Errores>(() => validar(reglas.identidad, identidad), [reglas.identidad, identidad]);
  const erroresPreferencias = useMemo<Errores>(() => validar(reglas.preferencias, preferencias), [reglas.preferencias, preferencias]);
  const identidadCambiada = cambiado(editadaI, originalI);
  const preferenciasCambiadas = cambiado(editadasP, originalP);
  const editable = p.disponible && datos?.permisos?.puede_editar === true;

  // Edits build on the store's latest copy, not this render's: two edits in one event
  // (a paste, an autofill) must not lose the first.
  const editarIdentidad = (campo: string, valor: unknown) =>
    useBorradorAsistente.setState((s) => ({ identidad: { ...(s.identidad ?? originalI), [campo]: valor } }));
  const editarPreferencia = (grupo: string, campo: string, valor: unknown) =>
    useBorradorAsistente.setState((s) => {
      const actuales = s.preferencias ?? originalP;
      return { preferencias: { ...actuales, [grupo]: { ...objeto(actuales[grupo]), [campo]: valor } } };
    });
  const elegirPestana = (clave: string) => useBorradorAsistente.setState({ pestana: clave });

  const guardarIdentidad = p.guardarIdentidad.mutateAsync;
  const guardarPreferencias = p.guardarPreferencias.mutateAsync;

  async function guardar(): Promise<ResultadoGuardar> {
    if (!identidadCambiada && !preferenciasCambiadas) return "sinCambios";
    if (identidadCambiada && !sinErrores(erroresIdentidad)) {
      elegirPestana("identidad");
      return "invalido";
    }
    if (preferenciasCambiadas && !sinErrores(erroresPreferencias)) {
      elegirPestana(pestanaDelPrimerError(erroresPreferencias) ?? "identidad");
      return "invalido";
    }
    try {
      if (identidadCambiada) await guardarIdentidad(identidad);
      if (preferenciasCambiadas) await guardarPreferencias(preferencias);
    } catch (e) {
      console.error("[Kav] no se pudo guardar Tu asistente:", normalizarError(e).message);
      return "fallo";
    }
    useBorradorAsistente.setState({ identidad: null, preferencias: null });
    return identidadCambiada ? "guardadoIdentidad" : "guardadoPreferencias";
  }

  return {
    personalizacion: p,
    disponible: p.disponible,
    cargando: p.cargando,
    editable,
    reglas,
    identidad,
    preferencias,
    erroresIdentidad,
    erroresPreferencias,
    identidadCambiada,
    preferenciasCambiadas,
    sucio: identidadCambiada || preferenciasCambiadas,
    pestana,
    marcadas: pestanasConError(identidadCambiada, erroresIdentidad, preferenciasCambiadas, erroresPreferencias),
    editarIdentidad,
    editarPreferencia,
    elegirPestana,
    guardar,
  };
}

export type EditorAsistente = ReturnType<typeof useEditorAsistente>;
