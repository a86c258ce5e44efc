// The library screen: toolbars, the sidebar, the results with each of their states and the
// dialogs, over the user's choices (./choices) and the item actions (./actions).
import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Icon } from "../brand/icons";
import type { Remove } from "../lib/listeners";
import { pressKey, pressProps, useBusy, useSharedPressGuard } from "../ui/press";
import { itemActions, type DetailFlags, type ItemFlags, type LibraryNotice, type ShownItems } from "./actions";
import { AdultConfirm, AdultSwitch } from "./Adult";
import { useAccountFacts } from "./account-facts";
import { useAdultSetting } from "./adult-setting";
import { useLibraryChoices } from "./choices";
import type { LibraryClient } from "./client";
import { EmptyState } from "./EmptyState";
import { toLibraryError } from "./errors";
import { GridSkeleton } from "./GridSkeleton";
import { ItemCard, CARD_BODY_HEIGHT } from "./ItemCard";
import { ItemDetail } from "./ItemDetail";
import { useScreenLayers } from "./layers";
import { LibraryDialog, LibraryShown } from "./LibraryDialog";
import { LibrarySidebar } from "./LibrarySidebar";
import { useResultPager, type PagerQuery } from "./pager";
import { emptyText, footerState, itemSummary, resultsLabel, resultsSource, rowSizeControl, stoppedNotice, type ActionMessage, type SourceInputs } from "./screen-logic";
import { saveLink } from "./storage";
import { TagReviewDialog } from "./TagReviewDialog";
import type { LibraryItem } from "./types";
import { UploadDialog } from "./UploadDialog";
import { UserText } from "./UserText";
import { FILTER_TABS, formatCount, isSortOrder, SIGN_IN_TITLES, SORT_ORDERS, tabById, type TabId } from "./vocabulary";
import { VirtualGrid } from "./VirtualGrid";

export interface FeatureReader {
  isOn(id: string): boolean;
  subscribe(listener: () => void): Remove;
}

export interface ScreenAccount {
  signedIn: boolean;
  name?: string;
  /** The user's id, when signed in. */
  id?: string;
}

export interface ViewCommandEvent {
  event: string;
  payload: unknown;
}

export interface LibraryScreenProps {
  client: LibraryClient;
  features: FeatureReader;
  account: ScreenAccount;
  /** Starts the browser's sign-in; settles once the browser has been asked. */
  onSignIn: () => void | Promise<void>;
  onNotify: (notice: LibraryNotice) => void;
  onCommand: (handler: (command: ViewCommandEvent) => void) => Remove;
  /** Hands a message to another tool; settles once the hand-off has. */
  onAction: (message: ActionMessage) => void | Promise<void>;
  pageSize?: number;
  searchDelayMs?: number;
}

const SWITCHES = [
  "browse",
  "search",
  "sorting",
  "tag-filter",
  "likes",
  "download",
  "font-preview",
  "adult-switch",
  "owner-controls",
  "use-in-app",
  "collections",
  "groups",
  "add-tags",
  "import",
  "visitor-trash",
  "kindred-scan",
  "public-private",
] as const;
type SwitchName = (typeof SWITCHES)[number];

/** The library's switches, read again (and the screen drawn again) only when one changed. */
function useSwitches(features: FeatureReader): (name: SwitchName) => boolean {
  const snapshot = useSyncExternalStore(features.subscribe, () => SWITCHES.map((name) => (features.isOn(`library.${name}`) ? "1" : "0")).join(""));
  return useCallback((name: SwitchName) => snapshot[SWITCHES.indexOf(name)] === "1", [snapshot]);
}

/** An object of callbacks that keeps its identity and always runs the latest handlers. */
function useStableHandlers<T extends object>(handlers: T): T {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  const [stable] = useState(
    () =>
      new Proxy({} as T, {
        get: (_target, name) => (...args: unknown[]) => (latest.current as Record<PropertyKey, (...a: unknown[]) => unknown>)[name](...args),
      }),
  );
  return stable;
}

const NO_ITEMS: readonly LibraryItem[] = [];
const SIGN_IN = pressKey("sign-in");
const KINDRED_SCAN = pressKey("kindred-scan");

export function LibraryScreen({
  client,
  features,
  account,
  onSignIn,
  onNotify,
  onCommand,
  onAction,
  pageSize = 60,
  searchDelayMs = 250,
}: LibraryScreenProps) {
  const on = useSwitches(features);
  const { signedIn } = account;
  const active = useContext(LibraryShown);

  const layers = useScreenLayers({ signedIn, accountId: account.id, active });
  const { openItem, setOpenItem, uploadMode, setUploadMode, reviewOpen, setReviewOpen, signInReason, setSignInReason, adultConfirm, sameAccount } = layers;
  const choices = useLibraryChoices({ on, signedIn, askSignIn: setSignInReason, searchDelayMs });
  const { effectiveTab, kind, search, effectiveTag, sorting, effectiveSort, effectiveCards, scope, sidebarOn, effectiveGroup, trashOn, effectiveTrash, specimen } = choices;
  const adultSetting = useAdultSetting({ client, signedIn, accountId: account.id, layers });
  const adult = adultSetting.state;
  // Rises when the library changed under the screen (an upload done, a stopped batch that added items).
  const [refresh, setRefresh] = useState(0);
  const [gridLayout, setGridLayout] = useState<{ columns: number; maxColumns: number } | null>(null);
  const sequences = useRef({ like: new Map<string, number>(), owner: new Map<string, number>() });
  const presses = useSharedPressGuard();
  const signInBusy = useBusy(SIGN_IN, presses);
  const signIn = () => void presses.run(SIGN_IN, onSignIn);
  const kindredScanBusy = useBusy(KINDRED_SCAN, presses);

  // The results' source for a view: the one shown, or a tab about to be chosen.
  const sourceOf = (view: Pick<SourceInputs, "trashView" | "groupId" | "kind">) =>
    resultsSource({ ...view, adultLoading: adult.status === "loading", search, scope, sort: effectiveSort, tag: effectiveTag });
  const source = sourceOf({ trashView: effectiveTrash, groupId: effectiveGroup?.id ?? null, kind });
  const pagerKey = (shown: PagerQuery | null) => `${JSON.stringify(shown)}|${adult.on}|${signedIn}|${account.id ?? ""}|${refresh}`;
  const sourceKey = JSON.stringify(source);
  const results = useResultPager(client, source, pagerKey(source), pageSize);
  const { pager } = results;
  // A tab chosen starts the results over at once, with the source it makes (no group, no trash),
  // so that its first page is asked before the screen draws the choice.
  const chooseTab = (id: TabId) => {
    const next = sourceOf({ trashView: false, groupId: null, kind: tabById(id).kind });
    const key = pagerKey(next);
    if (on("browse") && pager.resetKey() !== key) pager.reset(next, key);
    choices.chooseTab(id);
  };
  const gridReset = `${sourceKey}|${adult.on}|${refresh}`;

  const notify = useCallback((notice: LibraryNotice) => onNotify(notice), [onNotify]);
  const failed = (title: string, error: unknown) => {
    const mapped = toLibraryError(error);
    // A prompt to sign in is for a user who is not; a signed-in user hears what failed.
    if (mapped.code === "unauthenticated" && !signedIn) setSignInReason("default");
    else notify({ tone: "error", title, detail: mapped.message });
  };

  const facts = useAccountFacts({ client, signedIn, accountId: account.id, scope, kind, tagFilterOn: on("tag-filter"), adult: adultSetting, refresh });
  const { counts, topTags, loadCounts } = facts;
  const isAdmin = signedIn && facts.admin;
  const ownerControls = on("owner-controls") && isAdmin;

  // Item changes reach the results and the open detail alike.
  const openRef = useRef(openItem);
  openRef.current = openItem;
  const items: ShownItems = {
    latest: (item) => pager.getState().items.find((entry) => entry.id === item.id) ?? (openRef.current?.id === item.id ? openRef.current : item),
    patch(id, change) {
      pager.updateItem(id, change);
      setOpenItem((shown) => (shown?.id === id ? { ...shown, ...(typeof change === "function" ? change(shown) : change) } : shown));
    },
    drop(id) {
      pager.removeItem(id);
      setOpenItem((shown) => (shown?.id === id ? null : shown));
    },
    take(item) {
      const spot = pager.spotOf(item.id);
      const detailShowed = openRef.current?.id === item.id;
      items.drop(item.id);
      return () => {
        if (spot) pager.putBack(item, spot);
        if (detailShowed && openRef.current === null) setOpenItem(item);
      };
    },
    summary: (item, assetUrl) => itemSummary(item, pager.previewOf(item.id), assetUrl),
  };
  const actions = useStableHandlers(
    itemActions({
      client,
      signedIn,
      scope,
      adultOn: adult.on,
      items,
      sequences: sequences.current,
      presses,
      open: setOpenItem,
      toggleTag: choices.toggleTag,
      askSignIn: setSignInReason,
      notify,
      failed,
      send: onAction,
      reloadCounts: loadCounts,
    }),
  );

  // Commands from the hub.
  const onViewCommand = useStableHandlers({
    run({ event, payload }: ViewCommandEvent) {
      const fields = (payload ?? {}) as Record<string, unknown>;
      if (event === "search") {
        choices.searchFor(fields.query, fields.kind);
      } else if (event === "open-item" && typeof fields.id === "string") {
        const id = fields.id;
        const unchanged = sameAccount();
        client.get(id).then(
          (item) => {
            if (!unchanged()) return;
            if (item) setOpenItem(item);
            else notify({ tone: "error", title: "Item not found", detail: id });
          },
          (error: unknown) => {
            if (unchanged()) failed("Could not open the item", error);
          },
        );
      }
    },
  });
  useEffect(() => onCommand((command) => onViewCommand.run(command)), [onCommand, onViewCommand]);

  const flags: ItemFlags = useMemo(
    () => ({
      likes: on("likes"),
      download: on("download"),
      fontPreview: on("font-preview"),
      owner: ownerControls,
      useInApp: on("use-in-app"),
      tagFilter: on("tag-filter"),
      publicPrivate: on("public-private"),
      kindredScan: on("kindred-scan"),
      trashView: effectiveTrash,
      selectedTag: effectiveTag,
    }),
    [on, ownerControls, effectiveTrash, effectiveTag],
  );
  const detailFlags: DetailFlags = { ...flags, trashView: false, signedIn, addTags: on("add-tags"), groups: on("groups"), visitorTrash: on("visitor-trash"), isAdmin };

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const at = FILTER_TABS.findIndex((entry) => entry.id === effectiveTab);
    const last = FILTER_TABS.length - 1;
    const moves: Record<string, number> = { ArrowRight: at === last ? 0 : at + 1, ArrowLeft: at === 0 ? last : at - 1, Home: 0, End: last };
    const to = moves[event.key];
    if (to === undefined) return;
    event.preventDefault();
    chooseTab(FILTER_TABS[to].id);
    event.currentTarget.querySelector<HTMLElement>(`[data-testid=library-kind-${FILTER_TABS[to].id}]`)?.focus();
  };
  const visible = useMemo(() => (adult.on ? results.items : results.items.filter((item) => item.adult.length === 0)), [adult.on, results.items]);
  const label = resultsLabel(effectiveTrash, effectiveGroup?.name ?? null, effectiveTab, scope);
  const rowSize = rowSizeControl(choices.cardsPerRow, gridLayout);
  const kindsShown = on("browse");
  const gridShown = results.status === "ready" && visible.length > 0;
  const onEndReached = useCallback(() => {
    const state = pager.getState();
    if (!state.isDone && !state.loadingMore && !state.error) pager.loadMore();
  }, [pager]);
  const previewVersion = results.previewVersion;
  const renderCard = useCallback(
    (item: LibraryItem, _index: number, _layout: unknown, atTop: boolean) => (
      <ItemCard item={item} preview={pager.previewOf(item.id)} eager={atTop} specimen={specimen} flags={flags} actions={actions} client={client} />
    ),
    // The preview version stands for the addresses the pager learnt.
    [pager, specimen, flags, actions, client, previewVersion],
  );

  // The same footer while its state is the same, so that the grid is not drawn again for nothing.
  const footer = footerState(results, visible.length);
  const footerText = "text" in footer ? footer.text : "";
  const gridFooter = useMemo(
    () => (
      <div aria-live="polite" className="flex min-h-10 items-center justify-center pt-3 text-fg-muted">
        {footer.kind === "loading-more" ? (
          <span data-testid="library-loading-more" className="flex items-center gap-2">
            <Icon name="refresh" spin /> Loading more…
          </span>
        ) : footer.kind === "retry" ? (
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => pager.retry()}>
            Could not load more. Try again
          </button>
        ) : footer.kind === "capped" ? (
          <span data-testid="library-capped">{footerText}</span>
        ) : footer.kind === "end" ? (
          <span data-testid="library-end">{footerText}</span>
        ) : null}
      </div>
    ),
    [footer.kind, footerText, pager],
  );

  // What the grid is drawn with, while loading and with the list alike.
  const grid = {
    renderItem: renderCard,
    columns: effectiveCards,
    bodyHeight: CARD_BODY_HEIGHT,
    label,
    resetKey: gridReset,
    onLayout: setGridLayout,
  };
  let body;
  if (results.status === "loading") {
    // The skeleton goes into the grid's own scroll container, which stays from one list to the
    // next with the list's element: a tab or a filter changed starts the list over without making
    // the container, its layer, its measure and its scrollbar anew.
    body = <VirtualGrid {...grid} items={NO_ITEMS} busy cover={<GridSkeleton columns={effectiveCards} />} />;
  } else if (results.status === "error") {
    body = (
      <EmptyState
        testId="library-error"
        icon="alert"
        title="The library could not be loaded"
        detail={results.error?.message}
        actions={
          <button
            type="button"
            className="btn btn-secondary"
            onClick={() => {
              facts.retryFirstPage();
              pager.retry();
            }}
          >
            <Icon name="refresh" /> Try again
          </button>
        }
      />
    );
  } else if (visible.length === 0) {
    const text = emptyText({ trashView: effectiveTrash, search, tag: effectiveTag, group: effectiveGroup !== null, scope, kind });
    body = (
      <EmptyState
        testId="library-empty"
        icon={effectiveTrash ? "trash" : "grid"}
        title={text.title}
        detail={text.detail}
        actions={
          text.clearFilters ? (
            <button
              type="button"
              className="btn btn-secondary"
              onClick={choices.clearFilters}
            >
              Clear filters
            </button>
          ) : undefined
        }
      />
    );
  } else {
    body = (
      <VirtualGrid {...grid} items={visible} busy={results.loadingMore} onEndReached={onEndReached} footer={gridFooter} />
    );
  }

  const chips = on("tag-filter") ? [...(effectiveTag && !topTags.some((entry) => entry.tag === effectiveTag) ? [effectiveTag] : []), ...topTags.map((entry) => entry.tag)] : [];
  const countOf = (id: TabId) => {
    if (!counts) return null;
    const tabKind = tabById(id).kind;
    const value = tabKind ? counts[tabKind] : counts.total;
    return typeof value === "number" ? formatCount(value) : null;
  };

  return (
    <div data-testid="library-screen" data-signed-in={String(signedIn)} className="@container flex h-full min-h-0 flex-col bg-ink">
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        {kindsShown ? (
          <div role="tablist" aria-label="Kind" className="flex items-center gap-1" onKeyDown={onTabKey}>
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
          <button type="button" className="btn btn-primary" data-testid="library-upload" onClick={() => setUploadMode("upload")}>
            <Icon name="upload" size={14} /> Upload
          </button>
        ) : null}
      </div>

      {/* Each control keeps its place at the top of the row however many lines the tag chips
          take (they change as the account's tags arrive, and a control that moved would lose the
          click aimed at it): every control is 2 rem high, the small buttons in the middle of it. */}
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
                  onClick={() => actions.tag(chip)}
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
        {on("adult-switch") ? <AdultSwitch state={adult} busy={adultSetting.busy} onToggle={adultSetting.toggle} /> : null}
        {on("import") && signedIn ? (
          <button type="button" className="btn btn-secondary btn-sm" data-testid="library-import" onClick={() => setUploadMode("import")}>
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
            {...pressProps(kindredScanBusy, () => presses.run(KINDRED_SCAN, () => onAction({ type: "stacklore:kindred-scan", item: null })))}
          >
            <Icon name="sparkle" size={14} /> Kindred Scan
          </button>
        ) : null}
        {ownerControls && on("add-tags") ? (
          <button type="button" className="btn btn-ghost btn-sm" data-testid="library-review" onClick={() => setReviewOpen(true)}>
            Review tags
          </button>
        ) : null}
      </div>

      {!signedIn ? (
        <div role="note" data-testid="library-signed-out" className="flex items-center gap-3 border-b border-line bg-accent-soft px-4 py-2">
          <p className="flex-1 text-fg">You are browsing the public catalog. Sign in to like, download and keep your own items.</p>
          <button type="button" className="btn btn-primary btn-sm" {...pressProps(signInBusy, signIn)}>
            <Icon name="sign-in" size={14} /> Sign in
          </button>
        </div>
      ) : null}

      <div className="flex min-h-0 flex-1">
        {sidebarOn ? (
          <LibrarySidebar
            client={client}
            collectionsOn={on("collections")}
            groupsOn={on("groups")}
            importOn={on("import") && signedIn}
            signedIn={signedIn}
            selectedGroupId={effectiveGroup?.id ?? null}
            onSelectGroup={choices.chooseGroup}
            notify={notify}
            save={saveLink}
          />
        ) : null}
        <div
          id="library-results"
          role="tabpanel"
          data-testid="library-results"
          aria-label={label}
          aria-busy={results.status === "loading" || results.loadingMore}
          data-source={source?.mode ?? "none"}
          data-columns={gridShown && gridLayout ? gridLayout.columns : undefined}
          className="min-h-0 min-w-0 flex-1 overflow-hidden"
        >
          {body}
        </div>
      </div>

      {openItem ? (
        <ItemDetail
          item={openItem}
          preview={pager.previewOf(openItem.id) ?? client.cachedPreviewUrl(openItem.id)}
          client={client}
          specimen={specimen}
          flags={detailFlags}
          actions={actions}
          onClose={() => setOpenItem(null)}
        />
      ) : null}
      {adultConfirm ? (
        <AdultConfirm onAnswer={adultSetting.answer} />
      ) : null}
      {uploadMode ? (
        <UploadDialog
          client={client}
          mode={uploadMode}
          isAdmin={isAdmin}
          defaultPublish={!on("public-private") || scope === "public"}
          onClose={() => setUploadMode(null)}
          onStopped={(batch) => {
            notify({ tone: "info", ...stoppedNotice(uploadMode === "import", signedIn, batch) });
            if (batch.cancelled && batch.added.length > 0) setRefresh((count) => count + 1);
          }}
          onDone={(items, published) => {
            notify({
              tone: "success",
              title: items.length === 1 ? `Added “${items[0].title}”` : `Added ${items.length} items`,
              detail: published ? "Published to the public catalog." : "Saved to My items.",
            });
            setRefresh((count) => count + 1);
          }}
        />
      ) : null}
      {reviewOpen ? <TagReviewDialog client={client} notify={notify} onClose={() => setReviewOpen(false)} /> : null}
      {signInReason ? (
        <LibraryDialog
          title={SIGN_IN_TITLES[signInReason]}
          testId="sign-in-prompt"
          size="sm"
          onClose={() => setSignInReason(null)}
          footer={
            <>
              <button type="button" className="btn btn-secondary" onClick={() => setSignInReason(null)}>
                Not now
              </button>
              <button
                type="button"
                className="btn btn-primary"
                {...pressProps(signInBusy, () => {
                  setSignInReason(null);
                  signIn();
                })}
              >
                <Icon name="sign-in" size={14} /> Sign in
              </button>
            </>
          }
        >
          <p>Sign in with your Korvane account to like, download and keep your own items.</p>
        </LibraryDialog>
      ) : null}
    </div>
  );
}
