// The actions on a library item, as a table: what the item views hand to the screen (flags
// derived from the switches and the account, and the actions), and what each action does with
// its optimistic change, rollback and notice. An action that starts work runs under the screen's
// press guard: pressed again before its work has settled, it does nothing.
import { pressKey, type PressGuard } from "../ui/press";
import type { LibraryClient } from "./client";
import type { ItemChange } from "./pager";
import { withLike, type ActionMessage, type ItemSummary } from "./screen-logic";
import { saveLink } from "./storage";
import type { AdultCategory, LibraryItem, Scope } from "./types";
import { BRIDGE_TARGETS, downloadFileName, phraseFileName, type BridgeAction, type SignInReason } from "./vocabulary";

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
  /** Answers, once the tags are added, whether this press added them (none does while another adds). */
  addTags(item: LibraryItem, tags: string[]): Promise<boolean>;
  addToGroup(item: LibraryItem, groupId: string): void;
}

export interface LibraryNotice {
  tone: "success" | "info" | "error";
  title: string;
  detail?: string;
}

/** Whether an owner operation takes the item out of the current results. */
export function leavesResults(op: OwnerOp, scope: Scope, adultOn: boolean): boolean {
  switch (op.type) {
    case "hide":
    case "archive":
    case "remove":
      return true;
    case "publish":
      return scope === "private";
    case "unpublish":
      return scope === "public";
    case "adult":
      return op.adult.length > 0 && !adultOn;
    default:
      return false;
  }
}

type BackendOwnerOp = Exclude<OwnerOp, { type: "kindred-scan" }>;

interface OwnerCall<Op extends BackendOwnerOp> {
  /** How the item looks at once, while it stays in the results. */
  change?: (op: Op) => Partial<LibraryItem>;
  call: (client: LibraryClient, item: LibraryItem, op: Op) => Promise<LibraryItem | null | void>;
  /** The notice of success: this word and the item's title. */
  done?: string;
}

/** Each owner operation: its change at once, its backend call and its notice. */
const OWNER_CALLS: { [Type in BackendOwnerOp["type"]]: OwnerCall<Extract<BackendOwnerOp, { type: Type }>> } = {
  publish: { change: () => ({ visibility: "public" }), call: (client, item) => client.admin.publish(item.id), done: "Published" },
  unpublish: { change: () => ({ visibility: "private" }), call: (client, item) => client.admin.unpublish(item.id), done: "Unpublished" },
  hide: { call: (client, item) => client.admin.hide(item.id), done: "Hid" },
  archive: { call: (client, item) => client.admin.archive(item.id), done: "Archived" },
  remove: { call: (client, item) => client.admin.remove(item.id), done: "Removed" },
  adult: {
    change: (op) => ({ adult: op.adult }),
    // A public item changes through the admin call, a private one through the ordinary update.
    call: (client, item, op) => (item.visibility === "public" ? client.admin.setAdult(item.id, op.adult) : client.update({ id: item.id, adult: op.adult })),
  },
};

function ownerCallOf<Type extends BackendOwnerOp["type"]>(op: Extract<BackendOwnerOp, { type: Type }>): OwnerCall<Extract<BackendOwnerOp, { type: Type }>> {
  return OWNER_CALLS[op.type as Type];
}

/** The items the screen shows, in its results and in its open detail alike. */
export interface ShownItems {
  /** The item as it is shown now, else as given. */
  latest(item: LibraryItem): LibraryItem;
  patch(id: string, change: ItemChange): void;
  drop(id: string): void;
  /** Drops an item; the answer puts it back where it was, the open detail too. */
  take(item: LibraryItem): () => void;
  /** What another tool is told of an item. */
  summary(item: LibraryItem, assetUrl: string | null): ItemSummary;
}

/** What the item actions work with. */
export interface ActionScreen {
  client: LibraryClient;
  signedIn: boolean;
  scope: Scope;
  adultOn: boolean;
  items: ShownItems;
  /** The request counts per item id, so that only the latest answer of each kind counts. */
  sequences: { like: Map<string, number>; owner: Map<string, number> };
  /** The guard of the screen's presses (keys of `ACTION_KEYS`). */
  presses: PressGuard;
  open(item: LibraryItem): void;
  toggleTag(tag: string): void;
  askSignIn(reason: SignInReason): void;
  notify(notice: LibraryNotice): void;
  /** Tells of a failure, or asks for sign-in when that was the failure. */
  failed(title: string, error: unknown): void;
  /** Hands a message to another tool; settles once the hand-off has. */
  send(message: ActionMessage): void | Promise<void>;
  reloadCounts(): void;
}

/** The press keys of the actions that start work, for the guard and for the views that show it. */
export const ACTION_KEYS = {
  download: (item: LibraryItem) => pressKey("download", item.id),
  bridge: (item: LibraryItem, entry: BridgeAction) => pressKey("bridge", item.id, entry.event, entry.label),
  restore: (item: LibraryItem) => pressKey("restore", item.id),
  purge: (item: LibraryItem) => pressKey("purge", item.id),
  copyToPrivate: (item: LibraryItem) => pressKey("copy-to-private", item.id),
  trash: (item: LibraryItem) => pressKey("trash", item.id),
  addTags: (item: LibraryItem) => pressKey("add-tags", item.id),
  addToGroup: (item: LibraryItem, groupId: string) => pressKey("add-to-group", item.id, groupId),
};

const bump = (counters: Map<string, number>, id: string) => {
  const next = (counters.get(id) ?? 0) + 1;
  counters.set(id, next);
  return next;
};

/** The actions on an item, each with its optimistic change, rollback and notice. */
export function itemActions(screen: ActionScreen): DetailActions {
  const { client, signedIn, items, notify, failed, presses } = screen;
  const withAccount = <Args extends unknown[]>(reason: SignInReason, action: (...args: Args) => void) => (...args: Args) => {
    if (!signedIn) {
      screen.askSignIn(reason);
      return;
    }
    action(...args);
  };

  const owner = (item: LibraryItem, op: OwnerOp) => {
    if (op.type === "kindred-scan") {
      screen.send({ type: "stacklore:kindred-scan", item: items.summary(item, null) });
      return;
    }
    const entry = ownerCallOf(op);
    const current = items.latest(item);
    const id = current.id;
    const asked = bump(screen.sequences.owner, id);
    const latest = () => screen.sequences.owner.get(id) === asked;
    const leaves = leavesResults(op, screen.scope, screen.adultOn);
    const before = { visibility: current.visibility, adult: current.adult };
    let putBack: (() => void) | null = null;
    if (leaves) putBack = items.take(current);
    else if (entry.change) items.patch(id, entry.change(op));

    const done = entry.done ? `${entry.done} “${current.title}”` : null;
    entry.call(client, current, op).then(
      (answer) => {
        if (op.type === "adult" && !leaves && latest()) items.patch(id, { adult: (answer as LibraryItem | undefined)?.adult ?? op.adult });
        if (done) notify({ tone: "success", title: done });
        screen.reloadCounts();
      },
      (error: unknown) => {
        if (latest()) {
          if (putBack) putBack();
          else items.patch(id, before);
        }
        failed("Owner controls", error);
      },
    );
  };

  const addTags = async (item: LibraryItem, tags: string[]) => {
    const current = items.latest(item);
    try {
      if (current.mine) {
        const merged = [...new Set([...current.tags, ...tags])];
        const answer = await client.update({ id: current.id, tags: merged });
        items.patch(current.id, { tags: Array.isArray(answer?.tags) ? answer.tags : merged });
      } else {
        for (const tag of tags) await client.tags.suggest({ id: current.id, tag });
        notify({ tone: "success", title: "Suggested", detail: "An admin will look at it." });
      }
    } catch (error) {
      failed("Could not add tags", error);
    }
  };

  return {
    open: (item) => screen.open(item),
    // A toggle: a quick second press undoes the first, and only the latest answer counts.
    like: withAccount("like", (item: LibraryItem) => {
      const current = items.latest(item);
      const id = current.id;
      const before = current.likedByMe;
      const wanted = !before;
      const asked = bump(screen.sequences.like, id);
      const latest = () => screen.sequences.like.get(id) === asked;
      items.patch(id, (shown) => withLike(shown, wanted));
      client.like(id, wanted).then(
        (answer) => {
          if (latest()) items.patch(id, (shown) => withLike(shown, answer?.liked === true));
        },
        (error: unknown) => {
          if (latest()) items.patch(id, (shown) => withLike(shown, before));
          failed("Could not save the like", error);
        },
      );
    }),
    download: withAccount("download", (item: LibraryItem) =>
      presses.run(ACTION_KEYS.download(item), () => {
        if (item.kind === "phrase") {
          const url = URL.createObjectURL(new Blob([(item.lines ?? []).join("\n")], { type: "text/plain" }));
          setTimeout(() => URL.revokeObjectURL(url), 1000);
          return saveLink(url, phraseFileName(item.title));
        }
        // The notice as the file begins to come, not once all of it has arrived.
        return client
          .download(item.id, downloadFileName(item), () => notify({ tone: "success", title: `Downloading “${item.title}”` }))
          .catch((error: unknown) => failed("Could not download", error));
      }),
    ),
    async copyPhrases(item) {
      const lines = item.lines;
      const text = lines && lines.length > 0 ? lines.join("\n") : item.title;
      try {
        await navigator.clipboard.writeText(text);
      } catch {
        notify({ tone: "error", title: "Could not copy", detail: "The clipboard is not available." });
        return false;
      }
      notify({ tone: "success", title: `Copied ${lines?.length || 1} phrases` });
      return true;
    },
    bridge(item, entry) {
      const send = (assetUrl: string | null) =>
        screen.send({ type: "stacklore:action", event: entry.event, app: BRIDGE_TARGETS[entry.event], label: entry.label, item: items.summary(item, assetUrl) });
      presses.run(ACTION_KEYS.bridge(item, entry), () => {
        if (!signedIn || item.kind === "phrase") return send(null);
        return client.downloadUrl(item.id).then(
          (answer) => send(typeof answer?.url === "string" ? answer.url : null),
          () => send(null),
        );
      });
    },
    tag: (chosen) => screen.toggleTag(chosen),
    owner,
    restore(item) {
      presses.run(ACTION_KEYS.restore(item), () =>
        client.restore(item.id).then(
          () => {
            items.drop(item.id);
            notify({ tone: "success", title: `Restored “${item.title}”` });
          },
          (error: unknown) => failed("Could not restore", error),
        ),
      );
    },
    purge(item) {
      presses.run(ACTION_KEYS.purge(item), () =>
        client.purge(item.id).then(
          () => {
            items.drop(item.id);
            notify({ tone: "success", title: `Deleted “${item.title}” for good` });
          },
          (error: unknown) => failed("Could not delete", error),
        ),
      );
    },
    copyToPrivate: withAccount("private", (item: LibraryItem) =>
      presses.run(ACTION_KEYS.copyToPrivate(item), () =>
        client.copyToPrivate(item.id).then(
          () => notify({ tone: "success", title: `Copied “${item.title}” to My items` }),
          (error: unknown) => failed("Could not copy", error),
        ),
      ),
    ),
    trash(item) {
      presses.run(ACTION_KEYS.trash(item), () =>
        client.trash(item.id).then(
          () => {
            items.drop(item.id);
            screen.reloadCounts();
            notify({ tone: "success", title: `Moved “${item.title}” to Trash` });
          },
          (error: unknown) => failed("Could not move to Trash", error),
        ),
      );
    },
    async addTags(item, tags) {
      let work: Promise<void> = Promise.resolve();
      const ran = presses.run(ACTION_KEYS.addTags(item), () => {
        work = addTags(item, tags);
        return work;
      });
      await work;
      return ran;
    },
    addToGroup(item, groupId) {
      presses.run(ACTION_KEYS.addToGroup(item, groupId), () =>
        client.groups.setItem({ groupId, itemId: item.id, member: true }).then(
          () => notify({ tone: "success", title: `Added “${item.title}” to the group` }),
          (error: unknown) => failed("Could not add to the group", error),
        ),
      );
    },
  };
}
