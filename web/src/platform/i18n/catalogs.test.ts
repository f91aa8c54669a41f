import i18next from "i18next";
import { describe, expect, it } from "vitest";
import { NAMESPACES, SUPPORTED_LANGUAGES, normalizeLanguage } from "./languages";
import clavesDelCatalogo from "./catalogKeys.json";
import { clavesCrudas, gruposDe } from "./clavesCrudas";

const archivos = import.meta.glob<{ default: Record<string, unknown> }>("../locales/*/*.json", { eager: true });

// Keys that exist only in Spanish and show in Spanish in every language.
const SOLO_ES_CHAT = new Set(
  `composer.textoLargoTitulo composer.limiteEnvio composer.textoLargoAviso composer.textoLargoLimite
   attachments.limitesDesc fileCenter.htmlIncomplete canvas.originalSize canvas.fitWidth retencion.avisoAdjuntos
   retencion.avisoAutomatico retencion.comprobando retencion.noVerificada retencion.sinServicio
   retencion.confirmarBorrado retencion.confirmarLegacy retencion.otrosArchivos retencion.prepararFallido
   retencion.noSeHaBorrado retencion.borradoFallido retencion.borradoParcialTitulo retencion.borradoParcial
   retencion.registroFallido retencion.pendienteActivacion`.split(/\s+/),
);

function aplanar(o: unknown, prefijo = "", salida = new Map<string, unknown>()) {
  if (o && typeof o === "object") {
    for (const [k, v] of Object.entries(o)) aplanar(v, prefijo ? `${prefijo}.${k}` : k, salida);
  } else salida.set(prefijo, o);
  return salida;
}

const catalogo = (idioma: string, ns: string) => {
  const m = archivos[`../locales/${idioma}/${ns}.json`];
  if (!m) throw new Error(`falta ${idioma}/${ns}.json`);
  return aplanar(m.default);
};

const marcadores = (t: string) => [...t.matchAll(/\{\{\s*([\w.-]+)\s*\}\}|\$t\(([^)]+)\)/g)].map((m) => m[0]).sort();

describe("language catalogues", () => {
  const otros = SUPPORTED_LANGUAGES.filter((l) => l !== "es");

  for (const ns of NAMESPACES) {
    describe(ns, () => {
      const es = catalogo("es", ns);

      it("Spanish texts are non-empty text", () => {
        for (const [clave, texto] of es) {
          expect(typeof texto, `${ns}:${clave}`).toBe("string");
          expect((texto as string).trim(), `${ns}:${clave}`).not.toBe("");
        }
      });

      it.each(otros)("%s has exactly the Spanish keys, with the same placeholders", (idioma) => {
        const otro = catalogo(idioma, ns);
        const esperadas = [...es.keys()].filter((k) => !(ns === "chat" && SOLO_ES_CHAT.has(k.replace(/_one$/, "")))).sort();
        expect([...otro.keys()].sort()).toEqual(esperadas);
        for (const [clave, texto] of otro) {
          expect(typeof texto, `${idioma}/${ns}:${clave}`).toBe("string");
          expect((texto as string).trim(), `${idioma}/${ns}:${clave}`).not.toBe("");
          expect(marcadores(texto as string), `${idioma}/${ns}:${clave}`).toEqual(marcadores(es.get(clave) as string));
        }
      });
    });
  }

  it("a singular has its plural beside it: the _other form, or the bare key that stands for it", () => {
    for (const idioma of SUPPORTED_LANGUAGES) {
      for (const ns of NAMESPACES) {
        const claves = new Set(catalogo(idioma, ns).keys());
        for (const k of claves) {
          const base = k.replace(/_(one|other)$/, "");
          if (k.endsWith("_one")) expect(claves.has(`${base}_other`) || claves.has(base), `${idioma}/${ns}:${k}`).toBe(true);
          if (k.endsWith("_other")) expect(claves.has(`${base}_one`), `${idioma}/${ns}:${k}`).toBe(true);
        }
      }
    }
  });

  // "{{count}} archivos" read "1 archivos" for one: a number that counts things needs its singular.
  it("every text that counts things has a singular of its own", () => {
    for (const ns of NAMESPACES) {
      const es = catalogo("es", ns);
      for (const [clave, texto] of es) {
        if (/_(one|other)$/.test(clave) || !/\{\{\s*count\s*\}\}\s+\p{L}/u.test(texto as string)) continue;
        expect(es.has(`${clave}_one`), `${ns}:${clave} «${texto}»`).toBe(true);
        expect(es.get(`${clave}_one`), `${ns}:${clave}_one`).not.toBe(texto);
      }
    }
  });
});

describe("no text reads as a key", () => {
  // A translation that holds a key ("recetas.unir-pdf.gancho") shows that key on screen, and no
  // screen walk notices it until that text happens to be shown.
  const grupos = gruposDe(SUPPORTED_LANGUAGES.flatMap((l) => NAMESPACES.map((ns) => archivos[`../locales/${l}/${ns}.json`]!.default)));

  it("the detector knows a key from an address or a file name", () => {
    expect(clavesCrudas("Pide: unir-pdf.gancho y chat:sidebar.nada", grupos)).toEqual(["unir-pdf.gancho", "chat:sidebar.nada"]);
    expect(clavesCrudas("Guarda kav-conexiones.json en agente.miempresa.es.", grupos)).toEqual([]);
  });

  it.each(SUPPORTED_LANGUAGES.map((l) => [l]))("%s", (idioma) => {
    const halladas = NAMESPACES.flatMap((ns) =>
      [...catalogo(idioma, ns)].flatMap(([clave, texto]) => clavesCrudas(String(texto), grupos).map((k) => `${ns}:${clave} «${k}»`)),
    );
    expect(halladas).toEqual([]);
  });
});

describe("counted texts as i18next reads them", () => {
  // Each language's own plural rules pick the singular for one and the plural for two.
  it.each(SUPPORTED_LANGUAGES.map((l) => [l]))("%s", async (idioma) => {
    const i = i18next.createInstance();
    const recursos = Object.fromEntries(NAMESPACES.map((ns) => [ns, archivos[`../locales/${idioma}/${ns}.json`]!.default]));
    await i.init({ lng: idioma, fallbackLng: "es", resources: { [idioma]: recursos, es: Object.fromEntries(NAMESPACES.map((ns) => [ns, archivos[`../locales/es/${ns}.json`]!.default])) }, interpolation: { escapeValue: false } });
    let vistas = 0;
    for (const ns of NAMESPACES) {
      const cat = catalogo(idioma, ns);
      for (const [clave, uno] of cat) {
        if (!clave.endsWith("_one") || /\$t\(/.test(uno as string)) continue;
        const base = clave.replace(/_one$/, "");
        const varios = cat.get(`${base}_other`) ?? cat.get(base);
        expect(i.t(`${ns}:${base}`, { count: 1 }), `${idioma}/${ns}:${base} for 1`).toBe((uno as string).replace(/\{\{\s*count\s*\}\}/g, "1"));
        if (typeof varios === "string" && varios.includes("{{count}}"))
          expect(i.t(`${ns}:${base}`, { count: 2 }), `${idioma}/${ns}:${base} for 2`).toBe(varios.replace(/\{\{\s*count\s*\}\}/g, "2"));
        vistas++;
      }
    }
    expect(vistas).toBeGreaterThan(0);
  });
});

describe("workspace catalogues are complete", () => {
  // Keys per top-level group in Spanish; the other languages are held to the Spanish keys above.
  it.each([
    ["productivity", { toolbar: 5, kanban: 31, calendar: 21, reminders: 22, notes: 22, chatActions: 4 }],
    ["vozedav", { workspace: 131, hub: 12, tree: 17, editor: 21, board: 39, exchange: 20 }],
  ] as const)("%s has every group with its keys", (ns, grupos) => {
    const porGrupo: Record<string, number> = {};
    const es = catalogo("es", ns);
    for (const clave of es.keys()) {
      // A singular beside its bare key is one more form of that key, not another key.
      if (clave.endsWith("_one") && es.has(clave.replace(/_one$/, ""))) continue;
      const grupo = clave.split(".")[0];
      porGrupo[grupo] = (porGrupo[grupo] ?? 0) + 1;
    }
    expect(porGrupo).toEqual(grupos);
  });
});

// Every screen reads its texts under these names; a text under another name is a text no
// screen finds. Keys beyond the list are texts a screen needs for a state the list has no
// word for, each named here with what it is for.
const LISTADAS = clavesDelCatalogo as Record<string, string[]>;
const PROPIAS: Record<string, string[]> = {
  common: [
    // the address to copy by hand when no browser takes it
    "enlaceManual.copiar", "enlaceManual.copiado", "enlaceManual.seleccionar",
    // a part of the window that failed to draw, and the way back
    "limiteError.titulo", "limiteError.cuerpo", "limiteError.reintentar", "limiteError.cerrar",
    "limiteError.recargar", "limiteError.salirDeConversacion",
    // a file a browser tab was asked to download, which tabs never save
    "navegador.descarga.noAqui", "navegador.descarga.sinEnlace",
    // the lasting mark of a full disk: changes are not kept, and the retry of the refused save
    "discoLleno.titulo", "discoLleno.cuerpo", "discoLleno.reintentar",
    // the tour's dots, as a screen reader names them
    "onboarding.diapositiva",
    // a failed install in a build without a downloads page: no promise of one
    "update.errorDescSinPagina",
  ],
  auth: [
    // the answers to the connections import's question
    "endpoints.si", "endpoints.no",
    // signed in without a keyring, for this session only
    "toasts.soloEstaSesionTitle", "toasts.soloEstaSesionDesc",
    // why the sign-in screen is back, and sign-in failures in the screen's own words
    "sesionCaducada", "sesionOlvidada", "sesionDesconocida", "sesionNoRecordada", "sesionRechazada", "errores.sinConexion", "errores.sinRespuesta", "errores.ocupado", "errores.servidor",
    "errores.desconocido",
  ],
  chat: [
    "sidebar.clearSearch", "sidebar.rename",
    // a pinned row, as a screen reader reads it
    "sidebar.fijada",
    // a tag change the agent refused
    "tags.fallo.deshecho", "tags.fallo.crear", "tags.fallo.editar", "tags.fallo.borrar", "tags.fallo.asignar",
    "tags.fallo.archivoEtiquetas", "tags.fallo.archivar", "tags.fallo.desarchivar", "tags.fallo.fijar",
    "tags.fallo.desfijar", "tags.fallo.soloAqui", "tags.fallo.restaurar",
    "cron.propuesta.enRur", "cron.borrarTitulo",
    // a manual reconnect that found the agent still down
    "topbar.reconnectFailedTitle", "topbar.reconnectFailedDesc",
    // an agent that never answered since the start: nothing was interrupted
    "topbar.offlineHintInicio",
    // a pending action that cannot be decided while the agent is away
    "accionPendiente.sinConexion",
    // a routine's times named with their zone where the agent's UTC and this computer's differ
    "cron.zona.utc", "cron.zona.local",
    // the message list and who wrote each message, as a screen reader reads them
    "conversation.listaMensajes", "conversation.autorTu", "conversation.autorAsistente",
    // attachments on their way to the agent before the turn starts
    "activity.subiendo", "activity.subiendoVarios",
    // text typed in a conversation the agent forgot, offered back on the screen without one
    "composer.borradorOlvidado.titulo", "composer.borradorOlvidado.seguir", "composer.borradorOlvidado.descartar",
    // a send held back because the agent did not take a file, naming the files
    "attachments.noLlegaron",
    // a read the agent did not answer, told apart from an empty conversation or list
    "conversation.olderFailed", "conversation.loadFailed", "cron.cargaFallida",
  ],
  // a locked vault, and the sign-in address to copy by hand
  vault: ["oauth.enlaceAMano", "bloqueada", "bloqueadaLista"],
};

describe("the catalogue holds every listed key under its listed name", () => {
  it.each(NAMESPACES.map((ns) => [ns]))("%s", (ns) => {
    const es = catalogo("es", ns);
    const listadas = new Set(LISTADAS[ns]);
    expect([...listadas].filter((k) => !es.has(k)), "listed but missing").toEqual([]);
    const propias = new Set(PROPIAS[ns] ?? []);
    // A listed key that counts keeps its name, which i18next reads for every number but one,
    // and has its singular beside it.
    const nombrada = (k: string) => listadas.has(k) || propias.has(k);
    const forma = (k: string) => nombrada(k) || (k.endsWith("_one") && nombrada(k.replace(/_one$/, "")));
    expect([...es.keys()].filter((k) => !forma(k)), "neither listed nor named here").toEqual([]);
  });
});

describe("normalizeLanguage", () => {
  it.each([
    [undefined, "es"],
    ["", "es"],
    ["CA-ES-VALENCIA", "ca-valencia"],
    ["ca-valencia", "ca-valencia"],
    ["val", "ca-valencia"],
    ["ca", "ca"],
    ["ca-ES", "ca"],
    ["gl-ES", "gl"],
    ["eus", "eu"],
    ["eu-ES", "eu"],
    ["en-GB", "en"],
    ["pt-BR", "es"],
    ["fr", "es"],
  ])("%j → %s", (entrada, codigo) => {
    expect(normalizeLanguage(entrada)).toBe(codigo);
  });
});
