// The library screen's rules that do not need a view: which results to ask for, what the
// results area says, how an optimistic like looks, what another tool is handed, and what an
// upload stopped by a change of account made.
import type { PagerQuery } from "./pager";
import type { ItemKind, LibraryItem, Scope, SortOrder } from "./types";
import { FILTER_TABS, formatCount, type BridgeEvent, type TabId } from "./vocabulary";

export interface SourceInputs {
  adultLoading: boolean;
  trashView: boolean;
  groupId: string | null;
  /** The debounced search text, trimmed; empty is no search. */
  search: string;
  scope: Scope;
  kind: ItemKind | null;
  sort: SortOrder;
  tag: string | null;
}

/** What the pager asks for, or nothing while the adult setting is being read. */
export function resultsSource(inputs: SourceInputs): PagerQuery | null {
  if (inputs.adultLoading) return null;
  if (inputs.trashView) return { mode: "trash" };
  if (inputs.groupId !== null) return { mode: "group", groupId: inputs.groupId };
  const optional = { ...(inputs.kind ? { kind: inputs.kind } : {}), ...(inputs.tag ? { tag: inputs.tag } : {}) };
  if (inputs.search !== "") return { mode: "search", scope: inputs.scope, query: inputs.search, ...optional };
  return { mode: "list", scope: inputs.scope, ...optional, sort: inputs.sort };
}

export function tabLabel(tab: TabId): string {
  return FILTER_TABS.find((entry) => entry.id === tab)!.label;
}

export function resultsLabel(trashView: boolean, groupName: string | null, tab: TabId, scope: Scope): string {
  if (trashView) return "Trash";
  if (groupName !== null) return groupName;
  return `${tabLabel(tab)} ${scope === "public" ? "public catalog" : "my items"}`;
}

const KIND_WORDS: Record<ItemKind, string> = { template: "template", font: "font", print: "print", image: "image", phrase: "phrases" };

export interface EmptyInputs {
  trashView: boolean;
  search: string;
  tag: string | null;
  group: boolean;
  scope: Scope;
  kind: ItemKind | null;
}

export interface EmptyText {
  title: string;
  detail?: string;
  clearFilters: boolean;
}

export function emptyText(inputs: EmptyInputs): EmptyText {
  const k = inputs.kind ? KIND_WORDS[inputs.kind] : "items";
  let title: string;
  if (inputs.trashView) title = "Trash is empty";
  else if (inputs.search !== "") title = `Nothing matches “${inputs.search}”`;
  else if (inputs.tag) title = `No ${k} tagged #${inputs.tag}`;
  else if (inputs.group) title = "This group is empty";
  else if (inputs.scope === "private") title = `No ${k} in My items yet`;
  else title = `No ${k} in the library yet`;
  if (inputs.search !== "" || inputs.tag) return { title, detail: "Try other words, another tab or clear the filters.", clearFilters: true };
  if (inputs.scope === "private") return { title, detail: "Upload files or copy items from the public catalog.", clearFilters: false };
  return { title, clearFilters: false };
}

export type FooterState =
  | { kind: "loading-more" }
  | { kind: "retry" }
  | { kind: "capped"; text: string }
  | { kind: "end"; text: string }
  | { kind: "none" };

export function footerState(pager: { loadingMore: boolean; error: unknown; isDone: boolean; capped: boolean }, shown: number): FooterState {
  if (pager.loadingMore) return { kind: "loading-more" };
  if (pager.error) return { kind: "retry" };
  if (pager.isDone && pager.capped) return { kind: "capped", text: `${formatCount(shown)} shown · over 1,000 results: refine your search` };
  if (pager.isDone) return { kind: "end", text: `${formatCount(shown)} shown · end of the list` };
  return { kind: "none" };
}

/** The item showing a like state: the count moves by one when the state changes, never below 0. */
export function withLike(item: LibraryItem, liked: boolean): Partial<LibraryItem> {
  if (item.likedByMe === liked) return { likedByMe: liked };
  return { likedByMe: liked, likeCount: Math.max(0, item.likeCount + (liked ? 1 : -1)) };
}

/** What another tool is told of an item. */
export interface ItemSummary {
  id: string;
  kind: string;
  title: string;
  tags: string[];
  imageUrl: string | null;
  assetUrl: string | null;
  fontFamily: string | null;
  surfaceHex: string | null;
}

export function itemSummary(item: LibraryItem, imageUrl: string | null | undefined, assetUrl: string | null): ItemSummary {
  return {
    id: item.id,
    kind: item.kind,
    title: item.title,
    tags: [...item.tags],
    imageUrl: imageUrl ?? null,
    assetUrl,
    fontFamily: item.fontFamily ?? null,
    surfaceHex: item.surfaceColor ?? null,
  };
}

export type ActionMessage =
  | { type: "stacklore:action"; event: BridgeEvent; app: string; label: string; item: ItemSummary }
  | { type: "stacklore:kindred-scan"; item: ItemSummary | null };

export interface RowSizeControl {
  max: number;
  value: number;
  auto: boolean;
  disabled: boolean;
  text: string;
}

/** The per-row slider: its range, value and text from the stored count and the grid's report. */
export function rowSizeControl(stored: number, layout: { columns: number; maxColumns: number } | null): RowSizeControl {
  const max = Math.min(10, Math.max(2, layout?.maxColumns ?? 10));
  const auto = stored <= 0;
  const value = auto ? Math.min(max, Math.max(2, layout?.columns ?? 2)) : Math.min(stored, max);
  return { max, value, auto, disabled: layout !== null && layout.maxColumns < 2, text: auto ? `Automatic, ${value} per row` : `${value} per row` };
}

/** What an upload or import batch stopped short made: the items that reached the library (and of
 * those, the ones it was to publish and did not), out of the items it set out to make; and
 * whether the user cancelled it (else a change of account stopped it). */
export interface StoppedBatch {
  added: LibraryItem[];
  unpublished: LibraryItem[];
  asked: number;
  cancelled?: boolean;
}

/** Titles shown in a list of a notice; the rest are counted. */
const LISTED_TITLES = 3;

function listed(titles: string[]): string {
  const shown = titles.slice(0, LISTED_TITLES).map((title) => `“${title}”`);
  const more = titles.length - shown.length;
  if (more > 0) return `${shown.join(", ")} and ${more} more`;
  return shown.length === 1 ? shown[0] : `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`;
}

/** The notice of a batch that the user cancelled, or that a sign-out (or another user signing in)
 * stopped short: how it ended, and which items reached My items, and whether they were
 * published, when any did. */
export function stoppedNotice(importing: boolean, signedIn: boolean, batch: StoppedBatch): { title: string; detail: string } {
  const { added, unpublished, asked, cancelled } = batch;
  const title = cancelled ? (importing ? "Import cancelled" : "Upload cancelled") : importing ? "Import stopped" : "Upload stopped";
  const why = cancelled ? "" : signedIn ? "The account changed before it finished. " : "You signed out before it finished. ";
  if (added.length === 0) return { title, detail: cancelled ? "Nothing was added to My items." : why.trimEnd() };
  const publishing =
    unpublished.length === 0 ? "" : unpublished.length === added.length ? " but not published" : `, ${unpublished.length} of them not published`;
  if (added.length === 1 && asked <= 1) return { title, detail: `${why}“${added[0].title}” was added to My items${publishing}.` };
  const files = `${added.length} of ${asked} files ${added.length === 1 ? "was" : "were"}`;
  return { title, detail: `${why}${files} added to My items${publishing}: ${listed(added.map((item) => item.title))}.` };
}
