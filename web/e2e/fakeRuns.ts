// An agent behind the fake bridge that runs turns on its own: the run's events come at a pace,
// and the conversation is stored as one of two kinds of agent stores it. Markers in a message
// choose what its run does:
//   (none)                a reply word by word, then the turn's end; steers are read at the next word
//   [colgado]             two words, then the run waits until it is stopped; a steer sent
//                         meanwhile is reported pending and never read
//   [indicacion-al-parar] with [colgado]: the unread steer is reported only with the stop's own
//                         end, just before "run.cancelled", as the native side tells it
//   [espera]              two words, then the run is busy until a steer comes, and goes on after it
//   [indicacion-tarde]    a steer sent during the run is never read: the end reports it pending
//   [corte]               two words, then the agent goes away (its status probe fails) until
//                         `agente.volver(recuerda)`: an agent that kept the run writes the rest;
//                         one that restarted without it leaves the native side to report the
//                         run lost, as it does when neither the stream nor the polling saw its end
import type { Guion } from "./fakeBridge";

/**
 * "alFinal": question and reply stored once the run has ended (nothing for a stopped one).
 * "alCrear": the question stored when the run is created, the reply when it ends, nothing more
 * for a stopped run.
 */
export type Guardado = "alFinal" | "alCrear";

export const RITMOS = { rapido: 40, lento: 400 } as const;

export const respuestaDe = (mensaje: string) =>
  "Hola, soy el agente de pruebas. He leído tu mensaje: " + mensaje.replace(/\[[^\]]*\]/g, "").trim();

export function guionAgente(o: { guardado: Guardado; pausaMs: number }): Guion {
  const preparar = `if (!estado.chat) estado.chat = {sesiones: [], mensajes: {}, tags: {tags: [], session_tags: {}, file_tags: {}, archived_session_ids: [], pinned_session_ids: []}};
  if (!estado.agente) {
    const P = ${o.pausaMs}, G = ${JSON.stringify(o.guardado)};
    const ag = estado.agente = {runs: [], subidas: [], n: 0};
    let id = 1000;
    const guardar = (s, role, content) => {
      const l = (estado.chat.mensajes[s] ??= []);
      l.push({id: "g" + (++id), role, content, created_at: new Date().toISOString()});
      const ses = estado.chat.sesiones.find((x) => x.id === s);
      if (ses) ses.message_count = l.length;
    };
    const emitir = (run, event) => fake.emit("chat:stream:" + run.s, {event, runId: run.id});
    const fuera = (t) => "[OUT-OF-BAND USER MESSAGE from the user]\\n" + t + "\\n[/OUT-OF-BAND USER MESSAGE]";
    const respuesta = (m) => ${JSON.stringify(respuestaDe("X"))}.slice(0, -1) + m.replace(/\\[[^\\]]*\\]/g, "").trim();
    ag.empezar = (s, message) => {
      for (const r of ag.runs) if (r.s === s && r.vivo) { r.vivo = false; r.timers.forEach(clearTimeout); }
      const run = {id: "run-" + (++ag.n), s, message, steers: [], leidos: [], vivo: true, timers: []};
      ag.runs.push(run);
      if (G === "alCrear") guardar(s, "user", message);
      const reply = respuesta(message);
      const palabras = reply.split(" ").map((p, i, a) => (i < a.length - 1 ? p + " " : p));
      const colgado = message.includes("[colgado]"), tarde = message.includes("[indicacion-tarde]");
      run.colgado = colgado;
      run.alParar = message.includes("[indicacion-al-parar]");
      let t = 0;
      const paso = (fn) => { t += P; run.timers.push(setTimeout(() => { if (run.vivo) fn(); }, t)); };
      const leer = () => {
        if (tarde || colgado) return;
        for (const x of run.steers.splice(0)) { run.leidos.push(x); if (G === "alCrear") guardar(s, "user", fuera(x)); }
      };
      paso(() => emitir(run, {type: "run.started", run_id: run.id}));
      const espera = message.includes("[espera]"), corte = message.includes("[corte]");
      const resto = () => {
        for (const p of palabras.slice(espera || corte ? 2 : 0)) paso(() => { leer(); emitir(run, {type: "assistant.delta", delta: p}); });
        paso(() => {
          run.vivo = false;
          const sinLeer = run.steers.at(-1);
          if (sinLeer !== undefined) emitir(run, {type: "steer.pending", text: sinLeer});
          emitir(run, {type: "assistant.completed", content: reply});
          emitir(run, {type: "run.completed", run_id: run.id});
          emitir(run, {type: "done"});
          emitir(run, {type: "stream.end"});
          // A real agent stores the turn a moment after the run has ended.
          setTimeout(() => {
            if (G === "alFinal") { guardar(s, "user", message); for (const x of run.leidos) guardar(s, "user", fuera(x)); }
            guardar(s, "assistant", reply);
          }, P);
        });
      };
      if (colgado || espera || corte) for (const p of palabras.slice(0, 2)) paso(() => emitir(run, {type: "assistant.delta", delta: p}));
      if (colgado) return;
      if (corte) {
        paso(() => { estado.caido = true; });
        ag.volver = (recuerda) => {
          estado.caido = false;
          if (recuerda) { t = 0; resto(); return; }
          run.vivo = false;
          emitir(run, {type: "error", message: "connection lost before the task finished (stream ended without a terminal event)"});
          emitir(run, {type: "done"});
          emitir(run, {type: "stream.end"});
        };
        return;
      }
      // Busy until a steer comes: the rest is written from then on.
      if (espera) run.reanudar = () => { run.reanudar = null; t = 0; resto(); };
      else resto();
    };
    ag.steer = (s, text) => {
      const run = ag.runs.find((r) => r.s === s && r.vivo);
      if (!run) return false;
      run.steers.push(text.trim());
      if (run.reanudar) run.reanudar();
      if (run.colgado && !run.alParar)
        run.timers.push(setTimeout(() => { if (run.vivo) { emitir(run, {type: "steer.pending", text: text.trim()}); run.avisado = true; } }, P));
      return true;
    };
    ag.parar = (s) => {
      for (const r of ag.runs) if (r.s === s && r.vivo) {
        r.vivo = false;
        r.timers.forEach(clearTimeout);
        if (r.alParar && r.steers.length) emitir(r, {type: "steer.pending", text: r.steers.at(-1)});
        emitir(r, {type: "run.cancelled"});
      }
      return true;
    };
  }`;
  const js = (cuerpo: string) => ({ js: preparar + cuerpo });
  return {
    // While the agent is away its probe fails every time with the same words.
    runtime_status: {
      js: `return estado.caido
        ? {status: {api_reachable: false, api_message: "probe failed for http://127.0.0.1:8642: Couldn't connect to server"}}
        : {status: {api_reachable: true, api_message: "gateway responded to /v1/health"}};`,
    },
    send_message: js("estado.envios = (estado.envios ?? 0) + 1; setTimeout(() => estado.agente.empezar(args.sessionId, args.message), 0); return null;"),
    steer_stream: js("return estado.agente.steer(args.sessionId, args.text);"),
    stop_stream: js("return estado.agente.parar(args.sessionId);"),
    upload_attachment: js(`estado.agente.subidas.push(args.file.name);
      // true: the agent took the file but would not tie it to the conversation; an error object:
      // the upload itself failed that way (the agent away, a refused request).
      if (estado.fallarSubidas === true) throw {kind: "file_registration", message: "file_registration_failed"};
      if (estado.fallarSubidas) throw estado.fallarSubidas;
      return "/opt/data/work/inbox/" + args.file.name;`),
  };
}

/** Every combination of how the agent stores a turn and how fast its events come. */
export const AGENTES = (["alFinal", "alCrear"] as const).flatMap((guardado) =>
  (Object.keys(RITMOS) as (keyof typeof RITMOS)[]).map((ritmo) => ({ guardado, ritmo, pausaMs: RITMOS[ritmo], nombre: `${guardado}, ${ritmo}` })),
);
