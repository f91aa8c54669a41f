// On the screen without a conversation: what the user typed in conversations the agent has since
// forgotten (it restarted without them and the user signed in again), offered back. Taken up, it
// goes into a new conversation's field before it is let go of where it was kept.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { motorChat } from "../engine/core";
import { useIdsDeLaLista } from "./draft";
import { useComposerPuente } from "./composerBridge";
import { draftKey, forgetTexts, textsOfForgottenConversations, writeDraft } from "./savedDrafts";

export default function ForgottenDraftOffer({
  usuario,
  crear,
  alIrse,
}: {
  usuario: string | null;
  crear: () => Promise<string | null>;
  /** Where the focus goes once the offer is gone. */
  alIrse?: () => void;
}) {
  const { t } = useTranslation("chat");
  const vivas = useIdsDeLaLista();
  const [, releer] = useState(0);
  const [ocupado, setOcupado] = useState(false);
  const olvidado = vivas ? textsOfForgottenConversations(usuario, vivas) : null;
  if (!olvidado) return null;

  const soltar = () => {
    forgetTexts(olvidado.claves);
    // Held texts are also held by the chat engine for this page.
    if (olvidado.claves.some((k) => k.startsWith("kav_pendiente:"))) motorChat.cargarSinRed(usuario);
  };
  const seguir = async () => {
    if (ocupado) return;
    setOcupado(true);
    const id = await crear();
    if (!id) {
      setOcupado(false);
      return;
    }
    writeDraft(draftKey(usuario, id), olvidado.texto);
    useComposerPuente.getState().ponerBorrador(olvidado.texto, null, id);
    soltar();
  };
  const descartar = () => {
    soltar();
    releer((n) => n + 1);
    alIrse?.();
  };

  return (
    <section
      data-borrador-olvidado
      aria-labelledby="borrador-olvidado-titulo"
      className="flex w-full max-w-2xl flex-col gap-2 rounded-xl border bg-[var(--overlay)] p-3 text-sm"
    >
      <h2 id="borrador-olvidado-titulo" className="font-medium">
        {t("composer.borradorOlvidado.titulo")}
      </h2>
      <p className="line-clamp-4 whitespace-pre-wrap break-words text-muted-foreground" data-texto-olvidado>
        {olvidado.texto}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" onClick={descartar} disabled={ocupado} className="rounded-md px-2.5 py-1 hover:bg-[var(--overlay)]" data-descartar>
          {t("composer.borradorOlvidado.descartar")}
        </button>
        <button
          type="button"
          onClick={() => void seguir()}
          disabled={ocupado}
          className="rounded-md bg-primary px-2.5 py-1 text-primary-foreground hover:opacity-90"
          data-seguir-escribiendo
        >
          {t("composer.borradorOlvidado.seguir")}
        </button>
      </div>
    </section>
  );
}
