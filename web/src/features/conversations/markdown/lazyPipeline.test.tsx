import { waitFor } from "@testing-library/react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import MarkdownMessage from "./MarkdownMessage";
import { pipelineCargado } from "./lazyPipeline";

// Rendered as the page renders, outside the testing library's act scope: a suspended message
// is retried by React's own scheduler once the pipeline's module is in.
const entorno = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
let antes: boolean | undefined;
beforeEach(() => {
  antes = entorno.IS_REACT_ACT_ENVIRONMENT;
  entorno.IS_REACT_ACT_ENVIRONMENT = false;
});
afterEach(() => {
  entorno.IS_REACT_ACT_ENVIRONMENT = antes;
  document.body.innerHTML = "";
});

function dibujar(contenido: string) {
  const caja = document.body.appendChild(document.createElement("div"));
  const raiz = createRoot(caja);
  flushSync(() => raiz.render(<MarkdownMessage content={contenido} />));
  return { caja, raiz };
}

describe("a message drawn before the Markdown pipeline is in", () => {
  it("shows its text as it came, then the formatted text, and later messages draw at once", async () => {
    expect(pipelineCargado()).toBeNull();
    const texto = "Hola **mundo**\n\n- uno\n- dos";
    const primero = dibujar(texto);
    // Nothing is lost while the pipeline loads: the whole text is there, unformatted.
    expect(primero.caja.textContent).toBe(texto);
    expect(primero.caja.querySelector("strong")).toBeNull();

    await waitFor(() => expect(primero.caja.querySelector("strong")?.textContent).toBe("mundo"), { timeout: 10_000 });
    expect([...primero.caja.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["uno", "dos"]);
    expect(primero.caja.textContent).not.toContain("**");
    primero.raiz.unmount();

    // Once it is in, a message is formatted in its first render.
    expect(pipelineCargado()).not.toBeNull();
    const otro = dibujar("*ya*");
    expect(otro.caja.querySelector("em")?.textContent).toBe("ya");
    otro.raiz.unmount();
  });
});
