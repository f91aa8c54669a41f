import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../../../platform/i18n";
import DocumentFrame from "./DocumentFrame";

const DOCUMENTO = "<!doctype html><html><head><script>a()</script></head><body>x</body></html>";

afterEach(() => {
  document.head.querySelectorAll("script[nonce]").forEach((s) => s.remove());
});

function montar(documento = DOCUMENTO) {
  const r = render(<DocumentFrame documento={documento} titulo="Informe" />);
  const marco = r.container.querySelector("iframe")!;
  const entregas = vi.spyOn(marco.contentWindow!, "postMessage").mockImplementation(() => {});
  const enviar = (datos: unknown, source: MessageEventSource | null = marco.contentWindow) =>
    act(() => {
      window.dispatchEvent(new MessageEvent("message", { data: datos, source }));
    });
  const entregado = () => {
    expect(entregas).toHaveBeenCalledTimes(1);
    const [datos, destino] = entregas.mock.calls[0] as unknown as [{ tipo: string; documento: string }, string];
    expect(destino).toBe("*");
    return datos;
  };
  return { r, marco, enviar, entregas, entregado };
}

describe("DocumentFrame", () => {
  it("is sandboxed to scripts only, sends no referrer and loads its own page rather than an inline document", () => {
    const { marco } = montar();
    expect(marco.getAttribute("sandbox")).toBe("allow-scripts");
    expect(marco.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(marco.getAttribute("title")).toBe("Informe");
    expect(marco.getAttribute("src")).toBe("/agent-document.html");
    expect(marco.hasAttribute("srcdoc")).toBe(false);
  });

  it("hands the document to its own frame's page once, measured, and without the page's nonce", () => {
    const propio = document.createElement("script");
    propio.setAttribute("nonce", "nonce-de-la-pagina");
    document.head.appendChild(propio);
    const { enviar, entregas, entregado } = montar();
    enviar({ tipo: "kav:document-ready" }, window);
    expect(entregas).not.toHaveBeenCalled();
    enviar({ tipo: "kav:document-ready" });
    const datos = entregado();
    expect(datos.tipo).toBe("kav:document");
    expect(datos.documento).toContain("<body>x</body>");
    expect(datos.documento.indexOf("kav:document-width")).toBeLessThan(datos.documento.indexOf("</head>"));
    expect(datos.documento).not.toContain("nonce");
    // The agent's scripts can ask again; the document is not copied to them a second time.
    enviar({ tipo: "kav:document-ready" });
    expect(entregas).toHaveBeenCalledTimes(1);
  });

  it("takes a width only from its own frame and its current document", () => {
    const { marco, enviar, entregado } = montar();
    enviar({ tipo: "kav:document-ready" });
    const token = /var TOKEN = "([^"]+)"/.exec(entregado().documento)![1];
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
