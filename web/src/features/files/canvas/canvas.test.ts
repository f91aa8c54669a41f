import { describe, expect, it, vi } from "vitest";
import { alTerminarTurno, type DepsLlegada } from "./arrival";
import { esPeticionDeVista, nombreDeDescarga, primeraPaginaHtml, visualRequestText } from "./views";

function deps(cambios: Partial<DepsLlegada> = {}) {
  const d = {
    esperando: ["s1"],
    activa: "s1",
    titulo: () => "Presupuesto Ruiz",
    vistaRecibida: vi.fn(),
    avisar: vi.fn(),
    abrir: vi.fn(),
    ...cambios,
  };
  return d;
}

describe("visual views", () => {
  it("the request text carries the marker, the skill and the instruction", () => {
    const texto = visualRequestText("Prepara una ficha.");
    expect(texto).toBe(
      "[kav:visual] Usa la habilidad kav-infografia. Prepara una ficha. Hazlo con lo que ya hemos hablado en esta conversación, guárdalo como archivo .html y responde solo con la ruta, sin explicar lo que has hecho.",
    );
    expect(esPeticionDeVista("  \n" + texto)).toBe(true);
    expect(esPeticionDeVista("hola [kav:visual]")).toBe(false);
  });

  it.each([
    ["Listo: /opt/data/work/outputs/vista.html", "/opt/data/work/outputs/vista.html"],
    ["Ver `/opt/data/work/outputs/a.HTM` y /opt/data/work/outputs/b.html", "/opt/data/work/outputs/a.HTM"],
    ["/opt/data/work/outputs/datos.csv", null],
    ["sin ruta", null],
  ])("first page of %j", (texto, ruta) => {
    expect(primeraPaginaHtml(texto)).toBe(ruta);
  });

  it.each([
    [null, "infografia.html"],
    ["", "infografia.html"],
    ["Resumen: ventas / 2026 (Q1)", "Resumen-ventas-2026-Q1-.html"],
    ["ñandú_ok-1", "-and-_ok-1.html"],
    ["x".repeat(80), "x".repeat(60) + ".html"],
  ])("download name for %j", (titulo, nombre) => {
    expect(nombreDeDescarga(titulo)).toBe(nombre);
  });
});

describe("a waiting conversation's reply", () => {
  it("opens the page when the user stayed in the conversation", () => {
    const d = deps();
    alTerminarTurno("s1", "Aquí: /opt/data/work/outputs/vista.html", d);
    expect(d.vistaRecibida).toHaveBeenCalledWith("s1");
    expect(d.abrir).toHaveBeenCalledWith("/opt/data/work/outputs/vista.html");
    expect(d.avisar).not.toHaveBeenCalled();
  });

  it("only tells the user when they moved to another conversation", () => {
    const d = deps({ activa: "s2" });
    alTerminarTurno("s1", "/opt/data/work/outputs/vista.html", d);
    expect(d.abrir).not.toHaveBeenCalled();
    expect(d.avisar).toHaveBeenCalledWith(expect.objectContaining({ variant: "success", description: expect.stringContaining("Presupuesto Ruiz") }));
  });

  it("keeps waiting without a page, and ignores conversations that asked for nothing", () => {
    const d = deps();
    alTerminarTurno("s1", "Necesito más datos", d);
    alTerminarTurno("s9", "/opt/data/work/outputs/vista.html", d);
    expect(d.vistaRecibida).not.toHaveBeenCalled();
    expect(d.abrir).not.toHaveBeenCalled();
    expect(d.avisar).not.toHaveBeenCalled();
  });
});
