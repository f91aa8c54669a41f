// Installed before the page: counts, at each React commit, the components whose render ran.
(() => {
  const visto = new WeakMap();
  const cuentas = (window.__kavRenders = { commits: 0, por: {} });
  const nombre = (f) => (typeof f.type === "function" ? f.type.displayName || f.type.name : f.type && typeof f.type === "object" ? (f.type.render?.name || f.type.type?.name || f.type.displayName || "") : "");
  const walk = (f) => {
    for (let x = f; x; x = x.sibling) {
      if (x.tag === 0 || x.tag === 1 || x.tag === 11 || x.tag === 14 || x.tag === 15) {
        const previo = visto.get(x) || (x.alternate && visto.get(x.alternate));
        const ahora = [x.memoizedProps, x.memoizedState];
        if (!previo || previo[0] !== ahora[0] || previo[1] !== ahora[1]) {
          const n = nombre(x) || "?";
          if (previo) cuentas.por[n] = (cuentas.por[n] || 0) + 1;
        }
        visto.set(x, ahora);
        if (x.alternate) visto.set(x.alternate, ahora);
      }
      if (x.child) walk(x.child);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true, renderers: new Map(), inject() { return 1; },
    onCommitFiberRoot(_id, root) { cuentas.commits++; walk(root.current); },
    onCommitFiberUnmount() {}, onPostCommitFiberRoot() {}, checkDCE() {},
  };
})();
