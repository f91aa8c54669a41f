import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import "../../platform/i18n";
import BotonLeerEnVoz from "./BotonLeerEnVoz";
import { entornoTts, stop, useTtsStore } from "./tts";
import { servicioVoz } from "./synthesis";

beforeEach(() => {
  stop();
  servicioVoz.host = "";  // no online voice: the web view speaks
  entornoTts.voz = () => undefined;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

it("shows what a press will do and follows the reading of its own message only", async () => {
  render(<BotonLeerEnVoz texto="Hola" messageId="m1" />);
  const boton = screen.getByRole("button");
  expect(boton.getAttribute("aria-label")).toBe("Escuchar en voz alta");
  act(() => useTtsStore.setState({ loadingMessageId: "m1" }));
  expect(boton.getAttribute("aria-label")).toBe("Detener lectura");
  expect(boton.dataset.leerEnVoz).toBe("cargando");
  act(() => useTtsStore.setState({ loadingMessageId: null, activeMessageId: "m1", isPlaying: true }));
  expect(boton.dataset.leerEnVoz).toBe("sonando");
  act(() => useTtsStore.setState({ activeMessageId: "m2" }));
  expect(boton.dataset.leerEnVoz).toBe("parado");

  // Pressed while its reading plays: it stops.
  act(() => useTtsStore.setState({ activeMessageId: "m1", isPlaying: true }));
  fireEvent.click(boton);
  expect(useTtsStore.getState()).toEqual({ isPlaying: false, activeMessageId: null, loadingMessageId: null });
  // Pressed again with no speech facility at all: it tries, then goes back to idle.
  fireEvent.click(boton);
  await vi.waitFor(() => expect(console.warn).toHaveBeenCalled());
  expect(boton.dataset.leerEnVoz).toBe("parado");
});
