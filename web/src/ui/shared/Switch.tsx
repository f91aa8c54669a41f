import { motion } from "motion/react";
import type { ButtonHTMLAttributes } from "react";
import { cn } from "../../platform/cn";

export default function Switch({
  checked,
  onCheckedChange,
  className,
  disabled,
  ...resto
}: { checked: boolean; onCheckedChange?: (v: boolean) => void } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange">) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onCheckedChange?.(!checked)}
      className={cn(
        "relative h-5 w-9 shrink-0 rounded-full transition-colors disabled:opacity-50",
        checked ? "bg-rose-600" : "bg-black/15 dark:bg-white/15",
        className,
      )}
      {...resto}
    >
      <motion.span
        className="absolute top-0.5 block size-4 rounded-full bg-white shadow"
        initial={false}
        animate={{ left: checked ? 18 : 2 }}
        transition={{ type: "spring", stiffness: 700, damping: 38 }}
      />
    </button>
  );
}
