// The notifications region: the notices store's cards, each gone after its time-out.
import { useEffect } from "react";
import { Icon, type IconName } from "../brand/icons";
import { useHub } from "../core/context";
import type { ShownNotice } from "../core/notices";
import type { NoticeTone } from "../contract";
import { shownText } from "../lib/text";
import { formatReceipt } from "../transfer/router";
import { rowAction } from "../ui/gesture";
import { useWatched } from "../ui/watch";

const TONES: Record<NoticeTone, { icon: IconName; colour: string }> = {
  info: { icon: "sparkle", colour: "text-accent-text" },
  success: { icon: "check", colour: "text-success" },
  warning: { icon: "alert", colour: "text-warning" },
  error: { icon: "alert", colour: "text-danger" },
};

function NoticeCard({ notice }: { notice: ShownNotice }) {
  const { notices } = useHub();
  const { id, timeoutMs } = notice;
  // The time-out runs from the card's first showing; a card that goes earlier stops it.
  useEffect(() => {
    const timer = setTimeout(() => notices.dismiss(id), timeoutMs);
    return () => clearTimeout(timer);
  }, [notices, id, timeoutMs]);
  const tone = TONES[notice.tone] ?? TONES.info;
  const receipt = notice.receipt;
  return (
    <div
      role={notice.tone === "error" ? "alert" : "status"}
      data-testid={receipt ? "transfer-receipt" : "notice"}
      data-native-cover
      data-tone={notice.tone}
      {...(receipt ? { "data-elapsed-ms": Math.round(receipt.elapsedMs), "data-bytes": receipt.bytes, "data-tool-id": receipt.toolId } : {})}
      className="pointer-events-auto flex w-80 max-w-[calc(100vw-32px)] animate-toast-in items-start gap-3 rounded-lg border border-line bg-elevated p-3 shadow-pop motion-reduce:animate-none"
    >
      <Icon name={tone.icon} size={16} className={`mt-0.5 shrink-0 ${tone.colour}`} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <p className="font-semibold text-fg wrap-anywhere">{shownText(notice.title)}</p>
        {receipt && (
          <p data-selectable className="font-mono text-[11px] text-fg-secondary">
            {formatReceipt(receipt)}
          </p>
        )}
        {notice.detail && (
          <p data-selectable className="text-xs wrap-anywhere text-fg-secondary">
            {shownText(notice.detail)}
          </p>
        )}
      </div>
      <button type="button" className="btn btn-sm btn-ghost icon-btn shrink-0" aria-label="Dismiss" onClick={() => notices.dismiss(id)} {...rowAction("dismiss-notice")}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

export function Notifications() {
  const { notices } = useHub();
  const list = useWatched((listener) => notices.subscribe(listener), () => notices.list());
  return (
    <section aria-label="Notifications" className="pointer-events-none absolute right-4 bottom-16 z-50 flex flex-col items-end gap-2">
      {list.map((notice) => (
        <NoticeCard key={notice.id} notice={notice} />
      ))}
    </section>
  );
}
