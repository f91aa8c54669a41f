import { useConfigStore } from "../../platform/stores/config";
import { useTheme } from "../../platform/theme/ThemeProvider";

// The company logo as a faint watermark behind the conversation.
export default function LogoDeFondo() {
  const logo = useConfigStore((s) => s.config.ui.background_logo);
  const { resolvedMode } = useTheme();
  if (!logo) return null;
  return (
    <div aria-hidden className="pointer-events-none absolute inset-0 grid place-items-center p-12" data-logo-fondo>
      <img
        src={logo}
        alt=""
        className="max-h-[42%] max-w-[42%] object-contain grayscale"
        style={{ opacity: resolvedMode === "dark" ? 0.08 : 0.06 }}
      />
    </div>
  );
}
