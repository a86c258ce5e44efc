import { Icon } from "../brand/icons";
import { BrandMark } from "../brand/marks";

/** Shown from load until the hub core is ready. */
export function BootScreen() {
  return (
    <main data-testid="boot-screen" className="flex h-full flex-col items-center justify-center gap-4">
      <BrandMark product="korvane" size={48} decorative />
      <p role="status" aria-live="polite" className="flex items-center gap-2 text-fg-secondary">
        <Icon name="loader" size={14} spin />
        Starting Tessary
      </p>
    </main>
  );
}
