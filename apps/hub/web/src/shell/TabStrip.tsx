// The tab strip: one tab per enabled tool, in registry order.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { findBrand } from "../brand/registry";
import { BrandMark } from "../brand/marks";
import { useHub } from "../core/context";
import type { TabStatus } from "../core/tab-status";
import type { ToolModule } from "../tools/contract";
import { cx } from "../ui/classes";
import { useWatched } from "../ui/watch";

// Pixels a wheel's line moves the strip.
const WHEEL_LINE = 40;

const sameTab = (a: TabStatus, b: TabStatus) => a.title === b.title && a.dirty === b.dirty;

function TabLabel({ toolId }: { toolId: string }) {
  const { hub } = useHub();
  const status = useWatched((listener) => hub.status.subscribe(listener), () => hub.status.get(toolId), sameTab);
  if (status.title === "" && !status.dirty) return null;
  return (
    <>
      {status.title !== "" && (
        <span data-testid={`tab-title-${toolId}`} title={status.title} className="max-w-[160px] truncate font-normal text-fg-muted">
          {status.title}
        </span>
      )}
      {status.dirty && (
        <span role="img" aria-label="Unsaved changes" data-testid={`tab-dirty-${toolId}`} className="h-1.5 w-1.5 shrink-0 rounded-full bg-fg-secondary" />
      )}
    </>
  );
}

export function TabStrip({ tools, shown }: { tools: readonly ToolModule[]; shown: string | null }) {
  const { navigation } = useHub();
  const list = useRef<HTMLDivElement>(null);
  const focusable = tools.some((tool) => tool.id === shown) ? shown : (tools[0]?.id ?? null);

  // Where the tabs are wider than their room (a small window, with the web tools' titles), the
  // row that holds the strip scrolls sideways without a scroll bar, which would lie over the
  // tabs and take their clicks: the wheel scrolls it, turned up and down as well as sideways, and
  // the shown tab is kept in view whenever it changes (a click, a shortcut, a hand-off, a
  // command) and whenever the tabs or their room change size.
  useEffect(() => {
    const row = list.current?.parentElement;
    if (!row) return;
    const onWheel = (event: WheelEvent) => {
      const along = Math.abs(event.deltaY) > Math.abs(event.deltaX) ? event.deltaY : 0;
      if (along === 0 || row.scrollWidth <= row.clientWidth) return;
      event.preventDefault();
      const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? row.clientWidth : 1;
      row.scrollLeft += along * unit;
    };
    row.addEventListener("wheel", onWheel, { passive: false });
    return () => row.removeEventListener("wheel", onWheel);
  }, []);
  useLayoutEffect(() => {
    const strip = list.current;
    const row = strip?.parentElement;
    if (!strip || !row) return;
    const keepInView = () => {
      const tab = strip.querySelector<HTMLElement>("[role=tab][aria-selected=true]");
      if (!tab) return;
      const room = row.getBoundingClientRect();
      const box = tab.getBoundingClientRect();
      // Whole pixels: WebKit drops the fraction of a scroll position.
      if (box.left < room.left) row.scrollLeft -= Math.ceil(room.left - box.left);
      else if (box.right > room.right) row.scrollLeft += Math.ceil(Math.min(box.right - room.right, box.left - room.left));
    };
    // Observing starts with a call for the sizes as they are, before the next paint.
    const sizes = new ResizeObserver(keepInView);
    sizes.observe(strip);
    sizes.observe(row);
    return () => sizes.disconnect();
  }, [shown]);

  // Arrow keys, Home and End move between the tabs; activation follows the focus.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const tabs = Array.from(list.current?.querySelectorAll<HTMLButtonElement>("[role=tab]") ?? []);
    const at = tabs.indexOf(event.target as HTMLButtonElement);
    if (at < 0 || tabs.length === 0) return;
    let next: number;
    if (event.key === "ArrowRight") next = (at + 1) % tabs.length;
    else if (event.key === "ArrowLeft") next = (at - 1 + tabs.length) % tabs.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = tabs.length - 1;
    else return;
    event.preventDefault();
    tabs[next]!.focus();
    navigation.open(tools[next]!.id);
  };

  return (
    <div ref={list} role="tablist" aria-label="Tools" aria-orientation="horizontal" className="flex h-full items-end gap-0.5" onKeyDown={onKeyDown}>
      {tools.map((tool, index) => {
        const selected = tool.id === shown;
        const brand = findBrand(tool.id);
        const underline = brand ? `linear-gradient(90deg, ${brand.gradient.join(", ")})` : "var(--color-accent)";
        return (
          <button
            key={tool.id}
            type="button"
            role="tab"
            id={`tab-${tool.id}`}
            data-testid={`tab-${tool.id}`}
            aria-selected={selected}
            aria-controls={`tool-panel-${tool.id}`}
            tabIndex={tool.id === focusable ? 0 : -1}
            title={index < 9 ? `${tool.description} (Ctrl+${index + 1})` : tool.description}
            onClick={() => navigation.open(tool.id)}
            className={cx(
              "group relative flex h-10 shrink-0 items-center gap-2 rounded-t-lg px-3 text-[13px] font-semibold whitespace-nowrap",
              selected ? "bg-ink text-fg" : "text-fg-secondary hover:bg-white/4 hover:text-fg active:bg-white/7",
            )}
          >
            {brand && (
              <BrandMark product={tool.id} size={18} decorative className={cx("shrink-0", selected ? "opacity-100" : "opacity-80 group-hover:opacity-100")} />
            )}
            <span>{tool.name}</span>
            <TabLabel toolId={tool.id} />
            <span
              aria-hidden="true"
              className="pointer-events-none absolute inset-x-2 bottom-0 h-0.5 rounded-full transition-opacity duration-150 motion-reduce:transition-none"
              style={{ background: underline, opacity: selected ? 1 : 0 }}
            />
          </button>
        );
      })}
    </div>
  );
}
