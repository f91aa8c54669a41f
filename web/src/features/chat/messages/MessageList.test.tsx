import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { motorChat } from "../engine/core";
import { RUN_IDLE, type Message, type RunState } from "../engine/types";
import { CLAVES } from "../../../platform/query/client";
import { instalarPuente } from "../../../test/bridge";
import MessageList from "./MessageList";
import { cargarPipeline } from "../../conversations";

// Counts how often each text is drawn: the bubbles draw their text through this component.
const dibujados = new Map<string, number>();
vi.mock("../markdown/TextoAsistente", () => ({
  default: ({ texto }: { texto: string }) => {
    dibujados.set(texto, (dibujados.get(texto) ?? 0) + 1);
    return <p>{texto}</p>;
  },
}));

// Counts the list's own renders: it draws the turn's banner each time it renders.
let avisosDibujados = 0;
vi.mock("../components/AvisoTurno", async (original) => {
  const real = await original<typeof import("../components/AvisoTurno")>();
  const Contado = (p: Parameters<typeof real.default>[0]) => {
    avisosDibujados++;
    return <real.default {...p} />;
  };
  return { ...real, default: Contado };
});

const SESION = "s-lista";
const mensajes: Message[] = Array.from({ length: 12 }, (_, i) => ({
  id: `m${i}`,
  role: i % 2 ? "assistant" : "user",
  content: i % 2 ? `Respuesta ${i}` : `Pregunta ${i}`,
  created_at: "2026-12-01T10:00:00Z",
}));

// The Markdown pipeline is in, as it is once the start is on screen: these tests count renders.
beforeAll(() => cargarPipeline());

// jsdom lays nothing out: the list's box gets a screen's height, so that the virtualiser draws
// the messages of these short conversations as a window would.
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute("data-lista-mensajes") ? 900 : 0;
    },
  });
});
afterAll(() => void Reflect.deleteProperty(HTMLElement.prototype, "clientHeight"));

afterEach(() => {
  act(() => motorChat.almacen.setState({ activeSessionId: null, mensajes: [], runStates: {} }));
  dibujados.clear();
  vi.restoreAllMocks();
});

// The list of SESION over `lista`, with the conversation's run at `texto`; `dibujar` mounts it.
function prepararLista(lista: Message[], texto: string) {
  instalarPuente({ list_messages: () => lista });
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  cliente.setQueryData(CLAVES.messages(SESION), lista);
  act(() =>
    motorChat.almacen.setState({
      activeSessionId: SESION,
      mensajes: lista,
      runStates: { [SESION]: { ...RUN_IDLE, runId: "r1", text: texto } },
    }),
  );
  return () =>
    render(
      <QueryClientProvider client={cliente}>
        <MessageList sessionId={SESION} activaEnServidor={false} puedeDuplicar={false} />
      </QueryClientProvider>,
    );
}

/** The list of SESION with `actuales` as its first page and nothing running; `sesiones` seeds the conversation list. */
function montarLista(actuales: Message[], o: { sesiones?: unknown; puedeDuplicar?: boolean } = {}) {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  if (o.sesiones) cliente.setQueryData(CLAVES.sessions, o.sesiones);
  cliente.setQueryData(CLAVES.messages(SESION), actuales);
  act(() => motorChat.almacen.setState({ activeSessionId: SESION, mensajes: actuales, runStates: {} }));
  return render(
    <QueryClientProvider client={cliente}>
      <MessageList sessionId={SESION} activaEnServidor={false} puedeDuplicar={o.puedeDuplicar ?? false} />
    </QueryClientProvider>,
  );
}

describe("message list while a reply streams", () => {
  it("draws only the live reply again for each delta, not the stored messages", async () => {
    const vista = prepararLista(mensajes, "")();
    const antiguo = dibujados.get("Respuesta 1") ?? 0;
    const ultimo = dibujados.get("Respuesta 11") ?? 0;
    expect(antiguo).toBeGreaterThan(0);

    let texto = "";
    for (const palabra of ["Hola ", "otra ", "vez ", "y ", "más"]) {
      texto += palabra;
      act(() => motorChat.almacen.setState((e) => ({ runStates: { ...e.runStates, [SESION]: { ...e.runStates[SESION], text: texto } } })));
    }

    expect(vista.container.textContent).toContain("Hola otra vez y más");
    expect(dibujados.get("Respuesta 1")).toBe(antiguo);
    // The last reply may change once, when the avatar's mood moves on with the first words.
    expect(dibujados.get("Respuesta 11")).toBeLessThanOrEqual(ultimo + 1);
    expect(dibujados.get("Hola otra vez y más")).toBe(1);
  });

  it("renders the list around the reply only when the reply appears or something else of the turn changes", () => {
    const vista = prepararLista(mensajes, "")();
    const fijar = (cambio: Partial<RunState>) =>
      act(() => motorChat.almacen.setState((e) => ({ runStates: { ...e.runStates, [SESION]: { ...e.runStates[SESION], ...cambio } } })));
    expect(vista.container.querySelector("[data-vivo]")).toBeNull();
    fijar({ text: "Hola " });
    expect(vista.container.querySelector("[data-vivo]")?.textContent).toContain("Hola");

    const antes = avisosDibujados;
    let texto = "Hola ";
    for (const palabra of ["otra ", "vez ", "y ", "más"]) {
      texto += palabra;
      fijar({ text: texto });
    }
    expect(vista.container.querySelector("[data-vivo]")?.textContent).toContain("Hola otra vez y más");
    expect(avisosDibujados).toBe(antes);

    // Anything but the text still reaches the list: the error's banner shows under the reply.
    fijar({ text: texto + "!", errorMessage: "se cortó" });
    expect(avisosDibujados).toBeGreaterThan(antes);
    expect(vista.container.querySelector("[data-aviso-turno=error]")).not.toBeNull();
    expect(vista.container.querySelector("[data-vivo]")?.textContent).toContain("Hola otra vez y más!");
  });
});

describe("a steering text sent while the reply streams", () => {
  it("never splits the reply: one bubble that grows, the steer under it, before and after the reply ends", () => {
    const previos = mensajes.slice(0, 2);
    const pregunta: Message = { id: "local-1", role: "user", content: "Redacta el correo", created_at: "2026-12-01T10:02:00Z" };
    const indicacion: Message = { id: "local-indicacion-1", role: "user", content: "Más formal", created_at: "2026-12-01T10:02:05Z", indicacion: true };
    const vista = prepararLista([...previos, pregunta, indicacion], "Estimado cliente, le escribo")();
    const orden = () =>
      [...vista.container.querySelectorAll("[data-mensaje]")].map((el) => el.textContent?.trim()).filter((t) => t && !t.startsWith("Pregunta 0") && !t.startsWith("Respuesta 1"));
    expect(orden()).toEqual(["Redacta el correo", "Estimado cliente, le escribo", "Más formalAñadida durante la respuesta"]);

    // The agent stores the steer before the reply: the reply still stands above it.
    const guardada: Message = { id: "r", role: "assistant", content: "Estimado cliente, le escribo.", created_at: "2026-12-01T10:02:09Z" };
    const fuera: Message = { ...indicacion, id: "g-ind", indicacion: undefined, content: "[OUT-OF-BAND USER MESSAGE from the user]\nMás formal\n[/OUT-OF-BAND USER MESSAGE]" };
    act(() =>
      motorChat.almacen.setState((e) => ({
        mensajes: [...previos, { ...pregunta, id: "g-q" }, fuera, guardada],
        runStates: { ...e.runStates, [SESION]: { ...e.runStates[SESION], runId: null, text: "" } },
      })),
    );
    expect(orden()).toEqual(["Redacta el correo", "Estimado cliente, le escribo.", "Más formalAñadida durante la respuesta"]);
  });
});

describe("the turn's activity and plan", () => {
  const paso = { id: "c1", ids: ["c1"], herramientas: ["image_generate"], clave: "activity.image", objeto: "un gato naranja", tipo: "imagen" as const, hecho: false, fallo: false, veces: 1, cerrados: 0, desde: 0 };
  const plan = [{ id: "0", texto: "Buscar datos", estado: "haciendo" as const }];

  it("an image being made shows the generating card with its prompt", () => {
    const vista = prepararLista(mensajes.slice(0, 2), "")();
    act(() =>
      motorChat.almacen.setState((e) => ({
        runStates: { [SESION]: { ...e.runStates[SESION], pasos: [paso], currentActivity: { label: "Generando: un gato naranja", type: "imagen" } } },
      })),
    );
    const tarjeta = vista.container.querySelector('[data-imagen-generada="generando"]');
    expect(tarjeta?.textContent).toContain("“un gato naranja”");
    expect(tarjeta?.textContent).toContain("1024 × 1024");
  });

  it("the plan shows while the turn works and goes when it fails", () => {
    const vista = prepararLista(mensajes.slice(0, 2), "")();
    act(() => motorChat.almacen.setState((e) => ({ runStates: { [SESION]: { ...e.runStates[SESION], tareas: plan } } })));
    expect(vista.container.querySelector("[data-tarjeta-tareas]")?.textContent).toContain("Buscar datos");
    act(() => motorChat.almacen.setState({ runStates: { [SESION]: { ...RUN_IDLE, tareas: plan, errorMessage: "boom" } } }));
    expect(vista.container.querySelector("[data-tarjeta-tareas]")).toBeNull();
  });
});

describe("the images of the user's message", () => {
  it("are drawn from the program's own address for each stored image, never read into the page; one that fails is a chip", () => {
    const enviada: Message = {
      id: "m-img",
      role: "user",
      content:
        '[Imagen adjunta: "cocina.png" (disponible en /opt/data/images/3_cocina.png)]\n' +
        '[Imagen adjunta: "plano cocina.jpg" (disponible en /opt/data/work/inbox/ab_plano cocina.jpg)]\n\nPor favor, analiza la imagen adjunta.',
      created_at: "2026-12-01T10:03:00Z",
    };
    const dibujar = prepararLista([...mensajes.slice(0, 2), enviada], "");
    const puente = instalarPuente({ list_messages: () => [...mensajes.slice(0, 2), enviada] });
    const vista = dibujar();
    const burbuja = vista.container.querySelector('[data-mensaje="m-img"]')!;
    const imagenes = [...burbuja.querySelectorAll("img")];
    expect(imagenes.map((i) => i.getAttribute("src"))).toEqual([
      "/adjunto?ruta=%2Fopt%2Fdata%2Fimages%2F3_cocina.png",
      "/adjunto?ruta=%2Fopt%2Fdata%2Fwork%2Finbox%2Fab_plano%20cocina.jpg",
    ]);
    // A spinner until each has arrived; the default prompt is not shown.
    expect(burbuja.querySelectorAll('[data-miniatura="cargando"] .animate-spin')).toHaveLength(2);
    expect(burbuja.textContent).not.toContain("Por favor");
    act(() => void fireEvent.load(imagenes[0]));
    act(() => void fireEvent.error(imagenes[1]));
    expect(burbuja.querySelector('[data-miniatura="lista"] img')?.getAttribute("alt")).toBe("cocina.png");
    expect(burbuja.querySelector('[title="Abrir archivo: plano cocina.jpg"]')).not.toBeNull();
    expect(burbuja.querySelectorAll("img")).toHaveLength(1);
    expect(puente.de("fetch_media")).toEqual([]);
  });
});

describe("duplicating the conversation", () => {
  it("is offered on its last message only, where the agent's whole copy is the part up to it", () => {
    instalarPuente({ list_messages: () => mensajes });
    const vista = montarLista(mensajes, { puedeDuplicar: true });
    const ofrece = (id: string) => {
      const burbuja = vista.container.querySelector(`[data-mensaje="${id}"]`)!.parentElement!;
      act(() => void fireEvent.contextMenu(burbuja, { clientX: 10, clientY: 10 }));
      const hay = [...document.querySelectorAll("[role=menuitem], button")].some((b) => b.textContent?.includes("Duplicar para probar otra vía"));
      act(() => void fireEvent.keyDown(document, { key: "Escape" }));
      return hay;
    };
    expect(ofrece("m11")).toBe(true);
    expect(ofrece("m5")).toBe(false);
  });
});

describe("a reply's file list", () => {
  it("stays open when the live reply gives way to the stored one, and when the list is drawn anew", () => {
    const texto = "Listo: /opt/data/work/outputs/resumen.md y /opt/data/work/outputs/folleto.pdf";
    const previos = mensajes.slice(0, 2);
    const lista = prepararLista(previos, texto);
    const vista = lista();
    const archivosVisibles = () => [...vista.container.querySelectorAll("[data-rol=assistant] li")].map((li) => li.textContent);
    const chipDe = (c: HTMLElement) => [...c.querySelectorAll<HTMLButtonElement>("button[aria-expanded]")].find((b) => /archivos/i.test(b.textContent ?? ""))!;
    act(() => chipDe(vista.container).click());
    expect(archivosVisibles()).toHaveLength(2);

    // The run ends: the stored reply replaces the live one, in another element.
    const guardada: Message = { id: "m-final", role: "assistant", content: texto, created_at: "2026-12-01T10:01:00Z" };
    act(() => motorChat.almacen.setState({ mensajes: [...previos, guardada], runStates: { [SESION]: { ...RUN_IDLE } } }));
    expect(vista.container.querySelector("[data-vivo]")).toBeNull();
    expect(vista.container.querySelector('[data-mensaje="m-final"]')).not.toBeNull();
    expect(archivosVisibles()).toHaveLength(2);

    // Drawn from scratch (the screen mounted again): still open; closing it is kept too.
    vista.unmount();
    const otra = lista();
    const chip2 = chipDe(otra.container);
    expect(chip2.getAttribute("aria-expanded")).toBe("true");
    act(() => chip2.click());
    otra.unmount();
    const tercera = lista();
    expect(tercera.container.querySelectorAll("[data-rol=assistant] li")).toHaveLength(0);
  });
});

describe("a message that arrives while the conversation is open", () => {
  it("slides in through the style sheet, and the messages already there appear as they are", () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const previos = mensajes.slice(0, 4);
    const vista = prepararLista(previos, "")();
    const fila = (id: string) => vista.container.querySelector(`[data-mensaje="${id}"]`)?.parentElement as HTMLElement;
    const nueva: Message = { id: "m-nueva", role: "assistant", content: "Respuesta nueva", created_at: "2026-12-01T10:05:00Z" };
    act(() => motorChat.almacen.setState({ mensajes: [...previos, nueva], runStates: { [SESION]: RUN_IDLE } }));

    expect(fila("m-nueva").classList.contains("kav-entrada-mensaje")).toBe(true);
    for (const m of previos) expect(fila(m.id).classList.contains("kav-entrada-mensaje")).toBe(false);
    // No script moves the bubble frame by frame: a row holds no style of its own, entering or not.
    for (const id of ["m-nueva", ...previos.map((m) => m.id)]) expect(fila(id).getAttribute("style")).toBeNull();
  });

  it("shows at once in a window at rest, and has no entry left to play once the window is focused", () => {
    const foco = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const previos = mensajes.slice(0, 4);
    const vista = prepararLista(previos, "")();
    const fila = (id: string) => vista.container.querySelector(`[data-mensaje="${id}"]`)?.parentElement as HTMLElement;
    const nueva: Message = { id: "m-nueva", role: "assistant", content: "Respuesta nueva", created_at: "2026-12-01T10:05:00Z" };
    act(() => motorChat.almacen.setState({ mensajes: [...previos, nueva], runStates: { [SESION]: RUN_IDLE } }));
    expect(fila("m-nueva").classList.contains("kav-entrada-mensaje")).toBe(false);
    foco.mockReturnValue(true);
    const otra: Message = { id: "m-otra", role: "user", content: "Gracias", created_at: "2026-12-01T10:06:00Z" };
    act(() => motorChat.almacen.setState({ mensajes: [...previos, nueva, otra] }));
    expect([fila("m-nueva").classList.contains("kav-entrada-mensaje"), fila("m-otra").classList.contains("kav-entrada-mensaje")]).toEqual([false, true]);
  });
});

describe("reading a long conversation back with the wheel", () => {
  // The list takes a scroll as the user's only once it has measured its box.
  beforeAll(() => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private cb: (entradas: unknown[], o: unknown) => void) {}
        observe() {
          this.cb([], this);
        }
        unobserve() {}
        disconnect() {}
      },
    );
  });
  afterAll(() => vi.unstubAllGlobals());
  // A conversation held by the agent, paged from its newest end as the agent pages it.
  const conversacion = (n: number): Message[] =>
    Array.from({ length: n }, (_, i) => ({ id: `c${i}`, role: i % 2 ? "assistant" : "user", content: `Texto ${i}`, created_at: "2026-12-01T10:00:00Z" }));
  const pagina = (todos: Message[], offset: number, limite: number) => {
    const fin = Math.max(0, todos.length - offset);
    return todos.slice(Math.max(0, fin - limite), fin);
  };

  // The list's scrolling box in jsdom: its position is the test's, its content always taller.
  function caja(vista: ReturnType<typeof render>) {
    const el = vista.container.querySelector<HTMLElement>("[data-lista-mensajes]")!;
    let pos = 50_000;
    Object.defineProperty(el, "scrollTop", { configurable: true, get: () => pos, set: (v: number) => void (pos = v) });
    Object.defineProperty(el, "scrollHeight", { configurable: true, get: () => 100_000 });
    return {
      rueda(hasta: number) {
        pos = hasta;
        fireEvent.scroll(el);
      },
    };
  }

  const total = (vista: ReturnType<typeof render>) => Number(vista.container.querySelector("[aria-setsize]")?.getAttribute("aria-setsize") ?? 0);

  it.each([
    ["at a fast pace", 0, 0],
    ["at a slow pace, growing while it is read", 25, 4],
  ])("%s every message comes once and in order, however many loads the wheel starts", { timeout: 60_000 }, async (_caso, pausaMax, crecimiento) => {
    const todos = conversacion(600);
    let enVuelo = 0;
    let maximo = 0;
    instalarPuente({
      list_messages: async (args) => {
        enVuelo++;
        maximo = Math.max(maximo, enVuelo);
        // Pages answer out of order: a later request may come back first.
        await new Promise((ok) => setTimeout(ok, Math.random() * pausaMax));
        // Others write in the conversation while it is read back.
        for (let i = 0; i < crecimiento; i++) todos.push({ id: `c${todos.length}`, role: todos.length % 2 ? "assistant" : "user", content: `Texto ${todos.length}`, created_at: "2026-12-01T10:00:00Z" });
        enVuelo--;
        return pagina(todos, Number(args?.offset ?? 0), Number(args?.limit ?? 60));
      },
    });
    const vista = montarLista(pagina(todos, 0, 60));
    const rueda = caja(vista);
    const antes = todos.length;
    // Fast wheel steps upwards, each one near the top of what is loaded.
    let pos = 700;
    await vi.waitFor(
      () => {
        for (let i = 0; i < 20; i++) rueda.rueda((pos = pos > 10 ? pos - 7 : 700));
        expect(vista.container.querySelector("[data-anteriores-fallo]")).toBeNull();
        // The button goes once the start is held; while a page loads it reads "Cargando…".
        expect(vista.queryByRole("button", { name: /Cargar mensajes anteriores|Cargando/ })).toBeNull();
      },
      { timeout: 50_000, interval: 5 },
    );
    // The 600 held when the list was read and nothing twice: the newer ones belong to the
    // newest page's next read, which this test does not make.
    expect(total(vista)).toBe(600);
    expect(maximo).toBe(1);
    expect(todos.length).toBeGreaterThanOrEqual(antes);
    rueda.rueda(0);
    await vi.waitFor(() => expect(vista.container.querySelector('[aria-posinset="1"]')?.textContent).toContain("Texto 0"));
  });

  it("an older page that could not be read says so and is read again on request", async () => {
    const todos = conversacion(90);
    let falla = true;
    instalarPuente({
      list_messages: (args) => {
        if (Number(args?.offset ?? 0) > 0 && falla) throw { kind: "timeout", message: "operation timed out after 1000 ms" };
        return pagina(todos, Number(args?.offset ?? 0), 60);
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const vista = montarLista(pagina(todos, 0, 60));
    fireEvent.click(vista.getByText("Cargar mensajes anteriores"));
    const aviso = await vista.findByText("No se pudieron cargar los mensajes anteriores.");
    expect(total(vista)).toBe(60);
    falla = false;
    fireEvent.click(within(aviso.parentElement!).getByText("Reintentar"));
    await vi.waitFor(() => expect(total(vista)).toBe(90));
    expect(vista.container.querySelector("[data-anteriores-fallo]")).toBeNull();
  });
});

describe("a first page shorter than a full one", () => {
  // The agent leaves tool rows out of its pages: 60 stored rows may come as 53 messages.
  const corta: Message[] = Array.from({ length: 53 }, (_, i) => ({ id: `k${i}`, role: i % 2 ? "assistant" : "user", content: `Texto ${i}`, created_at: "2026-12-01T10:00:00Z" }));
  it.each([
    ["a list that counts 3,000 rows offers the older ones", 3000, 1],
    ["a list that counts what the page holds offers nothing more", 53, 0],
    ["a list without a count takes the page for the whole conversation", undefined, 0],
  ])("%s", (_caso, cuenta, botones) => {
    instalarPuente({ list_messages: () => corta });
    const vista = montarLista(corta, { sesiones: [{ id: SESION, title: "Larga", message_count: cuenta }] });
    expect(vista.queryAllByRole("button", { name: "Cargar mensajes anteriores" })).toHaveLength(botones);
  });
});
