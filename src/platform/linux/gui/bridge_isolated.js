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

  const answer = (id, ok, value) => {
    doc.dispatchEvent(new CustomEventCtor("kav-ipc:reply", { detail: stringify({ id, ok, value }) }));
  };

  doc.addEventListener("kav-ipc:request", (ev) => {
    if (typeof ev.detail !== "string") return;
    let request;
    try {
      request = parse(ev.detail);
    } catch {
      return;
    }
    if (!request || typeof request.id !== "number" || typeof request.name !== "string") return;
    const message = stringify({ name: request.name, args: request.args === undefined ? {} : request.args });
    handler.postMessage(message).then(
      (reply) => {
        let r;
        try {
          r = parse(reply);
        } catch {
          answer(request.id, false, "malformed reply from the native side");
          return;
        }
        answer(request.id, !!r.ok, r.value === undefined ? null : r.value);
      },
      (failure) => answer(request.id, false, String((failure && failure.message) || failure)),
    );
  });

  // Native events arrive here (evaluated in this world) and go on to the page.
  Object.defineProperty(window, "__kavEntregar", {
    value: (text) => doc.dispatchEvent(new CustomEventCtor("kav-ipc:event", { detail: text })),
  });
  doc.dispatchEvent(new CustomEventCtor("kav-ipc:ready"));
})();
