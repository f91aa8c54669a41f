// The set-up the notes panel's tests share: Spanish texts, no animations, a signed-in user, a
// fresh store, a clock moved by hand and an exchange area in memory for every test.
import { configure } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import i18n from "../../platform/i18n";
import { useAuthStore } from "../../platform/stores/auth";
import { reiniciarVozedav, usarRelojVozedav, useVozedavStore } from "./useVozedavStore";
import { RelojFalso, ZonaFalsa } from "./fakeExchangeArea";

/**
 * A fresh store, a clock moved by hand and an exchange area in memory for every test, the
 * store taken back after it; `tenant` names whose notes they are when nothing signs in.
 */
export function prepararVozedav(o: { tenant?: string; alTerminar?: () => void } = {}): { zona: ZonaFalsa; reloj: RelojFalso } {
  const entorno = { zona: new ZonaFalsa(), reloj: new RelojFalso() };
  beforeEach(() => {
    reiniciarVozedav();
    entorno.reloj = new RelojFalso();
    usarRelojVozedav(entorno.reloj);
    entorno.zona = new ZonaFalsa();
    entorno.zona.instalar();
    if (o.tenant) useVozedavStore.getState().setNotesTenant(o.tenant);
  });
  afterEach(() => {
    reiniciarVozedav();
    usarRelojVozedav(null);
    o.alTerminar?.();
  });
  return entorno;
}

export function prepararPanelDeNotas(alTerminar?: () => void): { zona: ZonaFalsa; reloj: RelojFalso } {
  configure({ asyncUtilTimeout: 10_000 });
  beforeAll(async () => {
    MotionGlobalConfig.skipAnimations = true;
    await i18n.changeLanguage("es");
  });
  const entorno = prepararVozedav({ alTerminar });
  beforeEach(() => {
    useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
  });
  return entorno;
}
