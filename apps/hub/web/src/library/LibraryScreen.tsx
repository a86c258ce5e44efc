// The library screen: its layout and wiring. The toolbars (./Toolbars), the sidebar, the results
// with each of their states (./ResultsBody) and the layers over them, drawn from the screen's
// state in parts of its own: the user's choices (./choices), the layers open and the account's
// turn (./layers), the 18+ setting (./adult-setting), what the screen reads of the account
// (./account-facts), the results (./pager) and the item actions (./actions).
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { Icon } from "../brand/icons";
import type { Remove } from "../lib/listeners";
import { pressKey, useBusy, useSharedPressGuard } from "../ui/press";
import { useAccountFacts } from "./account-facts";
import { itemActions, type DetailFlags, type ItemFlags, type LibraryNotice, type ShownItems } from "./actions";
import { AdultConfirm } from "./Adult";
import { useAdultSetting } from "./adult-setting";
import { useLibraryChoices } from "./choices";
import type { LibraryClient } from "./client";
import { toLibraryError } from "./errors";
import { ItemCard, CARD_BODY_HEIGHT } from "./ItemCard";
import { ItemDetail } from "./ItemDetail";
import { useScreenLayers } from "./layers";
import { LibraryShown } from "./LibraryDialog";
import { LibrarySidebar } from "./LibrarySidebar";
import { useResultPager, type PagerQuery } from "./pager";
import { ResultsBody, type ResultsGrid } from "./ResultsBody";
import { footerState, itemSummary, resultsLabel, resultsSource, rowSizeControl, stoppedNotice, type ActionMessage, type SourceInputs } from "./screen-logic";
import { SignedOutNote, SignInPrompt } from "./SignIn";
import { saveLink } from "./storage";
import { useSwitches, type FeatureReader } from "./switches";
import { TagReviewDialog } from "./TagReviewDialog";
import { FilterToolbar, KindToolbar } from "./Toolbars";
import type { LibraryItem } from "./types";
import { UploadDialog } from "./UploadDialog";
import { tabById, type TabId } from "./vocabulary";

export type { FeatureReader };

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
  const { effectiveTab, kind, search, effectiveTag, effectiveSort, effectiveCards, scope, sidebarOn, effectiveGroup, effectiveTrash, specimen } = choices;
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

  const visible = useMemo(() => (adult.on ? results.items : results.items.filter((item) => item.adult.length === 0)), [adult.on, results.items]);
  const label = resultsLabel(effectiveTrash, effectiveGroup?.name ?? null, effectiveTab, scope);
  const rowSize = rowSizeControl(choices.cardsPerRow, gridLayout);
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

  const grid: ResultsGrid = {
    renderItem: renderCard,
    columns: effectiveCards,
    bodyHeight: CARD_BODY_HEIGHT,
    label,
    resetKey: gridReset,
    onLayout: setGridLayout,
  };

  return (
    <div data-testid="library-screen" data-signed-in={String(signedIn)} className="@container flex h-full min-h-0 flex-col bg-ink">
      <KindToolbar
        on={on}
        choices={choices}
        counts={counts}
        rowSize={rowSize}
        ownerControls={ownerControls}
        chooseTab={chooseTab}
        onUpload={() => setUploadMode("upload")}
      />

      <FilterToolbar
        on={on}
        choices={choices}
        signedIn={signedIn}
        topTags={topTags}
        adult={adultSetting}
        ownerControls={ownerControls}
        kindredScanBusy={kindredScanBusy}
        onTag={(tag) => actions.tag(tag)}
        onImport={() => setUploadMode("import")}
        onKindredScan={() => presses.run(KINDRED_SCAN, () => onAction({ type: "stacklore:kindred-scan", item: null }))}
        onReview={() => setReviewOpen(true)}
      />

      {!signedIn ? <SignedOutNote busy={signInBusy} signIn={signIn} /> : null}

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
          <ResultsBody
            results={results}
            visible={visible}
            grid={grid}
            choices={choices}
            onRetry={() => {
              facts.retryFirstPage();
              pager.retry();
            }}
            onEndReached={onEndReached}
            footer={gridFooter}
          />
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
      {adultConfirm ? <AdultConfirm onAnswer={adultSetting.answer} /> : null}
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
      {signInReason ? <SignInPrompt reason={signInReason} busy={signInBusy} signIn={signIn} onClose={() => setSignInReason(null)} /> : null}
    </div>
  );
}
