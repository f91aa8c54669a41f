import { describe, expect, it } from "vitest";
import { formatRelativeTime, parseTimestamp, sessionStage } from "./time";

describe("parseTimestamp", () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_123, 1_700_000_000_123],
    ["1700000000", 1_700_000_000_000],
    ["  1700000000.4 ", 1_700_000_000_400],
    ["1700000000123", 1_700_000_000_123],
    ["2024-03-01T10:00:00Z", Date.UTC(2024, 2, 1, 10)],
    [0, null],
    [-5, null],
    [Number.NaN, null],
    ["", null],
    ["   ", null],
    ["-3", null],
    ["no es fecha", null],
    [null, null],
    [undefined, null],
  ])("%j → %j", (v, esperado) => expect(parseTimestamp(v)).toBe(esperado));
});

describe("sessionStage", () => {
  const ahora = new Date(2025, 5, 15, 10, 0, 0);
  const medianoche = new Date(2025, 5, 15).getTime();
  const H = 3_600_000;
  it.each([
    [medianoche, "today"],
    [medianoche - 1, "yesterday"],
    [medianoche - 24 * H, "yesterday"],
    [medianoche - 24 * H - 1, "this_week"],
    [medianoche - 7 * 24 * H, "this_week"],
    [medianoche - 7 * 24 * H - 1, "this_month"],
    [medianoche - 30 * 24 * H, "this_month"],
    [medianoche - 30 * 24 * H - 1, "older"],
  ])("%d → %s", (t, etapa) => expect(sessionStage(t, ahora)).toBe(etapa));

  it("seconds written as text land where the same instant in milliseconds does", () => {
    const t = medianoche - 3 * 24 * H + 5000;
    expect(sessionStage(String(t / 1000), ahora)).toBe(sessionStage(t, ahora));
    expect(sessionStage("basura", ahora)).toBe("older");
  });
});

describe("formatRelativeTime", () => {
  const ahora = Date.UTC(2025, 0, 10, 12);
  it.each([
    [new Date(ahora - 30_000).toISOString(), "justo ahora"],
    [new Date(ahora + 60_000).toISOString(), "justo ahora"],
    [new Date(ahora - 59 * 60_000).toISOString(), "hace 59m"],
    [new Date(ahora - 60 * 60_000).toISOString(), "hace 1h"],
    [new Date(ahora - 23.9 * 3_600_000).toISOString(), "hace 23h"],
    [new Date(ahora - 3 * 86_400_000).toISOString(), "hace 3d"],
    [String((ahora - 3 * 86_400_000) / 1000), "hace 3d"],
    [ahora - 3 * 86_400_000, "hace 3d"],
    ["", ""],
    ["ayer por la tarde", "ayer por la tarde"],
  ])("%j → %s", (v, texto) => expect(formatRelativeTime(v, ahora)).toBe(texto));
});
