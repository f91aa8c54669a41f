import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../../platform/i18n";
import { instalarPuente } from "../../../test/bridge";
import FileCard from "./FileCard";
import { estiloDeArchivo } from "./icons";
import { isOfficeBinary } from "./paths";

describe("file icons and office binaries", () => {
  it.each([
    ["/opt/data/work/outputs/informe.pdf", "documento", "red"],
    ["carta.DOCX", "documento", "blue"],
    ["x.pptx", "presentacion", "orange"],
    ["app.tsx", "codigo", "blue"],
    ["datos.yml", "datos", "yellow"],
    [".env", "generico", "gray"],
    ["foto.HEIC", "imagen", "purple"],
    ["run.sh", "terminal", "emerald"],
    ["tabla.ods", "hoja", "green"],
    ["voz.opus", "musica", "rose"],
    ["video.webm", "video", "fuchsia"],
    ["LEEME", "generico", "gray"],
  ])("%s is %s in %s", (ruta, clase, color) => {
    expect(estiloDeArchivo(ruta)).toEqual({ clase, color });
  });

  it("office documents and archives open with the system", () => {
    for (const r of ["a.pdf", "b.DOCX", "c.tar", "d.7z", "e.ods", "f.bin"]) expect(isOfficeBinary(r), r).toBe(true);
    for (const r of ["a.md", "b.png", "c.csv", ".pdf", "pdf"]) expect(isOfficeBinary(r), r).toBe(false);
  });
});

describe("FileCard", () => {
  // The Spanish texts are loaded once, before the first card is drawn.
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("downloads with a spinner then a check, and names the file the agent gave", async () => {
    let soltar!: (v: unknown) => void;
    const puente = instalarPuente({
      save_file_to_downloads: () => new Promise((ok) => (soltar = ok)),
    });
    render(<FileCard path="MEDIA:/opt/data/work/outputs/presupuesto_marzo.pdf" />);
    expect(screen.getByText("presupuesto_marzo.pdf")).toBeTruthy();
    expect(screen.getByText("Presupuestos")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Descargar/ }));
    await waitFor(() => expect(puente.de("save_file_to_downloads")).toHaveLength(1));
    expect(puente.de("save_file_to_downloads")[0].args).toEqual({
      path: "/opt/data/work/outputs/presupuesto_marzo.pdf",
      filename: "presupuesto_marzo.pdf",
    });
    await act(async () => soltar({ ruta: "/home/ana/Descargas/presupuesto_marzo.pdf", nombre: "presupuesto_marzo.pdf", en_descargas: true }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Guardado/ })).toBeTruthy());
  });

  it("previews office documents by opening them with the system, falling back to a download", async () => {
    const puente = instalarPuente({
      open_file_with_system: () => false,
      save_file_to_downloads: () => ({ ruta: "/home/ana/informe.docx", nombre: "informe.docx", en_descargas: false }),
    });
    const vistas: string[] = [];
    render(<FileCard path="/opt/data/work/informe.docx" variant="row" onPreview={(r) => vistas.push(r)} />);
    fireEvent.click(screen.getByText("informe.docx"));
    await waitFor(() => expect(puente.de("save_file_to_downloads")).toHaveLength(1));
    expect(puente.de("open_file_with_system")[0].args).toEqual({ path: "/opt/data/work/informe.docx", filename: "informe.docx" });
    expect(vistas).toEqual([]);
  });

  it("offers its actions and the tags on a right click", async () => {
    instalarPuente({});
    const vistas: string[] = [];
    const referencias: string[] = [];
    render(
      <FileCard path="graf.png" onPreview={(r) => vistas.push(r)} onInsertReference={(r) => referencias.push(r)} />,
    );
    fireEvent.contextMenu(screen.getByText("graf.png"));
    const menu = screen.getByRole("menu");
    expect(menu.textContent).toContain("Entregables");
    const entradas = screen.getAllByRole("menuitem").map((e) => e.textContent?.trim());
    expect(entradas).toEqual(["Etiquetas", "Previsualizar", "Abrir", "Copiar ruta", "Usar en chat", "Descargar"]);
    expect(menu.closest("[data-radix-popper-content-wrapper]")).not.toBeNull(); // the project's Radix menu
    fireEvent.click(screen.getByRole("menuitem", { name: "Usar en chat" }));
    expect(referencias).toEqual(["/opt/data/work/outputs/graf.png"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
