// Trial, not a test: traces a streamed reply in the chat screen and sums, per delta, the engine's
// style recalculations (elements touched), layouts (objects laid out), paints and the script
// tasks by their source, counts the components each delta renders (renders.js) and lists the
// commands the page called meanwhile. KAVX_CSS adds a style sheet first. Run like streamProfile.
import { test } from "../server";
import { llamadas } from "../fakeBridge";
import { empezarTurno, escribirRespuesta } from "./turno";

const DELTAS = Number(process.env.KAVX_DELTAS ?? 40);

test("stream trace", async ({ page, pagina, browser }) => {
  test.setTimeout(300_000);
  await page.addInitScript({ path: new URL("./renders.js", import.meta.url).pathname });
  await empezarTurno(page, pagina);
  await page.waitForTimeout(1500);
  if (process.env.KAVX_CSS) await page.addStyleTag({ content: process.env.KAVX_CSS });
  await page.evaluate(() => { const r = (window as any).__kavRenders; r.commits = 0; r.por = {}; });
  const llamadasAntes = (await llamadas(page)).length;
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  await escribirRespuesta(page, DELTAS, 300);
  const hechas = (await llamadas(page)).slice(llamadasAntes);
  const porComando = new Map<string, number>();
  for (const l of hechas) porComando.set(l.comando, (porComando.get(l.comando) ?? 0) + 1);
  console.log("calls during the stream:", JSON.stringify([...porComando]));
  const r = await page.evaluate(() => (window as any).__kavRenders);
  console.log(`commits ${(r.commits / DELTAS).toFixed(2)}/delta`);
  for (const [k, n] of Object.entries(r.por as Record<string, number>).sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  render ${(n / DELTAS).toFixed(2).padStart(6)}/delta ${k}`);
  const traza = JSON.parse((await browser.stopTracing()).toString());
  const ev = traza.traceEvents as any[];
  const suma = new Map<string, { n: number; ms: number; elementos: number }>();
  for (const e of ev) {
    if (e.ph !== "X" && e.ph !== "B") continue;
    const k = e.name;
    if (!["UpdateLayoutTree", "Layout", "Paint", "PrePaint", "Layerize", "RasterTask", "FunctionCall", "EventDispatch", "FireAnimationFrame", "TimerFire", "RunMicrotasks", "ParseHTML", "HitTest", "ScrollLayer", "UpdateLayer", "Commit"].includes(k)) continue;
    const s = suma.get(k) ?? { n: 0, ms: 0, elementos: 0 };
    s.n++;
    s.ms += (e.dur ?? 0) / 1000;
    s.elementos += e.args?.elementCount ?? e.args?.beginData?.dirtyObjects ?? 0;
    suma.set(k, s);
  }
  for (const [k, s] of suma) console.log(`${k.padEnd(20)} ${(s.n / DELTAS).toFixed(2).padStart(6)} a delta, ${(s.ms / DELTAS).toFixed(2).padStart(6)} ms a delta, ${(s.elementos / Math.max(1, s.n)).toFixed(0).padStart(6)} elements/objects each`);
  const fuentes = new Map<string, { n: number; ms: number }>();
  for (const e of ev) {
    if (e.ph !== "X" || !["FunctionCall", "TimerFire", "FireAnimationFrame", "EventDispatch"].includes(e.name)) continue;
    const d = e.args?.data ?? {};
    const k = `${e.name} ${d.functionName ?? d.type ?? ""} ${String(d.url ?? "").split("/").pop()}:${d.lineNumber ?? ""}`;
    const s = fuentes.get(k) ?? { n: 0, ms: 0 };
    s.n++; s.ms += (e.dur ?? 0) / 1000; fuentes.set(k, s);
  }
  for (const [k, s] of [...fuentes].sort((a, b) => b[1].ms - a[1].ms).slice(0, 25)) console.log(`${(s.n / DELTAS).toFixed(2).padStart(6)}/delta ${(s.ms / DELTAS).toFixed(2).padStart(6)} ms/delta ${k}`);
  const sty = ev.filter((e) => e.name === "UpdateLayoutTree" && e.args?.elementCount).map((e) => e.args.elementCount).sort((a, b) => a - b);
  console.log("style element counts (sorted sample):", sty.filter((_, i) => i % Math.max(1, Math.floor(sty.length / 20)) === 0).join(" "));
  const lay = ev.filter((e) => e.name === "Layout" && e.args?.beginData).map((e) => `${e.args.beginData.dirtyObjects}/${e.args.beginData.totalObjects}`);
  console.log("layouts dirty/total (first 20):", lay.slice(0, 20).join(" "));
});
