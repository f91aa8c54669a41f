// The zone picker, put over a browser tab's page. Called with the process's key K; the
// picked text is left in window[K] for the native side to take out.
(K) => {
  const ON = K + "_on";
  const FIN = K + "_fin";
  if (window[ON] === true) return true;
  window[ON] = true;
  window[K] = null;

  const caja = document.createElement("div");
  caja.style.cssText =
    "position:fixed;pointer-events:none;z-index:2147483647;border:2px solid #e11d48;background:rgba(225,29,72,.12);border-radius:4px;display:none";
  const capa = document.createElement("div");
  capa.style.cssText = "position:fixed;inset:0;z-index:2147483647;cursor:crosshair;background:transparent";
  const raiz = document.documentElement;
  raiz.appendChild(caja);
  raiz.appendChild(capa);

  let actual = null;
  let pila = [];

  const debajo = (x, y) => {
    for (const el of document.elementsFromPoint(x, y)) if (el !== capa && el !== caja) return el;
    return null;
  };
  const pintar = () => {
    if (!actual) return;
    const r = actual.getBoundingClientRect();
    caja.style.display = "block";
    caja.style.left = r.left + "px";
    caja.style.top = r.top + "px";
    caja.style.width = r.width + "px";
    caja.style.height = r.height + "px";
  };
  const textoDe = (el) => {
    if (!el) return "";
    const t = el.innerText || el.textContent || "";
    return String(t);
  };
  const mover = (e) => {
    const el = debajo(e.clientX, e.clientY);
    if (!el || el === actual || pila.includes(el)) return;
    actual = el;
    pila = [];
    pintar();
  };
  const ampliar = () => {
    if (!actual) return;
    const padre = actual.parentElement;
    if (!padre || padre === document.body || padre === document.documentElement) return;
    pila.push(actual);
    actual = padre;
    pintar();
  };
  const reducir = () => {
    if (pila.length === 0) return;
    actual = pila.pop();
    pintar();
  };
  const tragar = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const rueda = (e) => {
    tragar(e);
    if (e.deltaY < 0) ampliar();
    else reducir();
  };
  const fin = () => {
    window.removeEventListener("keydown", tecla, true);
    caja.remove();
    capa.remove();
    window[ON] = false;
    window[FIN] = null;
  };
  const clic = (e) => {
    tragar(e);
    const el = actual || debajo(e.clientX, e.clientY);
    window[K] = el ? textoDe(el) : "";
    fin();
  };
  const tecla = (e) => {
    if (e.key === "Escape") {
      tragar(e);
      window[K] = "";
      fin();
    } else if (e.key === "ArrowUp") {
      tragar(e);
      ampliar();
    } else if (e.key === "ArrowDown") {
      tragar(e);
      reducir();
    } else if (e.key === "Enter" && actual) {
      tragar(e);
      window[K] = textoDe(actual);
      fin();
    }
  };
  window[FIN] = () => {
    window[K] = "";
    fin();
  };

  capa.addEventListener("pointermove", mover);
  capa.addEventListener("click", clic);
  capa.addEventListener("wheel", rueda, { passive: false });
  for (const tipo of ["pointerdown", "pointerup", "mousedown", "mouseup", "auxclick", "dblclick", "contextmenu"])
    capa.addEventListener(tipo, tragar);
  window.addEventListener("keydown", tecla, true);
  return true;
}
