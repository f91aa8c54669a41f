import { describe, expect, it } from "vitest";
import { checkAttachmentLimits, medidasReducidas, nombreDeFotoReducida } from "./attachments";
import { CADUCIDAD_MS, draftKey, purgeOldDrafts, readDraft, writeDraft } from "./savedDrafts";
import { alturaBarra, extensionDeAudio, nombreDeNotaDeVoz } from "./audioRecorder";
import { appendTagHashtags, conCita, mencionAbierta, sinDevuelto, tagHashtag, unirTextos } from "./text";

const MB = 1024 * 1024;

describe("attachment limits", () => {
  it("a 19 MiB file and a 2 MiB file: the second is refused", () => {
    expect(checkAttachmentLimits([], [{ name: "a", size: 19 * MB }, { name: "b", size: 2 * MB }])).toEqual({
      aceptados: [0],
      rechazados: ["b"],
      totalBytes: 19 * MB,
    });
  });
  it("counts current attachments and files still being read; a size that is not a number is refused", () => {
    const r = checkAttachmentLimits([{ size: 1 }, { size: 1 }], [{ name: "x", size: Number.NaN }, { name: "y", size: 1 }, { name: "z", size: 1 }], 20 * MB, {
      bytes: 0,
      cantidad: 2,
    });
    expect(r.aceptados).toEqual([1]);
    expect(r.rechazados).toEqual(["x", "z"]);
  });
  it("exactly 20 MiB fits", () => {
    expect(checkAttachmentLimits([], [{ name: "a", size: 20 * MB }]).aceptados).toEqual([0]);
  });
});

describe("photo shrinking rules", () => {
  it.each([
    ["foto.JPG", "foto.jpg"],
    ["IMG.heic", "IMG.jpg"],
    [".jpeg", "foto.jpg"],
    ["plano.png", "plano.png.jpg"],
  ])("%s → %s", (a, b) => expect(nombreDeFotoReducida(a)).toBe(b));
  it("the longer side ends at 2048 and small images keep their size", () => {
    expect(medidasReducidas(4096, 3072)).toEqual({ ancho: 2048, alto: 1536 });
    expect(medidasReducidas(1000, 9000)).toEqual({ ancho: 228, alto: 2048 });
    expect(medidasReducidas(800, 600)).toEqual({ ancho: 800, alto: 600 });
    expect(medidasReducidas(100000, 1)).toEqual({ ancho: 2048, alto: 1 });
  });
});

describe("drafts", () => {
  it("nothing is stored without a user or a session", () => {
    expect(draftKey(null, "s1")).toBeNull();
    expect(draftKey("ana", undefined)).toBeNull();
    writeDraft(null, "x");
    expect(localStorage.length).toBe(0);
  });
  it("a draft of 40000 characters is stored cut to 32000; a blank one removes the key", () => {
    const k = draftKey("ana", "s1")!;
    writeDraft(k, "a".repeat(40000), 5);
    expect(JSON.parse(localStorage.getItem(k)!)).toEqual({ texto: "a".repeat(32000), en: 5 });
    writeDraft(k, "   ");
    expect(localStorage.getItem(k)).toBeNull();
    localStorage.setItem(k, "{roto");
    expect(readDraft(k)).toBe("");
  });
  it("old, unreadable and undated drafts go at start-up; recent ones and other keys stay", () => {
    const ahora = 100 * CADUCIDAD_MS;
    localStorage.setItem("kav_borrador:ana:viejo", JSON.stringify({ texto: "x", en: ahora - CADUCIDAD_MS - 1 }));
    localStorage.setItem("kav_borrador:ana:roto", "{");
    localStorage.setItem("kav_borrador:ana:sinfecha", JSON.stringify({ texto: "x" }));
    localStorage.setItem("kav_borrador:ana:nuevo", JSON.stringify({ texto: "x", en: ahora - 1000 }));
    localStorage.setItem("kav_otra", "1");
    purgeOldDrafts(ahora);
    expect(Object.keys(localStorage).sort()).toEqual(["kav_borrador:ana:nuevo", "kav_otra"]);
  });
});

describe("hashtags and quotes", () => {
  it.each([
    ["  Clientes VIP ", "#clientes-vip"],
    ["a/b\\c_d", "#a-b-c-d"],
    ["¡Año 2025!", "#año-2025"],
    ["--", ""],
  ])("tagHashtag(%j) = %j", (n, h) => expect(tagHashtag(n)).toBe(h));

  it("a hashtag the text already holds, in any case, is not repeated", () => {
    expect(appendTagHashtags("Mira #Facturas", ["facturas"], "Mira #Facturas")).toBe("Mira #Facturas");
    expect(appendTagHashtags("Hola", ["Facturas", "Ideas", "ideas"], "Hola")).toBe("Hola\n\n#facturas #ideas");
  });

  it("a two-line quote with a text gives two quote lines, a blank line and the text", () => {
    expect(conCita("uno\ndos", "¿y?")).toBe("> uno\n> dos\n\n¿y?");
    expect(conCita("solo", "")).toBe("> solo");
    expect(conCita(null, "texto")).toBe("texto");
  });

  it.each([
    ["hola @inf", 9, { inicio: 5, consulta: "inf" }],
    ["@", 1, { inicio: 0, consulta: "" }],
    ["ana@inf", 7, null],
    ["@uno\ndos", 8, null],
    ["@" + "x".repeat(31), 32, null],
    ["di @abc más", 7, { inicio: 3, consulta: "abc" }],
  ])("mention in %j at %d", (t, c, esperado) => expect(mencionAbierta(t, c)).toEqual(esperado));
});

describe("a text given back to the field and taken out again", () => {
  const dado = "Revisa estos dos";
  it.each([
    ["the field holds only the given-back text", unirTextos("", dado), ""],
    ["after what was typed before", unirTextos("Lo de antes", dado), "Lo de antes"],
    ["with trailing blank lines since", unirTextos("Lo de antes", dado) + "\n\n", "Lo de antes"],
    ["edited since: it stays", unirTextos("", dado) + " y el tercero", "Revisa estos dos y el tercero"],
    ["typed after it: it stays", unirTextos("", dado) + "\n\nOtra cosa", "Revisa estos dos\n\nOtra cosa"],
    ["only the end of a longer word: it stays", "Por favor, Revisa estos dos", "Por favor, Revisa estos dos"],
  ])("%s", (_, campo, queda) => {
    expect(sinDevuelto(campo, dado)).toBe(queda);
  });
});

describe("voice notes", () => {
  it("names and extensions follow the recorder's type", () => {
    expect(extensionDeAudio("audio/mp4")).toBe("m4a");
    expect(extensionDeAudio("audio/ogg;codecs=opus")).toBe("ogg");
    expect(extensionDeAudio("")).toBe("webm");
    expect(nombreDeNotaDeVoz("audio/webm", new Date(2025, 0, 1, 9, 5, 7))).toBe("Audio-09-05-07.webm");
  });
  it("level bars stay between 8 and 24 pixels", () => {
    expect(alturaBarra(0, 1.2)).toBe(8);
    expect(alturaBarra(1, 0.5)).toBe(20);
    expect(alturaBarra(1, 1.2)).toBe(24);
  });
});
