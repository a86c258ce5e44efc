// The element whose rectangle the hub covers with a tool's native window. While its tab is
// active it tells the hub where it is (`native_surface_set` with the rectangle in CSS pixels and
// the device pixel ratio); when the tab is left or the element goes away it says "nowhere".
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

export function NativeSurfacePlaceholder({ tool, surface, active, children }: { tool: ToolModule; surface: string; active: boolean; children?: ReactNode }) {
  const { hub, bridge } = useHub();
  const element = useRef<HTMLDivElement>(null);
  // The last pair sent, kept across activations so that only changes are sent.
  const last = useRef<{ rect: CssRect | null; scale: number } | null>(null);

  useEffect(() => {
    const send = (rect: CssRect | null, scale: number) => {
      last.current = { rect, scale };
      bridge
        .nativeSurfaceSet(tool.id, surface, rect, scale)
        .catch((error: unknown) => hub.log.error("shell.native-surface-set-failed", { toolId: tool.id, surface, error: errorText(error) }));
    };
    if (!active) {
      if (last.current !== null && last.current.rect !== null) send(null, scaleNow());
      return;
    }
    const target = element.current;
    if (!target) return;

    // Several triggers within one display frame lead to one measurement in the next frame.
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const rect = cssRectOf(target);
      const scale = scaleNow();
      if (last.current && sameRect(last.current.rect, rect) && last.current.scale === scale) return;
      send(rect, scale);
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };

    const observer = new ResizeObserver(schedule);
    observer.observe(target);
    window.addEventListener("resize", schedule);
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
