import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { useState } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import "../../platform/i18n";
import FloatingPanel from "./FloatingPanel";
import { historialEnCalma } from "./overlayStack";

beforeAll(() => {
  MotionGlobalConfig.skipAnimations = true;
});

function Panel({ titulo }: { titulo: string }) {
  const [open, setOpen] = useState(true);
  return (
    <FloatingPanel open={open} title={titulo} onClose={() => setOpen(false)}>
      <p>contenido de {titulo}</p>
    </FloatingPanel>
  );
}

// Alone in its file: the history of the page is shared by every test of a file.
describe("overlay stack and history", { timeout: 30000 }, () => {
  it("owns one history entry: the back gesture closes it without a second step back, its own button goes back once", async () => {
    const antes = history.state?.kavOverlay;
    const { unmount } = render(<Panel titulo="Rutinas" />);
    const id = history.state?.kavOverlay;
    expect(id).toEqual(expect.any(Number));
    expect(id).not.toBe(antes);
    history.back();
    await waitFor(() => expect(screen.queryByText("contenido de Rutinas")).toBeNull(), { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 100));
    expect(history.state?.kavOverlay).toBe(antes); // one step back, not two
    unmount();

    render(<Panel titulo="Bóveda" />);
    const otro = history.state?.kavOverlay;
    expect(otro).toBeGreaterThan(id);
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    await waitFor(() => expect(history.state?.kavOverlay).toBe(antes), { timeout: 10000 });
    expect(screen.queryByText("contenido de Bóveda")).toBeNull();
  });

  it("tells when the step back of a closed overlay has landed, so a route change made next stays", async () => {
    const antes = history.state?.kavOverlay;
    render(<Panel titulo="Ajustes" />);
    await expect(historialEnCalma()).resolves.toBeUndefined(); // nothing pending while it is open
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    await new Promise((r) => setTimeout(r, 0)); // the close's effects have run: its step back is on its way
    expect(history.state?.kavOverlay).not.toBe(antes);
    await historialEnCalma(60_000);
    expect(history.state?.kavOverlay).toBe(antes);
  });
});
