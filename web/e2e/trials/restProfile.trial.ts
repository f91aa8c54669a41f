// Trial, not a test: the chat screen at rest with two pending actions, profiled for a while;
// prints the heaviest functions (inclusive) and the engine's counters per second. KAVX_SEGUNDOS
// sets how long. Run like streamProfile.
import { test } from "../server";
import { abrirChat, conversacionCorta } from "../chatScreen";

const SEGUNDOS = Number(process.env.KAVX_SEGUNDOS ?? 30);
const ACCIONES = [
  { id: "a1", servicios: ["gmail"], herramientas: ["GMAIL_SEND_EMAIL"], objetivo: "cliente@ejemplo.es", solicitante: "ana", caduca_en: 1800 },
  { id: "a2", servicios: ["slack"], herramientas: ["SLACK_SEND_MESSAGE"], objetivo: "#general", solicitante: null, caduca_en: 1700 },
];

test("rest profile", async ({ page, pagina }) => {
  test.setTimeout(300_000);
  await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1", guion: { leer_acciones_pendientes: { ok: ACCIONES } } });
  await page.locator("[data-cuenta-atras]").first().waitFor();
  await page.waitForTimeout(3000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  const m = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((x: any) => [x.name, x.value]));
  const antes = await m();
  await cdp.send("Profiler.start");
  await page.waitForTimeout(SEGUNDOS * 1000);
  const { profile } = await cdp.send("Profiler.stop");
  const despues = await m();
  const por = (k: string) => (((despues[k] ?? 0) - (antes[k] ?? 0)) * 1000 / SEGUNDOS).toFixed(2);
  console.log(`per second ms: task ${por("TaskDuration")} script ${por("ScriptDuration")} style ${por("RecalcStyleDuration")} layout ${por("LayoutDuration")}; layouts ${((despues.LayoutCount - antes.LayoutCount) / SEGUNDOS).toFixed(2)}/s`);
  const padre = new Map<number, number>();
  const nodos = new Map<number, any>();
  for (const n of profile.nodes as any[]) { nodos.set(n.id, n); for (const h of n.children ?? []) padre.set(h, n.id); }
  const porNodo = new Map<number, number>();
  const dt = profile.timeDeltas as number[];
  (profile.samples as number[]).forEach((id, k) => porNodo.set(id, (porNodo.get(id) ?? 0) + (dt[k] ?? 0)));
  const incl = new Map<string, number>();
  for (const [id, us] of porNodo) {
    const vistos = new Set<string>();
    for (let x: number | undefined = id; x !== undefined; x = padre.get(x)) {
      const c = nodos.get(x).callFrame;
      if (["(idle)", "(program)", "(root)"].includes(c.functionName)) continue;
      const clave = `${c.functionName || "(anon)"} ${c.url.split("/").pop()}:${c.lineNumber}`;
      if (vistos.has(clave)) continue;
      vistos.add(clave);
      incl.set(clave, (incl.get(clave) ?? 0) + us);
    }
  }
  for (const [k, us] of [...incl].sort((a, b) => b[1] - a[1]).slice(0, 50)) console.log(`${(us / 1000 / SEGUNDOS).toFixed(3).padStart(7)} ms/s ${k}`);
});
