import { cn } from "../../lib/cn";

// The discs are drawn in a layer a quarter of the size, blurred by a quarter, and scaled
// up four times: the same picture on screen (a blur this wide keeps no detail a quarter
// of the pixels would lose), while the web engine's filter buffers shrink sixteenfold.
// At full size the three blurs held about 60 MB for as long as the screen was shown.
const ESCALA_DISCOS = 4;

const discos = [
  { color: "var(--primary)", width: "70%", height: "75%", left: "-20%", top: "-25%", opacity: 0.16, blur: 120 },
  { color: "var(--ring)", width: "55%", height: "60%", right: "-15%", top: "10%", opacity: 0.1, blur: 110 },
  { color: "var(--card)", width: "75%", height: "70%", left: "15%", bottom: "-30%", opacity: 0.12, blur: 130 },
] as const;

export default function SoftBackground({ className }: { className?: string }) {
  return (
    <div aria-hidden className={cn("pointer-events-none absolute inset-0 overflow-hidden", className)}>
      <div className="absolute inset-0 bg-background" />
      <div
        data-discos
        className="absolute left-0 top-0"
        style={{
          width: `${100 / ESCALA_DISCOS}%`,
          height: `${100 / ESCALA_DISCOS}%`,
          transform: `scale(${ESCALA_DISCOS})`,
          transformOrigin: "0 0",
          willChange: "transform",
        }}
      >
        {discos.map(({ color, blur, ...lugar }) => (
          <div
            key={color}
            className="absolute rounded-full"
            style={{ ...lugar, background: color, filter: `blur(${blur / ESCALA_DISCOS}px)` }}
          />
        ))}
      </div>
      <div className="absolute inset-0" style={{ background: "linear-gradient(to top, var(--background), transparent)" }} />
    </div>
  );
}
