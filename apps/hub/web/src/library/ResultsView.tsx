// The public catalogue, newest first, as a grid that loads further pages while scrolling.
import { useCallback, useState } from "react";
import { Icon } from "../brand/icons";
import { readCardsPerRow } from "./cards-per-row";
import type { LibraryClient } from "./client";
import { EmptyState } from "./EmptyState";
import { GridSkeleton } from "./GridSkeleton";
import { useResultPager, type PagerQuery } from "./pager";
import type { LibraryItem } from "./types";
import { VirtualGrid } from "./VirtualGrid";

const QUERY: PagerQuery = { mode: "list", scope: "public", sort: "newest" };
export const PAGE_SIZE = 60;

export function ResultsView({ client }: { client: LibraryClient }) {
  const [cardsPerRow] = useState(readCardsPerRow);
  const results = useResultPager(client, QUERY, JSON.stringify(QUERY), PAGE_SIZE);
  const { pager } = results;
  const onEnd = useCallback(() => {
    const state = pager.getState();
    if (!state.isDone && !state.loadingMore && !state.error) pager.loadMore();
  }, [pager]);

  if (results.status === "loading") return <GridSkeleton columns={cardsPerRow} />;
  if (results.status === "error") {
    return (
      <EmptyState
        testId="library-error"
        icon="alert"
        title="The library could not be loaded"
        detail={results.error?.message}
        actions={
          <button type="button" className="btn btn-secondary" onClick={() => pager.retry()}>
            <Icon name="refresh" /> Try again
          </button>
        }
      />
    );
  }
  if (results.items.length === 0) return <EmptyState testId="library-empty" icon="grid" title="No items in the library yet" />;
  return (
    <VirtualGrid
      items={results.items}
      columns={cardsPerRow}
      bodyHeight={88}
      label="Mixed public catalog"
      busy={results.loadingMore}
      onEndReached={onEnd}
      renderItem={(item) => <Card item={item} preview={pager.previewOf(item.id)} />}
    />
  );
}

function Card({ item, preview }: { item: LibraryItem; preview: string | undefined }) {
  return (
    <article data-testid="library-card" data-kind={item.kind} data-item-id={item.id} className="flex h-full flex-col overflow-hidden rounded-xl border border-line bg-card">
      <div className="checker min-h-0 flex-1">
        {preview ? <img src={preview} alt="" loading="lazy" decoding="async" draggable={false} className="h-full w-full object-contain p-4" /> : null}
      </div>
      <div className="h-[88px] p-3">
        <p className="truncate font-semibold" title={item.title} data-selectable>
          {item.title}
        </p>
      </div>
    </article>
  );
}
