// Bundled for page tests of the library's building blocks: mounts one of them on a bare page
// and leaves what it saw on `window.__harness` for the test to read.
import "../../src/styles/index.css";
import { useEffect, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useDebouncedValue } from "../../src/library/debounce";
import { ConvexError } from "convex/values";
import { HubProvider } from "../../src/core/context";
import { createHubCore, type HubCore } from "../../src/core/hub";
import { createNavigationStore } from "../../src/core/navigation";
import { createNoticesStore } from "../../src/core/notices";
import { createOverrideStorage } from "../../src/features/remote";
import LibraryRoot from "../../src/library";
import { LibraryDialog } from "../../src/library/LibraryDialog";
import type { LibraryItem } from "../../src/library/types";
import { createNativeBridge } from "../../src/native/bridge";
import { Notifications } from "../../src/shell/Notices";
import { createFakeIpc } from "../../src/native/ipc-fake";
import { TOOL_MODULES } from "../../src/tool-modules";
import { createFakeLibraryBackend, item, type FakeLibraryBackend } from "./library-backend";
import { saveLink, storagePut } from "../../src/library/storage";
import { VirtualGrid } from "../../src/library/VirtualGrid";
import { installGestureRule } from "../../src/ui/gesture";
import { useModalDialog } from "../../src/ui/modal";

interface Seen {
  endCalls: number;
  layouts: Array<{ columns: number; maxColumns: number }>;
  closes: number;
  items: number;
  debounced: string[];
  /** Drawings of the typed text whose effects have run. */
  typed: number;
}

const seen: Seen = { endCalls: 0, layouts: [], closes: 0, items: 0, debounced: [], typed: 0 };
Object.defineProperty(window, "__harness", { value: seen });

// As the page's start does, before anything listens.
installGestureRule(window);

let root: Root | null = null;
function mount(node: React.ReactNode) {
  root?.unmount();
  root = createRoot(document.getElementById("root")!);
  root.render(node);
}

interface GridOptions {
  /** Items in the list at first. */
  count: number;
  /** Items each end-reached call adds, up to `total`; none adds nothing. */
  pageSize?: number;
  total?: number;
  columns?: number;
}

function GridView({ count, pageSize = 0, total = count, columns = 0 }: GridOptions) {
  const [items, setItems] = useState(() => Array.from({ length: count }, (_, index) => ({ id: `item-${index}` })));
  seen.items = items.length;
  return (
    <VirtualGrid
      items={items}
      columns={columns}
      bodyHeight={88}
      label="Results"
      onLayout={(layout) => seen.layouts.push(layout)}
      onEndReached={() => {
        seen.endCalls += 1;
        if (pageSize <= 0) return;
        // The next page arrives a moment later, as a backend answer would.
        setTimeout(() =>
          setItems((current) =>
            current.length >= total
              ? current
              : [...current, ...Array.from({ length: Math.min(pageSize, total - current.length) }, (_, i) => ({ id: `item-${current.length + i}` }))],
          ),
        );
      }}
      renderItem={(item, index, _layout, atTop) => (
        <article data-testid="library-card" data-index={index} data-at-top={String(atTop)} className="h-full rounded-xl border border-line bg-card p-3">
          {item.id}
        </article>
      )}
    />
  );
}

interface DialogOptions {
  dismissible?: boolean;
  initialFocus?: string;
  empty?: boolean;
  /** A button in the dialog that opens a modal `<dialog>` over it. */
  asks?: boolean;
}

/** A modal `<dialog>` as the shell's prompts are, which Escape cancels. */
function NativePrompt({ onCancel }: { onCancel: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  useModalDialog(dialog);
  return (
    <dialog
      ref={dialog}
      data-testid="native-prompt"
      onCancel={(event) => {
        event.preventDefault();
        onCancel();
      }}
    >
      <button type="button">Answer</button>
    </dialog>
  );
}

function DialogView({ dismissible = true, initialFocus, empty = false, asks = false }: DialogOptions) {
  const [open, setOpen] = useState(false);
  const [prompt, setPrompt] = useState(false);
  return (
    <div className="p-4">
      <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
        Open
      </button>
      {open ? (
        <LibraryDialog
          title="A dialog"
          description="What it is about"
          testId="harness-dialog"
          dismissible={dismissible}
          initialFocus={initialFocus}
          hideClose={empty}
          onClose={() => {
            seen.closes += 1;
            setOpen(false);
          }}
          footer={
            empty ? undefined : (
              <>
                <button type="button" data-testid="cancel">
                  Cancel
                </button>
                <button type="button" data-testid="ok">
                  OK
                </button>
              </>
            )
          }
        >
          {empty ? <p>Nothing to focus.</p> : <input data-testid="name" className="field" />}
          {asks ? (
            <button type="button" data-testid="ask" onClick={() => setPrompt(true)}>
              Ask
            </button>
          ) : null}
        </LibraryDialog>
      ) : null}
      {prompt ? <NativePrompt onCancel={() => setPrompt(false)} /> : null}
    </div>
  );
}

function DebounceView({ delay }: { delay: number }) {
  const [text, setText] = useState("");
  const settled = useDebouncedValue(text, delay);
  if (seen.debounced.at(-1) !== settled) seen.debounced.push(settled);
  // Runs after the debounce's own effect of the same drawing.
  useEffect(() => {
    seen.typed += 1;
  }, [text]);
  return <input data-testid="typed" className="field" value={text} onChange={(event) => setText(event.target.value)} />;
}

async function put(url: string, size: number, headers: Record<string, string>, abortOn?: string) {
  const controller = new AbortController();
  const progress: Array<[number, number]> = [];
  if (abortOn) Object.defineProperty(window, abortOn, { value: () => controller.abort(), configurable: true });
  try {
    await storagePut({
      url,
      method: "PUT",
      headers,
      body: new Blob([new Uint8Array(size)], { type: "application/octet-stream" }),
      signal: controller.signal,
      onProgress: (sent, total) => progress.push([sent, total]),
    });
    return { ok: true, progress };
  } catch (error) {
    const failure = error as Error;
    return { ok: false, progress, name: failure.name, message: failure.message };
  }
}

export interface LibrarySetup {
  convexUrl: string | null;
  signedIn: boolean;
  storage: string;
  items?: Array<Partial<LibraryItem> & { id: string }>;
  /** The backend's groups and the user's collections of them. */
  groups?: FakeLibraryBackend["groups"];
  collections?: FakeLibraryBackend["collections"];
  /** Library switches set on or off (ids without the "library." prefix). */
  switches?: Record<string, boolean>;
  admin?: boolean;
  adult?: boolean;
  /** Backend paths whose calls stay unanswered from the start. */
  hold?: string[];
  /** The size of the box the tab fills (default 1280 x 760). */
  size?: { width: number; height: number };
  /** Shows the hub's notices over the box, as the shell does. */
  notices?: boolean;
  /**
   * Shows the tab in a panel as the shell does: hidden, and the tab told so, while the hub has
   * another tool open (`__hub.openTool`).
   */
  panel?: boolean;
  /** The hub's answer when asked for the access token: this failure, as when the account service
   * cannot give one (the user stays signed in), until the test answers otherwise. */
  tokenFailure?: string;
}

/** The library's panel: shown while the library is the tool the hub opened last. */
function LibraryPanel({ hub }: { hub: HubCore }) {
  const [active, setActive] = useState(true);
  useEffect(() => hub.subscribeOpenTool((toolId) => setActive(toolId === "library")), [hub]);
  return (
    <div data-testid="library-panel" hidden={!active} className="absolute inset-0">
      <LibraryRoot host={hub.hostFor("library")} active={active} />
    </div>
  );
}

interface Recorded {
  notices: Array<{ tone: string; title: string; detail?: string; toolId: string | null }>;
  opened: string[];
}

/** The library tab as the hub shows it: the real hub core over the fake native side. */
async function mountLibrary(setup: LibrarySetup): Promise<void> {
  const backend = createFakeLibraryBackend({
    items: (setup.items ?? []).map(item),
    storage: setup.storage,
    admin: setup.admin,
    adult: setup.adult,
    groups: setup.groups,
    collections: setup.collections,
  });
  for (const path of setup.hold ?? []) backend.hold(path);
  Object.defineProperty(window, "__libraryBackend", { value: backend, configurable: true });
  const fake = createFakeIpc();
  const user = { id: "user-1", email: "maker@example.test", name: "Maker" };
  fake.answer("hub_info", { value: { version: "0.1.7", channel: "stable", platform: "linux", convexUrl: setup.convexUrl, authConfigured: true } });
  fake.answer("hub_log", { value: null });
  fake.answer("auth_state", { value: setup.signedIn ? { status: "signed_in", user } : { status: "signed_out" } });
  fake.answer("auth_sign_in", { value: { status: "signing_in" } });
  fake.answer("auth_access_token", setup.tokenFailure ? { error: setup.tokenFailure } : { value: { token: "token-1", expiresAt: Date.now() + 3_600_000 } });
  fake.answer("tools_state", { value: { tools: [] } });
  fake.answer("hub_update_state", { value: { enabled: false, disabledReason: "test", state: "idle", version: null } });
  fake.answer("native_surface_status", { value: null });
  fake.handle("transfer_put", (body) => ({ handle: "transfer-1", byteLength: (body as Uint8Array).byteLength }));
  const overrides: Record<string, string> = {};
  const storage = {
    getItem: (key: string) => overrides[key] ?? null,
    setItem: (key: string, value: string) => void (overrides[key] = value),
    removeItem: (key: string) => void delete overrides[key],
  };
  const switches = Object.fromEntries(Object.entries(setup.switches ?? {}).map(([name, on]) => [`library.${name}`, on]));
  createOverrideStorage(() => storage).write(switches);
  const bridge = createNativeBridge(fake.ipc);
  const hub: HubCore = createHubCore({
    bridge,
    modules: TOOL_MODULES,
    allowLocalOverrides: true,
    overrideStorage: createOverrideStorage(() => storage),
    remote: null,
  });
  await hub.init();
  const recorded: Recorded = { notices: [], opened: [] };
  hub.subscribeNotices((notice) => recorded.notices.push({ tone: notice.tone, title: notice.title, detail: notice.detail, toolId: notice.toolId }));
  hub.subscribeOpenTool((toolId) => recorded.opened.push(toolId));
  Object.defineProperty(window, "__hub", { value: hub, configurable: true });
  Object.defineProperty(window, "__fake", { value: fake, configurable: true });
  Object.defineProperty(window, "__recorded", { value: recorded, configurable: true });
  const { width, height } = setup.size ?? { width: 1280, height: 760 };
  const tab = (
    <div data-testid="harness-box" style={{ width, height, position: "relative" }}>
      {setup.panel ? <LibraryPanel hub={hub} /> : <LibraryRoot host={hub.hostFor("library")} />}
      {setup.notices ? <Notifications /> : null}
    </div>
  );
  mount(
    setup.notices ? (
      <HubProvider hub={hub} bridge={bridge} navigation={createNavigationStore(false)} notices={createNoticesStore()}>
        {tab}
      </HubProvider>
    ) : (
      tab
    ),
  );
}

Object.defineProperty(window, "__ConvexError", { value: ConvexError });

Object.defineProperty(window, "LibraryHarness", {
  value: {
    mountGrid: (options: GridOptions) => mount(<GridView {...options} />),
    mountDialog: (options: DialogOptions) => mount(<DialogView {...options} />),
    mountDebounce: (delay: number) => mount(<DebounceView delay={delay} />),
    mountLibrary,
    put,
    saveLink,
  },
});
