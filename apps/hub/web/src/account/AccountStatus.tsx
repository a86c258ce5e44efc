// The account status at the right end of the header: the waiting pill while the browser
// sign-in runs, the sign-in button while signed out or failed, and the account button with its
// menu.
import { useEffect, useId, useRef, useState } from "react";
import { Icon } from "../brand/icons";
import { useHub } from "../core/context";
import { errorText } from "../lib/listeners";
import type { SessionState } from "../native/types";
import { cx } from "../ui/classes";
import { usePressOutside } from "../ui/gesture";
import { pressProps } from "../ui/press";
import { useNativeEvent } from "../ui/watch";
import { displayName, initials } from "./initials";

type ActionName = "sign-in" | "sign-in-cancel" | "sign-out";

function Avatar({ session, size }: { session: SessionState; size: 24 | 36 }) {
  const signedIn = session.status === "signed_in";
  const letters = initials(session.user?.name || session.user?.email);
  return (
    <span
      aria-hidden="true"
      data-testid={size === 24 ? "account-initials" : undefined}
      className={cx(
        "flex shrink-0 items-center justify-center rounded-full",
        size === 24 ? "h-6 w-6 text-[11px]" : "h-9 w-9 text-[14px]",
        signedIn ? "bg-accent font-bold text-white" : "border border-line bg-card text-fg-secondary",
      )}
    >
      {signedIn ? letters : "?"}
    </span>
  );
}

export function AccountStatus({ session }: { session: SessionState }) {
  const { hub, bridge, info } = useHub();
  const configured = info?.authConfigured !== false;
  const [busy, setBusy] = useState(false);
  const [handoff, setHandoff] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const menuId = useId();
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useNativeEvent<{ url: string }>((handler) => bridge.onHandoffOpened(handler), (payload) => setHandoff(typeof payload?.url === "string" ? payload.url : null));
  useEffect(() => {
    if (session.status === "signed_in" || session.status === "error") setHandoff(null);
  }, [session.status]);

  const run = async (name: ActionName, call: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await call();
    } catch (error) {
      hub.log.error(`shell.${name}-failed`, { error: errorText(error) });
    } finally {
      setBusy(false);
    }
  };
  const signIn = () => void run("sign-in", () => hub.session.signIn());
  const cancel = () => {
    setHandoff(null);
    void run("sign-in-cancel", () => hub.session.cancel());
  };
  const signOut = () => {
    setOpen(false);
    void run("sign-out", () => hub.session.signOut());
  };
  const signInFromMenu = () => {
    setOpen(false);
    signIn();
  };

  // While the menu is open, Escape, presses outside it and the focus moving out of it (Tab) close
  // it; the listeners see the events before any element does.
  const inside = (target: Node | null) => !!(menu.current?.contains(target) || button.current?.contains(target));
  usePressOutside(open, inside, () => setOpen(false));
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    const onFocus = (event: FocusEvent) => {
      if (!inside(event.target as Node | null)) setOpen(false);
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocus, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocus, true);
    };
  }, [open]);

  const signedIn = session.status === "signed_in";
  const name = displayName(session.user);
  return (
    <div data-testid="account-status" data-status={session.status} className="relative flex items-center gap-2">
      {session.status === "signing_in" && (
        <div
          role="status"
          aria-live="polite"
          data-testid="handoff-waiting"
          className="flex h-8 items-center gap-2 rounded-full border border-accent bg-accent-soft pr-1 pl-3"
        >
          <Icon name="loader" size={14} spin className="text-accent-text" />
          <span className="text-xs font-medium text-fg">Finish signing in in your browser</span>
          <button type="button" className="btn btn-sm btn-ghost" onClick={cancel}>
            Cancel
          </button>
        </div>
      )}
      {(session.status === "signed_out" || session.status === "error") && (
        <button
          type="button"
          className="btn btn-primary"
          data-testid="sign-in-button"
          disabled={busy || !configured}
          title={configured ? undefined : "Sign-in is not configured in this build"}
          onClick={signIn}
        >
          {session.status === "error" ? "Try again" : "Sign in"}
        </button>
      )}
      <button
        ref={button}
        type="button"
        className="btn btn-ghost h-8 gap-1.5 px-1.5"
        data-testid="account-button"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-haspopup="true"
        aria-label={signedIn ? `Account: ${name}` : "Account"}
        {...pressProps(false, () => setOpen((value) => !value))}
      >
        <Avatar session={session} size={24} />
        {session.status === "error" && <Icon name="alert" size={14} className="text-danger" />}
        <Icon name="chevron-down" size={14} />
      </button>
      {open && (
        <div
          ref={menu}
          id={menuId}
          role="dialog"
          aria-label="Account"
          data-testid="account-menu"
          data-native-cover
          className="absolute top-10 right-0 z-40 w-72 animate-fade-in rounded-lg border border-line bg-elevated p-2 shadow-pop motion-reduce:animate-none"
        >
          {session.status === "signed_in" && (
            <>
              <div className="flex items-center gap-3 p-2">
                <Avatar session={session} size={36} />
                <div className="min-w-0">
                  {session.user?.name && <p className="truncate font-semibold">{session.user.name}</p>}
                  <p data-selectable data-testid="account-email" className="truncate text-xs text-fg-secondary">
                    {session.user?.email || "No email on this account"}
                  </p>
                </div>
              </div>
              <p className="px-2 pb-2 text-xs text-fg-muted">One Korvane account for every tool in Tessary.</p>
              <div className="my-1 h-px bg-line" />
              <button type="button" className="btn btn-ghost btn-block justify-start" data-testid="sign-out-button" disabled={busy} onClick={signOut}>
                <Icon name="sign-out" size={16} />
                Sign out
              </button>
            </>
          )}
          {session.status === "signed_out" && (
            <div className="flex flex-col gap-3 p-2">
              <p className="font-semibold">Not signed in</p>
              {configured ? (
                <p className="text-xs text-fg-secondary">Sign in once with your Korvane account to use it in every tool. Your browser opens to finish.</p>
              ) : (
                <p className="text-xs text-warning" data-testid="auth-not-configured">
                  Sign-in is not configured in this build.
                </p>
              )}
              <button type="button" className="btn btn-primary btn-block" disabled={busy || !configured} onClick={signInFromMenu}>
                Sign in with the browser
                <Icon name="external-link" size={14} />
              </button>
            </div>
          )}
          {session.status === "signing_in" && (
            <div className="flex flex-col gap-3 p-2">
              <p className="font-semibold">Waiting for your browser</p>
              <p className="text-xs text-fg-secondary">Finish signing in on the page that opened, then come back here. This stops after 5 minutes.</p>
              {handoff !== null && (
                <div>
                  <p className="text-[11px] text-fg-muted">Browser did not open? Open this link:</p>
                  <p data-selectable data-testid="handoff-link" className="mt-1 rounded-md border border-line bg-well p-2 font-mono text-[11px] break-all text-fg-secondary">
                    {handoff}
                  </p>
                </div>
              )}
              <button type="button" className="btn btn-secondary btn-block" onClick={cancel}>
                Cancel sign-in
              </button>
            </div>
          )}
          {session.status === "error" && (
            <div className="flex flex-col gap-3 p-2">
              <p className="flex items-center gap-2 font-semibold text-danger">
                <Icon name="alert" size={16} />
                Sign-in failed
              </p>
              <p data-selectable data-testid="auth-error" className="text-xs text-fg-secondary">
                {session.error || "Unknown error."}
              </p>
              <button type="button" className="btn btn-primary btn-block" disabled={busy || !configured} onClick={signInFromMenu}>
                Try again
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
