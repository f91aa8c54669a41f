import { AnimatePresence, motion } from "motion/react";
import { ExternalLink, EyeOff, Loader2, MessageSquarePlus, Send } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { type Mirada, AvatarWidget, centroDe, direccionDeMirada } from "../avatar";
import { useLecturaAjena } from "./useLecturaAjena";
import { cuandoMidaAlMenos, esArrastre, estadoDeCaraMiniChat, LADO_AMPLIADO, TAMANOS_DE_AVATAR, tamanoDeAvatar } from "./state";
import MenuContextual from "./MenuContextual";
import { useMiniChat } from "./miniChat";
import { ventana } from "../../platform/ipc/facilities";
import { invocarCrudo } from "../../platform/ipc/client";
import { humanise_error, is_technical } from "../../platform/errors";
import { sonidos } from "../../platform/sonidos";
import { estadoDePensar, reaccionar, useNivelDePensar } from "../../platform/stores/avatarMood";
import { useConfigStore } from "../../platform/stores/config";
import { iniciarArrastreDeVentana } from "../../ui/window/window";
import { useAvisoVentanaLista, useMarcaPrimeraPantalla } from "../../platform/firstScreen";

const mostrarMain = () => invocarCrudo("window_show_main").catch(() => {});

const SIN_MOVER_MS = 8000;

/** The eyes follow the desktop pointer, read every 120 ms while the page is visible. */
function useMiradaDeEscritorio(avatar: React.RefObject<HTMLElement | null>): Mirada | null {
  const [mirada, setMirada] = useState<Mirada | null>(null);
  useEffect(() => {
    let parado = false;
    let ultimaPos: { x: number; y: number } | null = null;
    let movidoEn = performance.now();
    const leer = async () => {
      if (parado || document.hidden) return;
      try {
        const [cursor, interior, escala] = await Promise.all([ventana.posicionDelCursor(), ventana.posicionInterior(), ventana.factorDeEscala()]);
        if (parado) return;
        if (!ultimaPos || ultimaPos.x !== cursor.x || ultimaPos.y !== cursor.y) {
          ultimaPos = cursor;
          movidoEn = performance.now();
        }
        const el = avatar.current;
        if (!el || performance.now() - movidoEn > SIN_MOVER_MS) {
          setMirada(null);
          return;
        }
        const f = escala || 1;
        const [cx, cy] = centroDe(el);
        const m = direccionDeMirada(cursor.x / f - (interior.x / f + cx), cursor.y / f - (interior.y / f + cy));
        setMirada((a) => (a && a[0] === m[0] && a[1] === m[1] ? a : m));
      } catch {
        // No desktop pointer to read: stop asking for the rest of the page's life.
        setMirada(null);
        parado = true;
        clearInterval(intervalo);
      }
    };
    const intervalo = setInterval(() => void leer(), 120);
    return () => {
      parado = true;
      clearInterval(intervalo);
    };
  }, [avatar]);
  return mirada;
}

// The floating avatar window's page.
export default function AvatarWidgetView({ authed }: { authed: boolean }) {
  const { t } = useTranslation(["common", "chat"]);
  const tamano = tamanoDeAvatar(useConfigStore((s) => s.config.avatar_widget.size));
  const setSize = useConfigStore((s) => s.setAvatarWidgetSize);
  const setEnabled = useConfigStore((s) => s.setAvatarWidgetEnabled);
  const avatarPx = TAMANOS_DE_AVATAR[tamano];
  const [abierto, setAbierto] = useState(false);
  const [menuAbierto, setMenuAbierto] = useState(false);
  const chat = useMiniChat();
  const boton = useRef<HTMLButtonElement>(null);
  const campo = useRef<HTMLInputElement>(null);
  const presion = useRef<{ x: number; y: number } | null>(null);
  const arrastrado = useRef(false);
  const clicPendiente = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The window is shown once this screen is in place: never an empty frame that eats a click.
  useAvisoVentanaLista();
  useMarcaPrimeraPantalla();

  useEffect(() => {
    document.documentElement.classList.add("avatar-widget-window");
    return () => document.documentElement.classList.remove("avatar-widget-window");
  }, []);

  useEffect(() => {
    void invocarCrudo("avatar_widget_set_expanded", { expanded: abierto || menuAbierto, avatarPx }).catch(() => {});
  }, [abierto, menuAbierto, avatarPx]);

  useEffect(() => {
    if (abierto && authed && !chat.enviando) campo.current?.focus();
  }, [abierto, authed, chat.enviando]);

  const mirada = useMiradaDeEscritorio(boton);
  const hablando = useLecturaAjena();
  const nivel = useNivelDePensar(chat.enviando && !chat.parcial);
  const estado = estadoDePensar(estadoDeCaraMiniChat(chat), nivel);

  const cancelarClic = () => {
    if (clicPendiente.current) clearTimeout(clicPendiente.current);
    clicPendiente.current = null;
  };

  const nueva = useCallback(async () => {
    await chat.nuevaConversacion();
    setAbierto(true);
  }, [chat]);

  const respuesta = chat.intercambio?.assistant || chat.parcial;
  const textoRespuesta = respuesta && is_technical(respuesta) ? humanise_error(respuesta) : respuesta;

  return (
    <div className="flex h-full select-none flex-col items-start bg-transparent p-2" data-pantalla="avatar-widget" data-authed={authed}>
      <div className="relative">
        <MenuContextual
          alCambiar={setMenuAbierto}
          antesDeAbrir={() => {
            setMenuAbierto(true);
            return cuandoMidaAlMenos(LADO_AMPLIADO);
          }}
          elementos={[
            {
              id: "openApp",
              etiqueta: t("avatarWidget.openApp"),
              icono: <ExternalLink className="size-3.5" />,
              alElegir: () => {
                sonidos.open();
                void mostrarMain();
              },
            },
            { id: "newChat", etiqueta: t("avatarWidget.newChat"), icono: <MessageSquarePlus className="size-3.5" />, alElegir: () => void nueva() },
            {
              id: "size",
              etiqueta: t("avatarWidget.size.label"),
              submenu: (["normal", "medium", "small"] as const).map((s) => ({
                id: "size-" + s,
                etiqueta: t(`avatarWidget.size.${s}`),
                marcado: tamano === s,
                alElegir: () => {
                  if (s === tamano) return;
                  sonidos.select();
                  void setSize(s);
                },
              })),
            },
            {
              id: "hide",
              etiqueta: t("avatarWidget.hide"),
              icono: <EyeOff className="size-3.5" />,
              destructivo: true,
              separadorAntes: true,
              alElegir: () => {
                sonidos.cancel();
                void setEnabled(false);
              },
            },
          ]}
        >
          <button
            ref={boton}
            type="button"
            title={t("avatarWidget.dragHint")}
            aria-label={t("avatarWidget.dragHint")}
            data-avatar-boton
            className="grid place-items-center rounded-full shadow-2xl transition-transform active:scale-95"
            style={{ width: avatarPx, height: avatarPx }}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              presion.current = { x: e.clientX, y: e.clientY };
              arrastrado.current = false;
            }}
            onPointerMove={(e) => {
              const p = presion.current;
              if (!p || arrastrado.current) return;
              if (esArrastre(e.clientX - p.x, e.clientY - p.y)) {
                arrastrado.current = true;
                presion.current = null;
                reaccionar("sorpresa");
                void iniciarArrastreDeVentana();
              }
            }}
            onPointerUp={() => {
              presion.current = null;
            }}
            onClick={() => {
              if (arrastrado.current) {
                arrastrado.current = false;
                return;
              }
              if (clicPendiente.current) {
                cancelarClic(); // the second click of a double click
                return;
              }
              clicPendiente.current = setTimeout(() => {
                clicPendiente.current = null;
                sonidos.select();
                setAbierto((a) => !a);
              }, 220);
            }}
            onDoubleClick={() => {
              cancelarClic();
              sonidos.open();
              void mostrarMain();
            }}
          >
            <AvatarWidget state={estado} size={avatarPx} mirada={mirada} hablando={hablando} reacciona dormilon vivaEnReposo />
          </button>
        </MenuContextual>
      </div>

      <AnimatePresence>
        {abierto && (
          <motion.section
            data-mini-chat
            initial={{ opacity: 0, scale: 0.92, y: -8 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.94, y: -4 }}
            transition={{ type: "spring", stiffness: 480, damping: 32 }}
            className="superficie-flotante mt-2 flex min-h-0 w-full flex-1 select-text flex-col overflow-hidden rounded-2xl border"
          >
            {authed ? (
              <>
                <div className="min-h-0 flex-1 space-y-2 overflow-auto p-3 text-sm">
                  {!chat.intercambio && !chat.enviando && <p className="text-muted-foreground">{t("avatarWidget.placeholder")}</p>}
                  {chat.intercambio && (
                    <p data-mini-usuario className="ml-auto w-fit max-w-[85%] whitespace-pre-wrap rounded-2xl bg-rose-100 px-3 py-1.5 text-rose-950">
                      {chat.intercambio.user}
                    </p>
                  )}
                  {chat.intercambio &&
                    (textoRespuesta ? (
                      <p data-mini-respuesta className="whitespace-pre-wrap">
                        {textoRespuesta}
                      </p>
                    ) : (
                      chat.enviando && (
                        <p className="flex items-center gap-2 text-muted-foreground">
                          <Loader2 className="size-4 animate-spin" aria-hidden /> {t("avatarWidget.thinking")}
                        </p>
                      )
                    ))}
                  {chat.necesitaAprobacion && (
                    <button
                      type="button"
                      data-mini-aprobacion
                      className="w-full rounded-lg bg-amber-500/15 px-3 py-2 text-left text-amber-700 dark:text-amber-300"
                      onClick={() => {
                        sonidos.open();
                        void mostrarMain();
                      }}
                    >
                      {t("avatarWidget.needsApproval")}
                    </button>
                  )}
                  {chat.error && (
                    <p data-mini-error className="text-rose-600 dark:text-rose-400">
                      {humanise_error(chat.error)}
                    </p>
                  )}
                </div>
                <form
                  className="flex items-center gap-2 border-t p-2"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void chat.enviar();
                  }}
                >
                  <input
                    ref={campo}
                    value={chat.entrada}
                    onChange={(e) => chat.setEntrada(e.target.value)}
                    placeholder={t("avatarWidget.placeholder")}
                    disabled={chat.enviando}
                    className="h-9 min-w-0 flex-1 rounded-full border bg-transparent px-3 text-sm outline-none focus:border-rose-400"
                  />
                  <button
                    type="submit"
                    aria-label={t("chat:composer.send", { defaultValue: "Enviar" })}
                    disabled={chat.enviando || !chat.entrada.trim()}
                    className="grid size-9 place-items-center rounded-full bg-rose-600 text-white disabled:opacity-50"
                  >
                    <Send className="size-4" aria-hidden />
                  </button>
                </form>
              </>
            ) : (
              <p className="p-4 text-sm text-muted-foreground">{t("avatarWidget.notSignedIn")}</p>
            )}
          </motion.section>
        )}
      </AnimatePresence>
    </div>
  );
}
