// One card of the results grid: a preview that opens the item, badges over it, and a body with
// the title, tags and the item's buttons.
import { memo, useEffect, useState, type ButtonHTMLAttributes, type ReactNode } from "react";
import { Icon } from "../brand/icons";
import { shownText } from "../lib/text";
import { pressProps, useBusy } from "../ui/press";
import { ACTION_KEYS, type ItemActions, type ItemFlags } from "./actions";
import type { LibraryClient } from "./client";
import { ItemPreview } from "./ItemPreview";
import { OwnerMenu } from "./OwnerMenu";
import type { LibraryItem } from "./types";
import { UserText } from "./UserText";
import { ADULT_TOOLTIP, bridgeActions, kindBadge } from "./vocabulary";

export const CARD_BODY_HEIGHT = 88;
const COPIED_MS = 1400;

export interface ItemCardProps {
  item: LibraryItem;
  preview: string | undefined;
  /** The card is seen as soon as it is drawn: its picture is fetched at once, not lazily. */
  eager?: boolean;
  specimen: string;
  flags: ItemFlags;
  actions: ItemActions;
  client: LibraryClient;
}

// Badges and the like button sit over the preview on a translucent black of their own. No
// backdrop filter: WebKit never gives back what one costs on an element that the grid makes and
// drops as it scrolls.
const BADGE = "whitespace-nowrap rounded-md bg-black/60 px-1.5 py-0.5 text-2xs font-semibold text-white";

/** "Copy" that shows "Copied" for a moment after the phrases reached the clipboard. */
export function CopyButton({ onCopy, label = "Copy", testId, className }: { onCopy: () => Promise<boolean>; label?: string; testId?: string; className: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className={className}
      data-testid={testId}
      onClick={() => {
        void onCopy().then((ok) => {
          if (ok) setCopied(true);
        });
      }}
    >
      <Icon name={copied ? "check" : "copy"} size={14} />
      {copied ? "Copied" : label}
    </button>
  );
}

export function LikeButton({ item, onLike, testId, large = false }: { item: LibraryItem; onLike: () => void; testId: string; large?: boolean }) {
  const liked = item.likedByMe;
  const word = liked ? "Liked" : "Like";
  return (
    <button
      type="button"
      data-testid={testId}
      aria-pressed={liked}
      aria-label={`${word} (${item.likeCount})`}
      title={word}
      onClick={onLike}
      className={
        large
          ? `btn btn-secondary ${liked ? "text-danger" : ""}`
          : `flex h-7 min-w-7 shrink-0 items-center justify-center gap-1 rounded-full bg-black/60 px-2 text-xs font-semibold ${liked ? "text-danger" : "text-white"}`
      }
    >
      <Icon name="heart" size={14} filled={liked} />
      {large ? word : null}
      {item.likeCount > 0 ? <span>{item.likeCount}</span> : null}
    </button>
  );
}

/** A button of the card that starts work, shown busy while its work runs. */
function WorkButton({ workKey, className, onPress, children, ...rest }: { workKey: string; className: string; onPress: () => void; children: ReactNode } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "className" | "children">) {
  const busy = useBusy(workKey);
  return (
    <button type="button" className={className} {...rest} {...pressProps(busy, onPress)}>
      {children}
    </button>
  );
}

export const ItemCard = memo(function ItemCard({ item, preview, eager = false, specimen, flags, actions, client }: ItemCardProps) {
  const primary = flags.useInApp ? bridgeActions(item.kind).find((entry) => entry.primary) : undefined;
  const badge = shownText(kindBadge(item));
  return (
    <article
      data-testid="library-card"
      data-kind={item.kind}
      data-item-id={item.id}
      className="card-edge flex h-full flex-col overflow-hidden rounded-xl hover:bg-line-hover-on-card"
      style={{ contain: "layout paint" }}
    >
      <div className="relative min-h-0 flex-1">
        <button type="button" className="block h-full w-full overflow-hidden" aria-label={`Open ${item.title}`} onClick={() => actions.open(item)}>
          <ItemPreview item={item} preview={preview} eager={eager} client={client} specimen={specimen} fontPreview={flags.fontPreview} />
        </button>
        {/* One line: the kind badge gives way (cut with an ellipsis) before anything else does. */}
        <div className="pointer-events-none absolute inset-x-2 top-2 flex min-w-0 items-center gap-1.5 [&>*]:pointer-events-auto">
          {flags.likes && !flags.trashView ? <LikeButton item={item} testId="card-like" onLike={() => actions.like(item)} /> : null}
          <span className={`${BADGE} min-w-0 truncate`} title={badge}>
            {badge}
          </span>
          {item.adult.length > 0 ? (
            <span className={`${BADGE} shrink-0 bg-danger/80`} title={ADULT_TOOLTIP} data-testid="card-adult">
              18+
            </span>
          ) : null}
          {flags.publicPrivate ? <span className={`${BADGE} ml-auto shrink-0`}>{item.visibility === "public" ? "Public" : "Private"}</span> : null}
        </div>
      </div>
      <div className="flex shrink-0 flex-col justify-between px-3 py-2" style={{ height: CARD_BODY_HEIGHT }}>
        <p className="truncate font-semibold text-fg" title={shownText(item.title)} data-selectable>
          <UserText text={item.title} />
        </p>
        <div className="flex h-4 items-center gap-1.5 overflow-hidden text-2xs">
          {item.tags.slice(0, 3).map((tag) =>
            flags.tagFilter ? (
              <button
                key={tag}
                type="button"
                aria-label={`Filter by tag ${tag}`}
                onClick={() => actions.tag(tag)}
                className={`truncate ${flags.selectedTag === tag ? "text-accent-text" : "text-fg-muted hover:text-fg"}`}
              >
                #<UserText text={tag} />
              </button>
            ) : (
              <span key={tag} className="truncate text-fg-muted">
                #<UserText text={tag} />
              </span>
            ),
          )}
        </div>
        <div className="flex items-center gap-1">
          {flags.trashView ? (
            <>
              <WorkButton workKey={ACTION_KEYS.restore(item)} className="btn btn-secondary btn-sm" onPress={() => actions.restore(item)}>
                Restore
              </WorkButton>
              <WorkButton workKey={ACTION_KEYS.purge(item)} className="btn btn-ghost btn-sm text-danger" onPress={() => actions.purge(item)}>
                Delete
              </WorkButton>
            </>
          ) : (
            <>
              {flags.download ? (
                <WorkButton
                  workKey={ACTION_KEYS.download(item)}
                  className="btn btn-ghost btn-sm icon-btn"
                  aria-label={`Download ${item.title}`}
                  title="Download"
                  data-testid="card-download"
                  onPress={() => actions.download(item)}
                >
                  <Icon name="download" size={14} />
                </WorkButton>
              ) : null}
              {item.kind === "phrase" ? <CopyButton className="btn btn-ghost btn-sm" testId="card-copy" onCopy={() => actions.copyPhrases(item)} /> : null}
              {primary ? (
                <WorkButton workKey={ACTION_KEYS.bridge(item, primary)} className="btn btn-secondary btn-sm" data-testid="card-bridge" onPress={() => actions.bridge(item, primary)}>
                  {primary.label}
                </WorkButton>
              ) : null}
              {flags.owner ? (
                <span className="ml-auto">
                  <OwnerMenu item={item} kindredScan={flags.kindredScan} onOp={actions.owner} />
                </span>
              ) : null}
            </>
          )}
        </div>
      </div>
    </article>
  );
});
