import { fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../ui/toast/ToastProvider";
import i18n from "../../platform/i18n";
import { useAuthStore } from "../../platform/stores/auth";
import NotesPanel, { type PaginaAlChat } from "./NotesPanel";
import { prepararVozedav } from "./panelTestSetup";
import { useVozedavStore } from "./useVozedavStore";

const s = () => useVozedavStore.getState();

beforeAll(async () => {
  MotionGlobalConfig.skipAnimations = true;
  await i18n.changeLanguage("es");
});
prepararVozedav({ tenant: "g1:ana" });

describe("Llevar a Kav·", () => {
  it("the page's button hands over its title, or the untitled name, and its Markdown", async () => {
    useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
    const alChat = vi.fn<(p: PaginaAlChat) => void>();
    const n = s().createNote("Acta", null, "- [ ] llamar");
    s().updateNote(n.id, { title: "  " });
    s().setActiveNoteId(n.id);
    render(
      <ToastProvider>
        <NotesPanel open onClose={() => {}} onSendToChat={alChat} />
      </ToastProvider>,
    );
    const boton = await screen.findByText("Llevar a Kav·");
    expect(boton.closest("button")?.getAttribute("title")).toBe("Preparar esta página como contexto en el chat");
    fireEvent.click(boton);
    expect(alChat).toHaveBeenCalledWith({ title: "Página sin título", content: "- [ ] llamar" });
  });
});
