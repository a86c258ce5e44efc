// Modal dialogs and the layers over them. While a dialog is open the keyboard stays inside it;
// when it closes the focus goes back to where it was. A `<dialog>` element opens in the browser's
// modal mode (or is just marked open where that mode is missing) and meets Escape with its own
// cancel event. Any other element gets a focus trap: Tab cycles through its focusable elements,
// and Escape goes to `onEscape` and no further. A menu or popover over a dialog is a layer of its
// own (`useEscapeLayer`): Escape closes it and leaves the dialog under it open; Tab may take the
// focus out of it first, and then goes on as from there. Open dialogs and layers form one stack:
// Escape goes to the newest only, Tab to the newest trap above any `<dialog>`.
import { useEffect, useRef, type RefObject } from "react";
import { keyName } from "./keys";

const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

/** The focusable elements inside a container, in document order. */
function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

function asDialog(element: HTMLElement): HTMLDialogElement | null {
  return element.tagName === "DIALOG" ? (element as HTMLDialogElement) : null;
}

/**
 * One open layer. `escape` answers what Escape does with it (nothing: the key goes on, as to a
 * `<dialog>`, which cancels itself); `tab` is a trap's, and a layer without one that is no
 * `<dialog>` lets Tab through to the layers under it, after its `leave` has seen it.
 */
interface Layer {
  escape: () => (() => void) | undefined;
  tab?: (event: KeyboardEvent) => void;
  leave?: (event: KeyboardEvent) => void;
  native?: boolean;
}

// The open layers, oldest first. One listener serves them all, so that a key reaches exactly one
// of them however their handlers change the stack.
const layers: Layer[] = [];

function onLayerKey(event: KeyboardEvent): void {
  const key = keyName(event);
  if (key === "Escape") {
    const onEscape = layers[layers.length - 1]?.escape();
    if (!onEscape) return;
    event.preventDefault();
    event.stopPropagation();
    onEscape();
    return;
  }
  if (key !== "Tab") return;
  for (let at = layers.length - 1; at >= 0; at -= 1) {
    const layer = layers[at];
    if (layer.native) return;
    if (layer.tab) {
      layer.tab(event);
      return;
    }
    layer.leave?.(event);
  }
}

function addLayer(layer: Layer): () => void {
  if (layers.length === 0) document.addEventListener("keydown", onLayerKey, true);
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
    if (layers.length === 0) document.removeEventListener("keydown", onLayerKey, true);
  };
}

/** Tab kept inside a container: from its last focusable element to its first, and back. */
function trapTab(container: HTMLElement, event: KeyboardEvent): void {
  const elements = focusableIn(container);
  if (elements.length === 0) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const outside = !(active instanceof Node) || !container.contains(active);
  if (event.shiftKey) {
    if (outside || active === elements[0]) {
      event.preventDefault();
      elements[elements.length - 1].focus();
    }
  } else if (outside || active === elements[elements.length - 1]) {
    event.preventDefault();
    elements[0].focus();
  }
}

/**
 * A layer that is no dialog, such as a menu, while `open`: Escape goes to `onEscape` (the latest
 * one) while it is the newest layer, and to nothing under it. Tab goes to `onTab` (the latest
 * one) first, and then on to the layers under it and the page, from wherever `onTab` left the
 * focus: a menu that lies elsewhere in the document than its button puts the focus back in the
 * button's place, so that Tab and Shift+Tab go on from there (and a trap under it keeps them in).
 */
export function useEscapeLayer(open: boolean, onEscape: () => void, onTab?: (event: KeyboardEvent) => void): void {
  const escape = useRef(onEscape);
  const tab = useRef(onTab);
  useEffect(() => {
    escape.current = onEscape;
    tab.current = onTab;
  });
  useEffect(() => {
    if (!open) return;
    return addLayer({ escape: () => escape.current, leave: (event) => tab.current?.(event) });
  }, [open]);
}

export interface ModalDialogOptions {
  /** Whether the dialog is open; left out, it is open for as long as the component is shown. */
  open?: boolean;
  /**
   * What takes the focus when the dialog opens: an element, or a selector inside the dialog.
   * Left out, a `<dialog>` keeps the browser's choice, and any other element gives the focus to
   * its first focusable element, else to itself.
   */
  initialFocus?: RefObject<HTMLElement | null> | string;
  /** A new value while the dialog is open (new content in it) gives the focus there again. */
  focusKey?: unknown;
  /** Whether the focus goes back, on closing, to the element that had it on opening (it does). */
  restoreFocus?: boolean;
  /** Escape in a trap; the latest handler is called. */
  onEscape?: () => void;
}

export function useModalDialog(element: RefObject<HTMLElement | null>, options: ModalDialogOptions = {}): void {
  const { open = true, initialFocus, focusKey, restoreFocus = true, onEscape } = options;
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });

  // Opening and closing: the dialog's layer (a trap where there is no `<dialog>`), then the focus
  // given back.
  useEffect(() => {
    const container = element.current;
    if (!open || !container) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = asDialog(container);
    const release = addLayer(
      dialog ? { escape: () => undefined, native: true } : { escape: () => escape.current, tab: (event) => trapTab(container, event) },
    );
    return () => {
      if (dialog?.open) {
        if (typeof dialog.close === "function") dialog.close();
        else dialog.removeAttribute("open");
      }
      release();
      if (restoreFocus && previous?.isConnected) previous.focus();
    };
  }, [open]);

  // Showing, and the first focus: when the dialog opens, and again for new content.
  useEffect(() => {
    const container = element.current;
    if (!open || !container) return;
    const dialog = asDialog(container);
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const asked = typeof initialFocus === "string" ? container.querySelector<HTMLElement>(initialFocus) : (initialFocus?.current ?? null);
    if (asked) asked.focus();
    else if (!dialog) (focusableIn(container)[0] ?? container).focus();
  }, [open, focusKey]);
}
