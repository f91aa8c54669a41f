import { describe, expect, it } from "vitest";
import type { Message } from "../engine/types";
import { conDesplazados, findEmails, findUrls, followUpSuggestions, isToolResultText, listaMostrada, looksLikeCode, normalizeMessages, speakableSummary } from "./text";

const m = (id: string, role: string, content: string, extra: Partial<Message> = {}): Message => ({ id, role, content, created_at: "", ...extra });
const MEMORIA = "<memory-context>[System note: The following is recalled memory context, NOT new user input. algo]</memory-context>";

describe("normalizeMessages", () => {
  it("removes recalled memory from both roles and words technical replies; untouched messages keep their identity", () => {
    const intacto = m("u0", "user", "hola");
    const r = normalizeMessages([intacto, m("u1", "user", MEMORIA + "\n\n\n\nhola"), m("a1", "assistant", "⚠️ Provider authentication failed")]);
    expect(r[0]).toBe(intacto);
    expect(r[1].content).toBe("hola");
    expect(r[2].content).toContain("KV-K7Q2");
  });
});

describe("the shown list", () => {
  it("keeps the later of two neighbours with the same role and content, and drops blank ones", () => {
    const lista = listaMostrada(
      [m("o1", "user", "antes")],
      [m("a1", "assistant", "igual"), m("a2", "assistant", "igual"), m("b", "assistant", "  "), m("s", "assistant", "", { sources: [{ id: "1", href: "h", title: "t", snippet: "" }] }), m("u", "user", "igual")],
    );
    expect(lista.map((x) => x.id)).toEqual(["o1", "a2", "s", "u"]);
  });
  it("a stopped turn held before the newest page goes back to its place when older pages are shown", () => {
    const antiguos = [m("u1", "user", "uno"), m("a1", "assistant", "r1"), m("u3", "user", "tres"), m("a3", "assistant", "r3")];
    const actuales = [
      m("l2", "user", "dos", { antesDe: "u3" }),
      m("d2", "assistant", "a medias", { detenida: true, antesDe: "u3" }),
      m("u4", "user", "cuatro"),
      m("a4", "assistant", "r4"),
    ];
    expect(listaMostrada(antiguos, actuales).map((x) => x.id)).toEqual(["u1", "a1", "l2", "d2", "u3", "a3", "u4", "a4"]);
    // Without the older page it stays at the start of the newest one.
    expect(listaMostrada([], actuales).map((x) => x.id)).toEqual(["l2", "d2", "u4", "a4"]);
    // An agent that stored the stopped question, and the next question before the reply before it.
    const guardadas = [m("u1", "user", "uno"), m("u2", "user", "dos"), m("a1", "assistant", "r1"), m("u3", "user", "tres")];
    expect(listaMostrada(guardadas, [m("d2", "assistant", "a medias", { detenida: true, antesDe: "u3" })]).map((x) => x.id)).toEqual([
      "u1",
      "u2",
      "d2",
      "a1",
      "u3",
    ]);
  });
  it("of two tool results in a row only the later stays", () => {
    const json = JSON.stringify({ a: "x".repeat(50) });
    expect(listaMostrada([], [m("a", "assistant", json), m("b", "tool", "[" + "1,".repeat(30) + "1]")]).map((x) => x.id)).toEqual(["b"]);
  });
  it.each([
    ["<UNTRUSTED_TOOL_RESULT>x", true],
    [JSON.stringify({ k: "v".repeat(40) }), true],
    ['{"corto": 1}', false],
    ["Texto normal que es bastante largo para pasar de cuarenta letras", false],
  ])("isToolResultText %#", (t, es) => expect(isToolResultText(t)).toBe(es));
});

describe("the newest page read again under the older pages", () => {
  // Messages n0…n9 of a conversation; a page is a run of them.
  const n = (i: number) => m(`n${i}`, i % 2 ? "assistant" : "user", `mensaje ${i}`);
  const tramo = (desde: number, hasta: number) => Array.from({ length: hasta - desde }, (_, k) => n(desde + k));
  const ids = (l: Message[] | null) => l?.map((x) => x.id) ?? null;
  const local = m("local-1", "user", "mensaje 10");

  it.each<[string, Message[], Message[], Message[], string[] | null]>([
    // A turn pushed n4 and n5 out of the newest page: they join the older part after n3.
    ["a new turn", tramo(0, 4), tramo(4, 8), tramo(6, 10), ["n0", "n1", "n2", "n3", "n4", "n5"]],
    // The user's bubble is this window's: its stored copy comes under another id, and it is no
    // stored message that left the page.
    ["the turn's own bubble", tramo(0, 4), [...tramo(4, 8), local], tramo(6, 10), ["n0", "n1", "n2", "n3", "n4", "n5"]],
    ["nothing moved", tramo(0, 4), tramo(4, 8), [...tramo(4, 8), local], ["n0", "n1", "n2", "n3"]],
    // The page reached back (a message at its end was deleted): nothing left it.
    ["a deletion at the end", tramo(0, 4), tramo(4, 8), tramo(3, 7), ["n0", "n1", "n2", "n3"]],
    ["a message already among the older ones", tramo(0, 5), tramo(4, 8), tramo(6, 10), ["n0", "n1", "n2", "n3", "n4", "n5"]],
    // A read with no stored message (the conversation opening, bubbles only) changes nothing.
    ["a read of bubbles only", tramo(0, 4), tramo(4, 8), [local], ["n0", "n1", "n2", "n3"]],
    // More than a page came between the two reads: the gap was never read.
    ["a gap", tramo(0, 4), tramo(4, 6), tramo(8, 10), null],
  ])("%s", (_, antiguos, previa, nueva, esperado) => {
    const queda = conDesplazados(antiguos, previa, nueva);
    expect(ids(queda)).toEqual(esperado);
    // Shown together, each message of the conversation once and in order.
    if (queda) {
      const vistos = ids(listaMostrada(queda, nueva))!.filter((id) => id.startsWith("n"));
      expect(vistos).toEqual([...new Set(vistos)]);
      expect(vistos).toEqual(vistos.slice().sort((a, b) => Number(a.slice(1)) - Number(b.slice(1))));
      const ultima = nueva.filter((x) => x.id.startsWith("n")).at(-1);
      if (ultima) expect(vistos.at(-1)).toBe(ultima.id);
    }
  });

  it("the older part untouched keeps its identity, so the shown list is not built again", () => {
    const antiguos = tramo(0, 4);
    expect(conDesplazados(antiguos, tramo(4, 8), [...tramo(4, 8), n(8)])).toBe(antiguos);
  });
});

describe("what the menu finds", () => {
  it("links, lower-cased and without trailing punctuation, each once", () => {
    expect(findUrls("Mira https://Ejemplo.test/A, y (http://b.test/x). Otra https://ejemplo.test/a")).toEqual(["https://ejemplo.test/a", "http://b.test/x"]);
  });
  it("addresses without mailto and trailing punctuation", () => {
    expect(findEmails("Escribe a mailto:Ana.Perez@Empresa.es. o a luis@x.io; ana.perez@empresa.es")).toEqual(["ana.perez@empresa.es", "luis@x.io"]);
  });
  it.each([
    ["corto", false],
    ["```\nhola mundo\n```", true],
    ["const a = { b: 1 }", true],
    ["function f() ", false],
    ["print(x);  return (1);", true],
    ["Hola, ¿qué tal estás hoy?", false],
  ])("looksLikeCode %j → %s", (t, es) => expect(looksLikeCode(t)).toBe(es));
});

describe("speakableSummary", () => {
  it("reads a reply as plain sentences", () => {
    const t = "# Título\n\n- **uno**\n- [dos](https://x)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nx()\n```\n![img](y.png)<suggestions>[\"z\"]</suggestions>";
    expect(speakableSummary(t)).toBe("Título. uno. dos. a, b. 1, 2.");
  });
  it("cuts long texts at a blank past the middle and ends them with an ellipsis", () => {
    const largo = ("palabra ".repeat(120)).trim();
    const r = speakableSummary(largo);
    expect(r.endsWith("…")).toBe(true);
    expect(r.length).toBeLessThanOrEqual(601);
    expect(r.slice(0, -1).endsWith("palabra")).toBe(true);
  });
});

describe("follow-up suggestions", () => {
  const t = (k: string) => k;
  it("an explicit block gives up to three, texts or objects", () => {
    const texto = "Aquí va una respuesta bastante larga para pasar el mínimo.<suggestions>[\"a\", {\"label\": \"B\", \"prompt\": \"pb\"}, {\"prompt\": \"c\"}, \"d\"]</suggestions>";
    expect(followUpSuggestions(texto, t).map((s) => [s.id, s.label, s.prompt])).toEqual([
      ["explicit-0", "a", "a"],
      ["explicit-1", "B", "pb"],
      ["explicit-2", "c", "c"],
    ]);
  });
  it("a table gives the spreadsheet and the visual view; an email draft gives send and shorter", () => {
    const tabla = "Resumen de costes del proyecto:\n\n| concepto | € |\n|---|---|\n| obra | 100 |";
    expect(followUpSuggestions(tabla, t).map((s) => s.id)).toEqual(["s-export-excel", "s-visual"]);
    const correo = "He redactado el correo.\n\nAsunto: reunión\n\nEstimada Ana, te escribo para…\n\nUn saludo";
    expect(followUpSuggestions(correo, t).map((s) => s.id)).toEqual(["s-mail-send", "s-mail-shorter"]);
    expect(followUpSuggestions("corto", t)).toEqual([]);
  });
});
