// What the library screen reads of the account it shows: whether the user is an admin and the
// 18+ setting (the account's settings), the counts on the kind tabs and the top tags of the
// filter row; and when each is asked again.
// - An account change refreshes the client's authorisation first, before any view of the screen
//   (the sidebar's lists among them) asks the backend anything as the new account; then the
//   settings are read again. A signed-out user is no admin, and has no 18+ setting; settings
//   that could not be read leave the setting unknown (and off) and the user no admin.
// - The counts and the top tags wait for the settings, the 18+ setting deciding what they take
//   in, and are asked again when it changes, when the library changed under the screen (the
//   refresh count rises) and when a failed first page is tried again (retryFirstPage). Of the
//   counts only the last answer asked for is taken: the item actions ask for them too.
// - While the settings are read the top tags shown stay until the account's own come, so that
//   the toolbar does not shrink and grow again under the user's pointer.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { AdultSetting } from "./adult-setting";
import type { LibraryClient } from "./client";
import type { ItemCounts, ItemKind, Scope, TopTag } from "./types";

export interface AccountFactInputs {
  client: LibraryClient;
  signedIn: boolean;
  accountId: string | undefined;
  scope: Scope;
  kind: ItemKind | null;
  /** Whether the tag filter (and its top tags) is switched on. */
  tagFilterOn: boolean;
  adult: Pick<AdultSetting, "state" | "learn">;
  /** Rises when the library changed under the screen. */
  refresh: number;
}

export interface AccountFacts {
  admin: boolean;
  counts: ItemCounts | null;
  topTags: TopTag[];
  loadCounts(): void;
  /** A failed first page is tried again: the counts and top tags are asked again. */
  retryFirstPage(): void;
}

export function useAccountFacts({ client, signedIn, accountId, scope, kind, tagFilterOn, adult, refresh }: AccountFactInputs): AccountFacts {
  const [admin, setAdmin] = useState(false);
  const [counts, setCounts] = useState<ItemCounts | null>(null);
  const [topTags, setTopTags] = useState<TopTag[]>([]);
  const [firstPageRetries, setFirstPageRetries] = useState(0);
  const countsSequence = useRef(0);
  const { learn } = adult;

  const firstShowing = useRef(true);
  useLayoutEffect(() => {
    if (!firstShowing.current) client.refreshAuth();
    firstShowing.current = false;
  }, [client, signedIn, accountId]);
  useEffect(() => {
    if (!signedIn) {
      learn({ status: "signed-out", on: false });
      setAdmin(false);
      return;
    }
    learn({ status: "loading", on: false });
    let current = true;
    client.settings.get().then(
      (settings) => {
        if (!current) return;
        learn({ status: "known", on: settings?.adult === true });
        setAdmin(settings?.admin === true);
      },
      () => {
        if (!current) return;
        learn({ status: "unknown", on: false });
        setAdmin(false);
      },
    );
    return () => {
      current = false;
    };
  }, [client, signedIn, accountId]);

  const adultSettled = adult.state.status !== "loading";
  const adultOn = adult.state.on;
  const loadCounts = useCallback(() => {
    const asked = ++countsSequence.current;
    client.counts(scope).then(
      (answer) => asked === countsSequence.current && setCounts(answer ?? null),
      () => asked === countsSequence.current && setCounts(null),
    );
  }, [client, scope]);
  useEffect(() => {
    if (adultSettled) loadCounts();
  }, [loadCounts, adultSettled, adultOn, refresh, firstPageRetries]);

  useEffect(() => {
    if (!tagFilterOn) {
      setTopTags([]);
      return;
    }
    if (!adultSettled) return;
    let current = true;
    client.topTags({ scope, kind, limit: 12 }).then(
      (answer) => current && setTopTags(Array.isArray(answer) ? answer : []),
      () => current && setTopTags([]),
    );
    return () => {
      current = false;
    };
  }, [client, scope, kind, adultSettled, adultOn, refresh, tagFilterOn, firstPageRetries]);

  return {
    admin,
    counts,
    topTags,
    loadCounts,
    retryFirstPage: () => setFirstPageRetries((count) => count + 1),
  };
}
