// Bundled for page tests of the tool panels: the real tool panels over the real hub core and the
// fake native side, with two tools of the test's own: one whose view throws when asked to, and
// one whose view fails to load the first time. The hub log's records are on the fake.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import type { ToolModule, ToolViewProps } from "../../src/contract";
import { HubProvider } from "../../src/core/context";
import { createHubCore } from "../../src/core/hub";
import { createNavigationStore } from "../../src/core/navigation";
import { createNoticesStore } from "../../src/core/notices";
import { createNativeBridge } from "../../src/native/bridge";
import { createFakeIpc } from "../../src/native/ipc-fake";
import { ToolPanels } from "../../src/shell/ToolPanels";

function CrashyView({ host }: ToolViewProps) {
  const [count, setCount] = useState(0);
  const [broken, setBroken] = useState<unknown>(null);
  if (broken !== null) throw broken;
  return (
    <div>
      <span data-testid="crashy-count">{count}</span>
      <span data-testid="crashy-host">{host.toolId}</span>
      <button type="button" data-testid="crashy-more" onClick={() => setCount((value) => value + 1)}>
        more
      </button>
      <button type="button" data-testid="crashy-break" onClick={() => setBroken(new Error("the view broke"))}>
        break
      </button>
      <button type="button" data-testid="crashy-throw-text" onClick={() => setBroken("a thrown text")}>
        throw a text
      </button>
      {/* What WebKit's engine throws when minified code reads a field of null. */}
      <button type="button" data-testid="crashy-throw-engine" onClick={() => setBroken(new TypeError("null is not an object (evaluating 'n.adult.length')"))}>
        throw as the engine does
      </button>
    </div>
  );
}

let lazyLoads = 0;
function LazyView() {
  return <p data-testid="lazy-view">lazy view</p>;
}

function module(id: string, name: string, order: number, load: () => Promise<(props: ToolViewProps) => React.ReactNode>): ToolModule {
  return {
    id,
    name,
    description: "",
    order,
    features: [{ id: `${id}.tool`, title: name, description: "", default: true, stage: "v1" }],
    toolFeature: `${id}.tool`,
    accepts: [],
    mount: { kind: "component", load },
    commands: [],
  };
}

const MODULES = [
  module("crashy", "Crashy", 10, async () => CrashyView),
  module("lazy", "Lazy", 20, async () => {
    lazyLoads += 1;
    if (lazyLoads === 1) throw new Error("the chunk did not load");
    return LazyView;
  }),
];

function Panels({ hub, first }: { hub: ReturnType<typeof createHubCore>; first: string }) {
  const [active, setActive] = useState(first);
  return (
    <>
      {MODULES.map((tool) => (
        <button key={tool.id} type="button" data-testid={`show-${tool.id}`} onClick={() => setActive(tool.id)}>
          {tool.name}
        </button>
      ))}
      <div style={{ position: "relative", width: 800, height: 500 }}>
        <ToolPanels tools={hub.registry.enabled()} active={active} />
      </div>
    </>
  );
}

async function mount(first: string): Promise<void> {
  const fake = createFakeIpc();
  fake.answer("hub_info", { value: { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: null, authConfigured: true } });
  fake.answer("hub_log", { value: null });
  fake.answer("auth_state", { value: { status: "signed_out" } });
  fake.answer("tools_state", { value: { tools: [] } });
  fake.answer("hub_update_state", { value: { enabled: false, state: "idle", version: null } });
  const bridge = createNativeBridge(fake.ipc);
  const hub = createHubCore({ bridge, modules: MODULES, allowLocalOverrides: false });
  await hub.init();
  Object.defineProperty(window, "__fake", { value: fake });
  createRoot(document.getElementById("root")!).render(
    <HubProvider hub={hub} bridge={bridge} navigation={createNavigationStore(false)} notices={createNoticesStore()}>
      <Panels hub={hub} first={first} />
    </HubProvider>,
  );
}

Object.defineProperty(window, "PanelsHarness", { value: { mount } });
