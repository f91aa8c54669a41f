// Runs first in every agent document: no peer connections, no reachable nested frames.
(function () {
  "use strict";
  var MARCOS = ["iframe", "frame", "frameset", "object", "embed", "portal", "fencedframe"];
  var SELECTOR = MARCOS.join(",");
  function fijar(objeto, nombre, descriptor) {
    try {
      descriptor.configurable = false;
      if ("value" in descriptor) descriptor.writable = false;
      Object.defineProperty(objeto, nombre, descriptor);
    } catch (e) {}
  }
  [
    "RTCPeerConnection", "webkitRTCPeerConnection", "mozRTCPeerConnection", "RTCDataChannel", "RTCIceCandidate",
    "RTCSessionDescription", "RTCRtpSender", "RTCRtpReceiver", "RTCRtpTransceiver", "RTCIceTransport",
    "RTCDtlsTransport", "RTCSctpTransport", "RTCCertificate",
  ].forEach(function (n) {
    fijar(window, n, { value: undefined });
  });

  var quitarHijo = Node.prototype.removeChild;
  function esMarco(n) {
    return !!n && n.nodeType === 1 && MARCOS.indexOf(String(n.localName).toLowerCase()) >= 0;
  }
  function limpiar(n) {
    if (!n || typeof n !== "object") return n;
    if (esMarco(n)) {
      var span = document.createElement("span");
      if (n.parentNode) {
        try { n.parentNode.replaceChild(span, n); } catch (e) { quitarHijo.call(n.parentNode, n); }
      }
      return span;
    }
    if (typeof n.querySelectorAll === "function") {
      var lista = n.querySelectorAll(SELECTOR);
      for (var i = 0; i < lista.length; i++) {
        if (lista[i].parentNode) quitarHijo.call(lista[i].parentNode, lista[i]);
      }
    }
    return n;
  }
  function limpiarArgumentos(args) {
    var salida = [];
    for (var i = 0; i < args.length; i++) salida.push(limpiar(args[i]));
    return salida;
  }

  [window.HTMLIFrameElement, window.HTMLFrameElement, window.HTMLObjectElement, window.HTMLEmbedElement].forEach(function (C) {
    if (!C) return;
    fijar(C.prototype, "contentWindow", { get: function () { return null; } });
    fijar(C.prototype, "contentDocument", { get: function () { return null; } });
    fijar(C.prototype, "getSVGDocument", { value: function () { return null; } });
  });

  var crear = Document.prototype.createElement;
  var crearNS = Document.prototype.createElementNS;
  fijar(Document.prototype, "createElement", {
    value: function (nombre) {
      if (MARCOS.indexOf(String(nombre).toLowerCase()) >= 0) return crear.call(this, "span");
      return crear.apply(this, arguments);
    },
  });
  fijar(Document.prototype, "createElementNS", {
    value: function (ns, nombre) {
      var local = String(nombre).split(":").pop().toLowerCase();
      if (MARCOS.indexOf(local) >= 0) return crear.call(this, "span");
      return crearNS.apply(this, arguments);
    },
  });

  function envolver(proto, nombre, posiciones) {
    var original = proto && proto[nombre];
    if (typeof original !== "function") return;
    fijar(proto, nombre, {
      value: function () {
        var args = Array.prototype.slice.call(arguments);
        if (posiciones === "todos") args = limpiarArgumentos(args);
        else posiciones.forEach(function (i) { args[i] = limpiar(args[i]); });
        return original.apply(this, args);
      },
    });
  }
  envolver(Node.prototype, "appendChild", [0]);
  envolver(Node.prototype, "insertBefore", [0]);
  envolver(Node.prototype, "replaceChild", [0]);
  [Element.prototype, Document.prototype, DocumentFragment.prototype, CharacterData.prototype].forEach(function (p) {
    ["append", "prepend", "before", "after", "replaceWith", "replaceChildren"].forEach(function (m) {
      if (Object.prototype.hasOwnProperty.call(p, m)) envolver(p, m, "todos");
    });
  });
  envolver(Element.prototype, "insertAdjacentElement", [1]);

  var adyacente = Element.prototype.insertAdjacentHTML;
  fijar(Element.prototype, "insertAdjacentHTML", {
    value: function (donde, html) {
      var padre = this.parentNode;
      var r = adyacente.call(this, donde, html);
      limpiar(padre || this);
      limpiar(this);
      return r;
    },
  });
  ["write", "writeln"].forEach(function (m) {
    var original = Document.prototype[m];
    fijar(Document.prototype, m, {
      value: function () {
        var r = original.apply(this, arguments);
        limpiar(this);
        return r;
      },
    });
  });
  [Element.prototype, window.ShadowRoot && ShadowRoot.prototype].forEach(function (p) {
    if (!p) return;
    ["innerHTML", "outerHTML"].forEach(function (nombre) {
      var d = Object.getOwnPropertyDescriptor(p, nombre);
      if (!d || !d.set) return;
      fijar(p, nombre, {
        get: d.get,
        set: function (v) {
          var padre = this.parentNode;
          d.set.call(this, v);
          limpiar(nombre === "outerHTML" ? padre : this);
        },
      });
    });
    if (typeof p.setHTMLUnsafe === "function") {
      var inseguro = p.setHTMLUnsafe;
      fijar(p, "setHTMLUnsafe", {
        value: function () {
          var r = inseguro.apply(this, arguments);
          limpiar(this);
          return r;
        },
      });
    }
  });
  try {
    new MutationObserver(function (cambios) {
      cambios.forEach(function (c) {
        for (var i = 0; i < c.addedNodes.length; i++) limpiar(c.addedNodes[i]);
      });
    }).observe(document, { childList: true, subtree: true });
  } catch (e) {}
})();
