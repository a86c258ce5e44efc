// One gesture, one effect. A gesture is one press of a mouse button or of a key together with what
// the system counts as part of it: the later clicks of a multi-click (clicks each within the
// double-click time in one place) and a held key's repeats. What the first click did decides
// what the later ones do: where it opened or closed a layer (a dialog, a menu) or put another
// control under the pointer, they press nothing; on a control marked to press once a gesture
// (`pressOnce`: one that starts work or opens what it controls) they press nothing either; where
// it acted on a row that left, putting the same action of the next row under the pointer
// (`rowAction`), that control takes the click as a press of its own; on the same control
// otherwise (a toggle, a step) each click presses it. A held key's repeats never press, confirm
// or close again, except where they type (a text field). Text fields keep their multi-clicks.
//
// Every control goes through this rule: it is installed on the window ahead of every listener of
// the page and drops what it refuses before any element sees it. Presses are mouse events, which
// carry the engine's count; a listener of pointer events would see the dropped clicks too, so a
// press outside a layer is heard through `usePressOutside`.
import { useEffect, useRef } from "react";

/** What counts as one place for the clicks of a multi-click: the control an element belongs to. */
const CONTROL = [
  "button",
  "a[href]",
  "input",
  "select",
  "textarea",
  "label",
  "summary",
  "[contenteditable]",
  "[role=button]",
  "[role=link]",
  "[role=tab]",
  "[role=switch]",
  "[role=checkbox]",
  "[role=option]",
  "[role^=menuitem]",
  "[tabindex]",
].join(",");

/** The fields that take typed text: a multi-click selects in them, and a held Space types on. */
const TEXT_FIELD = [
  "textarea",
  "[contenteditable]:not([contenteditable=false])",
  "input:not([type=button], [type=submit], [type=reset], [type=checkbox], [type=radio], [type=image], [type=file], [type=color], [type=range])",
].join(",");

/** The fields where Enter types too (a new line). */
const LINES_FIELD = "textarea, [contenteditable]:not([contenteditable=false])";

/** The keys whose repeats would press, confirm or close again. */
const REPEATED = new Set(["Enter", " ", "Escape"]);

const MOUSE = ["mousedown", "mouseup", "click", "dblclick"] as const;

/** How far, in pixels each way, the later presses of a multi-click may land from its first. */
export const MULTI_CLICK_DISTANCE = 5;

const ROW_ACTION = "data-row-action";
const ONCE = "data-press-once";

/** The layers whose opening or closing changes what lies under the pointer. */
const LAYER = "[role=dialog], [role=alertdialog], [role=menu], [aria-modal=true]";

/** What a control carries that presses once a gesture: the later clicks of a multi-click on it do nothing. */
export const pressOnce = { [ONCE]: "" } as const;

/**
 * What a control carries that acts on its row of a list, the row then leaving it (a removal, a
 * decision): the later clicks of a multi-click that land on the same action of the row that slid
 * into its place press that one. `action` names it, the same in every row.
 */
export function rowAction(action: string) {
  return { [ROW_ACTION]: action };
}

function controlOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  return target.closest(CONTROL) ?? target;
}

/** Whether the later clicks of a multi-click go on to the control their first one pressed. */
function pressesAgain(element: Element | null): boolean {
  return element !== null && (element.matches(TEXT_FIELD) || !element.hasAttribute(ONCE));
}

function layersOf(view: Window): Element[] {
  return [...view.document.querySelectorAll(LAYER)];
}

function sameLayers(before: readonly Element[], now: readonly Element[]): boolean {
  return before.length === now.length && before.every((layer, index) => layer === now[index]);
}

/** Whether a control took the place of one that a row's action removed: the next row's same action. */
function tookPlace(control: Element | null, pressed: Element | null): boolean {
  if (control === null || pressed === null || pressed.isConnected) return false;
  const action = pressed.getAttribute(ROW_ACTION);
  return action !== null && control.getAttribute(ROW_ACTION) === action;
}

/** Whether a held key's repeat types into the element it goes to. */
function types(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof Element)) return false;
  if (key === " ") return target.matches(TEXT_FIELD);
  return key === "Enter" && target.matches(LINES_FIELD);
}

function drop(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Installs the rule on a window, ahead of every listener of its page; answers its removal. The
 * page installs it once, at its start.
 */
export function installGestureRule(view: Window): () => void {
  // The control that the first press of the latest gesture went to, where on the screen it
  // landed, and the engine's count for it less one: a press far from the first, or on the row
  // action that took the pressed one's place, begins a gesture of its own, whatever the engine
  // counts, and its events carry their count within it (`detail`).
  let pressed: Element | null = null;
  let first = { x: 0, y: 0 };
  let before = 0;
  // The layers open when the gesture began.
  let layers: Element[] = [];

  const onMouse = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail === 0) return;
    const control = controlOf(event.target);
    if (event.type === "mousedown") {
      const apart = Math.abs(event.screenX - first.x) > MULTI_CLICK_DISTANCE || Math.abs(event.screenY - first.y) > MULTI_CLICK_DISTANCE;
      if (event.detail === 1 || apart || tookPlace(control, pressed)) {
        pressed = control;
        first = { x: event.screenX, y: event.screenY };
        before = event.detail - 1;
        layers = layersOf(view);
      }
    }
    const count = event.detail - before;
    if (count !== event.detail) Object.defineProperty(event, "detail", { value: Math.max(count, 1) });
    if (count <= 1) {
      // The first click of a gesture; a double-click event for it is the engine's miscount.
      if (event.type === "dblclick") drop(event);
      return;
    }
    if (control === pressed && pressesAgain(control) && sameLayers(layers, layersOf(view))) return;
    drop(event);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.repeat && REPEATED.has(event.key) && !types(event.target, event.key)) drop(event);
  };

  for (const type of MOUSE) view.addEventListener(type, onMouse, true);
  view.addEventListener("keydown", onKey, true);
  return () => {
    for (const type of MOUSE) view.removeEventListener(type, onMouse, true);
    view.removeEventListener("keydown", onKey, true);
  };
}

/**
 * Calls `onOutside` for each press of the user's outside what `inside` tells apart while `active`:
 * a press that the rule let through (a later click of a gesture it dropped never comes).
 */
export function usePressOutside(active: boolean, inside: (target: Node) => boolean, onOutside: () => void): void {
  const latest = useRef({ inside, onOutside });
  useEffect(() => {
    latest.current = { inside, onOutside };
  });
  useEffect(() => {
    if (!active) return;
    const onPress = (event: MouseEvent) => {
      if (!(event.target instanceof Node && latest.current.inside(event.target))) latest.current.onOutside();
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [active]);
}
