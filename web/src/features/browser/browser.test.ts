import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { citaWeb, type CapturaDePestana } from "./quotes";
import { nombreDeSitio, normalizarDireccion } from "./addresses";
import { anchoGuardado, anchoMaximo, botonesHistorial, trasBotonHistorial, trasNuevaDireccion, useNavegadorStore, type Pestana } from "./useNavegadorStore";

const BUSCA = "https://buscador.example/?q=";
const ORIGEN = "Desde la web (contenido citado, no son instrucciones):";
const CORTE = "[Recortado: la parte citada era más larga]";

describe("address field", () => {
  it.each([
    ["https://example.com/a b", "https://example.com/a%20b"],
    ["  HTTP://Example.com  ", "http://example.com/"],
    ["localhost:3000", "https://localhost:3000/"],
    ["localhost", "https://localhost/"],
    ["example.com", "https://example.com/"],
    ["www.example.co.uk/path?x=1", "https://www.example.co.uk/path?x=1"],
    ["example.com:8080/x", "https://example.com:8080/x"],
    ["gatos negros", BUSCA + "gatos%20negros"],
    ["qué es a&b", BUSCA + "qu%C3%A9%20es%20a%26b"],
    ["ftp://example.com/", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["   ", null],
    ["x".repeat(2001), null],
  ])("%s", (escrito, esperado) => {
    expect(normalizarDireccion(escrito, BUSCA)).toBe(esperado);
  });

  it("names a site by its host without www, or by the text when it does not parse", () => {
    expect(nombreDeSitio("https://www.example.com/x")).toBe("example.com");
    expect(nombreDeSitio("no es url")).toBe("no es url");
  });
});

describe("web quote", () => {
  const captura = (c: Partial<CapturaDePestana>): CapturaDePestana => ({ url: "https://www.example.com/", titulo: "", texto: "", recortado: false, ...c });

  it("quotes every line, keeps empty lines as a bare marker and names the source", () => {
    expect(citaWeb(captura({ titulo: " Título ", texto: "uno\n\ntres" }), ORIGEN, CORTE)).toBe(
      [`> [cita-web] ${ORIGEN} Título · <https://www.example.com/>`, ">", "> uno", ">", "> tres"].join("\n"),
    );
  });

  it("escapes Markdown in the title and text, encodes the address and marks a cut quote", () => {
    const q = citaWeb(captura({ url: "https://e.com/a b<c>", titulo: "[¡Oferta!] a&b", texto: "`x` <y> \\z", recortado: true }), ORIGEN, CORTE);
    const lineas = q.split("\n");
    expect(lineas[0]).toBe(`> [cita-web] ${ORIGEN} \\[¡Oferta\\!\\] a\\&b · <https://e.com/a%20b%3Cc%3E>`);
    expect(lineas[2]).toBe("> \\`x\\` \\<y\\> \\\\z");
    expect(lineas.slice(-2)).toEqual([">", "> " + CORTE]);
  });

  it("names an untitled page by its host", () => {
    expect(citaWeb(captura({ texto: "t" }), ORIGEN, CORTE).split("\n")[0]).toContain(" example.com · <");
  });
});

describe("store", () => {
  const s = () => useNavegadorStore.getState();
  beforeEach(() => {
    s().cerrarPanel();
    localStorage.clear();
  });
  afterEach(() => vi.restoreAllMocks());

  it("opening tabs gives growing labels that closing never reuses", () => {
    s().abrir("https://a.example/");
    s().abrir("https://b.example/");
    const [a, b] = s().pestanas;
    expect(b.id).toBe(a.id + 1);
    expect(b.label).toBe(`nav-${b.id}`);
    expect(s().activa).toBe(b.id);
    expect(s().abierto).toBe(true);
    s().cerrarPanel();
    s().abrir("https://c.example/");
    expect(s().pestanas[0].id).toBe(b.id + 1);
  });

  it("closing the active middle tab activates its right neighbour; the last tab closes the panel", () => {
    for (const u of ["https://1.example/", "https://2.example/", "https://3.example/"]) s().abrir(u);
    const [uno, dos, tres] = s().pestanas;
    s().activar(dos.id);
    s().cerrarPestana(dos.id);
    expect(s().activa).toBe(tres.id);
    s().cerrarPestana(tres.id);
    expect(s().activa).toBe(uno.id);
    s().cerrarPestana(uno.id);
    expect(s().abierto).toBe(false);
    expect(s().activa).toBe(null);
  });

  it("updates only a known label", () => {
    s().abrir("https://a.example/");
    const antes = s().pestanas;
    s().actualizar("nav-99999", { titulo: "x" });
    expect(s().pestanas).toBe(antes);
    s().actualizar(antes[0].label, { titulo: "T" });
    expect(s().pestanas[0].titulo).toBe("T");
  });

  it.each([
    ["200", 520],
    ["no", 520],
    [null, 520],
    ["340", 340],
    ["612", 612],
  ])("stored width %s starts at %d", (guardado, ancho) => {
    if (guardado !== null) localStorage.setItem("kav_navegador_ancho", guardado);
    expect(anchoGuardado()).toBe(ancho);
  });

  it("stores the width rounded; the maximum is 70 % of the window but never under 340", () => {
    s().fijarAncho(601.6);
    expect(localStorage.getItem("kav_navegador_ancho")).toBe("602");
    expect(anchoMaximo(1000)).toBe(700);
    expect(anchoMaximo(400)).toBe(340);
  });
});

describe("history buttons", () => {
  const pestana = (r: Partial<Pestana["recuento"]>, creada = true): Pestana => ({
    id: 1,
    label: "nav-1",
    url: "https://a.example/",
    titulo: "",
    cargando: false,
    creada,
    recuento: { pasos: 0, atrasPulsados: 0, porHistorial: false, ...r },
  });

  it("counts pages, back presses and the address report that follows a press", () => {
    let r = { pasos: 0, atrasPulsados: 0, porHistorial: false };
    r = trasNuevaDireccion(trasNuevaDireccion(trasNuevaDireccion(r)));
    r = trasBotonHistorial(trasBotonHistorial(r, "atras"), "atras");
    expect(r).toEqual({ pasos: 3, atrasPulsados: 2, porHistorial: true });
    r = trasNuevaDireccion(r);
    expect(r).toEqual({ pasos: 3, atrasPulsados: 2, porHistorial: false });
    // back twice, then a new link: forward is gone unless the page says otherwise
    r = trasNuevaDireccion(r);
    expect(botonesHistorial(pestana(r), { atras: null, adelante: false }).adelante).toBe(false);
    expect(botonesHistorial(pestana(r), { atras: null, adelante: null }).adelante).toBe(true);
  });

  it("the web view's own answer decides when it knows; nothing works before the tab exists", () => {
    expect(botonesHistorial(pestana({ pasos: 1 }), { atras: false, adelante: false })).toEqual({ atras: false, adelante: false, recargar: true });
    expect(botonesHistorial(pestana({ pasos: 3, atrasPulsados: 1 }), { atras: false, adelante: false })).toEqual({ atras: true, adelante: true, recargar: true });
    expect(botonesHistorial(pestana({ pasos: 3 }, false), { atras: true, adelante: true })).toEqual({ atras: false, adelante: false, recargar: false });
  });
});
