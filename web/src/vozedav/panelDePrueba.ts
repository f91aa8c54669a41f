// The set-up the notes panel's tests share: Spanish texts, no animations, a signed-in user, a
// fresh store, a clock moved by hand and an exchange area in memory for every test.
import { configure } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import i18n from "../i18n";
import { useAuthStore } from "../stores/auth";
import { reiniciarVozedav, usarRelojVozedav } from "./useVozedavStore";
import { RelojFalso, ZonaFalsa } from "./zonaFalsa";

export function prepararPanelDeNotas(alTerminar?: () => void): { zona: ZonaFalsa; reloj: RelojFalso } {
  const entorno = { zona: new ZonaFalsa(), reloj: new RelojFalso() };
  configure({ asyncUtilTimeout: 10_000 });
  beforeAll(async () => {
    MotionGlobalConfig.skipAnimations = true;
    await i18n.changeLanguage("es");
  });
  beforeEach(() => {
    reiniciarVozedav();
    entorno.reloj = new RelojFalso();
    usarRelojVozedav(entorno.reloj);
    entorno.zona = new ZonaFalsa();
    entorno.zona.instalar();
    useAuthStore.setState({ authed: true, username: "ana", activeGroupId: "g1" });
  });
  afterEach(() => {
    reiniciarVozedav();
    usarRelojVozedav(null);
    alTerminar?.();
  });
  return entorno;
}
