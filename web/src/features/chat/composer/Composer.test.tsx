import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { instalarPuente } from "../../../test/bridge";
import Composer, { useAnadirArchivos, type PropsComposer } from "./Composer";
import { archivoDelEscritorio } from "./attachments";
import { draftKey, readDraft, writeDraft } from "./savedDrafts";
import { useComposerPuente } from "./composerBridge";

const base: PropsComposer = {
  activeId: null,
  usuario: "ana",
  profileName: "Kav",
  running: false,
  canSteer: false,
  onSend: () => {},
  onStop: () => {},
  allFiles: [],
  onOpenSettings: () => {},
};

function dibujar(props: Partial<PropsComposer>) {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const vista = render(
    <QueryClientProvider client={cliente}>
      <ToastProvider>
        <Composer {...base} {...props} />
      </ToastProvider>
    </QueryClientProvider>,
  );
  const campo = () => vista.container.querySelector("textarea")!.value;
  const cambiar = (p: Partial<PropsComposer>) =>
    vista.rerender(
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <Composer {...base} {...p} />
        </ToastProvider>
      </QueryClientProvider>,
    );
  const area = () => vista.container.querySelector("textarea")!;
  const escribir = (texto: string) => fireEvent.change(area(), { target: { value: texto } });
  return { campo, cambiar, escribir, area, vista };
}

describe("a prompt pushed into the composer from elsewhere", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("meant for a conversation still being opened, it waits for it and is not replaced by that one's stored draft", () => {
    instalarPuente({});
    useComposerPuente.setState({ externalDraft: null });
    writeDraft(draftKey("ana", "nueva"), "");
    writeDraft(draftKey("ana", "vieja"), "lo que quedó en la otra");
    const { campo, cambiar } = dibujar({ activeId: "vieja" });
    expect(campo()).toBe("lo que quedó en la otra");

    // The prompt arrives before the page has switched to its conversation.
    act(() => useComposerPuente.getState().ponerBorrador("Resume [este correo]", { inicio: 8, fin: 20 }, "nueva"));
    expect(campo()).toBe("lo que quedó en la otra");

    cambiar({ activeId: "nueva" });
    expect(campo()).toBe("Resume [este correo]");
    expect(useComposerPuente.getState().externalDraft).toBeNull();

    // The other conversation's draft is as it was.
    cambiar({ activeId: "vieja" });
    expect(campo()).toBe("lo que quedó en la otra");
  });

  it("without a conversation named, it goes into the one shown", () => {
    instalarPuente({});
    const { campo } = dibujar({ activeId: "vieja" });
    act(() => useComposerPuente.getState().ponerBorrador("Hola"));
    expect(campo()).toBe("Hola");
  });
});

describe("the draft of what is typed", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);
  afterEach(() => {
    vi.useRealTimers();
  });
  const guardado = (sesion: string) => readDraft(draftKey("ana", sesion));

  it("is saved half a second after the last key, each key starting the wait again", () => {
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    vi.useFakeTimers();
    const { escribir, campo } = dibujar({ activeId: "s1" });
    escribir("h");
    act(() => void vi.advanceTimersByTime(300));
    escribir("ho");
    act(() => void vi.advanceTimersByTime(300));
    expect(guardado("s1")).toBe("");
    act(() => void vi.advanceTimersByTime(200));
    expect(guardado("s1")).toBe("ho");
    expect(campo()).toBe("ho");
  });

  it("typed into a conversation left before the save is due, it stays with that one; the other shows its own", () => {
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    writeDraft(draftKey("ana", "s2"), "lo de la otra");
    vi.useFakeTimers();
    const { escribir, campo, cambiar } = dibujar({ activeId: "s1" });
    escribir("a medias");
    act(() => void vi.advanceTimersByTime(100));
    cambiar({ activeId: "s2" });
    expect(guardado("s1")).toBe("a medias");
    expect(campo()).toBe("lo de la otra");
    // The wait that was running does not write into the conversation shown now.
    act(() => void vi.advanceTimersByTime(2000));
    expect(guardado("s2")).toBe("lo de la otra");
    cambiar({ activeId: "s1" });
    expect(campo()).toBe("a medias");
  });

  it("a composer that goes away while the save waits writes it at once", () => {
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    vi.useFakeTimers();
    const { escribir, vista } = dibujar({ activeId: "s1" });
    escribir("antes de salir");
    vista.unmount();
    expect(guardado("s1")).toBe("antes de salir");
  });
});

describe("undo in the composer", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("Ctrl+Z puts the caret where the text came back at once, and nothing moves it after a key typed next", async () => {
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    const { escribir, area, campo } = dibujar({ activeId: "s1" });
    // "hola tal" typed, then "que " pasted in the middle.
    for (const t of ["h", "ho", "hol", "hola", "hola ", "hola t", "hola ta", "hola tal", "hola que tal"]) escribir(t);
    act(() => void fireEvent.keyDown(area(), { key: "z", ctrlKey: true }));
    expect(campo()).toBe("hola tal");
    expect([area().selectionStart, area().selectionEnd]).toEqual([5, 5]);
    // A key typed before the next frame moves the caret on; a late placement would pull it back.
    area().setSelectionRange(6, 6);
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(area().selectionStart).toBe(6);
  });
});

describe("the + menu", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("its @ goes after the text typed last, with a space before it", () => {
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    const { escribir, campo, vista } = dibujar({ activeId: "s1" });
    // The menu is opened once and the text changes after: the menu must not act on an old text.
    act(() => fireEvent.click(vista.getByRole("button", { name: "Más opciones" })));
    escribir("hola");
    escribir("hola qué tal");
    act(() => fireEvent.click(vista.getByRole("menuitem", { name: /Citar nota, documento o tarea/ })));
    expect(campo()).toBe("hola qué tal @");
  });
});

describe("a file of the desktop", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("held by the native side is attached by its id, counts against the limits and carries no content", async () => {
    instalarPuente({});
    let anadir: ReturnType<typeof useAnadirArchivos> = async () => {};
    const Anadidor = () => {
      anadir = useAnadirArchivos();
      return null;
    };
    const cliente = new QueryClient();
    const vista = render(
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <Composer {...base} activeId="s1" />
          <Anadidor />
        </ToastProvider>
      </QueryClientProvider>,
    );
    const mega = 1024 * 1024;
    await act(() =>
      anadir([archivoDelEscritorio({ nombre: "plano.pdf", mime: "application/pdf", tamano: 19 * mega, adjunto: "h-1" })]),
    );
    expect(useComposerPuente.getState().adjuntos).toEqual([
      expect.objectContaining({ name: "plano.pdf", size: 19 * mega, type: "application/pdf", retenido: "h-1" }),
    ]);
    const [retenido] = useComposerPuente.getState().adjuntos;
    expect(retenido.base64).toBeUndefined();
    expect(retenido.preview).toBeUndefined();
    expect(vista.container.querySelector("[data-composer]")!.textContent).toContain("plano.pdf");

    // Its size counts like any file's: 2 MiB more is over the 20 MiB of a message.
    await act(() => anadir([archivoDelEscritorio({ nombre: "otro.pdf", mime: "application/pdf", tamano: 2 * mega, adjunto: "h-2" })]));
    expect(useComposerPuente.getState().adjuntos.map((a) => a.name)).toEqual(["plano.pdf"]);
    expect(vista.container.textContent).toContain("otro.pdf");

    // What the native side read (a file the page draws or shrinks) comes as its content.
    await act(() => anadir([archivoDelEscritorio({ nombre: "nota.txt", mime: "text/plain", base64: "aG9sYQ==" })]));
    expect(useComposerPuente.getState().adjuntos.at(-1)).toEqual(
      expect.objectContaining({ name: "nota.txt", size: 4, base64: "aG9sYQ==" }),
    );
    expect(useComposerPuente.getState().adjuntos.at(-1)!.retenido).toBeUndefined();
    act(() => useComposerPuente.getState().vaciarAdjuntos());
  });
});

describe("the attach button", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);
  afterEach(() => {
    act(() => useComposerPuente.getState().vaciarAdjuntos());
    vi.restoreAllMocks();
  });
  const mega = 1024 * 1024;
  const adjuntar = async (vista: ReturnType<typeof dibujar>["vista"]) => {
    act(() => fireEvent.click(vista.getByRole("button", { name: "Más opciones" })));
    await act(async () => fireEvent.click(vista.getByRole("menuitem", { name: "Adjuntar archivos" })));
  };

  it("picks in the native chooser: a large file stays held on the desktop, a small image comes with its content, refusals are told by name", async () => {
    const abrirCampo = vi.spyOn(HTMLInputElement.prototype, "click");
    const puente = instalarPuente({
      "dialog:open": () => ["/home/ana/plano.pdf", "/home/ana/foto.png", "/home/ana/enorme.zip", "/home/ana/cerrado.txt"],
      leer_archivo_arrastrado: (a) => {
        const ruta = String(a?.ruta);
        if (ruta.endsWith("plano.pdf")) return { nombre: "plano.pdf", mime: "application/pdf", tamano: 12 * mega, adjunto: "h-1" };
        if (ruta.endsWith("foto.png")) return { nombre: "foto.png", mime: "image/png", base64: "iVBORw==" };
        if (ruta.endsWith("enorme.zip")) throw { kind: "invalid_config", message: "invalid configuration: archivo demasiado grande para adjuntarlo (máximo 25 MB)" };
        throw { kind: "internal", message: "no se pudo leer el archivo: Permission denied (os error 13)" };
      },
    });
    writeDraft(draftKey("ana", "s1"), "");
    const { vista } = dibujar({ activeId: "s1" });
    await adjuntar(vista);

    // One chooser for several files of the accepted kinds, titled as the button.
    expect(puente.de("dialog:open").map((l) => l.args)).toEqual([
      {
        multiple: true,
        title: "Adjuntar archivos",
        filters: [{ extensions: ["pdf", "docx", "xlsx", "xls", "csv", "txt", "json", "md", "zip"], mimeTypes: ["image/*"] }],
      },
    ]);
    // Each path read as a dropped one is: held from its first byte, an image drawn by the page up to 2 MiB.
    expect(puente.de("leer_archivo_arrastrado").map((l) => l.args)).toEqual([
      { ruta: "/home/ana/plano.pdf", retenerDesde: 0 },
      { ruta: "/home/ana/foto.png", retenerDesde: 2 * mega },
      { ruta: "/home/ana/enorme.zip", retenerDesde: 0 },
      { ruta: "/home/ana/cerrado.txt", retenerDesde: 0 },
    ]);
    await vi.waitFor(() => expect(useComposerPuente.getState().adjuntos).toHaveLength(2));
    const [plano, foto] = useComposerPuente.getState().adjuntos;
    expect(plano).toEqual(expect.objectContaining({ name: "plano.pdf", size: 12 * mega, retenido: "h-1" }));
    expect(plano.base64).toBeUndefined();
    expect(foto).toEqual(expect.objectContaining({ name: "foto.png", base64: "iVBORw==" }));
    const texto = vista.container.textContent ?? "";
    expect(texto).toContain("plano.pdf");
    expect(texto).toContain("foto.png");
    // Too large for any message: the limits' notice, as for a file the page measures; unreadable: its own.
    await vi.waitFor(() => expect(document.body.textContent).toContain("Demasiado peso para un solo envío"));
    expect(document.body.textContent).toContain("No se han añadido: enorme.zip.");
    expect(document.body.textContent).toContain("No se pudo leer este archivo");
    expect(document.body.textContent).toContain("cerrado.txt");
    // The page's own field, whose files would cross as Base64 text, was never opened.
    expect(abrirCampo).not.toHaveBeenCalled();
  });

  it("a chooser closed without a choice reads nothing", async () => {
    const puente = instalarPuente({ "dialog:open": () => null });
    writeDraft(draftKey("ana", "s1"), "");
    const { vista } = dibujar({ activeId: "s1" });
    await adjuntar(vista);
    expect(puente.de("dialog:open")).toHaveLength(1);
    expect(puente.de("leer_archivo_arrastrado")).toEqual([]);
    expect(useComposerPuente.getState().adjuntos).toEqual([]);
  });

  it("in a window without the native chooser, opens the page's own file field", async () => {
    const abrirCampo = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    instalarPuente({});
    writeDraft(draftKey("ana", "s1"), "");
    const { vista } = dibujar({ activeId: "s1" });
    await adjuntar(vista);
    await vi.waitFor(() => expect(abrirCampo).toHaveBeenCalledTimes(1));
    expect((abrirCampo.mock.contexts[0] as HTMLInputElement).hasAttribute("data-selector-archivos")).toBe(true);
  });
});
