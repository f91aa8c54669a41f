import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import "../../../platform/i18n";
import DocumentFrame from "./DocumentFrame";

function montar() {
  const r = render(<DocumentFrame documento="<!doctype html><html><head></head><body>x</body></html>" titulo="Informe" />);
  const marco = r.container.querySelector("iframe")!;
  const token = /var TOKEN = "([^"]+)"/.exec(marco.getAttribute("srcdoc") ?? "")![1];
  const enviar = (datos: unknown, source: MessageEventSource | null = marco.contentWindow) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: datos, source }));
    });
  return { r, marco, token, enviar };
}

describe("DocumentFrame", () => {
  it("is sandboxed to scripts only, sends no referrer and measures before the document's head ends", () => {
    const { marco } = montar();
    expect(marco.getAttribute("sandbox")).toBe("allow-scripts");
    expect(marco.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(marco.getAttribute("title")).toBe("Informe");
    const fuente = marco.getAttribute("srcdoc")!;
    expect(fuente.indexOf("kav:document-width")).toBeLessThan(fuente.indexOf("</head>"));
  });

  it("takes a width only from its own frame and its current document", () => {
    const { marco, token, enviar } = montar();
    const ancho = () => marco.style.width;
    enviar({ tipo: "kav:document-width", token, width: 1800, viewport: 900 }, window);
    enviar({ tipo: "kav:document-width", token: "otro", width: 1800, viewport: 900 });
    expect(ancho()).toBe("100%");
    enviar({ tipo: "kav:document-width", token, width: 1800, viewport: 900 });
    expect(ancho()).toBe("1800px");
    enviar({ tipo: "kav:document-width", token, width: 1200, viewport: 900 });
    expect(ancho()).toBe("1800px");
  });
});
