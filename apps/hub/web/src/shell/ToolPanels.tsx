// The tool area's panels: one per enabled tool, mounted the first time the tool is shown and
// kept mounted (hidden) while other tabs are shown.
//
// This is the shell's side of tool hosting: the panel elements the tab strip controls, and the
// view of tools that the page draws itself. Web tools' frames and their link are not here yet;
// their panel says so.
import { useEffect, useState, type ComponentType } from "react";
import { Icon } from "../brand/icons";
import { useHub } from "../core/context";
import type { ToolModule, ToolViewProps, ViewLoader } from "../tools/contract";

// One loaded component per loader, reused for every later mounting.
const loadedViews = new WeakMap<ViewLoader, Promise<ComponentType<ToolViewProps>>>();

function useView(load: ViewLoader | undefined): ComponentType<ToolViewProps> | null {
  const [view, setView] = useState<ComponentType<ToolViewProps> | null>(null);
  useEffect(() => {
    if (!load) return;
    let live = true;
    let pending = loadedViews.get(load);
    if (!pending) {
      pending = load();
      loadedViews.set(load, pending);
    }
    pending.then(
      (component) => live && setView(() => component),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [load]);
  return view;
}

function ToolContent({ tool, active }: { tool: ToolModule; active: boolean }) {
  const { hub } = useHub();
  const load = tool.mount.kind === "web" ? undefined : tool.mount.load;
  const View = useView(load);
  if (tool.mount.kind === "web") {
    return <div className="flex h-full items-center justify-center text-fg-muted">{tool.name} opens here.</div>;
  }
  if (!load) {
    return (
      <div className="flex h-full items-center justify-center gap-2 text-fg-secondary">
        <Icon name="chip" size={16} />
        {tool.name} draws here natively
      </div>
    );
  }
  if (!View) {
    return (
      <div role="status" aria-live="polite" className="flex h-full items-center justify-center gap-2 text-fg-secondary">
        <Icon name="loader" size={16} spin />
        Opening {tool.name}…
      </div>
    );
  }
  return <View host={hub.hostFor(tool.id)} active={active} />;
}

export function ToolPanels({ tools, active }: { tools: readonly ToolModule[]; active: string | null }) {
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set(active ? [active] : []));
  useEffect(() => {
    if (active && !opened.has(active)) setOpened(new Set(opened).add(active));
  }, [active, opened]);
  return (
    <>
      {tools
        .filter((tool) => tool.id === active || opened.has(tool.id))
        .map((tool) => (
          <div
            key={tool.id}
            role="tabpanel"
            id={`tool-panel-${tool.id}`}
            aria-labelledby={`tab-${tool.id}`}
            data-testid={`tool-panel-${tool.id}`}
            hidden={tool.id !== active}
            className="absolute inset-0"
          >
            <ToolContent tool={tool} active={tool.id === active} />
          </div>
        ))}
    </>
  );
}
