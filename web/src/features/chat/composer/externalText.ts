// Text that reaches the field from elsewhere: a draft pushed into it, a text added by another screen,
// and the global shortcut that focuses it.
import { useCallback, useEffect, type MutableRefObject, type RefObject } from "react";
import { escuchar, suscribirMientrasViva } from "../../../platform/ipc/client";
import { EVENTOS_PAGINA } from "../../../platform/pageEvents";
import { useComposerPuente } from "./composerBridge";
import { conAnadido, sinDevuelto, unirTextos } from "./text";

export function useTextoDeFuera({
  activeId,
  clave,
  campo,
  cambiarTexto,
  textoActual,
}: {
  activeId: string | null;
  clave: string | null;
  campo: RefObject<HTMLTextAreaElement | null>;
  cambiarTexto: (nuevo: string) => void;
  textoActual: MutableRefObject<string>;
}) {
  const externo = useComposerPuente((s) => s.externalDraft);
  const enfocar = useCallback((seleccion?: { inicio: number; fin: number } | null) => {
    setTimeout(() => {
      const c = campo.current;
      if (!c) return;
      c.focus();
      if (seleccion) c.setSelectionRange(seleccion.inicio, seleccion.fin);
      else c.setSelectionRange(c.value.length, c.value.length);
    }, 30);
  }, []);

  // A draft pushed from elsewhere replaces the field, or joins what it holds.
  useEffect(() => {
    if (!externo) return;
    // Meant for a conversation the page is still opening: taken here, it would be saved under
    // this one and the other's stored draft would replace it when it opens.
    if (externo.sesion && externo.sesion !== activeId) return;
    if (externo.retirar) {
      const actual = campo.current?.value ?? textoActual.current;
      const sin = sinDevuelto(actual, externo.texto);
      if (sin !== actual) cambiarTexto(sin);
    } else if (externo.unir) {
      cambiarTexto(unirTextos(campo.current?.value ?? textoActual.current, externo.texto));
      enfocar();
    } else if (externo.anadir) {
      cambiarTexto(conAnadido(campo.current?.value ?? textoActual.current, externo.texto));
      enfocar();
    } else {
      cambiarTexto(externo.texto);
      enfocar(externo.seleccion);
    }
    useComposerPuente.setState({ externalDraft: null });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [externo, activeId]);

  useEffect(() => {
    const anadir = (e: Event) => {
      const extra = String((e as CustomEvent<{ texto?: string }>).detail?.texto ?? "");
      // Taken here: the sender must not send it on elsewhere.
      e.preventDefault();
      if (!extra) return;
      cambiarTexto(conAnadido(campo.current?.value ?? textoActual.current, extra));
      enfocar();
    };
    window.addEventListener(EVENTOS_PAGINA.anadirAlBorrador, anadir);
    return () => window.removeEventListener(EVENTOS_PAGINA.anadirAlBorrador, anadir);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [clave]);

  const focoPara = useComposerPuente((s) => s.focoPara);
  useEffect(() => {
    if (!focoPara || focoPara !== activeId) return;
    useComposerPuente.setState({ focoPara: null });
    campo.current?.focus();
  }, [focoPara, activeId, campo]);

  useEffect(() => suscribirMientrasViva(() => escuchar("kav:atajo-global", () => campo.current?.focus())), []);
}
