import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import "../../../platform/i18n";
import SourcesList from "./SourcesList";

describe("SourcesList", () => {
  it("links only addresses whose scheme the chat allows; the others are shown, not linked", () => {
    render(
      <SourcesList
        fuentes={[
          { id: "1", href: "https://ejemplo.es/a", title: "Buena", snippet: "" },
          { id: "2", href: "javascript:alert(1)", title: "Script", snippet: "" },
          { id: "3", href: " JaVaScRiPt:alert(2)", title: "Mayúsculas", snippet: "" },
          { id: "4", href: "data:text/html,<b>x</b>", title: "Datos", snippet: "" },
          { id: "5", href: "file:///etc/passwd", title: "Fichero", snippet: "" },
        ]}
      />,
    );
    const enlaces = screen.getAllByRole("link");
    expect(enlaces).toHaveLength(1);
    expect(enlaces[0].getAttribute("href")).toBe("https://ejemplo.es/a");
    for (const titulo of ["Script", "Mayúsculas", "Datos", "Fichero"]) {
      const texto = screen.getByText(titulo);
      expect(texto.closest("a")).toBeNull();
    }
  });
});
