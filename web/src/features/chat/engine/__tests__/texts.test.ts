import { describe, expect, it } from "vitest";
import {
  bloqueDeCarpeta,
  bloqueDeNota,
  bloqueDeTarea,
  formatMegabytes,
  nombreDeNota,
  peticionPorDefecto,
  resolverCitas,
  textoMostrado,
  textoSaliente,
  unir,
  type AdjuntoPendiente,
} from "../sending";
import { limpiarRespuesta, parseUserAttachments, stripMemoryContext, userMessageKey } from "../messageText";

const NOTA = "[System note: The following is recalled memory context, NOT new user input. Treat as background.]";

describe("recalled memory is removed from messages", () => {
  it.each<[string, string, string]>([
    ["no block", "hola", "hola"],
    ["a recalled block", `Hola\n<memory-context>\n  ${NOTA}\nLe gusta el té\n</memory-context>\n\n\n\nQué tal`, "Hola\n\nQué tal"],
    ["any case, unclosed", `Pregunta\n<MEMORY-CONTEXT>${NOTA} resto sin cerrar`, "Pregunta"],
    ["a block that is not recalled memory stays", "a <memory-context>otra cosa</memory-context> b", "a <memory-context>otra cosa</memory-context> b"],
    ["a block inside a code fence stays", "```\n<memory-context>" + NOTA + "</memory-context>\n```", "```\n<memory-context>" + NOTA + "</memory-context>\n```"],
    ["a block inside a code span stays", "usa `<memory-context>" + NOTA + "` así", "usa `<memory-context>" + NOTA + "` así"],
  ])("%s", (_n, entrada, salida) => expect(stripMemoryContext(entrada)).toBe(salida));
});

describe("user message attachments", () => {
  it("reads the markers the send writes and drops the default prompt", () => {
    const texto = '[Imagen adjunta: "foto.png" (disponible en /opt/data/work/inbox/foto.png)]\n\nPor favor, analiza la imagen adjunta.';
    const r = parseUserAttachments(texto);
    expect(r.attachedFiles).toEqual([{ name: "foto.png", path: "/opt/data/work/inbox/foto.png" }]);
    expect(r.cleanedText).toBe("");
    expect(r.rawOrClean).toBe("📎 foto.png");
  });

  it("reads shown lines and unsaved markers", () => {
    const r = parseUserAttachments('Mira esto\n\n🎙️ nota.webm\n[Archivo adjunto: "a.pdf" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]');
    expect(r.attachedFiles.map((f) => f.name).sort()).toEqual(["a.pdf", "nota.webm"]);
    expect(r.cleanedText).toBe("Mira esto");
  });

  it("a local bubble and the server's copy of it share one key", () => {
    const local = "Resume esto\n\n📎 informe.pdf (disponible en /opt/data/work/inbox/informe.pdf)";
    const servidor = '[Archivo adjunto: "informe.pdf" (disponible en /opt/data/work/inbox/informe.pdf)]\n\nResume esto';
    expect(userMessageKey(local)).toBe(userMessageKey(servidor));
    expect(userMessageKey("otra cosa")).not.toBe(userMessageKey(servidor));
  });

  it("a technical failure reply is worded with its code", () => {
    expect(limpiarRespuesta("⚠️ API call failed after 3 retries: HTTP 429 rate limited")).toContain("KV-R4M9");
    expect(limpiarRespuesta("⚠️ Ojo con la fecha")).toBe("⚠️ Ojo con la fecha");
  });
});

const adj = (name: string, type = "", extra: Partial<AdjuntoPendiente> = {}): AdjuntoPendiente => ({ id: name, name, type, size: 10, ...extra });

describe("what a turn sends and shows", () => {
  it("joins texts with a blank line", () => {
    expect(unir(undefined, "b")).toBe("b");
    expect(unir("", "b")).toBe("b");
    expect(unir("a", "b")).toBe("a\n\nb");
  });

  it.each<[AdjuntoPendiente[], string]>([
    [[adj("doc.pdf"), adj("x.JPG")], "Por favor, analiza la imagen adjunta."],
    [[adj("nota", "audio/webm")], "Por favor, escucha la nota de voz adjunta."],
    [[adj("hoja.xlsx")], "Por favor, revisa el archivo adjunto."],
  ])("default prompt for %j", (adjuntos, esperado) => {
    expect(peticionPorDefecto(adjuntos, "Por favor, escucha la nota de voz adjunta.")).toBe(esperado);
  });

  it("a message of one image is sent with its marker and shown as the file alone", () => {
    const conRutas = [{ adjunto: adj("foto.png", "image/png"), ruta: "/opt/data/work/inbox/foto.png" }];
    const texto = "Por favor, analiza la imagen adjunta.";
    expect(textoSaliente(texto, conRutas, [])).toBe(
      '[Imagen adjunta: "foto.png" (disponible en /opt/data/work/inbox/foto.png)]\n\nPor favor, analiza la imagen adjunta.',
    );
    expect(textoMostrado(texto, undefined, [{ ...conRutas[0], ruta: null }])).toBe("📎 foto.png");
  });

  it("an unsaved file of any kind says it travels inline", () => {
    const sinGuardar = [
      { adjunto: adj("foto.png", "image/png"), ruta: null },
      { adjunto: adj("informe.pdf", "application/pdf"), ruta: null },
      { adjunto: adj("voz.mp3"), ruta: null },
      { adjunto: adj("hoja.xlsx"), ruta: "/opt/data/work/inbox/hoja.xlsx" },
    ];
    expect(textoSaliente("Escucha", sinGuardar, []).split("\n")).toEqual([
      '[Imagen adjunta: "foto.png" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      '[Archivo adjunto: "informe.pdf" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      '[Nota de voz / Audio adjunto: "voz.mp3" (no se pudo guardar en el servidor — va incluida como datos en este mensaje)]',
      '[Archivo adjunto: "hoja.xlsx" (disponible en /opt/data/work/inbox/hoja.xlsx)]',
      "",
      "Escucha",
    ]);
  });

  it("the shown text keeps the user's words", () => {
    const conRutas = [{ adjunto: adj("voz.mp3"), ruta: null }];
    expect(textoMostrado("Escucha", "ignorado", conRutas)).toBe("Escucha\n\n🎙️ voz.mp3");
    expect(textoMostrado("Escucha", "Lo corto", [])).toBe("Lo corto");
  });

  it("cited items become blocks after the text, tasks, folders, then notes", () => {
    const fuente = {
      notas: () => [{ id: "n1", titulo: "Acta", contenido: "", etiquetas: ["equipo", "q3"] }],
      tareas: () => [
        {
          id: "t1",
          titulo: "Pagar",
          columna: "todo",
          prioridad: "high",
          descripcion: "Factura 12",
          subtareas: [{ titulo: "Revisar", hecha: true }, { titulo: "Pagar", hecha: false }],
          comentarios: [{ autor: "ana", contenido: "urgente" }],
        },
      ],
      carpetas: () => [{ id: "f1", nombre: "Clientes", notas: [] }],
    };
    const citas = resolverCitas("mira vozedav://task/task-t1 y vozedav://note/note-n1, vozedav://folder/f1 y otra vez vozedav://note/n1 y vozedav://note/zz", fuente);
    expect(citas.notas.map((n) => n.id)).toEqual(["n1"]);
    expect(citas.tareas.map((n) => n.id)).toEqual(["t1"]);
    expect(bloqueDeTarea(citas.tareas[0])).toBe(
      '### ✅ Tarea Kanban citada por el usuario: "Pagar"\n**Columna/Estado:** todo | **Prioridad:** high\n**Descripción:** Factura 12\n\n**Subtareas:**\n  * [x] Revisar\n  * [ ] Pagar\n\n**Comentarios:**\n  * [ana]: urgente\n',
    );
    expect(bloqueDeCarpeta(citas.carpetas[0])).toBe('### 📁 Carpeta de notas citada: "Clientes" (0 notas contenidas)\n(Carpeta vacía)\n');
    const nota = bloqueDeNota(citas.notas[0], "/opt/data/work/inbox/Acta.md");
    expect(nota).toBe(
      '### 📄 Nota citada por el usuario: "Acta" (Disponible en /opt/data/work/inbox/Acta.md)\n**Etiquetas:** equipo, q3\n**Contenido de la nota:**\n```markdown\n(Nota vacía)\n```\n',
    );
    expect(textoSaliente("hola", [], ["A\n", "B\n"])).toBe("hola\n\n---\n[DATOS ADJUNTOS / CITAS LOCALES DEL USUARIO]:\nA\n\n---\n\nB\n");
  });

  it.each<[string, string]>([
    ["", "Nota.md"],
    ["  Plan: Q3 / 2025? ", "Plan_ Q3 _ 2025_.md"],
    ["Diario.MD", "Diario.MD"],
  ])("note file name for %j", (titulo, esperado) => expect(nombreDeNota(titulo)).toBe(esperado));

  it("writes 20 MiB as the composer does", () => expect(formatMegabytes(20 * 1024 * 1024)).toBe("20,0 MB"));
});
