// A grid of equal cards that draws only the rows near the visible area.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { cellBox, drawnRange, firstVisibleRow, GRID_DEFAULTS, GRID_PADDING, gridLayout, shownRange, type GridLayout } from "./grid-layout";

export interface VirtualGridProps<T> {
  items: readonly T[];
  getKey?: (item: T) => string;
  /** Draws an item; `atTop` says whether it lies in the rows seen while the list is at its top. */
  renderItem: (item: T, index: number, layout: GridLayout, atTop: boolean) => ReactNode;
  minColumnWidth?: number;
  /** A fixed column count; none or 0 is automatic. */
  columns?: number;
  onLayout?: (layout: { columns: number; maxColumns: number }) => void;
  gap?: number;
  aspect?: number;
  bodyHeight?: number;
  overscan?: number;
  onEndReached?: () => void;
  endThreshold?: number;
  /** A change scrolls back to the top. */
  resetKey?: string;
  fallbackWidth?: number;
  fallbackHeight?: number;
  footer?: ReactNode;
  /** Shown in the list's element in place of its items, and with no footer, while given (the
   * results being fetched): the scroll container, measured and laid out, its scrollbar and the
   * list's element stay for the list to come. */
  cover?: ReactNode;
  label?: string;
  busy?: boolean;
}

const keyOfItem = (item: unknown) => (item as { id: string }).id;

/** Runs `run` in a task of its own once the next frame is out (so that it does not hold that
 * frame back); answers the cancel. */
function afterFrame(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** The list's element's height while a cover shows: the container's inner height and a pixel.
 * WebKit gives a container an overlay scrollbar only while its content overflows, and shows each
 * new one, then fades it out over three seconds with a frame painted at every step. A cover that
 * fits would take the scrollbar away, and the next list would bring a new one; so would a new
 * list element. */
const COVER_HEIGHT = "calc(100% + 1px)";

/** Drawn again only when one of its inputs changes. */
export const VirtualGrid = memo(Grid) as typeof Grid;

function Grid<T>({
  items,
  getKey = keyOfItem,
  renderItem,
  minColumnWidth = GRID_DEFAULTS.minColumnWidth,
  columns = 0,
  onLayout,
  gap = GRID_DEFAULTS.gap,
  aspect = GRID_DEFAULTS.aspect,
  bodyHeight = GRID_DEFAULTS.bodyHeight,
  overscan = 2,
  onEndReached,
  endThreshold = 4,
  resetKey = "",
  fallbackWidth = 1024,
  fallbackHeight = 800,
  footer,
  cover,
  label,
  busy = false,
}: VirtualGridProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: fallbackWidth, height: fallbackHeight });
  const [offset, setOffset] = useState(0);

  const layout = useMemo(
    () => gridLayout(size.width - 2 * GRID_PADDING, { minColumnWidth, columns: columns ?? 0, gap, aspect, bodyHeight }),
    [size.width, minColumnWidth, columns, gap, aspect, bodyHeight],
  );
  // A list new to the grid (the first items under a reset key) is first drawn with the rows in
  // view alone, so that its first frame comes as soon as it can; the rows around them follow
  // once that frame is out, and stay through later changes under the same key (more pages, an
  // item gone, a scroll).
  const [aroundFor, setAroundFor] = useState<string | null>(null);
  const inViewOnly = items.length > 0 && aroundFor !== resetKey;
  const range = inViewOnly
    ? shownRange(items.length, layout, offset, size.height, gap)
    : drawnRange(items.length, layout, offset, size.height, overscan, gap);
  useEffect(() => (inViewOnly ? afterFrame(() => setAroundFor(resetKey)) : undefined), [inViewOnly, resetKey]);
  const topCount = drawnRange(items.length, layout, 0, size.height, 0, gap).endIndex;

  // What the scroll handler and the callbacks read between drawings.
  const live = useRef({ layout, offset, onLayout, onEndReached });
  useLayoutEffect(() => {
    live.current = { layout, offset, onLayout, onEndReached };
  });

  // Measure when first drawn and whenever the size changes; only real sizes count.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const width = element.clientWidth;
      const height = element.clientHeight;
      if (width <= 0 || height <= 0) return;
      setSize((last) => (last.width === width && last.height === height ? last : { width, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // At most one update per display frame, and only when the first visible row changed.
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const top = element.scrollTop;
      const { layout: current, offset: stored } = live.current;
      if (firstVisibleRow(top, current.stride) === firstVisibleRow(stored, current.stride)) return;
      live.current.offset = top;
      setOffset(top);
    };
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(update);
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);

  // A new reset key scrolls back to the top and forgets the offset.
  const lastReset = useRef(resetKey);
  useLayoutEffect(() => {
    if (lastReset.current === resetKey) return;
    lastReset.current = resetKey;
    if (scroller.current) scroller.current.scrollTop = 0;
    live.current.offset = 0;
    setOffset(0);
  }, [resetKey]);

  const reported = useRef<{ columns: number; maxColumns: number } | null>(null);
  useEffect(() => {
    const last = reported.current;
    if (last && last.columns === layout.columns && last.maxColumns === layout.maxColumns) return;
    reported.current = { columns: layout.columns, maxColumns: layout.maxColumns };
    live.current.onLayout?.(reported.current);
  }, [layout.columns, layout.maxColumns]);

  // Near the end: ask for more, once for each length of the list, after the frame that shows
  // the rows drawn (what the ask sets off does not hold that frame back). An ask still waiting
  // when the list is drawn with another length or reset key is dropped: it was made for rows
  // no longer shown (the list left near its end as a new one starts), and the list now drawn
  // asks for itself.
  const endAsked = useRef<string | null>(null);
  const endAsking = useRef<{ mark: string; cancel: () => void } | null>(null);
  const nearEnd = items.length > 0 && range.endRow - 1 >= range.rows - endThreshold;
  useEffect(() => {
    const mark = `${resetKey}\u0000${items.length}`;
    if (endAsking.current && endAsking.current.mark !== mark) {
      endAsking.current.cancel();
      endAsking.current = null;
      endAsked.current = null;
    }
    if (!nearEnd) return;
    if (endAsked.current === mark) return;
    endAsked.current = mark;
    endAsking.current = {
      mark,
      cancel: afterFrame(() => {
        endAsking.current = null;
        live.current.onEndReached?.();
      }),
    };
  });
  useEffect(
    () => () => {
      // An ask given up goes out again when the grid is next drawn.
      if (!endAsking.current) return;
      endAsking.current.cancel();
      endAsking.current = null;
      endAsked.current = null;
    },
    [],
  );

  const drawn: ReactNode[] = [];
  for (let index = range.firstIndex; index < range.endIndex; index += 1) {
    const item = items[index];
    const box = cellBox(index, layout, gap);
    drawn.push(
      <div
        key={getKey(item)}
        role="listitem"
        style={{ position: "absolute", left: 0, top: 0, width: box.width, height: box.height, transform: `translate(${box.x}px, ${box.y}px)` }}
      >
        {renderItem(item, index, layout, index < topCount)}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      data-testid="library-scroller"
      style={{ height: "100%", overflowY: "auto", padding: GRID_PADDING, boxSizing: "border-box", contain: "layout paint" }}
    >
      <div
        data-testid="library-grid"
        role="list"
        data-columns={layout.columns}
        aria-label={label}
        aria-busy={busy || undefined}
        style={{ position: "relative", height: cover ? COVER_HEIGHT : range.height }}
      >
        {cover ?? drawn}
      </div>
      {cover ? null : footer}
    </div>
  );
}
