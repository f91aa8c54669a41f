import { cn } from "../../lib/cn";

export default function SoftBackground({ className }: { className?: string }) {
  return (
    <div aria-hidden className={cn("pointer-events-none absolute inset-0 overflow-hidden", className)}>
      <div className="absolute inset-0 bg-background" />
      <div
        className="absolute rounded-full"
        style={{ background: "var(--primary)", width: "70%", height: "75%", left: "-20%", top: "-25%", opacity: 0.16, filter: "blur(120px)" }}
      />
      <div
        className="absolute rounded-full"
        style={{ background: "var(--ring)", width: "55%", height: "60%", right: "-15%", top: "10%", opacity: 0.1, filter: "blur(110px)" }}
      />
      <div
        className="absolute rounded-full"
        style={{ background: "var(--card)", width: "75%", height: "70%", left: "15%", bottom: "-30%", opacity: 0.12, filter: "blur(130px)" }}
      />
      <div className="absolute inset-0" style={{ background: "linear-gradient(to top, var(--background), transparent)" }} />
    </div>
  );
}
