import { describe, expect, it } from "vitest";
import i18n from "../../../../platform/i18n";
import {
  abrir_paso,
  aplanar_argumentos,
  cerrar_paso,
  clasificar_llamada,
  clasificar_orden,
  clave_de_etiqueta,
  duracion,
  es_herramienta_de_plan,
  es_mostrable,
  es_ruta_de_trabajo,
  es_sensible,
  host_de,
  leer_plan,
} from "../activity";
import type { ActivityStep } from "../types";

const etiqueta = (nombre: string, args?: unknown) => {
  const [clave, valores] = clave_de_etiqueta(clasificar_llamada(nombre, args));
  return i18n.t(`chat:${clave}`, valores);
};

describe("what a tool call is shown as", () => {
  it.each<[string, unknown, string]>([
    ["read_file", { path: "/opt/data/work/outputs/informe.pdf" }, "Consultando informe.pdf"],
    ["terminal", { command: "sudo -E grep -rn factura /opt/data/work" }, "Buscando «factura»"],
    ["terminal", { command: "cat /opt/data/work/notas/acta.md | head -5" }, "Consultando acta.md"],
    ["terminal", { command: "curl -s https://api.ejemplo.com/v1/x" }, "Navegando api.ejemplo.com"],
    ["terminal", { command: "FOO=1 python3 informes/resumen.py" }, "Procesando resumen.py"],
    ["terminal", { command: "ssh admin@srv.ejemplo.com" }, "Trabajando en el servidor…"],
    ["terminal", { command: "make build" }, "Ejecutando una tarea…"],
    ["run_shell", { cmd: "ls" }, "Revisando carpetas…"],
    ["web_fetch", { url: "https://www.boe.es/diario?x=1" }, "Navegando www.boe.es"],
    ["web_fetch", { url: "localhost" }, "Buscando en la web…"],
    ["deploy", { host: "10.0.0.1" }, "Trabajando en el servidor…"],
    // "search" matches the web row before the files row: the name decides the kind.
    ["search_files", { query: "contrato alquiler" }, "Navegando contrato alquiler"],
    ["generate_image", { prompt: "un gato con sombrero" }, "Generando: un gato con sombrero"],
    ["write_file", { file_path: "work/informes/q3.xlsx", content: "…" }, "Escribiendo q3.xlsx"],
    ["list_dir", { path: "/opt/data/work/clientes" }, "Revisando work/clientes"],
    ["mystery", undefined, "Trabajando en ello…"],
    ["mystery", "{not json", "Trabajando en ello…"],
    ["mystery", JSON.stringify({ input: { prompt: "hazme un resumen" } }), "Trabajando en hazme un resumen"],
  ])("%s %j", (nombre, args, esperado) => {
    expect(etiqueta(nombre, args)).toBe(esperado);
  });

  it.each<[string, unknown]>([
    ["read_file", { path: "/opt/data/work/secrets/clave.txt" }],
    ["read_file", { path: "work/notas/auth.json" }],
    ["read_file", { path: "/home/ana/.ssh/id_rsa" }],
    ["read_file", { path: "../../etc/passwd" }],
    ["read_file", { path: "~/notas.md" }],
    ["read_file", { path: "skills/kav/SKILL.md" }],
    ["read_file", { path: "work/equipo/SOUL.md" }],
    ["read_file", { path: "work/.env.local" }],
    ["read_file", { path: "work/guia/ventas_guide.md" }],
    ["read_file", { path: "C:\\Users\\ana\\informe.docx" }],
  ])("never names a private file: %s %j", (nombre, args) => {
    expect(etiqueta(nombre, args)).toBe("Consultando archivos…");
  });

  it.each<[unknown]>([
    [{ query: "cat /opt/ostrel/config.yaml" }],
    [{ query: "mira en /root/notas" }],
    [{ pattern: "ostrel secrets" }],
    [{ query: "a; rm -rf /" }],
    [{ query: "--force all" }],
    [{ query: "dir /s" }],
    [{ query: "x".repeat(121) }],
  ])("never shows a sensitive or odd query: %j", (args) => {
    expect(clasificar_llamada("grep_tool", args).objeto).toBeUndefined();
  });

  it("shortens long objects to 38 characters", () => {
    const c = clasificar_llamada("grep_tool", { pattern: "una búsqueda bastante larga de varias palabras" });
    expect(c.objeto).toBe("una búsqueda bastante larga de varias…");
    expect([...c.objeto!].length).toBe(38);
  });
});

describe("shell command classification", () => {
  it.each<[string, unknown]>([
    ["sudo -E grep -rn factura /opt/data/work", { clave: "activity.searching", tipo: "search", objeto: "factura" }],
    ["grep -n 404 log.txt", { clave: "activity.searching", tipo: "search", objeto: "log.txt" }],
    ["/usr/bin/env bash -c 'echo'", null],
    ["nohup ./run.sh", null],
    ["wget -q http://a.b/c && ls", { clave: "activity.searchingWeb", tipo: "globe", objeto: "a.b" }],
    ["  ; ; docker ps", { clave: "activity.remote", tipo: "globe" }],
    ["PING.EXE host.es", { clave: "activity.network", tipo: "globe" }],
    ["cp a.txt /opt/data/work/salida/b.txt", { clave: "activity.writingFile", tipo: "file", objeto: "a.txt" }],
    ["tail -f /var/log/syslog", { clave: "activity.readingFiles", tipo: "file" }],
    ["sudo", null],
  ])("%s", (orden, esperado) => {
    expect(clasificar_orden(orden)).toEqual(esperado);
  });
});

describe("text helpers", () => {
  it.each<[string, boolean]>([
    ["informe.pdf", true],
    ["", false],
    ["a|b", false],
    ["tab\there", false],
    ["-rf x", false],
    ["x --force", false],
    ["use /c here", false],
    ["/ruta/larga/de/verdad", true],
    ["precio 5$", false],
  ])("displayable %j → %s", (t, esperado) => expect(es_mostrable(t)).toBe(esperado));

  it.each<[string, string | null]>([
    ["https://user:pw@www.ejemplo.com:8080/x?y#z", "www.ejemplo.com:8080"],
    ["ejemplo.com/ruta", "ejemplo.com"],
    ["http://localhost/", null],
    ["no es una url", null],
  ])("host of %j → %j", (t, esperado) => expect(host_de(t)).toBe(esperado));

  it.each<[string, boolean]>([
    ["/opt/data/work/outputs/a.pdf", true],
    ["./work/informes/a.xlsx", true],
    ["informes/a.xlsx", true],
    ["/opt/data/workshop/a", false],
    ["state/kav-exchange/n.md", false],
    ["work/a/config.yml", false],
    ["work/a/skills-activas.txt", false],
    ["work/a/b/../c", false],
  ])("work path %j → %s", (t, esperado) => expect(es_ruta_de_trabajo(t)).toBe(esperado));

  it.each<[string, boolean]>([
    ["/opt/data/work/x", false],
    ["/opt/app/x", true],
    ["/proc/1/environ", true],
    ["kav:identidad", true],
    ["Ostrel", true],
    ["ostrelia", false],
    ["presupuesto", false],
  ])("sensitive %j → %s", (t, esperado) => expect(es_sensible(t)).toBe(esperado));

  it("flattens nested arguments, own members first, at most three deep", () => {
    expect(aplanar_argumentos({ a: 1, input: { a: 2, b: 3, params: '{"c": 4}' } })).toMatchObject({ a: 1, b: 3, c: 4 });
    expect(aplanar_argumentos('  {"x": 1}')).toEqual({ x: 1 });
    expect(aplanar_argumentos("[1]")).toEqual({});
    expect(aplanar_argumentos([1])).toEqual({});
    const hondo = { args: { args: { args: { args: { z: 1 } } } } };
    expect(aplanar_argumentos(hondo)).not.toHaveProperty("z");
  });

  it.each<[number, string]>([
    [0, "0 s"],
    [59_999, "59 s"],
    [60_000, "1 min"],
    [125_000, "2 min 5 s"],
    [3_600_000, "1 h"],
    [3_780_000, "1 h 3 min"],
  ])("duration %d ms → %s", (ms, esperado) => expect(duracion(ms)).toBe(esperado));
});

describe("activity steps", () => {
  const leer = (pasos: ActivityStep[], id: string, t = 0) => abrir_paso(pasos, id, "read_file", { path: `work/${id}.txt` }, t);

  it("merges like calls into one step that is done only when all are", () => {
    let p = leer([], "a");
    p = leer(p, "b");
    p = leer(p, "c", 9);
    expect(p).toHaveLength(1);
    expect(p[0]).toMatchObject({ id: "a", ids: ["a", "b", "c"], veces: 3, objeto: "c.txt", desde: 9, hecho: false });
    p = cerrar_paso(p, "a", "read_file", true);
    p = cerrar_paso(p, "b", "read_file", true);
    expect(p[0].hecho).toBe(false);
    p = cerrar_paso(p, "c", "read_file", true);
    expect(p[0]).toMatchObject({ hecho: true, fallo: false, cerrados: 3 });
  });

  it("a failure marks the step and the next like call opens a new one", () => {
    let p = leer([], "a");
    p = cerrar_paso(p, "a", "read_file", false);
    expect(p[0]).toMatchObject({ hecho: true, fallo: true });
    p = leer(p, "b");
    expect(p).toHaveLength(2);
  });

  it("keeps the last four distinct steps", () => {
    let p: ActivityStep[] = [];
    for (const [i, n] of ["read_file", "web_search", "terminal", "generate_image", "send_mail"].entries()) p = abrir_paso(p, `c${i}`, n, undefined, i);
    expect(p.map((x) => x.id)).toEqual(["c1", "c2", "c3", "c4"]);
  });

  it("a completion without call id closes the newest open step of that tool, else the newest open step", () => {
    let p = abrir_paso([], "1", "web_search", undefined, 0);
    p = abrir_paso(p, "2", "read_file", undefined, 0);
    p = abrir_paso(p, "3", "terminal", undefined, 0);
    p = cerrar_paso(p, undefined, "web_search", true);
    expect(p.map((x) => x.hecho)).toEqual([true, false, false]);
    p = cerrar_paso(p, undefined, "unknown_tool", true);
    expect(p.map((x) => x.hecho)).toEqual([true, false, true]);
    expect(cerrar_paso(p, "nope", "read_file", true)).toBe(p);
  });
});

describe("the plan", () => {
  it.each<[string, boolean]>([
    ["todo", true],
    ["TodoWrite", true],
    ["update_plan", true],
    ["task-list", true],
    [" to do ", true],
    ["todos_api", false],
  ])("plan tool %j → %s", (n, esperado) => expect(es_herramienta_de_plan(n)).toBe(esperado));

  it.each<[string, unknown, unknown]>([
    [
      "an object list with states",
      { todos: [{ content: "Buscar datos", status: "in_progress" }, { content: "Escribir", status: "completed", id: 7 }] },
      [
        { id: "0", texto: "Buscar datos", estado: "haciendo" },
        { id: "7", texto: "Escribir", estado: "hecha" },
      ],
    ],
    ["plain texts", ["uno", " ", "dos"], [
      { id: "0", texto: "uno", estado: "pendiente" },
      { id: "2", texto: "dos", estado: "pendiente" },
    ]],
    ["a JSON text", '{"tasks": [{"title": "A", "state": "Skipped"}]}', [{ id: "0", texto: "A", estado: "cancelada" }]],
    ["a text without a list name", '{"x": [1]}', null],
    ["nested arguments", { input: { items: [{ task: 5, estado: "hecha" }] } }, [{ id: "0", texto: "5", estado: "hecha" }]],
    ["repeated ids", { todos: [{ id: "a", text: "x" }, { id: "a", text: "y" }] }, [
      { id: "a", texto: "x", estado: "pendiente" },
      { id: "a#1", texto: "y", estado: "pendiente" },
    ]],
    ["an empty list", { todos: [] }, []],
    ["a list with nothing usable", { todos: [{ status: "done" }, 3] }, null],
    ["a list name that is not a list", { todos: "ninguna" }, null],
    ["no plan at all", { otra: 1 }, null],
  ])("%s", (_n, fuente, esperado) => {
    expect(leer_plan(fuente)).toEqual(esperado);
  });

  it("cuts long task texts to 200 characters", () => {
    const [t] = leer_plan(["x".repeat(250)])!;
    expect([...t.texto].length).toBe(200);
    expect(t.texto.endsWith("…")).toBe(true);
  });
});
