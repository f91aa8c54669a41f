import { describe, expect, it } from "vitest";
import { collectSessionFiles, recogerDeTodas } from "./sessionFiles";

describe("a conversation's files", () => {
  it("collects the files of a conversation, first sighting first, leaving recalled memory out", () => {
    const mapa = collectSessionFiles(
      [
        { content: "<memory-context>[System note: The following is recalled memory context, NOT new user input. /opt/data/work/outputs/viejo.pdf</memory-context>Hecho: MEDIA:/opt/data/work/outputs/nuevo.png" },
        { content: "Y /opt/data/work/outputs/nuevo.png otra vez, más /opt/data/work/.env" },
      ],
      "s1",
    );
    expect([...mapa.values()]).toEqual([{ path: "/opt/data/work/outputs/nuevo.png", name: "nuevo.png", sessionId: "s1" }]);
  });
});

describe("collecting every conversation's files", () => {
  it("reads at most six at a time, skips failures, and the conversation read first names a shared file", async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `s${i}`);
    let enCurso = 0;
    let maximo = 0;
    const pendientes = new Map<string, () => void>();
    const leer = (id: string) => {
      enCurso++;
      maximo = Math.max(maximo, enCurso);
      return new Promise<{ content: string }[]>((ok, mal) => {
        pendientes.set(id, () => {
          enCurso--;
          if (id === "s3") mal(new Error("gone"));
          else ok([{ content: `ver /opt/data/work/outputs/comun.pdf y /opt/data/work/outputs/${id}.txt` }]);
        });
      });
    };
    const resultado = recogerDeTodas(ids, leer);
    // Answer out of list order: s1 before s0.
    const responder = async (id: string) => {
      while (!pendientes.has(id)) await new Promise((r) => setTimeout(r, 0));
      pendientes.get(id)!();
    };
    await responder("s1");
    for (const id of ids.filter((x) => x !== "s1")) await responder(id);
    const archivos = await resultado;
    expect(maximo).toBe(6);
    expect(archivos.find((a) => a.name === "comun.pdf")?.sessionId).toBe("s1");
    expect(archivos.some((a) => a.name === "s3.txt")).toBe(false);
    expect(archivos.filter((a) => a.name === "comun.pdf")).toHaveLength(1);
    expect(archivos).toHaveLength(1 + 9);
  });
});
