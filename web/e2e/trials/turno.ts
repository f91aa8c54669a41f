// What the trials share: a turn started in the chat screen, and its reply streamed at a model's
// pace (200 to 400 ms a word, paragraphs of 60 words) through the fake bridge.
import { expect, type Page } from "@playwright/test";
import { abrirChat, conversacionCorta } from "../chatScreen";
import { emitir, llamadas } from "../fakeBridge";

export async function empezarTurno(page: Page, pagina: string) {
  await abrirChat(page, pagina, { ...conversacionCorta, ruta: "/chat/s1" });
  const campo = page.getByRole("textbox", { name: /Mensaje a/ });
  await campo.fill("Cuéntame algo largo");
  await campo.press("Enter");
  await expect.poll(async () => (await llamadas(page, "send_message")).length).toBeGreaterThan(0);
  await emitir(page, "chat:stream:s1", { event: { type: "run.started", run_id: "run-1" }, runId: "run-1" });
}

/** Streams `n` one-word deltas; resolves `despuesMs` after the last. */
export function escribirRespuesta(page: Page, n: number, despuesMs = 0) {
  return page.evaluate(
    ([n, despues]) =>
      new Promise<void>((ok) => {
        const f = (window as unknown as { __KAV_FAKE__: { emit(e: string, p: unknown): void } }).__KAV_FAKE__;
        let i = 0;
        const paso = () => {
          const palabra = i % 60 === 59 ? "fin.\n\n" : "palabra" + (i % 7) + " ";
          f.emit("chat:stream:s1", { event: { type: "assistant.delta", delta: palabra }, runId: "run-1" });
          if (++i >= n) return void setTimeout(ok, despues);
          setTimeout(paso, 200 + Math.random() * 200);
        };
        paso();
      }),
    [n, despuesMs] as const,
  );
}
