// Keys as WebKitGTK hands them to the page, which Chromium's own key presses never give.
import type { Page } from "playwright-core";

/**
 * A Tab press with Shift (the keysym ISO_Left_Tab) as WebKitGTK gives it: key "Unidentified" and
 * code "Tab", sent to the focused element. Answers whether the page cancelled its default action.
 * A synthesized event moves no focus by itself: only what the page's handlers do shows.
 */
export function pressWebKitGtkTab(page: Page, modifiers: { shift: true; ctrl?: boolean }): Promise<boolean> {
  return page.evaluate(
    ({ ctrl }) =>
      !(document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, ctrlKey: ctrl, bubbles: true, cancelable: true, composed: true }),
      ),
    { ctrl: modifiers.ctrl === true },
  );
}
