import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { ToastProvider } from "../components/toast/ToastProvider";
import i18n from "../i18n";
import { instalarPuente } from "../test/puente";
import Composer, { type PropsComposer } from "./Composer";
import { draftKey, writeDraft } from "./borradores";
import { useComposerPuente } from "./puenteComposer";

const base: PropsComposer = {
  activeId: null,
  usuario: "ana",
  profileName: "Kav",
  running: false,
  canSteer: false,
  onSend: () => {},
  onStop: () => {},
  allFiles: [],
  onOpenSettings: () => {},
};

function dibujar(props: Partial<PropsComposer>) {
  const cliente = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const vista = render(
    <QueryClientProvider client={cliente}>
      <ToastProvider>
        <Composer {...base} {...props} />
      </ToastProvider>
    </QueryClientProvider>,
  );
  const campo = () => vista.container.querySelector("textarea")!.value;
  const cambiar = (p: Partial<PropsComposer>) =>
    vista.rerender(
      <QueryClientProvider client={cliente}>
        <ToastProvider>
          <Composer {...base} {...p} />
        </ToastProvider>
      </QueryClientProvider>,
    );
  return { campo, cambiar };
}

describe("a prompt pushed into the composer from elsewhere", () => {
  beforeAll(async () => {
    await i18n.changeLanguage("es");
    await i18n.loadNamespaces("chat");
  }, 30_000);

  it("meant for a conversation still being opened, it waits for it and is not replaced by that one's stored draft", () => {
    instalarPuente({});
    useComposerPuente.setState({ externalDraft: null });
    writeDraft(draftKey("ana", "nueva"), "");
    writeDraft(draftKey("ana", "vieja"), "lo que quedó en la otra");
    const { campo, cambiar } = dibujar({ activeId: "vieja" });
    expect(campo()).toBe("lo que quedó en la otra");

    // The prompt arrives before the page has switched to its conversation.
    act(() => useComposerPuente.getState().ponerBorrador("Resume [este correo]", { inicio: 8, fin: 20 }, "nueva"));
    expect(campo()).toBe("lo que quedó en la otra");

    cambiar({ activeId: "nueva" });
    expect(campo()).toBe("Resume [este correo]");
    expect(useComposerPuente.getState().externalDraft).toBeNull();

    // The other conversation's draft is as it was.
    cambiar({ activeId: "vieja" });
    expect(campo()).toBe("lo que quedó en la otra");
  });

  it("without a conversation named, it goes into the one shown", () => {
    instalarPuente({});
    const { campo } = dibujar({ activeId: "vieja" });
    act(() => useComposerPuente.getState().ponerBorrador("Hola"));
    expect(campo()).toBe("Hola");
  });
});
