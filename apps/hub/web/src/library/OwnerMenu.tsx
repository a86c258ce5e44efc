// The owner controls of an item: a button that opens a floating menu of operations. The menu is
// a layer of its own: Escape closes it and nothing under it, and it closes when the library's
// tab is no longer shown or the window changes size.
import { useContext, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../brand/icons";
import { useEscapeLayer } from "../ui/modal";
import { pressOnce, usePressOutside } from "../ui/gesture";
import { pressProps } from "../ui/press";
import type { OwnerOp } from "./actions";
import { LibraryShown } from "./LibraryDialog";
import { ADULT_CATEGORIES, type AdultCategory, type LibraryItem } from "./types";
import { ADULT_LABELS } from "./vocabulary";

export const MENU_WIDTH = 232;

export interface MenuPlacement {
  left: number;
  /** Set when the menu opens below the button. */
  top?: number;
  /** Set when it opens above: the distance of its bottom edge from the window's bottom. */
  bottom?: number;
  maxHeight: number;
}

/** Where the menu floats, from the button's box and the window size. */
export function menuPlacement(button: { top: number; bottom: number; right: number }, window: { width: number; height: number }): MenuPlacement {
  const width = window.width > 0 ? window.width : 1024;
  const height = window.height > 0 ? window.height : 768;
  const left = Math.max(8, Math.min(button.right - MENU_WIDTH, width - MENU_WIDTH - 8));
  const below = height - button.bottom;
  const above = button.top;
  if (below >= 320 || below >= above) return { left, top: button.bottom + 6, maxHeight: below - 14 };
  return { left, bottom: height - button.top + 6, maxHeight: above - 14 };
}

interface Entry {
  key: string;
  label: string;
  op?: OwnerOp;
  checked?: boolean;
  danger?: boolean;
}

function entriesOf(item: LibraryItem, kindredScan: boolean, confirmRemove: boolean): Array<Entry | "separator" | "heading"> {
  const entries: Array<Entry | "separator" | "heading"> = [];
  if (item.visibility === "public") entries.push({ key: "unpublish", label: "Unpublish", op: { type: "unpublish" } });
  else if (item.mine) entries.push({ key: "publish", label: "Publish to the public catalog", op: { type: "publish" } });
  entries.push({ key: "hide", label: "Hide", op: { type: "hide" } }, { key: "archive", label: "Archive", op: { type: "archive" } });
  entries.push("separator", "heading");
  const current = item.adult as readonly string[];
  for (const category of ADULT_CATEGORIES) {
    const ticked = current.includes(category);
    const adult = (ticked ? current.filter((entry) => entry !== category) : [...current, category]) as AdultCategory[];
    entries.push({ key: `adult-${category}`, label: `Adult: ${ADULT_LABELS[category]}`, op: { type: "adult", adult }, checked: ticked });
  }
  entries.push({ key: "not-adult", label: "Not adult", op: { type: "adult", adult: [] }, checked: current.length === 0 });
  entries.push("separator");
  if (kindredScan) entries.push({ key: "kindred-scan", label: "Send to Kindred Scan", op: { type: "kindred-scan" } });
  entries.push({ key: "remove", label: confirmRemove ? "Press again to remove" : "Remove", danger: true });
  return entries;
}

export interface OwnerMenuProps {
  item: LibraryItem;
  kindredScan: boolean;
  onOp: (item: LibraryItem, op: OwnerOp) => void;
  size?: "sm" | "md";
}

export function OwnerMenu({ item, kindredScan, onOp, size = "sm" }: OwnerMenuProps) {
  const [open, setOpen] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const close = (focusButton: boolean) => {
    setOpen(false);
    setConfirmRemove(false);
    if (focusButton) button.current?.focus();
  };
  const shown = useContext(LibraryShown);
  // Tab closes the menu, and the focus goes on from the button's place in the page, not from the
  // menu's at the end of the document: the key moves it on from the button (Tab to the control
  // after it, Shift+Tab to the one before), inside the item view when the button is in it.
  useEscapeLayer(
    open && shown,
    () => close(true),
    () => {
      if (!menu.current?.contains(document.activeElement)) return;
      close(false);
      button.current?.focus({ preventScroll: true });
    },
  );
  useEffect(() => {
    if (!shown) close(false);
  }, [shown]);

  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const box = button.current.getBoundingClientRect();
    setPlacement(menuPlacement(box, { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);

  // Focus goes to the first entry once the menu is placed.
  useEffect(() => {
    if (open && placement) menu.current?.querySelector<HTMLElement>("[role^=menuitem]")?.focus();
  }, [open, placement]);

  usePressOutside(open, (target) => !!(menu.current?.contains(target) || button.current?.contains(target)), () => close(false));
  useEffect(() => {
    if (!open) return;
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && menu.current?.contains(event.target))) close(false);
    };
    // A window of another size moves the button away from where the menu was placed: the menu
    // closes, and the focus it held goes back to the button.
    const onResize = () => close(!!menu.current?.contains(document.activeElement));
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  }, [open]);

  const choose = (entry: Entry) => {
    if (entry.key === "remove") {
      if (!confirmRemove) {
        setConfirmRemove(true);
        return;
      }
      close(true);
      onOp(item, { type: "remove" });
      return;
    }
    close(true);
    if (entry.op) onOp(item, entry.op);
  };

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role^=menuitem]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    }
  };

  const entries = entriesOf(item, kindredScan, confirmRemove);
  const small = size === "sm";
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`btn btn-ghost icon-btn ${small ? "btn-sm" : ""}`}
        aria-label={`Owner controls for ${item.title}`}
        title="Owner controls"
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="owner-menu-button"
        {...pressOnce}
        onClick={(event) => {
          // Never the card's: the menu's button is one control of it.
          event.stopPropagation();
          setConfirmRemove(false);
          setOpen((was) => !was);
        }}
      >
        <Icon name="more" />
      </button>
      {open && shown && placement
        ? createPortal(
            <div
              ref={menu}
              role="menu"
              aria-label="Owner controls"
              data-testid="owner-menu"
              className="fixed z-[60] overflow-y-auto rounded-lg border border-line bg-elevated p-1 shadow-pop"
              style={{ width: MENU_WIDTH, left: placement.left, top: placement.top, bottom: placement.bottom, maxHeight: placement.maxHeight }}
              onKeyDown={onKey}
              onClick={(event) => event.stopPropagation()}
              onMouseDown={(event) => event.stopPropagation()}
            >
              {entries.map((entry, index) => {
                if (entry === "separator") return <div key={`s${index}`} role="separator" className="my-1 h-px bg-line" />;
                if (entry === "heading") {
                  return (
                    <div key="heading" className="panel-title px-2 py-1">
                      Adult
                    </div>
                  );
                }
                const check = entry.checked !== undefined;
                return (
                  <button
                    key={entry.key}
                    type="button"
                    role={check ? "menuitemcheckbox" : "menuitem"}
                    aria-checked={check ? entry.checked : undefined}
                    data-testid={`owner-${entry.key}`}
                    tabIndex={-1}
                    className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-card-hover focus-visible:bg-card-hover ${entry.danger ? "text-danger" : "text-fg"}`}
                    {...pressProps(false, () => choose(entry))}
                  >
                    {check ? (
                      <span className="flex w-4 justify-center">{entry.checked ? <Icon name="check" size={14} /> : null}</span>
                    ) : null}
                    {entry.label}
                  </button>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
