// Stands in for the shell until its views are built: the brand, the hub's version and the
// enabled tools with their install state.
import { useSyncExternalStore } from "react";
import { findBrand } from "../brand/registry";
import { BrandMark, MakerLockup } from "../brand/marks";
import { useHub } from "../core/context";

export function PlaceholderShell() {
  const { hub, info } = useHub();
  const tools = useSyncExternalStore(hub.registry.subscribe, hub.registry.enabled);
  const snapshot = useSyncExternalStore(hub.tools.subscribe, hub.tools.snapshot);
  const stateOf = (toolId: string) => snapshot?.tools?.find((report) => report.toolId === toolId)?.state ?? "";
  return (
    <main data-testid="shell-placeholder" className="flex h-full flex-col">
      <header className="flex h-12 items-center gap-3 border-b border-line bg-surface px-4">
        <MakerLockup height={22} />
        <span className="text-fg-muted" data-selectable data-testid="hub-version">
          {info?.version ?? ""}
        </span>
      </header>
      <ul className="flex flex-wrap gap-2 p-4" aria-label="Tools">
        {tools.map((tool) => (
          <li
            key={tool.id}
            data-testid={`tool-${tool.id}`}
            data-state={stateOf(tool.id)}
            className="flex items-center gap-2 rounded-lg border border-line bg-card px-3 py-2"
          >
            {findBrand(tool.id) && <BrandMark product={tool.id} size={16} decorative />}
            {tool.name}
          </li>
        ))}
      </ul>
    </main>
  );
}
