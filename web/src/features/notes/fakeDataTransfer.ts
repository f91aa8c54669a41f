// What a browser's DataTransfer gives the page during a drag, for tests. `oculta` hides the
// data and its types, as some web views do until the drop.
export class TransferenciaFalsa {
  datos = new Map<string, string>();
  effectAllowed = "";
  dropEffect = "";
  oculta = false;
  get types() {
    return this.oculta ? [] : [...this.datos.keys()];
  }
  setData(tipo: string, valor: string) {
    this.datos.set(tipo, valor);
  }
  getData(tipo: string) {
    return this.oculta ? "" : (this.datos.get(tipo) ?? "");
  }
  comoDataTransfer() {
    return this as unknown as DataTransfer;
  }
}
