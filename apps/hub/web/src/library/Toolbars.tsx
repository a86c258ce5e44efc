// The library screen's two toolbar rows: the kind tabs with the search, the sort and the cards
// per row; under them the scope, the tag chips and the other filters and commands.
import type { KeyboardEvent } from "react";
import { Icon } from "../brand/icons";
import { pressProps } from "../ui/press";
import type { AdultSetting } from "./adult-setting";
import { AdultSwitch } from "./Adult";
import type { LibraryChoices } from "./choices";
import type { RowSizeControl } from "./screen-logic";
import type { Switches } from "./switches";
import type { ItemCounts, TopTag } from "./types";
import { UserText } from "./UserText";
import { FILTER_TABS, formatCount, isSortOrder, SORT_ORDERS, tabById, type TabId } from "./vocabulary";

export interface KindToolbarProps {
  on: Switches;
  choices: LibraryChoices;
  counts: ItemCounts | null;
  rowSize: RowSizeControl;
  ownerControls: boolean;
  /** A kind tab chosen (the screen starts its results over at once). */
  chooseTab: (id: TabId) => void;
  onUpload: () => void;
}

/** The arrow keys, Home and End move along the kind tabs, choosing the tab they come to. */
function onTabKey(event: KeyboardEvent<HTMLDivElement>, effectiveTab: TabId, chooseTab: (id: TabId) => void) {
  const at = FILTER_TABS.findIndex((entry) => entry.id === effectiveTab);
  const last = FILTER_TABS.length - 1;
  const moves: Record<string, number> = { ArrowRight: at === last ? 0 : at + 1, ArrowLeft: at === 0 ? last : at - 1, Home: 0, End: last };
  const to = moves[event.key];
  if (to === undefined) return;
  event.preventDefault();
  chooseTab(FILTER_TABS[to].id);
  event.currentTarget.querySelector<HTMLElement>(`[data-testid=library-kind-${FILTER_TABS[to].id}]`)?.focus();
}

export function KindToolbar({ on, choices, counts, rowSize, ownerControls, chooseTab, onUpload }: KindToolbarProps) {
  const { effectiveTab, effectiveTrash, effectiveGroup, search, sorting, effectiveSort } = choices;
  const kindsShown = on("browse");
  const countOf = (id: TabId) => {
    if (!counts) return null;
    const tabKind = tabById(id).kind;
    const value = tabKind ? counts[tabKind] : counts.total;
    return typeof value === "number" ? formatCount(value) : null;
  };
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-2">
      {kindsShown ? (
        <div role="tablist" aria-label="Kind" className="flex items-center gap-1" onKeyDown={(event) => onTabKey(event, effectiveTab, chooseTab)}>
          {FILTER_TABS.map((entry) => {
            const selected = entry.id === effectiveTab && !effectiveTrash && !effectiveGroup;
            const count = countOf(entry.id);
            return (
              <button
                key={entry.id}
                type="button"
                role="tab"
                data-testid={`library-kind-${entry.id}`}
                aria-selected={selected}
                aria-controls="library-results"
                tabIndex={entry.id === effectiveTab ? 0 : -1}
                onClick={() => chooseTab(entry.id)}
                className={`flex items-center gap-1.5 border-b-[0.125rem] px-2 py-1.5 font-semibold ${selected ? "border-accent-text text-fg" : "border-transparent text-fg-secondary hover:text-fg"}`}
              >
                {entry.label}
                {count !== null ? <span className="hidden rounded-full bg-card px-1.5 text-2xs text-fg-muted @6xl:inline">{count}</span> : null}
              </button>
            );
          })}
        </div>
      ) : null}
      <div className="flex-1" />
      {on("search") ? (
        <label className="relative flex items-center">
          <span className="sr-only">Search the library</span>
          <Icon name="search" size={14} className="pointer-events-none absolute left-2.5 text-fg-muted" />
          <input
            type="search"
            className="field w-72 pl-8"
            placeholder="Search titles, words, fonts, #tags"
            maxLength={120}
            data-testid="library-search"
            value={choices.query}
            onChange={(event) => choices.setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape" && choices.query !== "") {
                event.preventDefault();
                choices.setQuery("");
              }
            }}
          />
        </label>
      ) : null}
      {sorting ? (
        <>
          <label className="flex items-center gap-2">
            <span className="hidden text-fg-secondary @6xl:inline">Sort</span>
            <select
              className="field"
              data-testid="library-sort"
              value={search !== "" ? "best" : effectiveSort}
              disabled={search !== ""}
              title={search !== "" ? "Search results come by best match" : undefined}
              onChange={(event) => {
                if (isSortOrder(event.target.value)) choices.setSort(event.target.value);
              }}
            >
              {search !== "" ? <option value="best">Best match</option> : null}
              {SORT_ORDERS.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.label}
                </option>
              ))}
            </select>
          </label>
          <label className="flex items-center gap-2">
            <span className="hidden text-fg-secondary @6xl:inline">Per row</span>
            <input
              type="range"
              min={2}
              max={rowSize.max}
              step={1}
              value={rowSize.value}
              disabled={rowSize.disabled}
              aria-label="Cards per row"
              aria-valuetext={rowSize.text}
              data-auto={String(rowSize.auto)}
              data-testid="library-row-size"
              className="w-24 accent-accent"
              onChange={(event) => choices.setCardsPerRow(Number(event.target.value))}
            />
            <span className="hidden w-4 text-fg-secondary @6xl:inline">{rowSize.value}</span>
          </label>
          {choices.cardsPerRow > 0 ? (
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              title="As many cards per row as fit"
              data-testid="library-row-size-auto"
              onClick={() => choices.setCardsPerRow(0)}
            >
              Auto
            </button>
          ) : null}
        </>
      ) : null}
      {ownerControls ? (
        <button type="button" className="btn btn-primary" data-testid="library-upload" onClick={onUpload}>
          <Icon name="upload" size={14} /> Upload
        </button>
      ) : null}
    </div>
  );
}

export interface FilterToolbarProps {
  on: Switches;
  choices: LibraryChoices;
  signedIn: boolean;
  topTags: TopTag[];
  adult: Pick<AdultSetting, "state" | "busy" | "toggle">;
  ownerControls: boolean;
  kindredScanBusy: boolean;
  onTag: (tag: string) => void;
  onImport: () => void;
  onKindredScan: () => void;
  onReview: () => void;
}

// Each control keeps its place at the top of the row however many lines the tag chips take (they
// change as the account's tags arrive, and a control that moved would lose the click aimed at it):
// every control is 2 rem high, the small buttons in the middle of it.
export function FilterToolbar({ on, choices, signedIn, topTags, adult, ownerControls, kindredScanBusy, onTag, onImport, onKindredScan, onReview }: FilterToolbarProps) {
  const { scope, effectiveTag, effectiveTab, specimen, trashOn } = choices;
  const chips = on("tag-filter") ? [...(effectiveTag && !topTags.some((entry) => entry.tag === effectiveTag) ? [effectiveTag] : []), ...topTags.map((entry) => entry.tag)] : [];
  return (
    <div className="flex flex-wrap items-start gap-2 border-b border-line px-4 py-2 [&>button]:my-0.5">
      {on("public-private") ? (
        <div role="group" aria-label="Library scope" data-testid="library-scope" className="flex h-8 items-center gap-1">
          {(["public", "private"] as const).map((value) => (
            <button key={value} type="button" className="btn btn-ghost btn-sm" aria-pressed={scope === value} onClick={() => choices.chooseScope(value)}>
              {value === "public" ? "Public" : "My items"}
            </button>
          ))}
        </div>
      ) : null}
      {on("tag-filter") ? (
        // The chips wrap instead of scrolling: a scroll bar over a row as tall as its chips takes
        // their clicks. The set takes a line of its own when less than 20 rem are left.
        <div role="group" aria-label="Filter by tag" data-testid="library-tags" className="flex min-h-8 min-w-0 grow basis-80 flex-wrap items-center gap-1.5">
          <Icon name="tag" size={14} className="shrink-0 text-fg-muted" />
          {chips.length === 0 ? (
            <span className="text-fg-muted">No tags yet</span>
          ) : (
            chips.map((chip) => (
              <button
                key={chip}
                type="button"
                data-testid={`library-tag-${chip}`}
                aria-pressed={chip === effectiveTag}
                onClick={() => onTag(chip)}
                className={`max-w-full truncate rounded-full border px-2 py-0.5 text-xs ${chip === effectiveTag ? "border-accent-border bg-accent-soft text-fg" : "border-line text-fg-secondary hover:text-fg"}`}
              >
                <span aria-hidden="true">#</span>
                <UserText text={chip} />
                {chip === effectiveTag ? <span className="sr-only"> (selected)</span> : null}
              </button>
            ))
          )}
        </div>
      ) : (
        <div className="flex-1" />
      )}
      {on("font-preview") && (effectiveTab === "fonts" || effectiveTab === "mixed") ? (
        <label className="flex items-center gap-2">
          <span className="text-fg-secondary">Specimen</span>
          <input
            className="field w-44"
            maxLength={64}
            placeholder="Type font specimen…"
            data-testid="library-specimen"
            value={specimen}
            onChange={(event) => choices.setSpecimen(event.target.value)}
          />
        </label>
      ) : null}
      {on("adult-switch") ? <AdultSwitch state={adult.state} busy={adult.busy} onToggle={adult.toggle} /> : null}
      {on("import") && signedIn ? (
        <button type="button" className="btn btn-secondary btn-sm" data-testid="library-import" onClick={onImport}>
          <Icon name="upload" size={14} /> Import
        </button>
      ) : null}
      {trashOn ? (
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          aria-pressed={choices.trashView}
          data-testid="library-trash"
          onClick={choices.toggleTrash}
        >
          <Icon name="trash" size={14} /> Trash
        </button>
      ) : null}
      {on("kindred-scan") ? (
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          title="Kindred Scan: the one module, the same as in Orrinvale"
          data-testid="library-kindred-scan"
          {...pressProps(kindredScanBusy, onKindredScan)}
        >
          <Icon name="sparkle" size={14} /> Kindred Scan
        </button>
      ) : null}
      {ownerControls && on("add-tags") ? (
        <button type="button" className="btn btn-ghost btn-sm" data-testid="library-review" onClick={onReview}>
          Review tags
        </button>
      ) : null}
    </div>
  );
}
