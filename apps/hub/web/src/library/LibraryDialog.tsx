// The frame every library dialog shares: a layer over the page with a backdrop, a header with
// the title and a close button, a scrolling body and a footer of buttons; the keyboard stays
// inside while it is open. The layer lies under the hub's notices, so that a notice raised from
// a dialog can be read and dismissed while it stays open.
import { createContext, useContext, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../brand/icons";
import { useModalDialog } from "../ui/modal";

/**
 * Whether the library's tab is the one shown. Its dialogs and menus lie over the whole window,
 * so while another tool's tab is shown they are hidden (and the keyboard is let go), never left
 * over that tool.
 */
export const LibraryShown = createContext(true);

export type DialogSize = "sm" | "md" | "lg" | "xl";

const MAX_WIDTHS: Record<DialogSize, string> = { sm: "24rem", md: "28rem", lg: "36rem", xl: "56rem" };

export interface LibraryDialogProps {
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  size?: DialogSize;
  /** Forces the widest size. */
  wide?: boolean;
  testId?: string;
  /** A selector inside the dialog for the element focused first. */
  initialFocus?: string;
  dismissible?: boolean;
  hideClose?: boolean;
  role?: "dialog" | "alertdialog";
}

export function LibraryDialog({
  title,
  description,
  onClose,
  children,
  footer,
  size = "md",
  wide = false,
  testId,
  initialFocus,
  dismissible = true,
  hideClose = false,
  role = "dialog",
}: LibraryDialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const shown = useContext(LibraryShown);
  // The values of the latest drawing are the ones used when an event comes.
  const latest = useRef({ onClose, dismissible });
  useLayoutEffect(() => {
    latest.current = { onClose, dismissible };
  });
  useModalDialog(panel, {
    open: shown,
    initialFocus,
    onEscape: () => {
      if (latest.current.dismissible) latest.current.onClose();
    },
  });
  const hasDescription = description !== undefined && description !== null && description !== "";

  return createPortal(
    <div className={`fixed inset-0 z-40 items-center justify-center p-4 ${shown ? "flex" : "hidden"}`}>
      <div
        data-testid={testId ? `${testId}-backdrop` : "dialog-backdrop"}
        className="absolute inset-0 animate-fade-in bg-black/60 motion-reduce:animate-none"
        onMouseDown={(event) => {
          if (event.target !== event.currentTarget || !latest.current.dismissible) return;
          // The press would move the focus to the page's body after the dialog gave it back to
          // its opener.
          event.preventDefault();
          latest.current.onClose();
        }}
      />
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={hasDescription ? descriptionId : undefined}
        data-testid={testId}
        tabIndex={-1}
        className="relative flex w-full flex-col overflow-hidden rounded-xl border border-line bg-elevated shadow-panel outline-none"
        style={{ maxWidth: MAX_WIDTHS[wide ? "xl" : size], maxHeight: "calc(100vh - 2rem)" }}
      >
        <header className="flex shrink-0 items-start gap-3 border-b border-line px-5 py-4">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="truncate text-base font-bold text-fg">
              {title}
            </h2>
            {hasDescription ? (
              <p id={descriptionId} className="mt-0.5 text-fg-secondary">
                {description}
              </p>
            ) : null}
          </div>
          {hideClose ? null : (
            <button
              type="button"
              className="btn btn-ghost btn-sm icon-btn -mr-2"
              aria-label="Close"
              disabled={!dismissible}
              onClick={() => latest.current.onClose()}
            >
              <Icon name="close" />
            </button>
          )}
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer ? <footer className="flex shrink-0 justify-end gap-2 border-t border-line px-5 py-3">{footer}</footer> : null}
      </div>
    </div>,
    document.body,
  );
}
