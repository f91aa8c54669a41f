import { fireEvent, render, screen } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { useConfigStore } from "../../platform/stores/config";
import { acentoPintado, elegirColor, pintadoDe, prepararVentana, Proveedores, puente } from "./windowTestSetup";
import { historialEnCalma } from "../../ui/shared/overlayStack";
import SettingsModal from "./SettingsModal";

// Alone in its file: the history of the page is shared by every test of a file.
beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});
prepararVentana();

describe("the floating settings window", () => {
  function Flotante() {
    const [abierto, setAbierto] = useState(true);
    return (
      <>
        <button type="button" onClick={() => setAbierto(true)}>abrir ajustes</button>
        <SettingsModal open={abierto} onClose={() => setAbierto(false)} />
      </>
    );
  }
  const montar = async () => {
    // Steps back taken by windows of earlier tests must land before this one's history counts.
    await historialEnCalma();
    puente();
    render(
      <Proveedores>
        <Flotante />
      </Proveedores>,
    );
    return screen.findByRole("dialog", { name: "Ajustes" });
  };
  const velo = () => document.querySelector<HTMLElement>("[data-velo]")!;

  it.each<[string, (dialogo: HTMLElement) => void | Promise<void>, boolean]>([
    ["a click on the dimmed backdrop", () => void fireEvent.click(velo()), true],
    ["a click inside the dialog", (d) => void fireEvent.click(d), false],
    ["a click on a control inside the dialog", () => void fireEvent.click(screen.getByRole("radio", { name: "Claro" })), false],
    ["the close button", () => void fireEvent.click(screen.getByRole("button", { name: "Cerrar" })), true],
    ["Escape", (d) => void fireEvent.keyDown(d, { key: "Escape" }), true],
    ["Escape typed in a field of the window", () => void fireEvent.keyDown(screen.getByLabelText("Color de acento"), { key: "Escape" }), false],
    ["the history back gesture", () => {
      history.back();
    }, true],
  ])("%s", async (_, accion, cierra) => {
    const dialogo = await montar();
    expect(velo()).toBeTruthy();
    elegirColor("#778899");
    expect(acentoPintado()).toBe(pintadoDe("#778899"));
    await accion(dialogo);
    if (cierra) {
      await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(velo()).toBeNull();
      // Whatever closed it, the page paints the stored accent again, not an unsaved preview.
      const guardado = useConfigStore.getState().config.ui.accent_color;
      expect(acentoPintado()).toBe(guardado ? pintadoDe(guardado) : "");
    } else {
      expect(screen.getByRole("dialog", { name: "Ajustes" })).toBeTruthy();
    }
  }, 30_000);
});
