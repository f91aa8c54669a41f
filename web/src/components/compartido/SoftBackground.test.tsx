import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import SoftBackground from "./SoftBackground";

// The discs are drawn small and scaled up; what reaches the screen must still be the
// specified picture: each disc's place and size in the whole background, and its blur.
describe("SoftBackground", () => {
  it("draws the three discs at their on-screen size, place and blur", () => {
    const { container } = render(<SoftBackground className="extra" />);
    const raiz = container.firstElementChild as HTMLElement;
    expect(raiz.getAttribute("aria-hidden")).toBe("true");
    expect(raiz.className).toContain("pointer-events-none");
    expect(raiz.className).toContain("extra");

    const capa = raiz.querySelector<HTMLElement>("[data-discos]")!;
    const escala = Number(/^scale\(([\d.]+)\)$/.exec(capa.style.transform)![1]);
    expect(capa.style.transformOrigin).toBe("0 0");
    // The layer covers the whole background once scaled.
    expect(parseFloat(capa.style.width) * escala).toBe(100);
    expect(parseFloat(capa.style.height) * escala).toBe(100);

    const discos = Array.from(capa.children) as HTMLElement[];
    const enPantalla = discos.map((d) => ({
      color: d.style.background,
      blur: parseFloat(/blur\(([\d.]+)px\)/.exec(d.style.filter)![1]) * escala,
      opacity: Number(d.style.opacity),
      lugar: [d.style.width, d.style.height, d.style.left, d.style.right, d.style.top, d.style.bottom],
    }));
    expect(enPantalla).toEqual([
      { color: "var(--primary)", blur: 120, opacity: 0.16, lugar: ["70%", "75%", "-20%", "", "-25%", ""] },
      { color: "var(--ring)", blur: 110, opacity: 0.1, lugar: ["55%", "60%", "", "-15%", "10%", ""] },
      { color: "var(--card)", blur: 130, opacity: 0.12, lugar: ["75%", "70%", "15%", "", "", "-30%"] },
    ]);
  });
});
