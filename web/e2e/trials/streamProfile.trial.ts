// Trial, not a test: streams a reply into the chat screen at a model's pace and prints where the
// page's time goes (the script profiler's heaviest functions, and the engine's own counters per
// delta). Run from web/: npx playwright test -c e2e/trials/trial.config.ts streamProfile, against an
// unminified build for readable names (KAV_E2E_DIST=<dir of `npx vite build --minify false`>).
// KAVX_DELTAS sets the reply's length, KAVX_SIN_PERFIL=1 takes the counters alone, KAVX_TODO=1
// lists the interface library's functions too.
import { test } from "../server";
import { empezarTurno, escribirRespuesta } from "./turno";
import type { CDPSession } from "@playwright/test";

const DELTAS = Number(process.env.KAVX_DELTAS ?? 100);

async function metricas(cdp: CDPSession) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(metrics.map((m: { name: string; value: number }) => [m.name, m.value]));
}

test("stream profile", async ({ page, pagina }) => {
  test.setTimeout(300_000);
  await empezarTurno(page, pagina);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const antes = await metricas(cdp);
  if (!process.env.KAVX_SIN_PERFIL) await cdp.send("Profiler.start");
  await escribirRespuesta(page, DELTAS);
  const despues = await metricas(cdp);
  const por = (k: string) => (((despues[k] ?? 0) - (antes[k] ?? 0)) * 1000 / DELTAS).toFixed(2);
  console.log(`per delta ms: task ${por("TaskDuration")} script ${por("ScriptDuration")} style ${por("RecalcStyleDuration")} layout ${por("LayoutDuration")}; style recalcs ${((despues.RecalcStyleCount - antes.RecalcStyleCount) / DELTAS).toFixed(2)} layouts ${((despues.LayoutCount - antes.LayoutCount) / DELTAS).toFixed(2)}`);
  if (process.env.KAVX_SIN_PERFIL) return;
  const { profile } = await cdp.send("Profiler.stop");
  const propio = new Map<string, number>();
  const dt = profile.timeDeltas as number[];
  const porNodo = new Map<number, number>();
  (profile.samples as number[]).forEach((id, k) => porNodo.set(id, (porNodo.get(id) ?? 0) + (dt[k] ?? 0)));
  let total = 0;
  for (const n of profile.nodes as any[]) {
    const us = porNodo.get(n.id) ?? 0;
    const c = n.callFrame;
    if (c.functionName === "(idle)" || c.functionName === "(program)") continue;
    const clave = `${c.functionName || "(anon)"} ${c.url.split("/").pop()}:${c.lineNumber}`;
    propio.set(clave, (propio.get(clave) ?? 0) + us);
    total += us;
  }
  console.log(`script samples: ${(total / 1000 / DELTAS).toFixed(2)} ms a delta`);
  // Inclusive: each sample counted once for every function on its stack.
  const padre = new Map<number, number>();
  const nodos = new Map<number, any>();
  for (const n of profile.nodes as any[]) { nodos.set(n.id, n); for (const h of n.children ?? []) padre.set(h, n.id); }
  const incl = new Map<string, number>();
  for (const [id, us] of porNodo) {
    const vistos = new Set<string>();
    for (let x: number | undefined = id; x !== undefined; x = padre.get(x)) {
      const c = nodos.get(x).callFrame;
      if (c.functionName === "(idle)" || c.functionName === "(program)" || c.functionName === "(root)") continue;
      const clave = `${c.functionName || "(anon)"} ${c.url.split("/").pop()}:${c.lineNumber}`;
      if (vistos.has(clave)) continue;
      vistos.add(clave);
      incl.set(clave, (incl.get(clave) ?? 0) + us);
    }
  }
  console.log("inclusive:");
  for (const [k, us] of [...incl].filter(([k]) => process.env.KAVX_TODO || !/index-/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, 60)) console.log(`${(us / 1000 / DELTAS).toFixed(3).padStart(7)} ${k}`);
  console.log("components:");
  for (const [k, us] of [...incl].filter(([k]) => /^[A-Z]/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`${(us / 1000 / DELTAS).toFixed(3).padStart(7)} ${k}`);
  console.log("self:");
  for (const [k, us] of [...propio].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`${(us / 1000 / DELTAS).toFixed(3).padStart(7)} ${k}`);
});
