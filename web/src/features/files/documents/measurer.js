// Tells the host how wide the document really is, so it can be scaled to fit.
(function () {
  var TOKEN = "__KAV_TOKEN__";
  var espera = null;
  function enviar() {
    clearTimeout(espera);
    espera = setTimeout(function () {
      var raiz = document.documentElement;
      var cuerpo = document.body;
      var ancho = Math.ceil(Math.max(raiz ? raiz.scrollWidth : 0, cuerpo ? cuerpo.scrollWidth : 0, window.innerWidth));
      try {
        parent.postMessage({ tipo: "kav:document-width", token: TOKEN, width: ancho, viewport: window.innerWidth }, "*");
      } catch (e) {}
    }, 40);
  }
  document.addEventListener("DOMContentLoaded", function () {
    enviar();
    try {
      var ro = new ResizeObserver(enviar);
      ro.observe(document.documentElement);
      if (document.body) ro.observe(document.body);
    } catch (e) {}
    try {
      document.fonts.ready.then(enviar);
    } catch (e) {}
  });
  window.addEventListener("load", enviar, true);
  window.addEventListener("resize", enviar);
})();
