import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fijarReloj, RelojManual } from "../engine/clock";
import { reiniciarRegistroPorUsuario } from "../../../platform/userRegistry";
import { colorDe, nombreVisible, quienEsta, usePresenciaStore } from "./presence";
import { alEventoDePresencia } from "./usePresencia";
import { useAccionesPendientesStore } from "../pending-actions/pendingActions";
import { instalarPuente } from "../../../test/bridge";

const p = () => usePresenciaStore.getState();

let reloj: RelojManual;
beforeEach(() => {
  reloj = new RelojManual();
  fijarReloj(reloj);
  reiniciarRegistroPorUsuario(false);
});
afterEach(() => fijarReloj(null));

describe("presence store", () => {
  it("applies the announcements of the dashboard", () => {
    p().aplicar({
      tipo: "estado",
      personas: [
        { usuario: "ana", session_id: "s1", nombre: "Ana G." },
        { usuario: "luis", session_id: "s2" },
      ],
    });
    expect(p().personas).toEqual({ ana: "s1", luis: "s2" });
    expect(p().nombres).toEqual({ ana: "Ana G." });
    p().aplicar({ tipo: "presencia", usuario: "luis", session_id: "s1", nombre: "Luis" });
    p().aplicar({ tipo: "sale", usuario: "ana" });
    expect(p().personas).toEqual({ luis: "s1" });
    p().aplicar({ tipo: "desconectado" });
    expect(p().personas).toEqual({});
    expect(p().nombres).toEqual({ ana: "Ana G.", luis: "Luis" });
  });

  it("changes the store object only when something changed", () => {
    p().aplicar({ tipo: "presencia", usuario: "ana", session_id: "s1" });
    const antes = usePresenciaStore.getState();
    p().aplicar({ tipo: "presencia", usuario: "ana", session_id: "s1" });
    p().aplicar({ tipo: "estado", personas: [{ usuario: "ana", session_id: "s1" }] });
    p().aplicar({ tipo: "sale", usuario: "nadie" });
    p().aplicar({ tipo: "otro" });
    expect(usePresenciaStore.getState()).toBe(antes);
  });

  it("sends action announcements to the actions store only, and reads actions on a state without them", async () => {
    const puente = instalarPuente({ leer_acciones_pendientes: () => [{ id: "x" }] });
    alEventoDePresencia({ tipo: "accion_pendiente", id: "a1", herramientas: [] });
    expect(useAccionesPendientesStore.getState().pendientes.map((a) => a.id)).toEqual(["a1"]);
    expect(p().personas).toEqual({});
    reloj.avanzar(1000);
    alEventoDePresencia({ tipo: "estado", personas: [], acciones_pendientes: [{ id: "a2" }] });
    expect(useAccionesPendientesStore.getState().pendientes.map((a) => a.id)).toEqual(["a2"]);
    expect(puente.de("leer_acciones_pendientes")).toHaveLength(0);
    alEventoDePresencia({ tipo: "estado", personas: [] });
    await Promise.resolve();
    expect(puente.de("leer_acciones_pendientes")).toHaveLength(1);
    alEventoDePresencia({ tipo: "desconectado" });
    expect(useAccionesPendientesStore.getState().pendientes).not.toHaveLength(0);
  });
});

describe("who is here", () => {
  it("never lists the signed-in user, and sorts the others", () => {
    expect(quienEsta({ yo: "s1", zoe: "s1", bea: "s1", luis: "s2" }, "s1", "yo")).toEqual(["bea", "zoe"]);
    expect(quienEsta({ a: "s1" }, null, null)).toEqual([]);
  });

  it.each<[string, Record<string, string>, string]>([
    ["primero.segundo_tercero", {}, "Primero Segundo Tercero"],
    ["maria-jose@empresa.es", {}, "Maria Jose"],
    ["ana", { ana: "  Ana García " }, "Ana García"],
    ["ana", { ana: "  " }, "Ana"],
    ["._-@x", {}, "._-@x"],
  ])("display name of %s", (u, nombres, esperado) => expect(nombreVisible(u, nombres)).toBe(esperado));

  it("gives each user a stable colour from a 31-multiplier hash", () => {
    expect(colorDe("")).toBe("hsl(0 65% 45%)");
    expect(colorDe("a")).toBe("hsl(97 65% 45%)");
    // Names long enough to pass 2^31, where a signed hash would give another hue ("ana.garcia": 83).
    for (const nombre of ["una.persona.con.nombre.largo@empresa.es", "ana.garcia"]) {
      let h = 0;
      for (const c of nombre) h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
      expect(colorDe(nombre)).toBe(`hsl(${h % 360} 65% 45%)`);
    }
    expect(colorDe("ana.garcia")).toBe("hsl(173 65% 45%)");
  });
});
