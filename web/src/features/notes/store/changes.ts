// Changing the store: every change is written to the working copy; a page changed here counts as a new
// local revision still to be written.
import type { StoreApi } from "zustand";
import type { VozedavNote } from "../notes";
import type { VozedavState } from "./model";
import { guardarCopia } from "./persistence";

export type PonerVozedav = StoreApi<VozedavState>["setState"];
export type LeerVozedav = StoreApi<VozedavState>["getState"];

export function crearAyudas(set: PonerVozedav, get: LeerVozedav) {
  const guardar = () => guardarCopia(get());
  const cambiar = (parcial: Partial<VozedavState> | ((s: VozedavState) => Partial<VozedavState>)) => {
    set(parcial as never);
    guardar();
  };
  const nota = (id: string) => get().notes.find((n) => n.id === id);
  const cambiarNota = (id: string, fn: (n: VozedavNote) => VozedavNote) =>
    cambiar((s) => ({ notes: s.notes.map((n) => (n.id === id ? fn(n) : n)) }));
  const nombreCarpeta = (folderId: string | null) =>
    folderId ? (get().folders.find((f) => f.id === folderId)?.name ?? null) : null;
  const cambioLocal = (n: VozedavNote): VozedavNote => ({
    ...n,
    localRevision: n.localRevision + 1,
    syncing: true,
    syncError: false,
  });
  const fallo = (id: string) => cambiarNota(id, (n) => ({ ...n, syncing: false, syncError: true }));
  return { set, get, cambiar, nota, cambiarNota, nombreCarpeta, cambioLocal, fallo };
}

export type Ayudas = ReturnType<typeof crearAyudas>;
