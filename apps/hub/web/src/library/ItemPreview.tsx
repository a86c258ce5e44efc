// The preview of one item, by kind: a font specimen, phrase lines, a print on its surface, an
// image on a checkerboard, or a template's picture or placeholder.
import { useEffect, useState, type ReactNode } from "react";
import { Icon } from "../brand/icons";
import type { LibraryClient } from "./client";
import { fontFamilyList } from "./css-text";
import { pageFontFaces, type FontLease } from "./font-faces";
import { pageGroupedTimer } from "./grouped-timer";
import type { LibraryItem } from "./types";
import { UserText } from "./UserText";
import { isLightSurface, SPECIMEN_DEFAULT, SPECIMEN_FALLBACK_FONTS, surfaceColor } from "./vocabulary";

/** A view asks for its font only after it has been shown this long. */
export const FONT_DELAY_MS = 150;

/** The family of an item's font once it is loaded, or null while it is not (or cannot be). */
export function useFontFamily(client: LibraryClient, itemId: string, enabled: boolean): string | null {
  const [family, setFamily] = useState<string | null>(null);
  useEffect(() => {
    setFamily(null);
    if (!enabled) return;
    let shown = true;
    let lease: FontLease | null = null;
    // The cards drawn together wait together, and show their fonts in one go.
    const cancel = pageGroupedTimer().after(FONT_DELAY_MS, () => {
      client.fontUrl(itemId).then(
        (url) => {
          if (!shown) return;
          // One face per item's font, whatever signs the address it comes under this time.
          lease = pageFontFaces().acquire(url, itemId);
          void lease.ready.then((name) => {
            if (shown && name) setFamily(name);
          });
        },
        () => {
          // The specimen stays in the fall-back fonts.
        },
      );
    });
    return () => {
      shown = false;
      cancel();
      lease?.release();
    };
  }, [client, itemId, enabled]);
  return family;
}

export interface ItemPreviewProps {
  item: LibraryItem;
  preview: string | undefined;
  /** The picture is fetched at once instead of once the engine sees it come into view. */
  eager?: boolean;
  client: LibraryClient;
  specimen: string;
  fontPreview: boolean;
  large?: boolean;
}

/** Text previews in a card start below the badges drawn over the card's top edge. */
const CARD_TEXT_TOP = "pt-11";

/** The preview picture, or `fallback` once its address has failed to load. Pictures load lazily,
 * but for those in view as they are drawn (`eager`): the engine would fetch those only once it
 * had drawn a frame and seen them in view, while the page is busiest. */
function Picture({ src, fill = false, eager = false, fallback }: { src: string; fill?: boolean; eager?: boolean; fallback: ReactNode }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return fallback;
  return (
    <img
      src={src}
      alt=""
      loading={eager ? "eager" : "lazy"}
      decoding="async"
      draggable={false}
      onError={() => setFailed(src)}
      className={fill ? "h-full w-full object-cover" : "h-full w-full object-contain p-4"}
    />
  );
}

function NoPreview() {
  return (
    <span className="flex items-center gap-1 text-xs text-fg-muted">
      <Icon name="alert" size={12} /> No preview
    </span>
  );
}

function PreviewState({ state }: { state: LibraryItem["previewState"] }) {
  if (state === "pending") return <span className="text-xs text-fg-muted">Preparing preview…</span>;
  if (state === "failed") return <NoPreview />;
  return null;
}

function FontSpecimen({ item, preview, eager, client, specimen, fontPreview, large }: ItemPreviewProps) {
  const family = useFontFamily(client, item.id, fontPreview);
  if (!fontPreview && preview) {
    return (
      <div className="h-full w-full bg-well">
        <Picture src={preview} eager={eager} fallback={<NoPreview />} />
      </div>
    );
  }
  return (
    <div className={`flex h-full w-full flex-col items-center justify-center-safe gap-2 overflow-hidden bg-well px-4 text-center ${large ? "" : CARD_TEXT_TOP}`}>
      <p
        data-testid="font-specimen"
        data-font-family={family ?? ""}
        data-selectable
        className={`line-clamp-2 break-words text-fg ${large ? "text-4xl" : "text-2xl"}`}
        style={{ fontFamily: fontFamilyList(family, SPECIMEN_FALLBACK_FONTS), opacity: fontPreview && !family ? 0.4 : 1 }}
      >
        {specimen || SPECIMEN_DEFAULT}
      </p>
      <p className="max-w-full truncate text-2xs uppercase tracking-wide text-fg-muted">
        <UserText text={item.fontFamily || item.title} />
      </p>
    </div>
  );
}

function PhraseLines({ item, large }: { item: LibraryItem; large?: boolean }) {
  const lines = item.lines ?? [];
  const limit = large ? 12 : 4;
  const shown = lines.slice(0, limit);
  return (
    <ul
      data-testid="phrase-lines"
      data-selectable
      className={`flex h-full w-full flex-col justify-center-safe overflow-hidden bg-well px-4 ${large ? "gap-1 py-3" : `gap-0.5 pb-2 leading-snug ${CARD_TEXT_TOP}`}`}
    >
      {shown.map((line, index) => (
        <li key={index} className="flex min-w-0 items-center gap-2">
          <span aria-hidden="true" className="h-1 w-1 shrink-0 rounded-full bg-accent-text" />
          <span className="truncate">
            <UserText text={line} />
          </span>
        </li>
      ))}
      {lines.length > limit ? <li className="text-xs text-fg-muted">+{lines.length - limit} more</li> : null}
    </ul>
  );
}

export function ItemPreview(props: ItemPreviewProps) {
  const { item, preview, eager } = props;
  if (item.kind === "font") return <FontSpecimen {...props} />;
  if (item.kind === "phrase") return <PhraseLines item={item} large={props.large} />;
  if (item.kind === "print") {
    const colour = surfaceColor(item.surfaceColor);
    return (
      <div
        className="flex h-full w-full items-center justify-center"
        style={{ backgroundColor: colour }}
        data-surface={colour}
        data-light={String(isLightSurface(colour))}
      >
        {preview ? <Picture src={preview} eager={eager} fallback={<NoPreview />} /> : <PreviewState state={item.previewState} />}
      </div>
    );
  }
  if (item.kind === "image") {
    const fill = item.subtype === "background" || item.subtype === "pattern";
    return (
      <div className="checker flex h-full w-full items-center justify-center">
        {preview ? <Picture src={preview} fill={fill} eager={eager} fallback={<NoPreview />} /> : <PreviewState state={item.previewState} />}
      </div>
    );
  }
  return (
    <div className="flex h-full w-full items-center justify-center bg-well">
      {preview ? (
        <Picture src={preview} eager={eager} fallback={<TemplatePlaceholder item={item} state="failed" large={props.large} />} />
      ) : (
        <TemplatePlaceholder item={item} state={item.previewState} large={props.large} />
      )}
    </div>
  );
}

function TemplatePlaceholder({ item, state, large }: { item: LibraryItem; state: LibraryItem["previewState"]; large?: boolean }) {
  return (
    <div className={`flex h-full w-full flex-col items-center justify-center-safe gap-2 overflow-hidden px-4 text-center ${large ? "" : CARD_TEXT_TOP}`}>
      <span className="rounded-md border border-line px-2 py-0.5 text-2xs text-fg-secondary">
        {item.width !== undefined && item.height !== undefined ? `${item.width}×${item.height}` : "Layered template"}
      </span>
      <span className="line-clamp-2 max-w-full font-semibold break-words">
        <UserText text={item.title} />
      </span>
      <PreviewState state={state} />
    </div>
  );
}
