import { beforeEach, describe, expect, it } from "vitest";
import { useHighlightsStore } from "./highlights";

describe("highlights", () => {
  beforeEach(() => useHighlightsStore.setState({ porSesion: {} }));
  it("the same text in another case takes the new colour; blank text or no session is refused", () => {
    const s = useHighlightsStore.getState();
    s.addHighlight("s1", " Plazo ", "yellow", "m1");
    s.addHighlight("s1", "PLAZO", "green", "m2");
    const lista = useHighlightsStore.getState().getHighlightsForSession("s1");
    expect(lista).toHaveLength(1);
    expect(lista[0]).toMatchObject({ text: "Plazo", color: "green", messageId: "m1" });
    expect(JSON.parse(localStorage.getItem("kav_chat_highlights_v1")!).s1).toHaveLength(1);
    expect(() => s.addHighlight("s1", "  ", "yellow", "m")).toThrow("Invalid highlight text or session");
    expect(() => s.addHighlight(null, "x", "yellow", "m")).toThrow("Invalid highlight text or session");
    expect(s.getHighlightsForSession(null)).toEqual([]);
  });
  it("an unreadable stored value loads as no highlights", () => {
    localStorage.setItem("kav_chat_highlights_v1", "{roto");
    useHighlightsStore.getState().recargar();
    expect(useHighlightsStore.getState().porSesion).toEqual({});
  });
});
