// The guided form of a key template: the fields that service needs, an optional expiry,
// and "connect and test", which stores the credential with the way to authenticate.
import { ExternalLink, Loader2 } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { TeselaMarca } from "./integrations/TeselaMarca";
import { claveTextoCampo, fechaDentroDe, type PlantillaClave } from "./integrations/templates";
import { cn } from "../../platform/cn";
import type { VaultCredentialInput } from "./credentials";

/** The credential to store, or nothing while the name or a field is still empty. */
export function credencialDePlantilla(
  p: PlantillaClave,
  nombre: string,
  valores: Record<string, string>,
  caducidad: string,
  ahora = new Date(),
): VaultCredentialInput | null {
  const n = nombre.trim();
  const v = Object.fromEntries(p.fields.map((f) => [f.id, (valores[f.id] ?? "").trim()]));
  if (!n || p.fields.some((f) => !v[f.id])) return null;
  const renew_on = p.expiry?.kind === "fixed" ? fechaDentroDe(p.expiry.days, ahora) : caducidad.trim() || null;
  return { ...p.build(n, v), auth: p.auth, renew_on };
}

interface Props {
  plantilla: PlantillaClave;
  guardando: boolean;
  mostrar: boolean;
  onMostrar: () => void;
  onAtras: () => void;
  onGuardar: (credencial: VaultCredentialInput, prompt: string) => void;
  onDocs: (url: string) => void;
}

export function FormularioPlantilla({ plantilla: p, guardando, mostrar, onMostrar, onAtras, onGuardar, onDocs }: Props) {
  const { t } = useTranslation("vault");
  const [nombre, setNombre] = useState(p.name);
  const [valores, setValores] = useState<Record<string, string>>({});
  const [caducidad, setCaducidad] = useState("");
  const enviar = (e: FormEvent) => {
    e.preventDefault();
    if (guardando) return;
    const credencial = credencialDePlantilla(p, nombre, valores, caducidad);
    if (!credencial) return;
    onGuardar(credencial, t(`integrations.${p.id}.verifyPrompt`, { name: credencial.name }));
  };
  const hayOcultos = p.fields.some((f) => f.secret);
  return (
    <form className="flex flex-col gap-3" onSubmit={enviar} data-plantilla={p.id}>
      <button type="button" className="self-start text-sm underline" onClick={onAtras}>
        {t("back")}
      </button>
      <div className="flex items-center gap-3">
        <TeselaMarca marca={p.id} nombre={p.name} />
        <div>
          <p className="font-semibold">{p.name}</p>
          <p className="text-sm text-muted-foreground">{t(`integrations.${p.id}.summary`)}</p>
        </div>
      </div>
      <blockquote className="border-l-2 pl-3 text-sm text-muted-foreground">{t(`integrations.${p.id}.hint`)}</blockquote>
      {p.docs && (
        <button type="button" className="flex items-center gap-1 self-start text-sm underline" onClick={() => onDocs(p.docs!)}>
          <ExternalLink className="size-3.5" aria-hidden /> {t("integrationDocsLink")}
        </button>
      )}
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{t("nameLabel")}</span>
        <input name="name" required autoComplete="off" value={nombre} onChange={(e) => setNombre(e.target.value)} className="rounded-md border bg-transparent px-2 py-1.5" />
        <span className="text-xs text-muted-foreground">{t("integrationNameHint")}</span>
      </label>
      {p.fields.map((f, i) => {
        const clave = claveTextoCampo(f);
        return (
          <label key={f.id} className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{t(`${clave}Label`)}</span>
            <input
              name={f.id}
              required
              autoFocus={i === 0}
              autoComplete="off"
              type={f.secret && !mostrar ? "password" : "text"}
              value={valores[f.id] ?? ""}
              placeholder={t(`${clave}Placeholder`)}
              onChange={(e) => setValores((v) => ({ ...v, [f.id]: e.target.value }))}
              className={cn("rounded-md border bg-transparent px-2 py-1.5", (f.secret || f.id === "siteUrl") && "font-mono")}
            />
          </label>
        );
      })}
      {p.expiry?.kind === "ask" && (
        <label className="flex flex-col gap-1 text-sm">
          <span className="font-medium">{t("expiryLabel")}</span>
          <input name="renew_on" type="date" min={fechaDentroDe(1)} value={caducidad} onChange={(e) => setCaducidad(e.target.value)} className="rounded-md border bg-transparent px-2 py-1.5" />
          <span className="text-xs text-muted-foreground">{t("expiryHint")}</span>
        </label>
      )}
      <div className="flex items-center gap-2">
        {hayOcultos && (
          <button type="button" className="text-sm underline" onClick={onMostrar}>
            {t(mostrar ? "hideValue" : "showValue")}
          </button>
        )}
        <span className="flex-1" />
        <button type="submit" disabled={guardando} className="flex items-center gap-1 rounded-md border px-3 py-1.5 text-sm font-medium">
          {guardando && <Loader2 className="size-4 animate-spin" aria-hidden />} {t("connectAndVerify")}
        </button>
      </div>
    </form>
  );
}
