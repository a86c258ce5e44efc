// The element whose rectangle the hub covers with a tool's native window. While its tab is
// active it tells the hub where it is (`native_surface_set` with the rectangle in CSS pixels and
// the device pixel ratio) and what the page shows over it (the rectangles of the layers marked
// `data-native-cover` that overlap it: a menu, a drawer, a notice), so that the native window
// keeps out of their way; when the tab is left or the element goes away it says "nowhere".
import { useEffect, useRef, type ReactNode } from "react";
import { useHub } from "../core/context";
import { errorText } from "../lib/listeners";
import type { CssRect } from "../native/types";
import type { ToolModule } from "../tools/contract";

const scaleNow = () => window.devicePixelRatio || 1;

/** The element's place in the page's visible area, each value to the nearest whole pixel. */
export function cssRectOf(element: Element): CssRect {
  const box = element.getBoundingClientRect();
  const round = (value: number) => Math.floor(value + 0.5);
  return { x: round(box.left), y: round(box.top), width: round(box.width), height: round(box.height) };
}

function sameRect(a: CssRect | null, b: CssRect | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function sameRects(a: CssRect[], b: CssRect[]): boolean {
  return a.length === b.length && a.every((rect, index) => sameRect(rect, b[index]!));
}

/** Marks a layer that the page draws over the tool area; a native window keeps out of its way. */
export const NATIVE_COVER = "data-native-cover";

/** The layers marked NATIVE_COVER that are drawn (not inside anything hidden) and overlap `rect`. */
export function coversOver(rect: CssRect, root: ParentNode = document): Array<{ element: Element; rect: CssRect }> {
  const found: Array<{ element: Element; rect: CssRect }> = [];
  for (const element of root.querySelectorAll(`[${NATIVE_COVER}]`)) {
    if (element.getClientRects().length === 0) continue;
    const box = cssRectOf(element);
    const overlaps =
      box.width > 0 && box.height > 0 && box.x < rect.x + rect.width && box.x + box.width > rect.x && box.y < rect.y + rect.height && box.y + box.height > rect.y;
    if (overlaps) found.push({ element, rect: box });
  }
  return found;
}

export function NativeSurfacePlaceholder({ tool, surface, active, children }: { tool: ToolModule; surface: string; active: boolean; children?: ReactNode }) {
  const { hub, bridge } = useHub();
  const element = useRef<HTMLDivElement>(null);
  // The last placement sent, kept across activations so that only changes are sent.
  const last = useRef<{ rect: CssRect | null; scale: number; covers: CssRect[] } | null>(null);

  useEffect(() => {
    const send = (rect: CssRect | null, scale: number, covers: CssRect[] = []) => {
      last.current = { rect, scale, covers };
      bridge
        .nativeSurfaceSet(tool.id, surface, rect, scale, covers)
        .catch((error: unknown) => hub.log.error("shell.native-surface-set-failed", { toolId: tool.id, surface, error: errorText(error) }));
    };
    if (!active) {
      if (last.current !== null && last.current.rect !== null) send(null, scaleNow());
      return;
    }
    const target = element.current;
    if (!target) return;
    const placeholder = target;

    // Several triggers within one display frame lead to one measurement in the next frame.
    let frame: number | null = null;
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    const observer = new ResizeObserver(schedule);
    observer.observe(target);
    // The layers over the element, whose sizes are watched too.
    let watched = new Set<Element>();
    function measure() {
      frame = null;
      const rect = cssRectOf(placeholder);
      const scale = scaleNow();
      const found = coversOver(rect);
      const now = new Set(found.map((cover) => cover.element));
      for (const layer of watched) if (!now.has(layer)) observer.unobserve(layer);
      for (const layer of now) if (!watched.has(layer)) observer.observe(layer);
      watched = now;
      const covers = found.map((cover) => cover.rect);
      const previous = last.current;
      if (previous && sameRect(previous.rect, rect) && previous.scale === scale && sameRects(previous.covers, covers)) return;
      send(rect, scale, covers);
    }

    window.addEventListener("resize", schedule);
    // Layers come and go anywhere in the page, open and close, and move in once their entry
    // animation ends.
    const layers = new MutationObserver(schedule);
    layers.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: [NATIVE_COVER, "hidden", "open"] });
    document.addEventListener("animationend", schedule, true);
    // The device pixel ratio: a query on the current resolution, replaced after each change.
    let query: MediaQueryList | null = null;
    const watchScale = () => {
      query?.removeEventListener("change", onScale);
      query = window.matchMedia(`(resolution: ${scaleNow()}dppx)`);
      query.addEventListener("change", onScale);
    };
    function onScale() {
      watchScale();
      schedule();
    }
    watchScale();
    schedule();

    return () => {
      observer.disconnect();
      layers.disconnect();
      document.removeEventListener("animationend", schedule, true);
      window.removeEventListener("resize", schedule);
      query?.removeEventListener("change", onScale);
      if (frame !== null) cancelAnimationFrame(frame);
      send(null, scaleNow());
    };
  }, [active, bridge, hub, surface, tool.id]);

  return (
    <div ref={element} data-testid={`native-surface-${tool.id}`} data-surface={surface} className="relative h-full w-full">
      {children}
    </div>
  );
}
