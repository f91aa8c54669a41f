// Pure treatment of the message list: normalising, what is shown, and what the menus find in a text.
import { textoFueraDeBanda } from "../engine/events";
import { limpiarRespuesta, stripMemoryContext } from "../engine/messageText";
import type { Message } from "../engine/types";

export function normalizeMessages(lista: Message[]): Message[] {
  return lista.map((m) => {
    const content = m.role === "user" ? stripMemoryContext(m.content ?? "") : limpiarRespuesta(m.content ?? "");
    return content === m.content ? m : { ...m, content };
  });
}

export function isToolResultText(texto: string): boolean {
  const t = (texto ?? "").trim();
  if (/<untrusted_tool_result/i.test(t)) return true;
  return t.length > 40 && (t[0] === "{" || t[0] === "[") && (t.endsWith("}") || t.endsWith("]"));
}

const papel = (m: Message) => (m.role === "user" ? "user" : "assistant");

const esIndicacion = (m: Message) => m.role === "user" && (!!m.indicacion || textoFueraDeBanda(m.content) !== null);

/**
 * A steer is sent into a reply already being written, and the reply is drawn as one bubble above
 * it: an agent that stores the steer before its turn's reply gets it drawn after that reply.
 */
function indicacionesTrasSuRespuesta(lista: Message[]): Message[] {
  const salida: Message[] = [];
  let i = 0;
  while (i < lista.length) {
    const m = lista[i];
    const anterior = salida[salida.length - 1];
    if (esIndicacion(m) && anterior?.role === "user" && !esIndicacion(anterior)) {
      let j = i;
      while (j < lista.length && esIndicacion(lista[j])) j++;
      let k = j;
      while (k < lista.length && lista[k].role !== "user") k++;
      salida.push(...lista.slice(j, k), ...lista.slice(i, j));
      i = k;
      continue;
    }
    salida.push(m);
    i++;
  }
  return salida;
}

/**
 * Older pages then the current list, without blank messages and without repeated neighbours. A
 * message in both (the newest page read again after one of its messages was deleted reaches
 * back into the older part) is shown once, where the current list has it.
 */
export function listaMostrada(antiguos: Message[], actuales: Message[]): Message[] {
  const actualesIds = new Set(actuales.map((m) => m.id));
  // A stopped turn the agent never stored stands before the message that followed it, which may
  // be in an older page by now; its stopped reply right after its question (an agent may store
  // the next question before the previous turn's reply).
  const previos = antiguos.filter((m) => !actualesIds.has(m.id));
  const recientes = actuales.filter((m) => {
    let i = m.antesDe ? previos.findIndex((x) => x.id === m.antesDe) : -1;
    if (i < 0) return true;
    if (m.detenida) while (i > 0 && !(previos[i - 1].role === "user" && !previos[i - 1].indicacion)) i--;
    previos.splice(i, 0, m);
    return false;
  });
  const todos = indicacionesTrasSuRespuesta(
    [...previos, ...recientes].filter((m) => (m.content ?? "").trim() !== "" || (m.sources?.length ?? 0) > 0),
  );
  return todos.filter((m, i) => {
    const siguiente = todos[i + 1];
    if (!siguiente || papel(siguiente) !== papel(m)) return true;
    if (siguiente.content === m.content) return false;
    return !(isToolResultText(m.content) && isToolResultText(siguiente.content));
  });
}

/** This window's bubbles: the agent has not stored them, under this id or any other. */
export const esBurbujaLocal = (m: Message) => m.id.startsWith("local-") || m.id.endsWith("-final");

/**
 * The newest page is read again after every turn, and the turn's messages push its oldest ones
 * out of it. Those stay in the older part of the list: the older pages were read before and end
 * where the newest page then began, so without them the list would lose them for good. Gives the
 * older part to keep, or null when the two reads of the newest page share no stored message:
 * what came between them was never read, and the older pages are to be read anew.
 */
export function conDesplazados(antiguos: Message[], previa: Message[], nueva: Message[]): Message[] | null {
  const guardados = previa.filter((m) => !esBurbujaLocal(m));
  const siguen = new Set(nueva.filter((m) => !esBurbujaLocal(m)).map((m) => m.id));
  if (!guardados.length || !siguen.size) return antiguos;
  const primera = guardados.findIndex((m) => siguen.has(m.id));
  if (primera < 0) return null;
  const ya = new Set(antiguos.map((m) => m.id));
  const salen = guardados.slice(0, primera).filter((m) => !ya.has(m.id));
  return salen.length ? [...antiguos, ...salen] : antiguos;
}

/** The steering texts sent into the running turn: those after its own message. */
export function indicacionesDelTurno(mostrados: Message[]): Set<string> {
  const ids = new Set<string>();
  for (let i = mostrados.length - 1; i >= 0; i--) {
    const m = mostrados[i];
    if (m.role === "user" && !m.indicacion) break;
    if (m.indicacion) ids.add(m.id);
  }
  return ids;
}

export function findUrls(texto: string): string[] {
  const salida = new Set<string>();
  for (const m of texto.matchAll(/https?:\/\/[^\s)\]",>']+/g)) {
    const u = m[0].replace(/[.,;:!?)\]>]+$/, "").toLowerCase();
    if (u) salida.add(u);
  }
  return [...salida];
}

export function findEmails(texto: string): string[] {
  const salida = new Set<string>();
  for (const m of texto.matchAll(/(?:mailto:)?([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})/g)) {
    salida.add(m[1].replace(/[.,;:!?]+$/, "").toLowerCase());
  }
  return [...salida];
}

const PISTAS_DE_CODIGO = [
  "const ", "function ", "import ", "export ", "def ", "class ", "let ", "var ", "return ", "if (", "async ", "await ",
  "fn ", "pub struct ", "impl ", "package ", "public static void", "SELECT ", "INSERT INTO ",
];

export function looksLikeCode(texto: string): boolean {
  if (texto.length < 10) return false;
  if (texto.includes("```")) return true;
  if (!PISTAS_DE_CODIGO.some((p) => texto.includes(p))) return false;
  return (texto.includes("{") && texto.includes("}")) || (texto.includes("(") && texto.includes(");"));
}

/** A reply turned into one short paragraph a screen reader can say. */
export function speakableSummary(texto: string): string {
  const limpio = texto
    .replace(/```[\s\S]*?```/g, "\n")
    .replace(/<suggestions>[\s\S]*?<\/suggestions>/gi, "\n")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  const lineas = limpio
    .split("\n")
    .filter((l) => !/^\s*\|?[\s|:-]+\|?\s*$/.test(l) || !l.includes("-"))
    .map((l) =>
      l
        .replace(/^\s*(#{1,6}\s+|>\s*|[-*+]\s+|\d+[.)]\s+)/, "")
        .replace(/[*_~`]/g, "")
        .replace(/\s*\|\s*/g, ", ")
        .replace(/^[\s,]+|[\s,]+$/g, ""),
    )
    .filter((l) => l !== "")
    .map((l) => (/[.!?…:;]$/.test(l) ? l : l + "."));
  const junto = lineas.join(" ").replace(/\s+/g, " ").trim();
  if (junto.length <= 600) return junto;
  const corte = junto.lastIndexOf(" ", 600);
  return junto.slice(0, corte > 300 ? corte : 600) + "…";
}

export interface Sugerencia {
  id: string;
  label: string;
  prompt: string;
  iconType: "export" | "stats" | "mail" | "summary" | "filter" | "sparkles";
}

const TABLA = /^\s*\|.*\|\s*$/m;
const SEPARADOR = /^\s*[|:\-\s]*-[|:\-\s]*$/m;
const IMPORTE = /\d\s?(€|eur\b|euros\b|%|h\b|horas\b|días\b|dias\b)/i;

function tieneTablaOLista(t: string): boolean {
  const tabla = t.split("\n").some((l) => TABLA.test(l)) && t.split("\n").some((l) => l.includes("|") && SEPARADOR.test(l));
  const listas = t.split("\n").filter((l) => /^\s*([-*•]|\d+[.)])\s/.test(l)).length;
  return tabla || (listas >= 3 && IMPORTE.test(t));
}

/** Follow-up prompts for the last reply; the labels of the built-in ones come from `t`. */
export function followUpSuggestions(texto: string, t: (clave: string) => string): Sugerencia[] {
  if (!texto || texto.length < 40) return [];
  const bloque = /<suggestions>([\s\S]*?)<\/suggestions>/i.exec(texto);
  if (bloque) {
    try {
      const lista: unknown = JSON.parse(bloque[1]);
      if (Array.isArray(lista) && lista.length > 0) {
        return lista.slice(0, 3).flatMap((e, i): Sugerencia[] => {
          if (typeof e === "string") return [{ id: `explicit-${i}`, label: e, prompt: e, iconType: "sparkles" }];
          if (e && typeof e === "object") {
            const o = e as Record<string, unknown>;
            const label = typeof o.label === "string" ? o.label : typeof o.prompt === "string" ? o.prompt : "";
            const prompt = typeof o.prompt === "string" ? o.prompt : label;
            return label ? [{ id: `explicit-${i}`, label, prompt, iconType: "sparkles" }] : [];
          }
          return [];
        });
      }
    } catch {
      /* an unreadable block is ignored */
    }
  }
  const s = texto.toLowerCase();
  const ids: [string, Sugerencia["iconType"]][] = [];
  const tabla = tieneTablaOLista(texto);
  if (tabla) ids.push(["s-export-excel", "export"]);
  if (/factura|cobro|pago|importe|presupuesto/.test(s) && IMPORTE.test(texto)) ids.push(["s-invoice-summary", "stats"]);
  if (/he redactado|te dejo el borrador|asunto:|estimad[oa]s?|un saludo|atentamente/.test(s)) {
    ids.push(["s-mail-send", "mail"], ["s-mail-shorter", "summary"]);
  }
  if (texto.length >= 700) ids.push(["s-summary-key", "summary"]);
  if (tabla) ids.push(["s-visual", "stats"]);
  return ids.slice(0, 3).map(([id, iconType]) => ({
    id,
    iconType,
    label: t(`accionesSugeridas.${id}.label`),
    prompt: t(`accionesSugeridas.${id}.prompt`),
  }));
}

export const QUICK_PROMPTS = {
  revisarWeb: (url: string) =>
    `Por favor, accede a esta web y revísala: ${url}\nDame un resumen completo de qué trata, su propuesta de valor y puntos clave.`,
  extraerWeb: (url: string) =>
    `Analiza el contenido de esta web: ${url}\nExtrae los datos, servicios, cifras y conclusiones más relevantes.`,
  redactarCorreo: (direccion: string, contexto: string) =>
    `Redacta una propuesta de correo electrónico profesional y claro dirigido a ${direccion}.` +
    (contexto ? `\n\nContexto de referencia:\n> ${contexto.slice(0, 250)}` : "") +
    "\n\nPregúntame si deseo ajustar el tono o algún detalle antes de enviarlo.",
  investigarCorreo: (direccion: string) =>
    `Busca e investiga información sobre el contacto, dominio o empresa asociada a la dirección de correo: ${direccion}.`,
  explicarCodigo: (c: string) => `Explica detalladamente cómo funciona este código y su lógica paso a paso:\n\n\`\`\`\n${c}\n\`\`\``,
  buscarFallos: (c: string) =>
    `Revisa este código en busca de posibles fallos, casos límite y oportunidades de optimización:\n\n\`\`\`\n${c}\n\`\`\``,
  generarTests: (c: string) => `Genera una suite de tests unitarios completa para el siguiente código:\n\n\`\`\`\n${c}\n\`\`\``,
  profundizar: (t: string) => `> ${t}\n\n¿Podrías profundizar en esto y explicármelo con más detalle y ejemplos prácticos?`,
  resumir: (t: string) => `> ${t}\n\nResume este fragmento en puntos clave claros y directos.`,
  traducir: (t: string) => `> ${t}\n\nTraduce y adapta este texto al español de forma natural y profesional.`,
  continuar: (contenido: string) =>
    contenido
      ? `> ${contenido.slice(0, 200)}...\n\nContinúa desarrollando esta idea con los siguientes pasos recomendados y propuestas concretas.`
      : "Continúa desarrollando la idea anterior con los siguientes pasos recomendados y propuestas concretas.",
};
