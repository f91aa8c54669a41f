import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../../platform/i18n";
import { diferido, instalarPuente } from "../../../test/bridge";
import { avisoDeAdjuntos } from "./AvisoRetencion";
import { archivosSinLimpiar, borrarConversacion, nombreDeArchivo, textoDeConfirmacion, type PasosBorrado } from "./deletion";
import type { PoliticaRetencion, ResultadoBorrado, VistaBorrado } from "./types";

const politica = (cambios: Partial<PoliticaRetencion> = {}): PoliticaRetencion => ({
  version: 1,
  enabled: true,
  days: 60,
  scope: "work",
  mode: "modified_age",
  session_file_cleanup: true,
  ownership_registration: true,
  ...cambios,
});

const vista = (n: number, cambios: Partial<VistaBorrado> = {}): VistaBorrado => ({
  version: 1,
  session_id: "s1",
  token: "tok",
  expires_at: 1,
  files: Array.from({ length: n }, (_, i) => ({ path: `/opt/data/work/dir/f${i + 1}.md`, bytes: 10 })),
  preserved_shared: 3,
  preserved_unknown: 1,
  active: false,
  ...cambios,
});

const resultado = (cambios: Partial<ResultadoBorrado> = {}): ResultadoBorrado => ({
  ok: true,
  session_deleted: true,
  deleted_files: 2,
  failed_files: [],
  preserved_shared: 0,
  preserved_unknown: 0,
  ...cambios,
});

const t = i18n.getFixedT("es", "chat");

beforeEach(async () => {
  await i18n.changeLanguage("es");
});

describe("confirmation text", () => {
  it("lists the first eight names and counts the rest", () => {
    const texto = textoDeConfirmacion(t, vista(10));
    const lineas = texto.split("\n");
    expect(lineas[0]).toContain("Se eliminarán esta conversación y 10 archivos que le pertenecen.");
    expect(lineas[0]).toContain("Se conservarán 3 archivos compartidos");
    expect(lineas[0]).toContain("Hay 1 archivos en el espacio de trabajo");
    expect(lineas[1]).toBe("");
    expect(lineas.slice(2, 10)).toEqual(["f1.md", "f2.md", "f3.md", "f4.md", "f5.md", "f6.md", "f7.md", "f8.md"]);
    expect(lineas[10]).toBe("Y 2 archivos más.");
    expect(lineas).toHaveLength(11);
  });

  it("without files says 0 and lists nothing; exactly eight has no remainder line", () => {
    expect(textoDeConfirmacion(t, vista(0)).split("\n")).toHaveLength(1);
    expect(textoDeConfirmacion(t, vista(0))).toContain("y 0 archivos");
    const ocho = textoDeConfirmacion(t, vista(8)).split("\n");
    expect(ocho).toHaveLength(10);
    expect(ocho[9]).toBe("f8.md");
  });

  it("without a preview is the plain warning", () => {
    expect(textoDeConfirmacion(t, null)).toMatch(/^Se eliminará esta conversación de forma permanente\./);
  });

  it("keeps each name on its own line", () => {
    expect(nombreDeArchivo("/opt/data/work/notas\tvarias\r\nmás.txt")).toBe("notas varias  más.txt");
    expect(nombreDeArchivo("informe.pdf")).toBe("informe.pdf");
    expect(nombreDeArchivo("C:\\datos\\b.csv")).toBe("b.csv");
  });

  it("stays Spanish in other languages (the retention texts exist only in Spanish)", async () => {
    await i18n.changeLanguage("en");
    expect(textoDeConfirmacion(i18n.getFixedT("en", "chat"), null)).toMatch(/^Se eliminará/);
  });
});

describe("partial cleanup", () => {
  it.each([
    [null, null],
    [resultado(), null],
    [resultado({ ok: false }), 0],
    [resultado({ failed_files: [{ path: "/a" }, { path: "/b" }] }), 2],
  ])("%j -> %j", (r, esperado) => expect(archivosSinLimpiar(r)).toBe(esperado));
});

describe("composer note", () => {
  it.each([
    [undefined, null],
    [null, null],
    [politica(), { clave: "retencion.avisoAdjuntos", days: 60 }],
    [politica({ enabled: false }), { clave: "retencion.pendienteActivacion" }],
  ])("%j -> %j", (p, esperado) => expect(avisoDeAdjuntos(p)).toEqual(esperado));
});

describe("deleting a conversation", () => {
  let usuario = "ana";
  const pasos = (confirmar: PasosBorrado["confirmar"] = async () => true): PasosBorrado => ({
    t,
    identidad: () => usuario,
    confirmar,
  });
  beforeEach(() => {
    usuario = "ana";
  });

  it("with file cleanup: preview, confirmation with its text, deletion with the token", async () => {
    const p = instalarPuente({
      politica_retencion: () => politica(),
      preparar_borrado_conversacion: () => vista(2),
      borrar_conversacion_archivos: () => resultado({ failed_files: [{ path: "/opt/data/work/dir/f2.md" }] }),
    });
    const textos: string[] = [];
    const d = await borrarConversacion("s1", pasos(async (m) => (textos.push(m), true)));
    expect(d).toEqual({ tipo: "borrado", resultado: expect.anything(), sinLimpiar: 1 });
    expect(textos[0]).toContain("f1.md\nf2.md");
    expect(p.de("preparar_borrado_conversacion")[0].args).toEqual({ id: "s1" });
    expect(p.de("borrar_conversacion_archivos")[0].args).toEqual({ id: "s1", token: "tok" });
    expect(p.de("delete_session")).toHaveLength(0);
  });

  it.each([
    ["no policy", null],
    ["a policy without file cleanup", politica({ session_file_cleanup: false })],
    ["a policy that could not be read", "no se leyó"],
  ])("with %s: the plain confirmation and delete_session", async (_, pol) => {
    const p = instalarPuente({
      politica_retencion: () => {
        if (pol === "no se leyó") throw { kind: "gateway_response", message: "dashboard request failed with status 500" };
        return pol;
      },
      delete_session: () => null,
    });
    const textos: string[] = [];
    const d = await borrarConversacion("s1", pasos(async (m) => (textos.push(m), true)));
    expect(d).toEqual({ tipo: "borrado", resultado: null, sinLimpiar: null });
    expect(textos[0]).toMatch(/^Se eliminará esta conversación de forma permanente/);
    expect(p.de("preparar_borrado_conversacion")).toHaveLength(0);
    expect(p.de("delete_session")[0].args).toEqual({ id: "s1" });
  });

  it("cancelling deletes nothing", async () => {
    const p = instalarPuente({ politica_retencion: () => politica(), preparar_borrado_conversacion: () => vista(1) });
    expect(await borrarConversacion("s1", pasos(async () => false))).toEqual({ tipo: "cancelado" });
    expect(p.llamadas.map((l) => l.comando)).toEqual(["politica_retencion", "preparar_borrado_conversacion"]);
  });

  it("a refused preview or a user change during the dialog stops before deleting", async () => {
    instalarPuente({
      politica_retencion: () => politica(),
      preparar_borrado_conversacion: () => {
        throw { kind: "internal", message: "internal error: invalid_deletion_preview" };
      },
    });
    const refused = await borrarConversacion("s1", pasos());
    expect(refused.tipo).toBe("prepararFallido");

    const p = instalarPuente({ politica_retencion: () => politica(), preparar_borrado_conversacion: () => vista(1) });
    const cambio = await borrarConversacion("s1", pasos(async () => ((usuario = "otra"), true)));
    expect(cambio.tipo).toBe("prepararFallido");
    expect((cambio as { error: Error }).error.message).toBe("deletion_connection_changed");
    expect(p.de("borrar_conversacion_archivos")).toHaveLength(0);
  });

  it("a result that did not delete the conversation, or a refused token, is a failed deletion", async () => {
    instalarPuente({
      politica_retencion: () => politica(),
      preparar_borrado_conversacion: () => vista(1),
      borrar_conversacion_archivos: () => resultado({ ok: false, session_deleted: false }),
    });
    expect((await borrarConversacion("s1", pasos())).tipo).toBe("borradoFallido");
    instalarPuente({
      politica_retencion: () => politica(),
      preparar_borrado_conversacion: () => vista(1),
      borrar_conversacion_archivos: () => {
        throw { kind: "gateway_response", message: "gateway returned 409: la vista previa ya no coincide" };
      },
    });
    expect((await borrarConversacion("s1", pasos())).tipo).toBe("borradoFallido");
  });

  it("one deletion at a time: a second request while the first waits is ignored", async () => {
    const dialogo = diferido<boolean>();
    const p = instalarPuente({ politica_retencion: () => null, delete_session: () => null });
    const primera = borrarConversacion("s1", pasos(() => dialogo.promesa));
    expect(await borrarConversacion("s2", pasos())).toEqual({ tipo: "ignorado" });
    dialogo.resolver(true);
    expect((await primera).tipo).toBe("borrado");
    expect(p.de("delete_session").map((l) => l.args)).toEqual([{ id: "s1" }]);
    // And the flag is cleared afterwards, whatever happened.
    expect((await borrarConversacion("s2", pasos())).tipo).toBe("borrado");
  });
});
