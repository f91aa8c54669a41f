import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../platform/i18n";
import { fraseHorario, horarioMostrado, leerHora, normalizarHorario } from "./schedules";
import { fallosNuevos, MAX_FALLOS_RECORDADOS } from "./failureNotices";
import { textoFrecuenciaMinima } from "./CronManagerModal";
import type { Rutina } from "./types";

const t = i18n.getFixedT("es", "chat");

beforeAll(async () => {
  await i18n.changeLanguage("es");
});

describe("schedule sentences", () => {
  it.each([
    ["0 9 * * 1-5", "De lunes a viernes a las 9:00"],
    ["30 1 * * *", "Cada día a la 1:30"],
    ["*/15 * * * *", "Cada 15 minutos"],
    ["0 */2 * * *", "Cada 2 horas"],
    ["0 8 1 * *", "Cada mes, el día 1 a las 8:00"],
    ["0 10 * * 6,0", "Los fines de semana a las 10:00"],
    ["0 10 * * 0-6", "Cada día a las 10:00"],
    ["0 7 * * 7,mon", "Cada lunes y domingo a las 7:00"],
    ["mon and wed at 7:30pm", "Cada lunes y miércoles a las 19:30"],
    ["every weekday at 9am", "De lunes a viernes a las 9:00"],
    ["every 90 minutes", "Cada 90 minutos"],
    ["every 2 days", "Cada 2 días"],
    ["every 2h", "Cada 2 horas"],
    ["daily at noon", "Cada día a las 12:00"],
    ["once at 2026-03-05T14:00", "Una vez, el 5 de marzo de 2026 a las 14:00"],
    ["2026-03-05 14:00", "Una vez, el 5 de marzo de 2026 a las 14:00"],
    ["in 2h", "Una vez, 2 horas después de crearla"],
    ["once in 1 day", "Una vez, 1 día después de crearla"],
  ])("%s reads %s", (texto, frase) => {
    expect(fraseHorario(t, "es", texto)).toBe(frase);
  });

  it.each([["0 9 1 1 *"], ["0 * * * *"], ["0 9 * * 5-1"], ["0 9 * * 8"], ["61 9 * * *"], ["5 * * * *"], ["2026-13-01T10:00"], ["every 0 minutes"], ["cuando puedas"], [""]])(
    "%s has no sentence",
    (texto) => {
      expect(fraseHorario(t, "es", texto)).toBeNull();
    },
  );

  it("reads times and compares schedules in one form", () => {
    expect(leerHora("12pm")).toEqual([12, 0]);
    expect(leerHora("12am")).toEqual([0, 0]);
    expect(leerHora("13pm")).toBeNull();
    expect(leerHora("24:00")).toBeNull();
    expect(normalizarHorario("every weekday at 9am")).toBe("0 9 * * 1-5");
    expect(normalizarHorario("Weekdays   09:00")).toBe("0 9 * * 1-5");
    expect(normalizarHorario("every 2h")).toBe("every 120m");
    expect(normalizarHorario("once at 2026-03-05t14:00")).toBe("once 2026-03-05 14:00");
  });

  it("prefers the display saved when the routine was proposed, then the sentences, then the raw text", () => {
    const rutina = { name: "Informe  Diario", schedule: "0 9 * * 1-5", human_schedule: "0 9 * * 1-5" };
    const guardados = [
      { name: "informe diario", schedule: "weekdays at 9am", schedule_display: "Primera" },
      { name: "otro", schedule: "0 9 * * 1-5", schedule_display: "De otro" },
      { name: "Informe diario", schedule: "every weekday at 9am", schedule_display: "Laborables a las 9" },
    ];
    expect(horarioMostrado(t, "es", rutina, guardados)).toBe("Laborables a las 9");
    expect(horarioMostrado(t, "es", rutina, [])).toBe("De lunes a viernes a las 9:00");
    expect(horarioMostrado(t, "es", { name: "x", schedule: "0 9 * * 1", human_schedule: "Lunes temprano" }, [])).toBe("Cada lunes a las 9:00");
    expect(horarioMostrado(t, "es", { name: "x", schedule: "", human_schedule: "cuando llueva" }, [])).toBe("cuando llueva");
  });

  it("tells the plan's shortest interval in the largest unit that divides it", () => {
    expect(textoFrecuenciaMinima(t, 5_400)).toBe("cada 90 minutos");
    expect(textoFrecuenciaMinima(t, 7_200)).toBe("cada 2 horas");
    expect(textoFrecuenciaMinima(t, 86_400)).toBe("cada día");
    expect(textoFrecuenciaMinima(t, 20)).toBe("cada minuto");
  });
});

function rutina(id: string, last_status: string | null, last_run: string | null = "2026-12-17T08:00:00Z"): Rutina {
  return { id, name: id, description: null, schedule: "", human_schedule: "", status: "scheduled", last_run, next_run: null, target_folder: null, last_status, last_error: null };
}

describe("failed-routine notices", () => {
  it("stays silent on the first run on a machine and stores the old failures", () => {
    const r = fallosNuevos([rutina("a", "error"), rutina("b", "delivery_failed"), rutina("c", "ok")], null);
    expect(r.anunciar).toEqual([]);
    expect(r.guardar).toEqual(["a|2026-12-17T08:00:00Z", "b|2026-12-17T08:00:00Z"]);
  });

  it("announces each failed run once, and again when it fails on a later run", () => {
    const guardadas = JSON.stringify(["a|2026-12-17T08:00:00Z"]);
    const lista = [rutina("a", "error"), rutina("b", "error", null), rutina("c", "ok")];
    const r = fallosNuevos(lista, guardadas);
    expect(r.anunciar.map((x) => x.id)).toEqual(["b"]);
    expect(r.guardar).toEqual(["a|2026-12-17T08:00:00Z", "b|"]);
    expect(fallosNuevos(lista, JSON.stringify(r.guardar))).toEqual({ anunciar: [], guardar: null });
    const otraVez = fallosNuevos([rutina("a", "error", "2026-12-18T08:00:00Z")], JSON.stringify(r.guardar));
    expect(otraVez.anunciar.map((x) => x.id)).toEqual(["a"]);
  });

  it("treats an unreadable entry as no list and keeps only the last keys", () => {
    expect(fallosNuevos([rutina("a", "error")], "{roto").anunciar).toEqual([]);
    const muchas = Array.from({ length: MAX_FALLOS_RECORDADOS }, (_, i) => `v${i}|`);
    const r = fallosNuevos([rutina("nueva", "error")], JSON.stringify(muchas));
    expect(r.guardar).toHaveLength(MAX_FALLOS_RECORDADOS);
    expect(r.guardar![0]).toBe("v1|");
    expect(r.guardar!.at(-1)).toBe("nueva|2026-12-17T08:00:00Z");
  });
});
