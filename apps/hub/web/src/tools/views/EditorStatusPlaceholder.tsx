import type { ToolViewProps } from "../contract";

/** Stands in for the editor status view until it is built. */
export default function EditorStatusPlaceholder({ host }: ToolViewProps) {
  return (
    <div data-testid="editor-status-placeholder" className="p-6 text-fg-secondary">
      {host.toolId} draws here natively.
    </div>
  );
}
