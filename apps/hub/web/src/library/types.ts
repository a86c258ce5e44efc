// The records the library's backend functions answer with, as the views read them.

/** Item kinds, in the order every kind list shows them. */
export const ITEM_KINDS = ["template", "font", "print", "image", "phrase"] as const;
export type ItemKind = (typeof ITEM_KINDS)[number];

/** Adult categories, in the order they are shown. */
export const ADULT_CATEGORIES = ["sexual", "profanity", "drugs", "politics"] as const;
export type AdultCategory = (typeof ADULT_CATEGORIES)[number];

export type Scope = "public" | "private";
export type SortOrder = "newest" | "oldest" | "liked" | "name";
export type PreviewState = "pending" | "failed" | "ready";

export interface LibraryItem {
  readonly id: string;
  readonly kind: ItemKind;
  readonly subtype?: string;
  readonly title: string;
  readonly tags: readonly string[];
  readonly adult: readonly string[];
  readonly visibility: "public" | "private";
  readonly mine: boolean;
  readonly likedByMe: boolean;
  readonly likeCount: number;
  readonly previewState: PreviewState;
  readonly width?: number;
  readonly height?: number;
  readonly lines?: readonly string[];
  readonly fontFamily?: string;
  readonly surfaceColor?: string;
  readonly mime: string;
  /** Missing when the backend gave no size the page can read. */
  readonly size?: number;
  /** Missing when the backend gave no time that makes a date. */
  readonly createdAt?: number;
  readonly state: string;
}

/** One page of a list-like backend function. */
export interface ItemPage<T> {
  page: T[];
  isDone: boolean;
  continueCursor: string;
  /** Item lists only: the backend stopped at its match limit. */
  capped?: boolean;
}

/** What a caller gives for one page: how many records and the previous page's cursor. */
export interface PageRequest {
  numItems?: number;
  cursor?: string | null;
}

export interface PaginationOpts {
  numItems: number;
  cursor: string | null;
}

/** Item counts of a scope; a count the backend gave no number for is missing. */
export type ItemCounts = Partial<Record<"total" | ItemKind, number>>;

export interface TopTag {
  tag: string;
}

export interface LibrarySettings {
  adult: boolean;
  admin: boolean;
}

export interface LikeAnswer {
  liked: boolean;
}

export interface TagSuggestion {
  id: string;
  tag: string;
  itemId: string;
  itemTitle?: string;
}

export interface Collection {
  id: string;
  name: string;
  groupCount: number;
}

export interface Group {
  id: string;
  name: string;
  kind: ItemKind;
}

export interface AddressAnswer {
  url: string;
}

export interface UploadTicket {
  uploadId: string;
  url: string;
  method?: string;
  headers?: Record<string, string>;
}

export interface BundleImportAnswer {
  collection: { name: string; [field: string]: unknown };
}
