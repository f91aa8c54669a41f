// The module that starts loading the first screen before the entry runs reads the key the start
// writes, and picks the screen the start itself guesses.
import { describe, expect, it } from "vitest";
import { CLAVE_PANTALLA_PROBABLE as CLAVE_DEL_ARRANQUE } from "./App";
import { CLAVE_PANTALLA_PROBABLE, pantallaAdelantada } from "./adelanto";

const PANTALLAS = ["onboarding", "login", "chat", "settings"];

describe("pantallaAdelantada", () => {
  it("reads the key the start writes", () => {
    expect(CLAVE_PANTALLA_PROBABLE).toBe(CLAVE_DEL_ARRANQUE);
  });

  const casos: [string, string, string | null, string | null, readonly string[]][] = [
    ["a first start", "", null, "onboarding", PANTALLAS],
    ["the last start's chat screen", "#/chat", "chat", "chat", PANTALLAS],
    ["a conversation's route", "#/chat/ses-1", "chat", "chat", PANTALLAS],
    ["the sign-in screen", "", "login", "login", PANTALLAS],
    ["the floating avatar's window, whatever was stored", "#/avatar-widget", "chat", null, PANTALLAS],
    ["a stored name that is no screen", "", "avatar", null, PANTALLAS],
    ["a build that wrote no module list", "", "chat", null, []],
  ];
  it.each(casos)("%s", (_caso, ruta, guardada, esperada, pantallas) => {
    expect(pantallaAdelantada(ruta, guardada, pantallas)).toBe(esperada);
  });
});
