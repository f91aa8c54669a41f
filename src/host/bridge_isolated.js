// Runs in the isolated script world "kav-ipc", in the top frame of an application window
// only. It alone can reach the native message handler; the page's own world talks to it
// through DOM events on the top document, which no frame of another origin can touch.
(() => {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "kav:" || location.host !== "kav.localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavIpc;
  if (!handler) return;
  const doc = document;
  const CustomEventCtor = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const reply = (text) => doc.dispatchEvent(new CustomEventCtor("kav-ipc:reply", { detail: text }));

  // Requests and answers pass through as the JSON texts they are: the native side reads
  // the request ({id, name, args}) and answers the whole reply record ({id, ok, value}).
  doc.addEventListener("kav-ipc:request", (ev) => {
    const text = ev.detail;
    if (typeof text !== "string") return;
    handler.postMessage(text).then(reply, (failure) => {
      let id = null;
      try {
        id = parse(text).id;
      } catch {
        return;
      }
      reply(stringify({ id, ok: false, value: String((failure && failure.message) || failure) }));
    });
  });

  // Native events arrive here (evaluated in this world) and go on to the page.
  Object.defineProperty(window, "__kavEntregar", {
    value: (text) => doc.dispatchEvent(new CustomEventCtor("kav-ipc:event", { detail: text })),
  });
  // The page says when its screen is in place; a window held back until then is shown.
  const lista = window.webkit.messageHandlers.kavLista;
  if (lista) doc.addEventListener("kav-ventana:lista", () => lista.postMessage(""), { once: true });
  // Ready: now, and again for a page bridge that was not listening yet.
  const ready = () => doc.dispatchEvent(new CustomEventCtor("kav-ipc:ready"));
  doc.addEventListener("kav-ipc:hello", ready);
  ready();
})();
