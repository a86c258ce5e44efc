// Keeps the keyboard inside a dialog while it is open: Tab cycles through the dialog's focusable
// elements, Escape goes to the dialog's handler and no further. Only the newest open trap acts.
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
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// The traps that are active, oldest first; keys go to the last one.
const open: object[] = [];

export function activateFocusTrap(container: HTMLElement, onEscape: (() => void) | null, initialFocus?: string): () => void {
  const token = {};
  open.push(token);
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const first = (initialFocus ? container.querySelector<HTMLElement>(initialFocus) : null) ?? focusableIn(container)[0] ?? container;
  first.focus();

  const onKey = (event: KeyboardEvent) => {
    if (open[open.length - 1] !== token) return;
    if (event.key === "Escape") {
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
    const at = open.indexOf(token);
    if (at >= 0) open.splice(at, 1);
    if (previous?.isConnected) previous.focus();
  };
}

/** A focus trap for as long as the component is shown; the latest Escape handler is called. */
export function useFocusTrap(container: RefObject<HTMLElement | null>, onEscape: () => void, initialFocus?: string): void {
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  });
  useEffect(() => {
    if (!container.current) return;
    // The trap is set once, when the dialog opens.
    return activateFocusTrap(container.current, () => escape.current(), initialFocus);
  }, []);
}
