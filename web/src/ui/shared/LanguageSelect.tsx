import { useTranslation } from "react-i18next";
import { LANGUAGE_FLAGS, LANGUAGE_NAMES, SUPPORTED_LANGUAGES, applyLanguage, normalizeLanguage, type Idioma } from "../../platform/i18n";
import { sonidos } from "../../platform/sonidos";
import { useConfigStore } from "../../platform/stores/config";
import { cn } from "../../platform/cn";

export default function LanguageSelect({
  value,
  onChange,
  className,
  conNombre = false,
  desplegable = false,
}: {
  value?: string;
  onChange?: (codigo: Idioma) => void;
  className?: string;
  conNombre?: boolean;
  desplegable?: boolean;
}) {
  const { t, i18n } = useTranslation("common");
  const setLocale = useConfigStore((s) => s.setLocale);
  const actual = normalizeLanguage(value ?? i18n.language);

  const elegir = (codigo: Idioma) => {
    if (codigo === actual) return;
    sonidos.select();
    if (onChange) {
      onChange(codigo);
      applyLanguage(codigo);
    } else {
      void setLocale(codigo);
    }
  };

  if (desplegable) {
    return (
      <select
        aria-label={t("language.label")}
        className={className}
        value={actual}
        onChange={(e) => elegir(e.target.value as Idioma)}
      >
        {SUPPORTED_LANGUAGES.map((c) => (
          <option key={c} value={c}>
            {LANGUAGE_NAMES[c]}
          </option>
        ))}
      </select>
    );
  }

  return (
    <div
      role="radiogroup"
      aria-label={t("language.label")}
      data-no-drag
      onMouseDown={(e) => e.stopPropagation()}
      className={cn("flex flex-wrap items-center gap-1.5", className)}
    >
      {SUPPORTED_LANGUAGES.map((c) => {
        const elegido = c === actual;
        return (
          <button
            key={c}
            type="button"
            role="radio"
            aria-checked={elegido}
            aria-label={LANGUAGE_NAMES[c]}
            title={LANGUAGE_NAMES[c]}
            data-idioma={c}
            onClick={() => elegir(c)}
            className={cn(
              "flex items-center gap-1.5 rounded-full border p-0.5 text-xs",
              conNombre && "pr-2",
              elegido ? "border-rose-500 bg-rose-500/10" : "border-transparent hover:bg-[var(--overlay)]",
            )}
          >
            <img src={LANGUAGE_FLAGS[c]} alt="" width={22} height={22} className="size-[22px] rounded-full" />
            {conNombre && <span>{LANGUAGE_NAMES[c]}</span>}
          </button>
        );
      })}
    </div>
  );
}
