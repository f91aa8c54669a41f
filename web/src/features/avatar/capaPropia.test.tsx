// A breathing face takes a layer of its own only where the page is composited: painted in
// software, the whole SVG moving made the engine repaint everything beside and below it.
import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import ExpresionDeAvatar from "./ExpresionDeAvatar";

afterEach(() => {
  delete window.__KAV_IPC__;
  vi.restoreAllMocks();
});

const puente = (compuesta: boolean | undefined) => {
  window.__KAV_IPC__ = { invoke: async () => null, listen: () => () => {}, ...(compuesta === undefined ? {} : { compuesta }) };
};

describe("the face's own layer", () => {
  it.each([
    ["a composited page", true, true],
    ["a bridge that does not say (a browser)", undefined, true],
    ["a page painted in software", false, false],
  ])("%s", (_caso, compuesta, capa) => {
    puente(compuesta);
    const { container } = render(<ExpresionDeAvatar tamano={64} />);
    const svg = container.querySelector("svg[data-cara-avatar]") as SVGSVGElement;
    expect(svg.style.willChange === "transform").toBe(capa);
    expect(svg.style.transform.startsWith("translate3d")).toBe(capa);
  });

  it("a still face has none, composited or not", () => {
    puente(true);
    const { container } = render(<ExpresionDeAvatar tamano={64} quieto />);
    expect((container.querySelector("svg[data-cara-avatar]") as SVGSVGElement).style.willChange).toBe("");
  });
});
