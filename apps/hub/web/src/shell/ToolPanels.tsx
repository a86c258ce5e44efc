// The tool area's panels: one per enabled tool, mounted the first time the tool is shown and
// kept mounted (hidden) while other tabs are shown, each behind its own error boundary. Inside a
// panel, by the tool's mount kind: a web tool's sandboxed frame, the placeholder that the hub
// covers with a native tool's window (with the tool's own view drawn under it), or a view
// component of the page.
import { useEffect, useState, type ComponentType } from "react";
import { Icon } from "../brand/icons";
import { useHub } from "../core/context";
import { currentReporter } from "../crash/reporter";
import type { ToolModule, ToolViewProps, ViewLoader } from "../tools/contract";
import { WebToolView } from "../webtool/WebToolView";
import { NativeSurfacePlaceholder } from "./NativeSurfacePlaceholder";
import { ToolErrorBoundary } from "./ToolErrorBoundary";

// One loaded component per loader, reused for every later mounting. A failed load is forgotten,
// so that reloading the tool loads it again.
const loadedViews = new WeakMap<ViewLoader, Promise<ComponentType<ToolViewProps>>>();

function useView(load: ViewLoader): ComponentType<ToolViewProps> | null {
  const [view, setView] = useState<{ component: ComponentType<ToolViewProps> } | { failure: unknown } | null>(null);
  useEffect(() => {
    let live = true;
    let pending = loadedViews.get(load);
    if (!pending) {
      pending = load();
      loadedViews.set(load, pending);
    }
    const loading = pending;
    loading.then(
      (component) => live && setView({ component }),
      (failure: unknown) => {
        if (loadedViews.get(load) === loading) loadedViews.delete(load);
        if (live) setView({ failure });
      },
    );
    return () => {
      live = false;
    };
  }, [load]);
  // A view that could not be loaded fails like one that throws: the panel's boundary shows it.
  if (view && "failure" in view) throw view.failure;
  return view?.component ?? null;
}

function ViewContent({ tool, load, active }: { tool: ToolModule; load: ViewLoader; active: boolean }) {
  const { hub } = useHub();
  const View = useView(load);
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

function ToolContent({ tool, active }: { tool: ToolModule; active: boolean }) {
  const { hub } = useHub();
  const { mount } = tool;
  if (mount.kind === "web") return <WebToolView tool={tool} host={hub.hostFor(tool.id)} />;
  const content = mount.load ? (
    <ViewContent tool={tool} load={mount.load} active={active} />
  ) : (
    <div className="flex h-full items-center justify-center gap-2 text-fg-secondary">
      <Icon name="chip" size={16} />
      {tool.name} draws here natively
    </div>
  );
  if (mount.kind === "native") {
    return (
      <NativeSurfacePlaceholder tool={tool} surface={mount.surface} active={active}>
        {content}
      </NativeSurfacePlaceholder>
    );
  }
  return content;
}

function ToolPanel({ tool, active }: { tool: ToolModule; active: boolean }) {
  const { hub } = useHub();
  const onError = (error: Error, componentStack: string | undefined) => {
    hub.log.event("tool.crashed", { toolId: tool.id, message: error.message, stack: error.stack ?? "", componentStack: componentStack ?? "" });
    currentReporter().captureToolError(tool.id, error, componentStack);
  };
  return (
    <div
      role="tabpanel"
      id={`tool-panel-${tool.id}`}
      aria-labelledby={`tab-${tool.id}`}
      data-testid={`tool-panel-${tool.id}`}
      hidden={!active}
      className="absolute inset-0"
    >
      <ToolErrorBoundary toolId={tool.id} toolName={tool.name} onError={onError}>
        <ToolContent tool={tool} active={active} />
      </ToolErrorBoundary>
    </div>
  );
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
          <ToolPanel key={tool.id} tool={tool} active={tool.id === active} />
        ))}
    </>
  );
}
