// The status bar: the hub's version, channel and platform, and where sign-in stands.
import { useHub } from "../core/context";
import type { SessionState } from "../native/types";
import { cx } from "../ui/classes";

const SIGN_IN: Record<SessionState["status"], { dot: string; text: (state: SessionState) => string }> = {
  signed_out: { dot: "bg-fg-dim", text: () => "Not signed in" },
  signing_in: { dot: "bg-accent-text", text: () => "Signing in…" },
  signed_in: { dot: "bg-success", text: (state) => state.user?.email || "Signed in" },
  error: { dot: "bg-danger", text: () => "Sign-in error" },
};

export function StatusBar({ session }: { session: SessionState }) {
  const { info } = useHub();
  const indicator = SIGN_IN[session.status] ?? SIGN_IN.signed_out;
  return (
    <footer data-testid="status-bar" className="flex h-6 shrink-0 items-center justify-between gap-4 border-t border-line bg-surface px-3 text-[11px] text-fg-muted">
      <span data-selectable data-testid="status-version">
        {info ? `Tessary ${info.version} · ${info.channel} · ${info.platform}` : "Tessary"}
      </span>
      <span className="flex items-center gap-1.5" data-testid="status-sign-in">
        <span aria-hidden="true" className={cx("h-1.5 w-1.5 rounded-full", indicator.dot)} />
        {indicator.text(session)}
      </span>
    </footer>
  );
}
