// Bundled for page tests of the library's building blocks: mounts one of them on a bare page
// and leaves what it saw on `window.__harness` for the test to read.
import "../../src/styles/index.css";
import { useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useDebouncedValue } from "../../src/library/debounce";
import { LibraryDialog } from "../../src/library/LibraryDialog";
import { saveLink, storagePut } from "../../src/library/storage";
import { VirtualGrid } from "../../src/library/VirtualGrid";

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
      renderItem={(item, index) => (
        <article data-testid="library-card" data-index={index} className="h-full rounded-xl border border-line bg-card p-3">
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
}

function DialogView({ dismissible = true, initialFocus, empty = false }: DialogOptions) {
  const [open, setOpen] = useState(false);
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
        </LibraryDialog>
      ) : null}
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

Object.defineProperty(window, "LibraryHarness", {
  value: {
    mountGrid: (options: GridOptions) => mount(<GridView {...options} />),
    mountDialog: (options: DialogOptions) => mount(<DialogView {...options} />),
    mountDebounce: (delay: number) => mount(<DebounceView delay={delay} />),
    put,
    saveLink,
  },
});
