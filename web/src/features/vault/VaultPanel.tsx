// The vault panel: credentials of outside services stored in the agent's vault file. A
// secret is typed here and sent once; the list never holds one.
import { useQueryClient } from "@tanstack/react-query";
import { Check, Copy, Globe, KeyRound, Link2, Loader2, Search, Send, ShieldCheck, Sparkles, Trash2, User } from "lucide-react";
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import FloatingPanel from "../../ui/shared/FloatingPanel";
import { useToast } from "../../ui/toast/ToastProvider";
import { invocar_comando } from "../../platform/ipc/client";
import { copiarOFallar } from "../../platform/links";
import { cn } from "../../platform/cn";
import { EVENTOS_PAGINA, emitirEnPagina, type DetalleComponerPrompt } from "../../platform/pageEvents";
import { sonidos } from "../../platform/sonidos";
import { CLAVES } from "../../platform/query/client";
import { CatalogoIntegraciones } from "./integrations/CatalogoIntegraciones";
import { preguntar } from "./integrations/preguntar";
import type { PlantillaClave } from "./integrations/templates";
import { abrirEnlace } from "../../platform/links";
import { BloqueEmpresa } from "./BloqueEmpresa";
import { coincide, estadoCaducidad, type FiltroTipo, type VaultCredential, type VaultCredentialInput } from "./credentials";
import { FormularioPlantilla } from "./FormularioPlantilla";

type Vista = "list" | "choose-kind" | "catalog" | "integration" | "form";
const mensaje = (e: unknown) => String((e as { message?: string })?.message ?? e);
/** The agent keeps its vault file locked (423, or its own word for it): nothing can change it now. */
export const estaBloqueada = (e: unknown) => /\b423\b|\blocked\b|bloquead/i.test(mensaje(e));

export default function VaultPanel({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation("vault");
  const { push } = useToast();
  const cliente = useQueryClient();
  const [vista, setVista] = useState<Vista>("list");
  const [lista, setLista] = useState<VaultCredential[]>([]);
  const [cargando, setCargando] = useState(false);
  const [fallo, setFallo] = useState<false | "bloqueada" | "otro">(false);
  const [filtro, setFiltro] = useState<FiltroTipo>("todas");
  const [busqueda, setBusqueda] = useState("");
  const [borrando, setBorrando] = useState<string | null>(null);
  const [copiado, setCopiado] = useState<string | null>(null);
  const [tipo, setTipo] = useState<"api" | "login">("api");
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [mostrar, setMostrar] = useState(false);
  const [guardando, setGuardando] = useState(false);
  const [plantilla, setPlantilla] = useState<PlantillaClave | null>(null);
  const [volverA, setVolverA] = useState<"list" | "choose-kind">("list");

  const poner = useCallback(
    (l: VaultCredential[]) => {
      setLista(l);
      cliente.setQueryData(CLAVES.vaultCredentials, l);
    },
    [cliente],
  );
  const cargar = useCallback(async () => {
    setCargando(true);
    setFallo(false);
    try {
      poner(await invocar_comando<VaultCredential[]>("list_vault_credentials"));
    } catch (e) {
      const bloqueada = estaBloqueada(e);
      setFallo(bloqueada ? "bloqueada" : "otro");
      push({ variant: "error", title: t("loadError"), description: bloqueada ? t("bloqueadaLista") : undefined });
    } finally {
      setCargando(false);
    }
  }, [poner, push, t]);
  useEffect(() => {
    if (!open) {
      // Typed secrets leave with the panel.
      setCampos({});
      setPlantilla(null);
      setMostrar(false);
      return;
    }
    setVista("list");
    void cargar();
  }, [open, cargar]);
  const componer = (text: string) => {
    onClose();
    emitirEnPagina<DetalleComponerPrompt>(EVENTOS_PAGINA.componerPrompt, { text });
  };
  const abrirCatalogo = (desde: "list" | "choose-kind") => {
    setVolverA(desde);
    setVista("catalog");
  };
  // What was typed stays in the form whatever the failure: only a save that worked clears it.
  const avisarFalloAlGuardar = (err: unknown) =>
    push({ variant: "error", title: t("saveError"), description: estaBloqueada(err) ? t("bloqueada") : mensaje(err) });
  const guardarPlantilla = async (credential: VaultCredentialInput, prompt: string) => {
    if (guardando) return;
    setGuardando(true);
    try {
      poner(await invocar_comando<VaultCredential[]>("write_vault_credential", { credential }));
      sonidos.success();
      push({ variant: "success", title: t("saved") });
      setPlantilla(null);
      componer(prompt);
    } catch (err) {
      avisarFalloAlGuardar(err);
    } finally {
      setGuardando(false);
    }
  };

  const promptDePrueba = (c: VaultCredential) => t(c.kind === "api" ? "testPromptApi" : "testPromptLogin", { name: c.name });
  const borrar = async (c: VaultCredential) => {
    const si = await preguntar({ titulo: t("deleteConfirmTitle"), mensaje: t("deleteConfirmMessage", { name: c.name }), tipo: "warning", si: t("deleteConfirmTitle"), no: t("cancel") });
    if (!si) return;
    setBorrando(c.slug);
    try {
      poner(await invocar_comando<VaultCredential[]>("delete_vault_credential", { slug: c.slug }));
      sonidos.close();
    } catch (e) {
      push({ variant: "error", title: t("deleteError"), description: mensaje(e) });
    } finally {
      setBorrando(null);
    }
  };
  const abrirFormulario = (k: "api" | "login") => {
    sonidos.click();
    setTipo(k);
    setCampos({});
    setMostrar(false);
    setVista("form");
  };
  const guardar = async (e: FormEvent) => {
    e.preventDefault();
    if (guardando) return;
    const v = (k: string) => (campos[k] ?? "").trim();
    const nombres = tipo === "api" ? ["name", "api_key", "endpoint"] : ["name", "username", "password", "login_url"];
    if (nombres.some((k) => !v(k))) return;
    const credential = Object.fromEntries([["kind", tipo], ...nombres.map((k) => [k, v(k)])]);
    setGuardando(true);
    try {
      poner(await invocar_comando<VaultCredential[]>("write_vault_credential", { credential }));
      sonidos.success();
      push({ variant: "success", title: t("saved") });
      setCampos({});
      setVista("list");
    } catch (err) {
      avisarFalloAlGuardar(err);
    } finally {
      setGuardando(false);
    }
  };

  const cuenta = (f: FiltroTipo) => lista.filter((c) => coincide(c, f, "")).length;
  const visibles = lista.filter((c) => coincide(c, filtro, busqueda));
  const campo = (id: string, etiqueta: string, placeholder: string, secreto = false, pista?: string) => (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{etiqueta}</span>
      <input
        name={id}
        required
        autoFocus={id === "name"} // the manual form starts at its first field
        autoComplete="off"
        type={secreto && !mostrar ? "password" : "text"}
        value={campos[id] ?? ""}
        placeholder={placeholder}
        onChange={(e) => setCampos((c) => ({ ...c, [id]: e.target.value }))}
        className={cn("rounded-md border bg-transparent px-2 py-1.5", secreto && "font-mono")}
      />
      {pista && <span className="text-xs text-muted-foreground">{pista}</span>}
    </label>
  );

  return (
    <FloatingPanel
      open={open}
      onClose={onClose}
      title={t("title")}
      icon={<KeyRound className="size-4" />}
      variant="work"
      headerExtra={
        vista === "list" ? (
          <div className="flex gap-2">
          <button
            type="button"
            data-accion="integraciones"
            onClick={() => abrirCatalogo("list")}
            className="h-8 rounded-md border px-2.5 text-sm hover:bg-[var(--overlay)]"
          >
            {t("integrationsShortcut")}
          </button>
          <button
            type="button"
            data-accion="anadir"
            onClick={() => {
              sonidos.open();
              setCampos({});
              setMostrar(false);
              setVista("choose-kind");
            }}
            className="h-8 rounded-md border px-2.5 text-sm hover:bg-[var(--overlay)]"
          >
            {t("addNew")}
          </button>
          </div>
        ) : null
      }
    >
      <div className={cn("mx-auto flex flex-col gap-4 p-6", vista === "catalog" ? "max-w-6xl" : "max-w-3xl")} data-panel-vault={vista}>
        {vista === "list" && (
          <>
            <p className="flex gap-2 text-sm text-muted-foreground">
              <ShieldCheck className="mt-0.5 size-4 shrink-0" aria-hidden /> {t("intro")}
            </p>
            <BloqueEmpresa />
            {cargando && lista.length === 0 ? (
              <p className="flex items-center gap-2 text-sm">
                <Loader2 className="size-4 animate-spin" aria-hidden /> {t("loading")}
              </p>
            ) : fallo ? (
              <div className="flex flex-col items-start gap-2 text-sm">
                <p>{fallo === "bloqueada" ? t("bloqueadaLista") : t("loadFailedHint")}</p>
                <button type="button" onClick={() => void cargar()} className="rounded-md border px-2.5 py-1">
                  {t("retry")}
                </button>
              </div>
            ) : lista.length === 0 ? (
              <div className="flex flex-col items-start gap-2 text-sm">
                <p>{t("empty")}</p>
                <button
                  type="button"
                  onClick={() => {
                    sonidos.open();
                    setCampos({});
                    setMostrar(false);
                    setVista("choose-kind");
                  }}
                  className="rounded-md border px-2.5 py-1"
                >
                  {t("addFirst")}
                </button>
              </div>
            ) : (
              <>
                <div className="flex flex-wrap items-center gap-2">
                  <div role="tablist" className="flex gap-1">
                    {(["todas", "api", "login"] as const).map((f) => (
                      <button key={f} type="button" role="tab" aria-selected={filtro === f} onClick={() => setFiltro(f)} className={cn("rounded-full border px-2.5 py-0.5 text-xs", filtro === f && "bg-[var(--overlay)] font-semibold")}>
                        {t(f === "todas" ? "filtro.todas" : f === "api" ? "kindApiBadge" : "kindLoginBadge")} {cuenta(f)}
                      </button>
                    ))}
                  </div>
                  <label className="relative flex flex-1 items-center">
                    <Search className="absolute left-2 size-4 text-muted-foreground" aria-hidden />
                    <input value={busqueda} onChange={(e) => setBusqueda(e.target.value)} placeholder={t("filtro.buscar")} aria-label={t("filtro.buscar")} className="w-full rounded-md border bg-transparent py-1 pl-8 text-sm" />
                  </label>
                </div>
                {visibles.length === 0 ? (
                  <p className="text-sm text-muted-foreground">{t("filtro.sinCoincidencias", { texto: busqueda.trim() })}</p>
                ) : (
                  <ul className="flex flex-col divide-y rounded-lg border">
                    {visibles.map((c) => {
                      const caducidad = estadoCaducidad(c.renew_on);
                      return (
                        <li key={c.slug} className="flex items-center gap-3 px-3 py-2 text-sm" data-credencial={c.slug}>
                          {c.kind === "api" ? <Globe className="size-4 text-blue-500" aria-hidden /> : <User className="size-4 text-amber-500" aria-hidden />}
                          <div className="min-w-0 flex-1">
                            <div className="flex items-center gap-2">
                              <span className="truncate font-medium">{c.name}</span>
                              <span className="rounded-full border px-1.5 text-[10px]">{t(c.kind === "api" ? "kindApiBadge" : "kindLoginBadge")}</span>
                              {caducidad && (
                                <span
                                  data-caducidad={caducidad}
                                  title={t(caducidad === "renovar" ? "renewSoonTooltip" : "renewExpiredTooltip", { date: c.renew_on })}
                                  className={cn("rounded-full px-1.5 text-[10px]", caducidad === "renovar" ? "bg-amber-500/20 text-amber-800 dark:text-amber-300" : "bg-red-500/20 text-red-700 dark:text-red-300")}
                                >
                                  {t(caducidad === "renovar" ? "renewSoonBadge" : "renewExpiredBadge")}
                                </span>
                              )}
                            </div>
                            <div className="flex items-center gap-1 truncate text-xs text-muted-foreground">
                              <Link2 className="size-3" aria-hidden /> {c.kind === "api" ? c.endpoint : `${c.username} · ${c.login_url}`}
                            </div>
                          </div>
                          <button
                            type="button"
                            title={t("sendPromptTooltip")}
                            aria-label={t("sendPromptAria", { name: c.name })}
                            onClick={() => {
                              sonidos.select();
                              componer(promptDePrueba(c));
                            }}
                          >
                            <Send className="size-4" aria-hidden />
                          </button>
                          <button
                            type="button"
                            title={t("copyPromptTooltip")}
                            aria-label={t("copyPromptAria", { name: c.name })}
                            onClick={() =>
                              void copiarOFallar(promptDePrueba(c)).then(
                                () => {
                                  sonidos.copy();
                                  setCopiado(c.slug);
                                  setTimeout(() => setCopiado(null), 1_500);
                                  push({ variant: "success", title: t("promptCopied") });
                                },
                                () => push({ variant: "error", title: t("promptCopyError") }),
                              )
                            }
                          >
                            {copiado === c.slug ? <Check className="size-4" aria-hidden /> : <Copy className="size-4" aria-hidden />}
                          </button>
                          <button type="button" aria-label={t("deleteAria", { name: c.name })} disabled={borrando === c.slug} onClick={() => void borrar(c)}>
                            {borrando === c.slug ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Trash2 className="size-4" aria-hidden />}
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </>
            )}
          </>
        )}
        {vista === "choose-kind" && (
          <div className="flex flex-col gap-3">
            <button type="button" className="self-start text-sm underline" onClick={() => setVista("list")}>
              {t("cancel")}
            </button>
            <p className="font-semibold">{t("chooseKindPrompt")}</p>
            <button type="button" data-tipo="integracion" onClick={() => abrirCatalogo("choose-kind")} className="flex flex-col items-start rounded-lg border p-3 text-left hover:bg-[var(--overlay)]">
              <span className="flex items-center gap-2 font-medium">
                <Sparkles className="size-4" aria-hidden /> {t("kindIntegrationTitle")}
                <span className="rounded-full bg-rose-500/15 px-1.5 text-[10px] text-rose-700 dark:text-rose-300">{t("kindIntegrationBadge")}</span>
              </span>
              <span className="text-sm text-muted-foreground">{t("kindIntegrationDesc")}</span>
            </button>
            {(["api", "login"] as const).map((k) => (
              <button key={k} type="button" data-tipo={k} onClick={() => abrirFormulario(k)} className="flex flex-col items-start rounded-lg border p-3 text-left hover:bg-[var(--overlay)]">
                <span className="font-medium">{t(k === "api" ? "kindApiTitle" : "kindLoginTitle")}</span>
                <span className="text-sm text-muted-foreground">{t(k === "api" ? "kindApiDesc" : "kindLoginDesc")}</span>
              </button>
            ))}
          </div>
        )}
        {vista === "catalog" && (
          <div className="flex flex-col gap-3">
            <button type="button" className="self-start text-sm underline" onClick={() => setVista(volverA)}>
              {t(volverA === "list" ? "cancel" : "back")}
            </button>
            <p className="font-semibold">{t("catalogPrompt")}</p>
            <BloqueEmpresa enmarcado />
            <CatalogoIntegraciones
              activo={open && vista === "catalog"}
              onConectado={(p) => componer(p)}
              onElegirClave={(p) => {
                sonidos.click();
                setPlantilla(p);
                setMostrar(false);
                setVista("integration");
              }}
            />
            <p className="text-xs text-muted-foreground">{t("catalogMissingHint")}</p>
          </div>
        )}
        {vista === "integration" && plantilla && (
          <FormularioPlantilla
            plantilla={plantilla}
            guardando={guardando}
            mostrar={mostrar}
            onMostrar={() => setMostrar(!mostrar)}
            onAtras={() => setVista("catalog")}
            onGuardar={(c, p) => void guardarPlantilla(c, p)}
            onDocs={(url) => void abrirEnlace(url)}
          />
        )}
        {vista === "form" && (
          <form className="flex flex-col gap-3" onSubmit={(e) => void guardar(e)} data-formulario={tipo}>
            <button type="button" className="self-start text-sm underline" onClick={() => setVista("choose-kind")}>
              {t("back")}
            </button>
            {campo("name", t("nameLabel"), t(tipo === "api" ? "namePlaceholderApi" : "namePlaceholderLogin"))}
            {tipo === "api" ? (
              <>
                {campo("api_key", t("apiKeyLabel"), t("apiKeyPlaceholder"), true)}
                {campo("endpoint", t("endpointLabel"), t("endpointPlaceholder"), false, t("endpointHint"))}
              </>
            ) : (
              <>
                {campo("username", t("usernameLabel"), t("usernamePlaceholder"))}
                {campo("password", t("passwordLabel"), t("passwordPlaceholder"), true)}
                {campo("login_url", t("loginUrlLabel"), t("loginUrlPlaceholder"))}
              </>
            )}
            <div className="flex items-center gap-2">
              <button type="button" className="text-sm underline" onClick={() => setMostrar(!mostrar)}>
                {t(mostrar ? "hideValue" : "showValue")}
              </button>
              <span className="flex-1" />
              <button type="submit" disabled={guardando} className="flex items-center gap-1 rounded-md border px-3 py-1.5 text-sm font-medium">
                {guardando && <Loader2 className="size-4 animate-spin" aria-hidden />} {t("save")}
              </button>
            </div>
          </form>
        )}
      </div>
    </FloatingPanel>
  );
}
