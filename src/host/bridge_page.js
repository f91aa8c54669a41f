// Runs in the page's own world, in the top frame of an application window only, before
// any script of the page. Defines window.__KAV_IPC__ (invoke, listen, platform) over DOM
// events that the isolated bridge answers.
(() => {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "kav:" || location.host !== "kav.localhost") return;
  if (window.__KAV_IPC__) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  // Events marked to be kept ("retener") that came before anyone listened for them: the next
  // listener of that name gets the last one.
  const held = new Map();
  let nextId = 1;

  doc.addEventListener("kav-ipc:reply", (ev) => {
    if (typeof ev.detail !== "string") return;
    const r = JSON.parse(ev.detail);
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (r.ok) p.resolve(r.value);
    else p.reject(r.value);
  });

  const dispatch = (e) => {
    const set = listeners.get(e.event);
    let heard = false;
    for (const l of set ? Array.from(set) : []) {
      // Events sent to one window reach only subscriptions without a target or with
      // that window's label; events sent to every window reach all of them.
      if (l.target && e.target && l.target !== e.target) continue;
      heard = true;
      try {
        l.callback(e.payload === undefined ? null : e.payload);
      } catch (err) {
        console.error("[Kav] event handler of", e.event, err);
      }
    }
    if (!heard && e.retener === true && typeof e.event === "string") held.set(e.event, e);
  };

  doc.addEventListener("kav-ipc:event", (ev) => {
    if (typeof ev.detail !== "string") return;
    dispatch(JSON.parse(ev.detail));
  });

  const send = (name, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(
        new CustomEvent("kav-ipc:request", {
          detail: JSON.stringify({ id, name: String(name), args: args === undefined ? {} : args }),
        }),
      );
    });

  // The start's reads leave as soon as the isolated bridge listens, while the entry script
  // is still loading; the page's first call of each (without arguments) takes the answer
  // already on its way. Later calls go out as usual.
  const early = new Map();
  let earlySent = false;
  const sendEarly = () => {
    if (earlySent) return;
    earlySent = true;
    for (const name of ["get_config", "current_session", "list_endpoint_groups"]) {
      const answer = send(name, undefined);
      answer.catch(() => {});
      early.set(name, answer);
    }
  };
  doc.addEventListener("kav-ipc:ready", sendEarly, { once: true });
  // The isolated bridge may have announced itself before this script ran: it answers this.
  doc.dispatchEvent(new CustomEvent("kav-ipc:hello"));

  const invoke = (name, args) => {
    if (args === undefined && early.has(name)) {
      const answer = early.get(name);
      early.delete(name);
      return answer;
    }
    return send(name, args);
  };

  // What the native side knew when the window was made (the stored configuration), as a
  // JSON text or null; the page checks it against its own read.
  const arranque = /*KAV_ARRANQUE*/ null;
  // Whether the web view composites the page (hardware acceleration): without it a layer of
  // its own buys nothing, and a moving one makes the engine repaint around it.
  const compuesta = /*KAV_COMPUESTA*/ true;

  const listen = (name, callback, options) => {
    const entry = { callback, target: options && typeof options.target === "string" ? options.target : null };
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(entry);
    const kept = held.get(name);
    if (kept) {
      held.delete(name);
      // After listen() has returned, as an event that arrived then would be; whoever listens by
      // then gets it (a listener that left at once hands it to the next, or it is held again).
      setTimeout(() => dispatch(kept), 0);
    }
    return () => {
      const s = listeners.get(name);
      if (!s) return;
      s.delete(entry);
      if (s.size === 0) listeners.delete(name);
    };
  };

  Object.defineProperty(window, "__KAV_IPC__", {
    value: Object.freeze({
      invoke,
      listen,
      platform: "linux",
      arranque: typeof arranque === "string" ? arranque : null,
      compuesta: compuesta !== false,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
