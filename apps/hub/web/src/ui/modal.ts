// Modal dialogs. While one is open the keyboard stays inside it; when it closes the focus goes
// back to where it was. A `<dialog>` element opens in the browser's modal mode (or is just marked
// open where that mode is missing) and meets Escape with its own cancel event. Any other element
// gets a focus trap: Tab cycles through its focusable elements, and Escape goes to `onEscape`
// and no further. Only the newest open trap acts.
import { useEffect, useRef, type RefObject } from "react";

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

// The traps that are active, oldest first; keys go to the last one.
const traps: object[] = [];

function trapFocus(container: HTMLElement, escape: () => (() => void) | undefined): () => void {
  const token = {};
  traps.push(token);
  const onKey = (event: KeyboardEvent) => {
    if (traps[traps.length - 1] !== token) return;
    if (event.key === "Escape") {
      const onEscape = escape();
      if (!onEscape) return;
      event.preventDefault();
      event.stopPropagation();
      onEscape();
      return;
    }
    if (event.key !== "Tab") return;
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
  };
  document.addEventListener("keydown", onKey, true);
  return () => {
    document.removeEventListener("keydown", onKey, true);
    const at = traps.indexOf(token);
    if (at >= 0) traps.splice(at, 1);
  };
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

  // Opening and closing: the trap where there is no `<dialog>`, then the focus given back.
  useEffect(() => {
    const container = element.current;
    if (!open || !container) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = asDialog(container);
    const release = dialog ? null : trapFocus(container, () => escape.current);
    return () => {
      if (dialog?.open) {
        if (typeof dialog.close === "function") dialog.close();
        else dialog.removeAttribute("open");
      }
      release?.();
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
