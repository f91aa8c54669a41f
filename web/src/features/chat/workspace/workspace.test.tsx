import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useRef, useState } from "react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { crearTareaDesdeMensaje, useVozedavStore } from "../../notes";
import { prepararVozedav } from "../../notes/panelTestSetup";
import { useComposerPuente } from "../composer/composerBridge";
import { MAX_BYTES, resolverCitas } from "../engine/sending";
import { adjuntoDeNota, candidatosDelEspacio, fuenteDeCitasVozedav } from "./sources";
import { useLlevarAlChat } from "./useLlevarAlChat";

const s = () => useVozedavStore.getState();
const desdeBase64 = (b: string) => new TextDecoder().decode(Uint8Array.from(atob(b), (c) => c.charCodeAt(0)));

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
prepararVozedav({ tenant: "g1:ana" });
beforeEach(() => {
  useComposerPuente.setState({ adjuntos: [] });
});

describe("citations and mentions", () => {
  it("the chat resolves links to pages, spaces and tasks, remote ids included", () => {
    const f = s().createFolder("Clientes");
    const n = s().createNote("Ficha ACME", f.id, "contacto: ana@acme.test");
    useVozedavStore.setState((st) => ({
      tasks: [{ ...crearTareaDesdeMensaje("Llamar a ACME"), id: "remote:k-7" }, ...st.tasks.slice(1)],
    }));
    const items = candidatosDelEspacio(s().notes, s().folders, s().tasks, (k, o) => i18n.t(`chat:${k}`, o));
    expect(items.map((i) => [i.type, i.title, i.detail])).toEqual([
      ["note", "Ficha ACME", "En: Clientes"],
      ["folder", "Clientes", "Carpeta de notas"],
      ["task", "Llamar a ACME", "Tarea: todo"],
    ]);
    const texto = items.map((i) => `[x](vozedav://${i.type}/${i.id.replace(/^(note|task|folder)-/, "")})`).join(" ");
    const citas = resolverCitas(texto, fuenteDeCitasVozedav);
    expect(citas.notas.map((x) => x.contenido)).toEqual([n.content]);
    expect(citas.carpetas[0].notas.map((x) => x.titulo)).toEqual(["Ficha ACME"]);
    expect(citas.tareas.map((x) => x.titulo)).toEqual(["Llamar a ACME"]);
  });
});

describe("a page as a Markdown attachment", () => {
  it.each([
    ["Plan 2027", "Plan 2027.md"],
    ['  a/b\\c:d"e*f?g<h>i|j  ', "a_b_c_d_e_f_g_h_i_j.md"],
    ["Acta.MD", "Acta.MD"],
    ["   ", "Nota.md"],
    ["notas.md.txt", "notas.md.txt.md"],
  ])("title %j is named %j", (titulo, nombre) => {
    expect(adjuntoDeNota(titulo, "x", 5).name).toBe(nombre);
  });

  it("carries the content as UTF-8, counted in bytes, long pages included", () => {
    const a = adjuntoDeNota("Menú", "Año 🎉 ñ", 1234);
    expect(a).toMatchObject({ id: "note-1234", type: "text/markdown", size: new TextEncoder().encode("Año 🎉 ñ").length, tagIds: [] });
    expect(desdeBase64(a.base64!)).toBe("Año 🎉 ñ");
    const largo = "línea ✓\n".repeat(20_000);
    const b = adjuntoDeNota("Largo", largo);
    expect(b.size).toBe(new TextEncoder().encode(largo).length);
    expect(desdeBase64(b.base64!)).toBe(largo);
  });
});

// The chat screen's part: the composer below empties its attachments when the conversation
// changes, as the real one does, so a file added too early would be lost.
function Pantalla({ inicial, crear }: { inicial: string | null; crear: () => Promise<string | null> }) {
  const [sesion, setSesion] = useState(inicial);
  const [enChat, setEnChat] = useState(false);
  const llevar = useLlevarAlChat(
    sesion,
    async () => {
      const id = await crear();
      if (id) setSesion(id);
      return id;
    },
    () => setEnChat(true),
  );
  return (
    <>
      <ComposerFalso sesion={sesion} />
      <span data-en-chat={enChat ? "1" : "0"} />
      <button type="button" onClick={() => void llevar({ title: "Acta", content: "# Acta\n\nAcuerdos" })}>
        llevar
      </button>
    </>
  );
}
function ComposerFalso({ sesion }: { sesion: string | null }) {
  const antes = useRef(sesion);
  useEffect(() => {
    if (antes.current !== sesion) useComposerPuente.getState().vaciarAdjuntos();
    antes.current = sesion;
  }, [sesion]);
  return null;
}

describe("Llevar a Kav·", () => {
  it("adds the page to the open conversation's composer and says so", async () => {
    render(
      <ToastProvider>
        <Pantalla inicial="s1" crear={vi.fn()} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("llevar"));
    await waitFor(() => expect(useComposerPuente.getState().adjuntos).toHaveLength(1));
    const [a] = useComposerPuente.getState().adjuntos;
    expect([a.name, a.type, desdeBase64(a.base64!)]).toEqual(["Acta.md", "text/markdown", "# Acta\n\nAcuerdos"]);
    expect(document.querySelector('[data-en-chat="1"]')).toBeTruthy();
    expect(await screen.findByText("Se adjuntó «Acta.md» como documento a la conversación")).toBeTruthy();
  });

  it("without a conversation makes one first, and the page survives the switch to it", async () => {
    let listo: (id: string) => void = () => {};
    const crear = vi.fn(() => new Promise<string | null>((ok) => (listo = ok)));
    render(
      <ToastProvider>
        <Pantalla inicial={null} crear={crear} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("llevar"));
    fireEvent.click(screen.getByText("llevar"));
    expect(crear).toHaveBeenCalledTimes(1);
    expect(useComposerPuente.getState().adjuntos).toHaveLength(0);
    await act(async () => listo("nueva"));
    await waitFor(() => expect(useComposerPuente.getState().adjuntos.map((a) => a.name)).toEqual(["Acta.md"]));
  });

  it("a conversation that cannot be made leaves nothing behind", async () => {
    const crear = vi.fn(async () => null);
    render(
      <ToastProvider>
        <Pantalla inicial={null} crear={crear} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("llevar"));
    await waitFor(() => expect(crear).toHaveBeenCalled());
    await act(async () => {});
    expect(useComposerPuente.getState().adjuntos).toHaveLength(0);
  });

  it("a page over the message's limits is refused by name, and what was there stays", async () => {
    const grande = { id: "att-1", name: "video.mp4", size: MAX_BYTES - 10, type: "video/mp4", base64: "", tagIds: [] };
    useComposerPuente.setState({ adjuntos: [grande] });
    render(
      <ToastProvider>
        <Pantalla inicial="s1" crear={vi.fn()} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("llevar"));
    expect(await screen.findByText("Demasiado peso para un solo envío")).toBeTruthy();
    expect(screen.getByText(/No se han añadido: Acta\.md\./)).toBeTruthy();
    expect(useComposerPuente.getState().adjuntos).toEqual([grande]);
  });
});
