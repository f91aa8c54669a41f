// One Markdown text edited through two editors: the visual one (ProseMirror through TipTap)
// and the raw Markdown one (CodeMirror). A change in either reaches the other and the page.
// When the visual editor could not hold the text without altering it, it turns read-only
// and the raw editor stays beside it: the original is never rewritten behind the user.
import { markdown } from "@codemirror/lang-markdown";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { defaultKeymap } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { keymap } from "@codemirror/view";
import { EditorContent, useEditor, useEditorState } from "@tiptap/react";
import { Bold, Code, Heading1, Heading2, Heading3, ImageIcon, Italic, Link as IconoEnlace, Redo2, Strikethrough, Underline, Undo2 } from "lucide-react";
import { useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent, type Ref } from "react";
import { useTranslation } from "react-i18next";
import "./noteContent.css";
import { extensionesVisuales } from "./extensions";
import { markdownRoundTrips } from "./fidelity";
import { crearHistorial, type OrigenCambio } from "./history";
import { ahoraVozedav } from "../useVozedavStore";
import { conBlancoDelante, noteLinkHref, noteLinkMarkdown, parseNoteLink } from "../notes";

interface ConMarkdown {
  getMarkdown(): string;
}

export interface PropsEditorNota {
  texto: string;
  alCambiar: (texto: string) => void;
  dividido: boolean;
  /** "[[" was just typed before the caret. */
  alPedirEnlace?: () => void;
  /** A page link was clicked in the visual editor. */
  alAbrirEnlace?: (documentId: string) => void;
  /** Asks the user for a web address (titled with the tool's name) and hands it over. */
  pedirUrl?: (titulo: string, alConfirmar: (url: string) => void) => void;
  ref?: Ref<ManejadorEditorNota>;
}

export interface ManejadorEditorNota {
  /** Puts a link to a page at the caret of the editor last used, in place of a "[[" just before it; `porCorchetes`: "[[" opened the picker. */
  insertarEnlace(titulo: string, documentId: string, porCorchetes: boolean): void;
}


// The raw editor's Markdown in the notes' own tokens, so both themes read it (the editor's default
// colours are for a light page: its dark blue links vanish on the dark theme's paper).
const MARKDOWN_EN_CRUDO = HighlightStyle.define([
  { tag: tags.heading, fontWeight: "bold" },
  { tag: tags.strong, fontWeight: "bold" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: [tags.link, tags.url], color: "var(--nota-acento)", textDecoration: "underline" },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator, tags.quote], color: "var(--nota-tenue)" },
  { tag: tags.monospace, fontFamily: "ui-monospace, monospace" },
]);

export default function EditorNota({ texto, alCambiar, dividido, alPedirEnlace, alAbrirEnlace, pedirUrl, ref }: PropsEditorNota) {
  const { t } = useTranslation("vozedav");
  const actual = useRef(texto);
  const aplicando = useRef(false);
  const [protegido, setProtegido] = useState(false);
  const crudoRef = useRef<HTMLDivElement>(null);
  const vistaCruda = useRef<EditorView | null>(null);
  const avisar = useRef(alCambiar);
  avisar.current = alCambiar;
  const pedirEnlace = useRef(alPedirEnlace);
  pedirEnlace.current = alPedirEnlace;
  const ultimo = useRef<OrigenCambio>("visual");
  const historial = useRef(crearHistorial(ahoraVozedav)).current;
  const [puede, setPuede] = useState({ deshacer: false, rehacer: false });
  const refrescarPuede = () => {
    const d = historial.puedeDeshacer();
    const r = historial.puedeRehacer();
    setPuede((p) => (p.deshacer === d && p.rehacer === r ? p : { deshacer: d, rehacer: r }));
  };
  // Every edit of the user, from either editor, goes through here.
  const cambiar = (md: string, origen: OrigenCambio) => {
    historial.registrar(actual.current, origen);
    refrescarPuede();
    actual.current = md;
    avisar.current(md);
  };
  // The picker opens once per "[[" and re-arms when the text before the caret changes.
  const armado = useRef(true);
  const vigilarCorchetes = (antes: string, editor: "visual" | "crudo") => {
    ultimo.current = editor;
    if (!antes.endsWith("[[")) {
      armado.current = true;
      return;
    }
    if (!armado.current) return;
    armado.current = false;
    pedirEnlace.current?.();
  };

  const visual = useEditor({
    extensions: extensionesVisuales(),
    content: texto,
    contentType: "markdown",
    immediatelyRender: true,
    onUpdate: ({ editor }: { editor: unknown }) => {
      if (aplicando.current) return;
      const pm = editor as { state: { selection: { $from: { parent: { textBetween(a: number, b: number, c?: string, d?: string): string }; parentOffset: number } } } };
      const { $from } = pm.state.selection;
      vigilarCorchetes($from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc"), "visual");
      programarVolcado("visual");
    },
  } as never);

  // What follows a key costs as much as the whole page: the visual editor writes its Markdown,
  // that is parsed twice to tell an edit from the editor settling its own document, the raw
  // editor takes the whole text and the page's working copy is written. Keys that come faster
  // than the screen is drawn are taken together, once a frame (or at most 100 ms later where no
  // frames come), and before anything reads the page's text.
  const aVolcar = useRef<OrigenCambio | null>(null);
  const volcadoPendiente = useRef<{ marco: number; plazo: ReturnType<typeof setTimeout> } | null>(null);
  function volcar() {
    const p = volcadoPendiente.current;
    if (p) {
      cancelAnimationFrame(p.marco);
      clearTimeout(p.plazo);
      volcadoPendiente.current = null;
    }
    const origen = aVolcar.current;
    aVolcar.current = null;
    if (origen === "visual") volcarVisual();
    else if (origen === "crudo") volcarCrudo();
  }
  const volcarRef = useRef(volcar);
  volcarRef.current = volcar;
  function programarVolcado(origen: OrigenCambio) {
    // Keys in the other editor meanwhile: the first editor's go first, as they were typed first.
    if (aVolcar.current && aVolcar.current !== origen) volcar();
    aVolcar.current = origen;
    if (volcadoPendiente.current) return;
    const ya = () => volcarRef.current();
    const p = { marco: 0, plazo: setTimeout(ya, 100) };
    volcadoPendiente.current = p;
    p.marco = requestAnimationFrame(ya);
  }
  function volcarVisual() {
    const v = visualVivo.current;
    if (!v || v.isDestroyed) return;
    const md = (v as unknown as ConMarkdown).getMarkdown();
    // The editor settling its own document (not a user's edit) must not rewrite the
    // page in the editor's spelling of the same Markdown.
    if (md === actual.current || markdownRoundTrips(actual.current, md)) return;
    ponerEnCrudo(md);
    cambiar(md, "visual");
  }
  function volcarCrudo() {
    const v = vistaCruda.current;
    if (!v) return;
    const md = v.state.doc.toString();
    if (md === actual.current) return;
    cambiar(md, "crudo");
    ponerEnVisual(md);
  }
  // Leaving the page takes the last keys with it.
  useEffect(() => () => volcarRef.current(), []);

  function ponerEnCrudo(md: string) {
    const v = vistaCruda.current;
    if (!v || v.state.doc.toString() === md) return;
    const cursor = Math.min(v.state.selection.main.head, md.length);
    aplicando.current = true;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: md }, selection: { anchor: cursor } });
    aplicando.current = false;
  }

  // The editor library makes the visual editor anew when the first one's effects ran late, so
  // the raw editor's listener, set up once, must reach the visual editor of the latest render.
  const visualVivo = useRef(visual);
  visualVivo.current = visual;

  // A text from outside the visual editor: load it there and check it survives.
  function ponerEnVisual(md: string) {
    const v = visualVivo.current;
    // Effects can run again after the editor was torn down (a suspended tree reconnecting).
    if (!v || v.isDestroyed) return;
    aplicando.current = true;
    v.commands.setContent(md, { contentType: "markdown", emitUpdate: false } as never);
    aplicando.current = false;
    const fiel = markdownRoundTrips(md, (v as unknown as ConMarkdown).getMarkdown());
    setProtegido(!fiel);
    // Without an update event: the visual editor's handler would take it for the user's edit.
    v.setEditable(fiel, false);
  }

  useEffect(() => {
    if (!crudoRef.current) return;
    const vista = new EditorView({
      parent: crudoRef.current,
      state: EditorState.create({
        doc: actual.current,
        extensions: [
          keymap.of(defaultKeymap),
          syntaxHighlighting(MARKDOWN_EN_CRUDO),
          markdown(),
          EditorView.lineWrapping,
          EditorView.updateListener.of((u) => {
            if (!u.docChanged || aplicando.current) return;
            vigilarCorchetes(u.state.doc.sliceString(0, u.state.selection.main.head), "crudo");
            programarVolcado("crudo");
          }),
        ],
      }),
    });
    vistaCruda.current = vista;
    return () => {
      vista.destroy();
      vistaCruda.current = null;
    };
    // The raw editor lives as long as this page's editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (visual) ponerEnVisual(actual.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visual]);

  // A text changed by the store (a pull, a conflict) replaces both editors' text; undoing
  // past it would silently bring back what the other side replaced.
  useEffect(() => {
    volcar();
    if (texto === actual.current) return;
    actual.current = texto;
    ponerEnCrudo(texto);
    ponerEnVisual(texto);
    historial.limpiar();
    refrescarPuede();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [texto]);

  // Undo and redo come from the keys, the toolbar or the web view's own history input; the
  // text then goes to both editors and the page like any change from outside them.
  const saltar = (atras: boolean) => {
    volcar();
    const destino = atras ? historial.deshacer(actual.current) : historial.rehacer(actual.current);
    refrescarPuede();
    if (destino === null) return;
    actual.current = destino;
    ponerEnCrudo(destino);
    ponerEnVisual(destino);
    avisar.current(destino);
  };
  const saltarRef = useRef(saltar);
  saltarRef.current = saltar;
  const teclas = (e: KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const k = e.key.toLowerCase();
    const atras = k === "z" && !e.shiftKey;
    if (!atras && k !== "y" && k !== "z") return;
    e.preventDefault();
    saltar(atras);
  };
  const raiz = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = raiz.current;
    if (!el) return;
    const entrada = (e: InputEvent) => {
      if (e.inputType !== "historyUndo" && e.inputType !== "historyRedo") return;
      e.preventDefault();
      saltarRef.current(e.inputType === "historyUndo");
    };
    el.addEventListener("beforeinput", entrada);
    return () => el.removeEventListener("beforeinput", entrada);
  }, []);

  useImperativeHandle(ref, () => ({
    insertarEnlace(titulo, documentId, porCorchetes) {
      const v = vistaCruda.current;
      const enCrudo = ultimo.current === "crudo" || !visual || !visual.isEditable;
      if (enCrudo && v) {
        const sel = v.state.selection.main;
        let desde = sel.from;
        // The "[[" before the caret goes whichever way the picker was opened: typed, dismissed,
        // then the toolbar's button, it must not stay in front of the link.
        if (v.state.doc.sliceString(desde - 2, desde) === "[[") desde -= 2;
        const blanco = conBlancoDelante(porCorchetes, sel.empty, desde, v.state.doc.sliceString(desde - 1, desde));
        const texto = (blanco ? " " : "") + noteLinkMarkdown(titulo, documentId);
        v.dispatch({ changes: { from: desde, to: sel.to, insert: texto }, selection: { anchor: desde + texto.length } });
        v.focus();
        return;
      }
      if (!visual) return;
      const { from, to, empty } = visual.state.selection;
      let desde = from;
      if (visual.state.doc.textBetween(Math.max(0, desde - 2), desde) === "[[") desde -= 2;
      const enBloque = visual.state.doc.resolve(desde).parentOffset;
      const blanco = conBlancoDelante(porCorchetes, empty, enBloque, enBloque > 0 ? visual.state.doc.textBetween(desde - 1, desde, undefined, "\ufffc") : "");
      visual
        .chain()
        .focus()
        .insertContentAt({ from: desde, to }, [
          ...(blanco ? [{ type: "text", text: " " }] : []),
          { type: "text", text: titulo, marks: [{ type: "link", attrs: { href: noteLinkHref(documentId) } }] },
        ])
        .unsetMark("link")
        .run();
    },
  }));

  const marcas = useEditorState({
    editor: visual,
    selector: ({ editor: e }) =>
      e
        ? {
            bold: e.isActive("bold"),
            italic: e.isActive("italic"),
            underline: e.isActive("underline"),
            strike: e.isActive("strike"),
            code: e.isActive("code"),
            h1: e.isActive("heading", { level: 1 }),
            h2: e.isActive("heading", { level: 2 }),
            h3: e.isActive("heading", { level: 3 }),
          }
        : null,
  });
  // An empty page says where to type.
  const vacio = useEditorState({ editor: visual, selector: ({ editor: e }) => !!e && e.isEditable && e.isEmpty });
  type Cadena = ReturnType<NonNullable<typeof visual>["chain"]>;
  const herramientas: [keyof NonNullable<typeof marcas>, typeof Bold, (c: Cadena) => Cadena][] = [
    ["bold", Bold, (c) => c.toggleBold()],
    ["italic", Italic, (c) => c.toggleItalic()],
    ["underline", Underline, (c) => c.toggleUnderline()],
    ["strike", Strikethrough, (c) => c.toggleStrike()],
    ["code", Code, (c) => c.toggleCode()],
    ["h1", Heading1, (c) => c.toggleHeading({ level: 1 })],
    ["h2", Heading2, (c) => c.toggleHeading({ level: 2 })],
    ["h3", Heading3, (c) => c.toggleHeading({ level: 3 })],
  ];
  const ponerEnlaceWeb = (url: string) => {
    if (!visual || visual.isDestroyed) return;
    if (visual.state.selection.empty)
      visual
        .chain()
        .focus()
        .insertContent({ type: "text", text: t("workspace.linkText"), marks: [{ type: "link", attrs: { href: url } }] })
        .unsetMark("link")
        .run();
    else visual.chain().focus().setLink({ href: url }).run();
  };

  const ponerImagen = (url: string) => {
    if (!visual || visual.isDestroyed) return;
    visual.chain().focus().setImage({ src: url, alt: t("workspace.imageAlt") }).run();
  };

  const ambos = dividido || protegido;
  return (
    <div ref={raiz} onKeyDown={teclas} className="flex min-h-0 flex-1 flex-col gap-2" data-editor-nota data-protegido={protegido ? "1" : "0"}>
      {protegido && (
        <p role="note" className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-xs">
          {t("workspace.protectedMarkdown")}
        </p>
      )}
      <div className={ambos ? "grid min-h-0 flex-1 gap-3 md:grid-cols-2" : "flex min-h-0 flex-1"}>
        <section
          className="min-h-0 flex-1 overflow-auto"
          aria-label={t("workspace.visualEditor")}
          data-editor="visual"
          // The other editor's keys not yet taken go in before this one changes its own text.
          onFocusCapture={() => volcar()}
          onClick={(e) => {
            const a = (e.target as HTMLElement).closest("a");
            const id = parseNoteLink(a?.getAttribute("href"));
            if (!id) return;
            e.preventDefault();
            alAbrirEnlace?.(id);
          }}
        >
          {ambos && <h4 className="mb-1 text-xs text-[var(--nota-tenue)]">{t("workspace.visualEditor")}</h4>}
          <div role="toolbar" aria-label={t("workspace.formatting")} className="mb-1 flex flex-wrap gap-0.5" data-barra-formato>
            {herramientas.map(([clave, Icono, aplicar]) => (
              <button
                key={clave}
                type="button"
                disabled={protegido || !visual}
                aria-pressed={!!marcas?.[clave]}
                aria-label={t(`workspace.format.${clave}`)}
                title={t(`workspace.format.${clave}`)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => visual && aplicar(visual.chain().focus()).run()}
                className="rounded p-1 hover:bg-[var(--nota-hover)] disabled:opacity-40 aria-pressed:bg-[var(--nota-seleccion)]"
              >
                <Icono className="size-3.5" aria-hidden />
              </button>
            ))}
            {pedirUrl &&
              ([
                ["editor.tools.image", ImageIcon, ponerImagen],
                ["editor.tools.link", IconoEnlace, ponerEnlaceWeb],
              ] as const).map(([clave, Icono, poner]) => (
                <button
                  key={clave}
                  type="button"
                  disabled={protegido || !visual}
                  aria-label={t(clave)}
                  title={t(clave)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => pedirUrl(t(clave), poner)}
                  className="rounded p-1 hover:bg-[var(--nota-hover)] disabled:opacity-40"
                >
                  <Icono className="size-3.5" aria-hidden />
                </button>
              ))}
            {([
              ["workspace.undo", Undo2, true, puede.deshacer],
              ["workspace.redo", Redo2, false, puede.rehacer],
            ] as const).map(([clave, Icono, atras, activo]) => (
              <button
                key={clave}
                type="button"
                disabled={!activo}
                aria-label={t(clave)}
                title={t(clave)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => saltar(atras)}
                className="rounded p-1 hover:bg-[var(--nota-hover)] disabled:opacity-40"
              >
                <Icono className="size-3.5" aria-hidden />
              </button>
            ))}
          </div>
          <div className="relative max-w-[820px]">
            {vacio && (
              <p aria-hidden className="pointer-events-none absolute left-0 top-0 text-[14px] leading-[1.65] text-[var(--nota-tenue)]" data-pista-vacia>
                {t("workspace.bodyPlaceholder")}
              </p>
            )}
            <EditorContent editor={visual} className="contenido-nota [&_.ProseMirror]:min-h-[12rem] [&_.ProseMirror]:outline-none" />
          </div>
        </section>
        <section className={ambos ? "min-h-0 overflow-auto" : "hidden"} aria-label={t("workspace.rawEditor")} data-editor="crudo" onFocusCapture={() => volcar()}>
          <h4 className="mb-1 text-xs text-[var(--nota-tenue)]">{t("workspace.rawEditor")}</h4>
          <div ref={crudoRef} className="min-h-[12rem] rounded-md border font-mono text-[13px]" />
        </section>
      </div>
    </div>
  );
}
