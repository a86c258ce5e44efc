import { describe, expect, it } from "vitest";
import { menuPlacement } from "./OwnerMenu";

describe("owner menu placement", () => {
  it("opens below when there is room, else above, and stays inside the window", () => {
    // A button near the bottom of a 768-pixel-high window: 100 pixels below, 640 above.
    expect(menuPlacement({ top: 640, bottom: 668, right: 900 }, { width: 1280, height: 768 })).toEqual({ left: 668, bottom: 134, maxHeight: 626 });
    expect(menuPlacement({ top: 100, bottom: 128, right: 300 }, { width: 1280, height: 768 })).toEqual({ left: 68, top: 134, maxHeight: 626 });
    // Less than 320 below but more than above: still below.
    expect(menuPlacement({ top: 200, bottom: 228, right: 300 }, { width: 1280, height: 500 })).toMatchObject({ top: 234, maxHeight: 258 });
    // Kept 8 pixels from either edge.
    expect(menuPlacement({ top: 10, bottom: 38, right: 100 }, { width: 1280, height: 768 }).left).toBe(8);
    expect(menuPlacement({ top: 10, bottom: 38, right: 1280 }, { width: 1000, height: 768 }).left).toBe(1000 - 232 - 8);
    // A window that reports no size counts as 1,024 x 768.
    expect(menuPlacement({ top: 640, bottom: 668, right: 2000 }, { width: 0, height: 0 })).toEqual({ left: 784, bottom: 134, maxHeight: 626 });
  });
});
