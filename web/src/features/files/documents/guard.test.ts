// The guard runs in this test's own window: its changes to the DOM prototypes stay in this file.
import { beforeAll, describe, expect, it } from "vitest";
import GUARDIA from "./guard.js?raw";

beforeAll(() => {
  (window as unknown as Record<string, unknown>).RTCPeerConnection = function () {};
  new Function(GUARDIA)();
});

const hayMarcos = () => document.querySelectorAll("iframe,frame,object,embed").length;

describe("document guard", () => {
  it.each([
    ["createElement", () => document.body.appendChild(document.createElement("IFRAME"))],
    ["createElementNS", () => document.body.appendChild(document.createElementNS("http://www.w3.org/1999/xhtml", "embed"))],
    ["innerHTML", () => (document.body.innerHTML = "<div><iframe src='x'></iframe><object></object></div>")],
    ["outerHTML", () => {
      const d = document.createElement("div");
      document.body.appendChild(d);
      d.outerHTML = "<p><iframe></iframe></p>";
    }],
    ["insertAdjacentHTML", () => document.body.insertAdjacentHTML("beforeend", "<iframe></iframe>")],
    ["a parsed frame appended", () => {
      const otro = new DOMParser().parseFromString("<iframe></iframe>", "text/html");
      document.body.appendChild(document.adoptNode(otro.body.firstElementChild!));
    }],
    ["a parsed frame inside a fragment", () => {
      const t = document.createElement("template");
      t.innerHTML = "<section><iframe></iframe></section>";
      document.body.append(t.content.cloneNode(true));
    }],
    ["replaceChildren", () => {
      const otro = new DOMParser().parseFromString("<object></object>", "text/html");
      document.body.replaceChildren(document.adoptNode(otro.body.firstElementChild!));
    }],
  ])("no frame survives %s", async (_nombre, hacer) => {
    document.body.innerHTML = "";
    hacer();
    await Promise.resolve();
    expect(hayMarcos()).toBe(0);
  });

  it("frames that exist read as empty and peer connections are gone for good", () => {
    const f = Object.create(HTMLIFrameElement.prototype) as HTMLIFrameElement;
    expect(f.contentWindow).toBeNull();
    expect(f.contentDocument).toBeNull();
    const w = window as unknown as Record<string, unknown>;
    expect(w.RTCPeerConnection).toBeUndefined();
    expect(() => {
      "use strict";
      w.RTCPeerConnection = 1;
    }).toThrow();
    expect(() => Object.defineProperty(Document.prototype, "createElement", { value: () => null })).toThrow();
  });
});
