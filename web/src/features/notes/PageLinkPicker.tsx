// Choosing the page a link points to. The link carries the page's identity, not its title or
// path, so the page must have a written identity, and exactly one page may hold it.
import * as Dialog from "@radix-ui/react-dialog";
import { FileText } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { matchesSearch, type VozedavNote } from "./notes";
import { useVozedavStore } from "./useVozedavStore";

/** The pages holding a document identity: a link opens only when there is exactly one. */
export const paginasConIdentidad = (notes: VozedavNote[], documentId: string) => notes.filter((n) => n.documentId === documentId);

export default function PageLinkPicker({
  desde,
  elegir,
  cerrar,
}: {
  desde: string;
  elegir: (titulo: string, documentId: string) => void;
  cerrar: () => void;
}) {
  const { t } = useTranslation("vozedav");
  const notes = useVozedavStore((s) => s.notes);
  const folders = useVozedavStore((s) => s.folders);
  const [consulta, setConsulta] = useState("");
  const [trabajando, setTrabajando] = useState(false);
  const [error, setError] = useState(false);
  const candidatas = useMemo(() => notes.filter((n) => n.id !== desde && matchesSearch(n, consulta)), [notes, desde, consulta]);

  const escoger = async (n: VozedavNote) => {
    if (trabajando) return;
    setTrabajando(true);
    setError(false);
    try {
      const documentId = await useVozedavStore.getState().ensureNoteIdentity(n.id);
      if (paginasConIdentidad(useVozedavStore.getState().notes, documentId).length !== 1) throw new Error("identity not unique");
      elegir(n.title || t("workspace.untitled"), documentId);
      cerrar();
    } catch {
      setError(true);
    } finally {
      setTrabajando(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(abierto) => !abierto && !trabajando && cerrar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/40" />
        <Dialog.Content className="fixed left-1/2 top-[20%] z-[61] flex max-h-[60vh] w-[min(28rem,92vw)] -translate-x-1/2 flex-col gap-2 rounded-lg border bg-[var(--nota-papel)] p-4 shadow-xl" data-selector-enlace data-tokens-notas>
          <Dialog.Title className="font-semibold">{t("workspace.linkPage")}</Dialog.Title>
          <Dialog.Description className="text-xs text-[var(--nota-tenue)]">{t("workspace.linkPageHint")}</Dialog.Description>
          <input
            autoFocus
            type="search"
            value={consulta}
            onChange={(e) => setConsulta(e.target.value)}
            placeholder={t("workspace.searchLinkPage")}
            aria-label={t("workspace.searchLinkPage")}
            className="rounded-md border bg-transparent px-2 py-1 text-sm"
          />
          {error && (
            <p role="alert" className="text-xs text-[var(--nota-peligro)]">
              {t("workspace.linkSaveError")}
            </p>
          )}
          {candidatas.length === 0 ? (
            <p className="text-sm text-[var(--nota-tenue)]">{t("workspace.noLinkResults")}</p>
          ) : (
            <ul className="min-h-0 overflow-y-auto" aria-label={t("workspace.linkResults")}>
              {candidatas.map((n) => (
                <li key={n.id}>
                  <button
                    type="button"
                    disabled={trabajando}
                    data-candidata={n.id}
                    onClick={() => void escoger(n)}
                    className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-[var(--nota-hover)]"
                  >
                    <FileText className="size-3.5 shrink-0" aria-hidden />
                    <span className="min-w-0 flex-1 truncate">{n.title || t("workspace.untitled")}</span>
                    <span className="text-xs text-[var(--nota-tenue)]">{folders.find((f) => f.id === n.folderId)?.name ?? t("workspace.unfiled")}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
