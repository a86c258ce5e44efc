// What the item views hand to the screen: flags derived from the switches and the account, and
// the actions the screen performs.
import type { AdultCategory, LibraryItem } from "./types";
import type { BridgeAction } from "./vocabulary";

export type OwnerOp =
  | { type: "publish" }
  | { type: "unpublish" }
  | { type: "hide" }
  | { type: "archive" }
  | { type: "remove" }
  | { type: "adult"; adult: AdultCategory[] }
  | { type: "kindred-scan" };

export interface ItemFlags {
  likes: boolean;
  download: boolean;
  fontPreview: boolean;
  owner: boolean;
  useInApp: boolean;
  tagFilter: boolean;
  publicPrivate: boolean;
  kindredScan: boolean;
  trashView: boolean;
  selectedTag: string | null;
}

export interface DetailFlags extends ItemFlags {
  signedIn: boolean;
  addTags: boolean;
  groups: boolean;
  visitorTrash: boolean;
  isAdmin: boolean;
}

export interface ItemActions {
  open(item: LibraryItem): void;
  like(item: LibraryItem): void;
  download(item: LibraryItem): void;
  /** Answers whether the phrases reached the clipboard. */
  copyPhrases(item: LibraryItem): Promise<boolean>;
  bridge(item: LibraryItem, action: BridgeAction): void;
  tag(tag: string): void;
  owner(item: LibraryItem, op: OwnerOp): void;
  restore(item: LibraryItem): void;
  purge(item: LibraryItem): void;
}

export interface DetailActions extends ItemActions {
  copyToPrivate(item: LibraryItem): void;
  trash(item: LibraryItem): void;
  addTags(item: LibraryItem, tags: string[]): Promise<void>;
  addToGroup(item: LibraryItem, groupId: string): void;
}

export interface LibraryNotice {
  tone: "success" | "info" | "error";
  title: string;
  detail?: string;
}
