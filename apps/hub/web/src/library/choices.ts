// What the user chose to see on the library screen (the kind tab, the search, the sort, the
// tag, the scope, the group, the trash, the font specimen and the cards per row), and what of it
// is in force under the switches and the account.
import { useEffect, useState } from "react";
import { readCardsPerRow, writeCardsPerRow } from "./cards-per-row";
import { useDebouncedValue } from "./debounce";
import type { Group, ItemKind, Scope, SortOrder } from "./types";
import { SPECIMEN_DEFAULT, tabById, tabOfKindWord, type SignInReason, type TabId } from "./vocabulary";

export interface ChoiceInputs {
  /** Whether a library switch ("library.<name>") is on. */
  on: (name: "browse" | "search" | "sorting" | "tag-filter" | "collections" | "groups" | "visitor-trash" | "public-private") => boolean;
  signedIn: boolean;
  askSignIn: (reason: SignInReason) => void;
  searchDelayMs: number;
}

export interface LibraryChoices {
  /** The choices as made. */
  query: string;
  specimen: string;
  trashView: boolean;
  cardsPerRow: number;
  /** What is in force. */
  effectiveTab: TabId;
  kind: ItemKind | null;
  /** The debounced search text, trimmed; empty is no search. */
  search: string;
  effectiveTag: string | null;
  sorting: boolean;
  effectiveSort: SortOrder;
  effectiveCards: number;
  scope: Scope;
  sidebarOn: boolean;
  effectiveGroup: Group | null;
  trashOn: boolean;
  effectiveTrash: boolean;

  chooseTab(id: TabId): void;
  chooseScope(wanted: Scope): void;
  chooseGroup(group: Group | null): void;
  /** Selects a tag, or clears it when it was the selected one. */
  toggleTag(tag: string): void;
  toggleTrash(): void;
  clearFilters(): void;
  setQuery(query: string): void;
  setSort(sort: SortOrder): void;
  setSpecimen(specimen: string): void;
  setCardsPerRow(count: number): void;
  /** The hub's search command: the words and the kind, over the whole library. */
  searchFor(query: unknown, kindWord: unknown): void;
}

export function useLibraryChoices({ on, signedIn, askSignIn, searchDelayMs }: ChoiceInputs): LibraryChoices {
  const [tab, setTab] = useState<TabId>("mixed");
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<SortOrder>("newest");
  const [tag, setTag] = useState<string | null>(null);
  const [scopeChoice, setScopeChoice] = useState<Scope>("public");
  const [specimen, setSpecimen] = useState(SPECIMEN_DEFAULT);
  const [group, setGroup] = useState<Group | null>(null);
  const [trashView, setTrashView] = useState(false);
  const [cardsPerRow, setCardsPerRow] = useState(() => readCardsPerRow());

  // Signing out leaves the trash.
  useEffect(() => {
    if (!signedIn) setTrashView(false);
  }, [signedIn]);

  const effectiveTab: TabId = on("browse") ? tab : "mixed";
  const debounced = useDebouncedValue(query.trim(), searchDelayMs);
  const sorting = on("sorting");
  const sidebarOn = on("collections") || on("groups");
  const trashOn = on("visitor-trash") && signedIn;

  return {
    query,
    specimen,
    trashView,
    cardsPerRow,
    effectiveTab,
    kind: tabById(effectiveTab).kind,
    search: on("search") ? debounced : "",
    effectiveTag: on("tag-filter") ? tag : null,
    sorting,
    effectiveSort: sorting ? sort : "newest",
    effectiveCards: sorting ? cardsPerRow : 0,
    scope: on("public-private") && signedIn ? scopeChoice : "public",
    sidebarOn,
    effectiveGroup: sidebarOn ? group : null,
    trashOn,
    effectiveTrash: trashOn && trashView,

    chooseTab(id) {
      setTab(id);
      setGroup(null);
      setTrashView(false);
    },
    chooseScope(wanted) {
      if (wanted === "private" && !signedIn) {
        askSignIn("private");
        return;
      }
      setScopeChoice(wanted);
      setGroup(null);
      setTrashView(false);
    },
    chooseGroup(picked) {
      setGroup(picked);
      setTrashView(false);
    },
    toggleTag(chosen) {
      setTag((current) => (current === chosen ? null : chosen));
      setGroup(null);
    },
    toggleTrash() {
      setTrashView((shown) => !shown);
      setGroup(null);
    },
    clearFilters() {
      setQuery("");
      setTag(null);
    },
    setQuery,
    setSort,
    setSpecimen,
    setCardsPerRow(count) {
      writeCardsPerRow(count);
      setCardsPerRow(count);
    },
    searchFor(words, kindWord) {
      if (typeof words === "string") setQuery(words);
      setTab(tabOfKindWord(kindWord) ?? "mixed");
      setGroup(null);
      setTrashView(false);
    },
  };
}
