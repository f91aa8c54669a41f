import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../../platform/i18n";
import { usarRelojVozedav } from "../useVozedavStore";
import { RelojFalso } from "../fakeExchangeArea";
import EditorNota from "./EditorNota";

beforeAll(async () => {
  await i18n.changeLanguage("es");
});
let reloj: RelojFalso;
// The screen draws a frame after every key here; `marcosRetenidos` holds them back, as on a
// loaded machine where keys come faster than frames.
let marcosRetenidos: FrameRequestCallback[] | null = null;
beforeEach(() => {
  reloj = new RelojFalso();
  usarRelojVozedav(reloj);
  marcosRetenidos = null;
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => {
    if (marcosRetenidos) marcosRetenidos.push(f);
    else f(0);
    return 0;
  });
});
afterEach(() => {
  usarRelojVozedav(null);
  vi.unstubAllGlobals();
});
const dibujarMarco = () =>
  act(() => {
    const l = marcosRetenidos ?? [];
    marcosRetenidos = [];
    for (const f of l) f(0);
  });

interface EditorTipTap {
  commands: { focus(p: string, o: { scrollIntoView: boolean }): void; insertContent(t: string): void };
  isEditable: boolean;
  getMarkdown(): string;
  destroy(): void;
}

// The page as the panel holds it: every change lands in `pagina`, and `desdeFuera` stands for
// the store replacing the text (a pull).
function montar(inicial: string) {
  const pagina = { texto: inicial, urls: [] as string[] };
  let desdeFuera: (t: string) => void = () => {};
  let pintar: () => void = () => {};
  function Arnes() {
    const [texto, setTexto] = useState(inicial);
    const [, setVeces] = useState(0);
    desdeFuera = setTexto;
    pintar = () => setVeces((v) => v + 1);
    return (
      <EditorNota
        texto={texto}
        dividido
        alCambiar={(t) => {
          pagina.texto = t;
          setTexto(t);
        }}
        pedirUrl={(titulo, ok) => {
          pagina.urls.push(titulo);
          ok("https://ejemplo.es/foto.png");
        }}
      />
    );
  }
  render(<Arnes />);
  const cm = document.querySelector('[data-editor="crudo"] .cm-editor') as HTMLElement;
  const pm = document.querySelector('[data-editor="visual"] .ProseMirror') as HTMLElement & { editor: EditorTipTap };
  const crudo = EditorView.findFromDOM(cm)!;
  return {
    pagina,
    pm,
    crudo,
    textoCrudo: () => crudo.state.doc.toString(),
    escribirEnCrudo(t: string) {
      const fin = crudo.state.doc.length;
      act(() => crudo.dispatch({ changes: { from: fin, insert: t }, selection: { anchor: fin + t.length } }));
    },
    escribirEnVisual(t: string) {
      act(() => {
        pm.editor.commands.focus("end", { scrollIntoView: false });
        pm.editor.commands.insertContent(t);
      });
    },
    desdeFuera: (t: string) => act(() => desdeFuera(t)),
    volverAPintar: () => act(() => pintar()),
  };
}

const tecla = (el: HTMLElement, key: string, extra: { shiftKey?: boolean; metaKey?: boolean } = {}) =>
  act(() => {
    fireEvent.keyDown(el, { key, ctrlKey: !extra.metaKey, ...extra });
  });

describe("one undo history for both editors", () => {
  it("an edit in the raw editor is undone from the visual one, and the reverse", () => {
    const e = montar("Hola");
    e.escribirEnCrudo(" mundo");
    expect(e.pagina.texto).toBe("Hola mundo");
    tecla(e.pm, "z");
    expect(e.pagina.texto).toBe("Hola");
    expect(e.textoCrudo()).toBe("Hola");
    expect(e.pm.textContent).toBe("Hola");

    reloj.avanzar(1000);
    e.escribirEnVisual("!");
    expect(e.pagina.texto).toBe("Hola!");
    expect(e.textoCrudo()).toBe("Hola!");
    tecla(e.crudo.contentDOM, "z", { metaKey: true });
    expect(e.pagina.texto).toBe("Hola");
    expect(e.pm.textContent).toBe("Hola");

    // Redo from either side, by either chord.
    tecla(e.pm, "y");
    expect(e.pagina.texto).toBe("Hola!");
    tecla(e.crudo.contentDOM, "z");
    tecla(e.crudo.contentDOM, "z", { shiftKey: true });
    expect(e.textoCrudo()).toBe("Hola!");
  });

  it("edits alternating between editors are undone one by one, through the toolbar buttons", async () => {
    const e = montar("a");
    const deshacer = screen.getByLabelText("Deshacer");
    const rehacer = screen.getByLabelText("Rehacer");
    expect([deshacer.hasAttribute("disabled"), rehacer.hasAttribute("disabled")]).toEqual([true, true]);
    e.escribirEnCrudo("b");
    e.escribirEnVisual("c");
    e.escribirEnCrudo("d");
    await waitFor(() => expect(deshacer.hasAttribute("disabled")).toBe(false));
    const vistos: string[] = [];
    for (let i = 0; i < 3; i++) {
      act(() => fireEvent.click(deshacer));
      vistos.push(e.pagina.texto);
    }
    expect(vistos).toEqual(["abc", "ab", "a"]);
    await waitFor(() => expect(deshacer.hasAttribute("disabled")).toBe(true));
    expect(rehacer.hasAttribute("disabled")).toBe(false);
    act(() => fireEvent.click(rehacer));
    expect(e.textoCrudo()).toBe("ab");
  });

  it("the web view's own history input is taken by the shared history", () => {
    const e = montar("x");
    e.escribirEnCrudo("y");
    const ev = new InputEvent("beforeinput", { inputType: "historyUndo", bubbles: true, cancelable: true });
    act(() => {
      e.pm.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(e.pagina.texto).toBe("x");
    act(() => {
      e.crudo.contentDOM.dispatchEvent(new InputEvent("beforeinput", { inputType: "historyRedo", bubbles: true, cancelable: true }));
    });
    expect(e.pagina.texto).toBe("xy");
  });

  it("undo gives back the exact Markdown of tables, task lists and strike-through, and the visual editor stays editable", () => {
    const original = "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n- [ ] uno\n- [x] dos\n\n~~viejo~~ nuevo";
    const e = montar(original);
    expect(e.pm.editor.isEditable).toBe(true);
    e.escribirEnVisual(" más");
    expect(e.pagina.texto).not.toBe(original);
    tecla(e.crudo.contentDOM, "z");
    expect(e.pagina.texto).toBe(original);
    expect(e.textoCrudo()).toBe(original);
    expect(e.pm.editor.isEditable).toBe(true);
    expect([...e.pm.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].map((c) => c.checked)).toEqual([false, true]);
    expect(e.pm.querySelector("table")).toBeTruthy();
  });

  it("undoing back to a page the visual editor cannot keep turns it read-only again", async () => {
    const e = montar("Dato[^1]\n\n[^1]: fuente");
    await waitFor(() => expect(e.pm.editor.isEditable).toBe(false));
    // The raw editor is the only way in; removing the footnote frees the visual editor.
    act(() => e.crudo.dispatch({ changes: { from: 0, to: e.crudo.state.doc.length, insert: "Dato" } }));
    await waitFor(() => expect(e.pm.editor.isEditable).toBe(true));
    tecla(e.pm, "z");
    expect(e.pagina.texto).toBe("Dato[^1]\n\n[^1]: fuente");
    await waitFor(() => expect(e.pm.editor.isEditable).toBe(false));
  });

  it("a new text from outside clears the history", async () => {
    const e = montar("uno");
    e.escribirEnCrudo(" dos");
    e.desdeFuera("del agente");
    expect(e.textoCrudo()).toBe("del agente");
    await waitFor(() => expect(screen.getByLabelText("Deshacer").hasAttribute("disabled")).toBe(true));
    tecla(e.pm, "z");
    expect(e.pagina.texto).toBe("uno dos");
    expect(e.textoCrudo()).toBe("del agente");
  });
});

describe("keys faster than frames", () => {
  it("are taken together at the next frame, in order, and nothing is lost to undo, a pull or leaving", async () => {
    const e = montar("Hola");
    marcosRetenidos = [];
    for (const c of " mundo") e.escribirEnVisual(c);
    expect(e.pagina.texto).toBe("Hola");
    dibujarMarco();
    expect(e.pagina.texto).toBe("Hola mundo");
    expect(e.textoCrudo()).toBe("Hola mundo");
    // One step back undoes the keys of that frame.
    tecla(e.pm, "z");
    expect(e.pagina.texto).toBe("Hola");

    // Keys not yet taken are taken before an undo reads the page.
    e.escribirEnCrudo(" a");
    e.escribirEnCrudo("migos");
    expect(e.pagina.texto).toBe("Hola");
    tecla(e.pm, "z");
    expect(e.pagina.texto).toBe("Hola");
    expect(e.textoCrudo()).toBe("Hola");

    // Keys in one editor, then the other, before a frame: both kept, in the order typed.
    e.escribirEnCrudo(" uno");
    // The person moves into the visual editor (a click there) before typing in it.
    fireEvent.focusIn(e.pm);
    e.escribirEnVisual(" dos");
    dibujarMarco();
    expect(e.pagina.texto).toBe("Hola uno dos");

    // With no frame at all (a hidden window), they are taken within 100 ms.
    e.escribirEnVisual(" tres");
    await waitFor(() => expect(e.pagina.texto).toBe("Hola uno dos tres"));
  });
});

describe("a visual editor made anew", () => {
  // The editor library tears down the first visual editor and makes another when the page's
  // effects ran late (a loaded machine); the raw editor's edits must reach the new one.
  it("takes the raw editor's edits, and its own edits reach the raw editor", async () => {
    const e = montar("Una");
    act(() => e.pm.editor.destroy());
    e.volverAPintar();
    let pm = e.pm;
    await waitFor(() => {
      pm = document.querySelector('[data-editor="visual"] .ProseMirror') as typeof e.pm;
      expect(pm).not.toBe(e.pm);
      expect(pm.textContent).toBe("Una");
    });
    e.escribirEnCrudo(" <mark>clave</mark>");
    expect(e.pagina.texto).toBe("Una <mark>clave</mark>");
    expect(pm.querySelector("mark")?.textContent).toBe("clave");
    expect(pm.editor.isEditable).toBe(true);

    reloj.avanzar(1000);
    act(() => {
      pm.editor.commands.focus("start", { scrollIntoView: false });
      pm.editor.commands.insertContent("¡");
    });
    expect(e.textoCrudo()).toBe("¡Una <mark>clave</mark>");
    tecla(pm, "z");
    expect(pm.textContent).toBe("Una clave");
    expect(e.pagina.texto).toBe("Una <mark>clave</mark>");
  });
});

describe("image tool", () => {
  it("asks for the address under its own name and puts the image inline, alt text included", () => {
    const e = montar("Foto:");
    act(() => e.pm.editor.commands.focus("end", { scrollIntoView: false }));
    act(() => fireEvent.click(screen.getByLabelText("Imagen")));
    expect(e.pagina.urls).toEqual(["Imagen"]);
    expect(e.pagina.texto).toBe("Foto:![Imagen](https://ejemplo.es/foto.png)");
    expect(e.textoCrudo()).toBe(e.pagina.texto);
    expect(e.pm.querySelector("p img")?.getAttribute("alt")).toBe("Imagen");
    // The inserted image survives the visual editor's round trip: the page stays editable there.
    expect(e.pm.editor.isEditable).toBe(true);
  });

  it("is disabled with the other tools while the visual editor is read-only", async () => {
    montar(":::aviso\nhola\n:::");
    await waitFor(() => expect(screen.getByLabelText("Imagen").hasAttribute("disabled")).toBe(true));
  });
});
