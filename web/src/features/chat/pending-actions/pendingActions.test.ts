import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fijarReloj, RelojManual } from "../engine/clock";
import { reiniciarRegistroPorUsuario } from "../../../platform/userRegistry";
import { instalarPuente, diferido } from "../../../test/bridge";
import {
  aplanarContenido,
  leerAccionesPendientes,
  quitarCaducadas,
  useAccionesPendientesStore,
  verboDeHerramienta,
} from "./pendingActions";

let reloj: RelojManual;
const store = () => useAccionesPendientesStore.getState();
const ids = () => store().pendientes.map((a) => a.id);
const accion = (id: string, extra: Record<string, unknown> = {}) => ({ id, servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], ...extra });

beforeEach(() => {
  reloj = new RelojManual(1_000_000);
  fijarReloj(reloj);
  reiniciarRegistroPorUsuario(false);
});
afterEach(() => fijarReloj(null));

describe("pending actions store", () => {
  it("builds an action when it is announced, with 180 s to decide by default", () => {
    store().aplicar({ tipo: "accion_pendiente", ...accion("a1"), dinero: 1, solicitante: "ana", objetivo: "Enviar factura" });
    store().aplicar({ tipo: "accion_pendiente", ...accion("a1") });
    store().aplicar({ tipo: "accion_pendiente", ...accion("a2"), caduca_en: 30 });
    expect(store().pendientes).toEqual([
      {
        id: "a1",
        servicios: ["gmail"],
        herramientas: ["GMAIL_SEND_EMAIL"],
        objetivo: "Enviar factura",
        contenido: [],
        solicitante: "ana",
        dinero: true,
        caduca: 1_000_000 + 180_000,
      },
      expect.objectContaining({ id: "a2", solicitante: null, dinero: false, caduca: 1_000_000 + 30_000 }),
    ]);
    store().aplicar({ tipo: "accion_resuelta", id: "a1" });
    expect(ids()).toEqual(["a2"]);
  });

  it("requests to allow always are kept once each and can be discarded", () => {
    store().aplicar({ tipo: "peticion_siempre", id: "p1", por: "luis", herramientas: ["X_POST"], servicios: ["x"] });
    store().aplicar({ tipo: "peticion_siempre", id: "p1", por: "luis" });
    expect(store().peticiones).toEqual([{ id: "p1", por: "luis", herramientas: ["X_POST"], servicios: ["x"] }]);
    store().descartarPeticion("p1");
    expect(store().peticiones).toEqual([]);
  });

  // The merge of a server reading with what arrived while it was on its way.
  it.each<[string, (t0: number) => void, string[], string[]]>([
    ["the server list replaces the old one", () => {}, ["s1", "s2"], ["s1", "s2"]],
    [
      "an action resolved during the reading does not come back",
      () => store().aplicar({ tipo: "accion_resuelta", id: "s1" }),
      ["s1", "s2"],
      ["s2"],
    ],
    [
      "an action announced during the reading is not lost",
      () => store().aplicar({ tipo: "accion_pendiente", ...accion("nueva") }),
      ["s1"],
      ["s1", "nueva"],
    ],
    [
      "an action removed here during the reading stays out",
      () => store().quitar("s2"),
      ["s1", "s2"],
      ["s1"],
    ],
    [
      "an action resolved before the reading began is listed again when the server still has it",
      () => {},
      ["viejo"],
      ["viejo"],
    ],
  ])("%s", (_n, durante, servidor, esperado) => {
    store().aplicar({ tipo: "accion_pendiente", ...accion("local-viejo") });
    store().aplicar({ tipo: "accion_resuelta", id: "viejo" });
    reloj.avanzar(1000);
    const t0 = reloj.ahora();
    reloj.avanzar(10);
    durante(t0);
    store().poner(servidor.map((id) => accion(id)), t0);
    expect(ids()).toEqual(esperado);
  });

  it("a reading that says what the cards show leaves the list as it is; a changed action is replaced", () => {
    store().poner([accion("a", { caduca_en: 60 }), accion("b", { caduca_en: 60 })], reloj.ahora());
    const antes = store().pendientes;
    let cambios = 0;
    const soltar = useAccionesPendientesStore.subscribe(() => cambios++);
    // Read again 400 ms later: the same actions, their time left counted from this reading.
    reloj.avanzar(400);
    store().poner([accion("a", { caduca_en: 59.6 }), accion("b", { caduca_en: 59.6 })], reloj.ahora());
    expect(cambios).toBe(0);
    expect(store().pendientes).toBe(antes);

    store().poner([accion("a", { caduca_en: 59.6 }), accion("b", { caduca_en: 59.6, objetivo: "Otra factura" })], reloj.ahora());
    expect(cambios).toBe(1);
    expect(store().pendientes[0]).toBe(antes[0]);
    expect(store().pendientes[1].objetivo).toBe("Otra factura");
    // Ten seconds more than the card counts is a new deadline, shown.
    store().poner([accion("a", { caduca_en: 70 }), accion("b", { caduca_en: 59.6, objetivo: "Otra factura" })], reloj.ahora());
    expect(store().pendientes[0].caduca).toBe(reloj.ahora() + 70_000);
    soltar();
  });

  it("reads the server and ignores a failed reading", async () => {
    const lectura = diferido<unknown>();
    const p = instalarPuente({ leer_acciones_pendientes: () => lectura.promesa });
    const leyendo = leerAccionesPendientes();
    reloj.avanzar(5);
    store().aplicar({ tipo: "accion_resuelta", id: "b" });
    lectura.resolver([accion("a"), accion("b")]);
    await leyendo;
    expect(ids()).toEqual(["a"]);
    expect(p.de("leer_acciones_pendientes")).toHaveLength(1);

    instalarPuente({ leer_acciones_pendientes: () => Promise.reject({ kind: "io", message: "x" }) });
    await leerAccionesPendientes();
    expect(ids()).toEqual(["a"]);
  });

  it("expired actions leave", () => {
    store().aplicar({ tipo: "accion_pendiente", ...accion("corta"), caduca_en: 10 });
    store().aplicar({ tipo: "accion_pendiente", ...accion("larga") });
    reloj.avanzar(10_000);
    quitarCaducadas();
    expect(ids()).toEqual(["larga"]);
  });

  it("is emptied when the user changes", () => {
    store().aplicar({ tipo: "accion_pendiente", ...accion("a") });
    reiniciarRegistroPorUsuario(false);
    expect(ids()).toEqual([]);
  });
});

describe("what an action does", () => {
  it.each<[string, string]>([
    ["GMAIL_SEND_EMAIL", "enviar"],
    ["GMAIL_REPLY_TO_THREAD", "enviar"],
    ["LINKEDIN_CREATE_POST", "publicar"],
    ["DRIVE_TRASH_FILE", "borrar"],
    ["STRIPE_MOVE", "mover"],
    ["HOLDED_ADD_CONTACT", "crear"],
    ["NOTION_UPDATE_PAGE", "cambiar"],
    ["SEND_EMAIL", "otra"],
    ["GMAIL_SENDER_INFO", "otra"],
    ["", "otra"],
  ])("%s → %s", (nombre, verbo) => expect(verboDeHerramienta(nombre)).toBe(verbo));

  it("flattens the content into lines", () => {
    expect(aplanarContenido([{ para: "a@b.es", asunto: "Hola", cc: null, vacio: "" }, "texto suelto", [1, { n: 2 }]])).toBe(
      "para: a@b.es\nasunto: Hola\ntexto suelto\n1\nn: 2",
    );
    expect(aplanarContenido(["x".repeat(5000)])).toHaveLength(4000);
  });

  it.each<[string, unknown, string]>([
    ["a list", [{ para: "a@b.es" }], "para: a@b.es"],
    ["one object", { para: "a@b.es", asunto: "Hola" }, "para: a@b.es\nasunto: Hola"],
    ["one text", "Publicar el aviso", "Publicar el aviso"],
    ["nothing", null, ""],
  ])("content given as %s is what the card offers to show", (_, contenido, lineas) => {
    store().aplicar({ tipo: "accion_pendiente", ...accion("c1"), contenido });
    expect(aplanarContenido(store().pendientes[0].contenido)).toBe(lineas);
  });
});
