// What the library's results show in each of their states: the skeleton while the first page is
// fetched, what failed and a "Try again", what is empty and why, or the grid of cards.
import type { ReactNode } from "react";
import { Icon } from "../brand/icons";
import type { LibraryChoices } from "./choices";
import { EmptyState } from "./EmptyState";
import { GridSkeleton } from "./GridSkeleton";
import type { PagerState } from "./pager";
import { emptyText } from "./screen-logic";
import type { LibraryItem } from "./types";
import { VirtualGrid, type VirtualGridProps } from "./VirtualGrid";

const NO_ITEMS: readonly LibraryItem[] = [];

/** What the grid is drawn with, while loading and with the list alike. */
export type ResultsGrid = Pick<VirtualGridProps<LibraryItem>, "renderItem" | "columns" | "bodyHeight" | "label" | "resetKey" | "onLayout">;

export interface ResultsBodyProps {
  results: Pick<PagerState, "status" | "error" | "loadingMore">;
  /** The results the account may see. */
  visible: readonly LibraryItem[];
  grid: ResultsGrid;
  choices: Pick<LibraryChoices, "effectiveCards" | "effectiveTrash" | "search" | "effectiveTag" | "effectiveGroup" | "scope" | "kind" | "clearFilters">;
  /** The first page tried again. */
  onRetry: () => void;
  onEndReached: () => void;
  footer: ReactNode;
}

export function ResultsBody({ results, visible, grid, choices, onRetry, onEndReached, footer }: ResultsBodyProps) {
  const { effectiveCards, effectiveTrash, search, effectiveTag, effectiveGroup, scope, kind } = choices;
  if (results.status === "loading") {
    // The skeleton goes into the grid's own scroll container, which stays from one list to the
    // next with the list's element: a tab or a filter changed starts the list over without making
    // the container, its layer, its measure and its scrollbar anew.
    return <VirtualGrid {...grid} items={NO_ITEMS} busy cover={<GridSkeleton columns={effectiveCards} />} />;
  } else if (results.status === "error") {
    return (
      <EmptyState
        testId="library-error"
        icon="alert"
        title="The library could not be loaded"
        detail={results.error?.message}
        actions={
          <button type="button" className="btn btn-secondary" onClick={onRetry}>
            <Icon name="refresh" /> Try again
          </button>
        }
      />
    );
  } else if (visible.length === 0) {
    const text = emptyText({ trashView: effectiveTrash, search, tag: effectiveTag, group: effectiveGroup !== null, scope, kind });
    return (
      <EmptyState
        testId="library-empty"
        icon={effectiveTrash ? "trash" : "grid"}
        title={text.title}
        detail={text.detail}
        actions={
          text.clearFilters ? (
            <button type="button" className="btn btn-secondary" onClick={choices.clearFilters}>
              Clear filters
            </button>
          ) : undefined
        }
      />
    );
  }
  return <VirtualGrid {...grid} items={visible} busy={results.loadingMore} onEndReached={onEndReached} footer={footer} />;
}
