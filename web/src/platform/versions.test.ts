import { describe, expect, it } from "vitest";
import { compararVersiones, esVersionMasNueva } from "./versions";

describe("version order", () => {
  it.each([
    ["1.2.0", "1.2.0-beta.3", 1],
    ["1.2.0-beta.10", "1.2.0-beta.9", 1],
    ["1.2.0-beta", "1.2.0-9", 1],
    ["1.2", "1.2.0", 0],
    ["1.2.0+7", "1.2.0", 0],
    ["0.1.10", "0.1.9", 1],
    ["0.2.0-beta.2", "0.2.0", -1],
    ["0.2.0-alpha", "0.2.0-beta", -1],
    ["0.2.0-beta", "0.2.0-beta.1", -1],
    ["1.x.3", "1.0.3", 0],
    ["2.0.0", "10.0.0", -1],
    ["0.1.42", "0.1.42", 0],
  ])("%s vs %s → %i", (a, b, signo) => {
    expect(compararVersiones(a, b)).toBe(signo);
    expect(compararVersiones(b, a)).toBe(-signo || 0);
    expect(esVersionMasNueva(a, b)).toBe(signo > 0);
  });
});
