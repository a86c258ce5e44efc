import type { ToolViewProps } from "../contract";

/** Stands in for the library view until it is built. */
export default function LibraryPlaceholder({ host }: ToolViewProps) {
  return (
    <div data-testid="library-placeholder" className="p-6 text-fg-secondary">
      The library ({host.toolId}) opens here.
    </div>
  );
}
