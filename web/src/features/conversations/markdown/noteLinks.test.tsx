import { fireEvent, render, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import i18n from "../../../platform/i18n";
import { EVENTOS_PAGINA } from "../../../platform/pageEvents";
import { noteLinkMarkdown, useVozedavStore } from "../../notes";
import { prepararVozedav } from "../../notes/panelTestSetup";
import MarkdownMessage from "./MarkdownMessage";
import { cargarPipeline } from "./lazyPipeline";

const s = () => useVozedavStore.getState();
beforeAll(async () => {
  await i18n.changeLanguage("es");
  await cargarPipeline();
});
prepararVozedav({ tenant: "g1:ana" });

describe("page links in a reply", () => {
  it("a page link in a reply opens its page only when exactly one page has that identity", () => {
    const a = s().createNote("Plan", null, "");
    const b = s().createNote("Copia", null, "");
    const abrir = vi.fn();
    window.addEventListener(EVENTOS_PAGINA.abrirNotas, abrir);
    render(<MarkdownMessage content={`Mira ${noteLinkMarkdown("Plan", a.documentId)} y ${noteLinkMarkdown("Nada", "no-existe")}`} sessionId={null} />);
    const bueno = screen.getByText("Plan").closest("button")!;
    fireEvent.click(bueno);
    expect((abrir.mock.calls[0][0] as CustomEvent).detail).toEqual({ nota: a.id });
    expect(screen.getByText("Nada", { exact: false }).closest("button")?.disabled).toBe(true);

    useVozedavStore.setState((st) => ({ notes: st.notes.map((n) => (n.id === b.id ? { ...n, documentId: a.documentId } : n)) }));
    render(<MarkdownMessage content={noteLinkMarkdown("Doble", a.documentId)} sessionId={null} />);
    const doble = screen.getByText("Doble", { exact: false }).closest("button")!;
    expect(doble.disabled).toBe(true);
    expect(doble.getAttribute("title")).toBe("Identidad duplicada; no se puede abrir con seguridad");
    window.removeEventListener(EVENTOS_PAGINA.abrirNotas, abrir);
  });
});
