// One gesture of the user's acts where it began. The later clicks of a multi-click (a double- or
// triple-click) and the repeats of a held Enter, Space or Escape belong to the gesture that their
// first click or press began. When that first one changed what lies under the pointer or holds
// the focus (it closed a menu, a dialog or a form, or put other controls in the place of the one
// pressed), the rest of the gesture would land on something the user never aimed at: what lay
// beneath the layer, or what took the focus back. Such clicks and repeats are dropped whole,
// before any element sees them. Those that reach the control the gesture began on go on as
// usual; whether they press it again is that control's own rule (`pressProps`).
// A press farther than a few pixels from the gesture's first one begins a gesture of its own,
// whatever the engine counts: WebKit counts a press anywhere in the window within the
// double-click time as the next click of a multi-click. Its events, and those of the clicks that
// follow it in place, carry their count within the new gesture (`detail`), and a double-click
// event that the engine sends for two presses apart is dropped.

/** What counts as one place for the clicks of a multi-click: the control an element belongs to. */
const CONTROL = [
  "button",
  "a[href]",
  "input",
  "select",
  "textarea",
  "label",
  "summary",
  "[role=button]",
  "[role=link]",
  "[role=tab]",
  "[role=switch]",
  "[role=checkbox]",
  "[role=option]",
  "[role^=menuitem]",
  "[tabindex]",
].join(",");

/** The keys whose repeats would press, confirm or close again. */
const REPEATED = new Set(["Enter", " ", "Escape"]);

const MOUSE = ["mousedown", "mouseup", "click", "dblclick"] as const;

/** How far, in pixels each way, the later presses of a multi-click may land from its first. */
export const MULTI_CLICK_DISTANCE = 5;

function controlOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  return target.closest(CONTROL) ?? target;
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
  // The control that the first press of the latest multi-click went to, where on the screen it
  // landed, and the engine's count for it less one.
  let pressed: Element | null = null;
  let first = { x: 0, y: 0 };
  let before = 0;
  // The element each held key went to when it went down.
  const keyTargets = new Map<string, EventTarget | null>();

  const onMouse = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail === 0) return;
    const control = controlOf(event.target);
    if (event.type === "mousedown") {
      const apart = Math.abs(event.screenX - first.x) > MULTI_CLICK_DISTANCE || Math.abs(event.screenY - first.y) > MULTI_CLICK_DISTANCE;
      if (event.detail === 1 || apart) {
        pressed = control;
        first = { x: event.screenX, y: event.screenY };
        before = event.detail - 1;
      }
    }
    const count = event.detail - before;
    if (count !== event.detail) Object.defineProperty(event, "detail", { value: Math.max(count, 1) });
    if (count <= 1) {
      // The first click of a gesture; a double-click event for it is the engine's miscount.
      if (event.type === "dblclick") drop(event);
      return;
    }
    if (control !== pressed) drop(event);
  };
  const onKey = (event: KeyboardEvent) => {
    if (!REPEATED.has(event.key)) return;
    if (!event.repeat) {
      keyTargets.set(event.key, event.target);
      return;
    }
    if (keyTargets.get(event.key) !== event.target) drop(event);
  };

  for (const type of MOUSE) view.addEventListener(type, onMouse, true);
  view.addEventListener("keydown", onKey, true);
  return () => {
    for (const type of MOUSE) view.removeEventListener(type, onMouse, true);
    view.removeEventListener("keydown", onKey, true);
  };
}
