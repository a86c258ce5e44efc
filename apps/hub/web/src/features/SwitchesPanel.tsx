// The developer switches panel: every feature switch with its value and where that value comes
// from, and local overrides on this computer.
import { useRef } from "react";
import { Icon } from "../brand/icons";
import { findBrand } from "../brand/registry";
import { BrandMark } from "../brand/marks";
import { cx } from "../ui/classes";
import { useModalDialog } from "../ui/modal";
import { useWatched } from "../ui/watch";
import type { FeatureEntry, FeatureStore } from "./store";

const STAGE_LOOK: Record<string, string> = {
  v1: "border-success/30 bg-success-soft text-success",
  hidden: "border-warning/30 bg-warning-soft text-warning",
  internal: "border-accent-border bg-accent-soft text-accent-text",
};

const ORIGIN_TEXT: Record<string, string> = { default: "Build default", remote: "Remote value", override: "Local override" };

interface Group {
  prefix: string;
  name: string;
  entries: FeatureEntry[];
}

export interface SwitchesPanelProps {
  features: FeatureStore;
  /** The name of the tool with this id, when there is one. */
  toolName: (toolId: string) => string | undefined;
  onClose: () => void;
}

export function SwitchesPanel({ features, toolName, onClose }: SwitchesPanelProps) {
  const entries = useWatched((listener) => features.subscribe(listener), () => features.all());
  const allowed = features.allowLocalOverrides;
  const dialog = useRef<HTMLDialogElement>(null);
  // Modal while shown; the focus goes back to where it was when the panel closes.
  useModalDialog(dialog);

  const groups: Group[] = [];
  for (const entry of entries) {
    const prefix = entry.id.slice(0, entry.id.indexOf("."));
    let group = groups.find((candidate) => candidate.prefix === prefix);
    if (!group) {
      const name = prefix === "hub" ? "Tessary" : (toolName(prefix) ?? prefix);
      group = { prefix, name, entries: [] };
      groups.push(group);
    }
    group.entries.push(entry);
  }
  const overridden = entries.filter((entry) => entry.override !== null).length;

  return (
    <dialog
      ref={dialog}
      data-testid="switches-panel"
      data-native-cover
      aria-labelledby="switches-title"
      className="m-0 ml-auto h-full max-h-none w-full max-w-none bg-transparent p-0 backdrop:bg-black/50"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="ml-auto flex h-full w-[420px] animate-fade-in flex-col border-l border-line bg-surface text-fg shadow-panel motion-reduce:animate-none">
        <header className="flex h-12 shrink-0 items-center gap-2 border-b border-line px-4">
          <Icon name="sliders" size={16} className="text-accent-text" />
          <h2 id="switches-title" className="flex-1 font-semibold">
            Feature switches
          </h2>
          <button type="button" className="btn btn-ghost icon-btn h-7 w-7" aria-label="Close" onClick={onClose}>
            <Icon name="close" size={16} />
          </button>
        </header>
        <div className="flex shrink-0 items-center justify-between gap-3 border-b border-line px-4 py-2 text-xs text-fg-secondary">
          <span>{allowed ? "Local overrides apply to this computer only." : "Local overrides are off in this build."}</span>
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            data-testid="switches-reset-all"
            disabled={!allowed || overridden === 0}
            onClick={() => features.clearOverrides()}
          >
            Reset all ({overridden})
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
          {groups.map((group, index) => (
            <section key={group.prefix} aria-label={group.name} className={index > 0 ? "mt-4" : undefined}>
              <h3 className="mb-2 flex items-center gap-2 text-xs font-semibold text-fg-secondary">
                {group.prefix !== "hub" && findBrand(group.prefix) && <BrandMark product={group.prefix} size={14} decorative />}
                {group.name}
              </h3>
              <ul className="overflow-hidden rounded-lg border border-line">
                {group.entries.map((entry) => (
                  <li
                    key={entry.id}
                    data-testid={`switch-row-${entry.id}`}
                    className="flex items-center gap-3 border-b border-line bg-card px-3 py-2.5 last:border-b-0"
                  >
                    <div className="min-w-0 flex-1">
                      <label htmlFor={`switch-${entry.id}`} className="text-xs font-semibold text-fg">
                        {entry.title}
                      </label>
                      <p className="text-[11px] text-fg-secondary">{entry.description}</p>
                      <p className="mt-1 flex flex-wrap items-center gap-2 text-[11px]">
                        <span data-selectable className="font-mono text-fg-dim">
                          {entry.id}
                        </span>
                        <span className={cx("rounded border px-1 font-semibold", STAGE_LOOK[entry.stage])}>{entry.stage}</span>
                        <span className="text-fg-muted">{ORIGIN_TEXT[entry.origin]}</span>
                        {allowed && entry.override !== null && (
                          <button
                            type="button"
                            className="font-semibold text-accent-text hover:underline"
                            data-testid={`switch-reset-${entry.id}`}
                            onClick={() => features.setOverride(entry.id, null)}
                          >
                            Reset
                          </button>
                        )}
                      </p>
                    </div>
                    <input
                      type="checkbox"
                      role="switch"
                      id={`switch-${entry.id}`}
                      data-testid={`switch-${entry.id}`}
                      checked={entry.value}
                      disabled={!allowed}
                      onChange={(event) => features.setOverride(entry.id, event.target.checked)}
                      className="relative h-5 w-9 shrink-0 cursor-pointer appearance-none rounded-full border border-line-hover bg-well transition-colors duration-150 before:absolute before:top-px before:left-px before:h-3.5 before:w-3.5 before:rounded-full before:bg-white before:shadow before:transition-transform before:duration-150 checked:border-accent checked:bg-accent checked:before:translate-x-4 hover:border-line-strong disabled:cursor-not-allowed disabled:opacity-50 motion-reduce:transition-none motion-reduce:before:transition-none"
                    />
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      </div>
    </dialog>
  );
}
