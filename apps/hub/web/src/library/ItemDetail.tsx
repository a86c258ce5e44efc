// The item detail dialog: a large preview beside the item's facts, buttons, tags and forms.
import { useEffect, useState, type FormEvent } from "react";
import { Icon } from "../brand/icons";
import { shownText } from "../lib/text";
import { pressProps, useBusy } from "../ui/press";
import { ACTION_KEYS, type DetailActions, type DetailFlags } from "./actions";
import type { LibraryClient } from "./client";
import { CopyButton, LikeButton } from "./ItemCard";
import { ItemPreview } from "./ItemPreview";
import { LibraryDialog } from "./LibraryDialog";
import { OwnerMenu } from "./OwnerMenu";
import type { Group, LibraryItem } from "./types";
import { UserText } from "./UserText";
import { bridgeActions, fileFact, formatDate, kindBadge, kindLabel, parseTags, type BridgeAction } from "./vocabulary";

export interface ItemDetailProps {
  item: LibraryItem;
  preview: string | undefined;
  client: LibraryClient;
  specimen: string;
  flags: DetailFlags;
  actions: DetailActions;
  onClose: () => void;
}

function Fact({ name, value }: { name: string; value: string }) {
  return (
    <>
      <dt className="text-fg-muted">{name}</dt>
      <dd className="min-w-0 break-words text-fg" data-selectable>
        <UserText text={value} />
      </dd>
    </>
  );
}

function TagForm({ item, own, onAdd }: { item: LibraryItem; own: boolean; onAdd: (item: LibraryItem, tags: string[]) => Promise<boolean> }) {
  const [text, setText] = useState("");
  const busy = useBusy(ACTION_KEYS.addTags(item));
  const label = own ? "Add tags" : "Suggest a tag";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const tags = parseTags(text);
    if (tags.length === 0) return;
    void onAdd(item, tags).then((added) => {
      if (added) setText("");
    });
  };
  return (
    <form data-testid="add-tags" className="mt-2 flex items-center gap-2" onSubmit={submit}>
      <input
        className="field min-w-0 flex-1"
        aria-label={label}
        placeholder={own ? "Add comma-separated tags" : "Suggest a tag"}
        maxLength={48}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <button type="submit" className="btn btn-secondary" disabled={text.trim() === ""} {...pressProps(busy)}>
        {own ? "Add" : "Suggest"}
      </button>
    </form>
  );
}

export interface GroupPickerProps {
  client: LibraryClient;
  item: LibraryItem;
  onAdd: (groupId: string) => void;
}

export function GroupPicker({ client, item, onAdd }: GroupPickerProps) {
  const [groups, setGroups] = useState<Group[] | null>(null);
  const [chosen, setChosen] = useState("");
  const busy = useBusy(ACTION_KEYS.addToGroup(item, chosen));
  useEffect(() => {
    let shown = true;
    setGroups(null);
    client.groups.list(item.kind).then(
      (answer) => {
        if (!shown) return;
        const list = Array.isArray(answer?.page) ? answer.page : [];
        setGroups(list);
        setChosen(list[0]?.id ?? "");
      },
      () => {
        if (shown) setGroups([]);
      },
    );
    return () => {
      shown = false;
    };
  }, [client, item.kind]);

  if (groups === null) return <p className="text-fg-muted">Loading groups…</p>;
  if (groups.length === 0) return <p className="text-fg-muted">No {kindLabel(item.kind).toLowerCase()} group yet.</p>;
  return (
    <div className="flex items-center gap-2">
      <label className="sr-only" htmlFor={`group-${item.id}`}>
        Group
      </label>
      <select id={`group-${item.id}`} className="field min-w-0 flex-1" value={chosen} onChange={(event) => setChosen(event.target.value)}>
        {groups.map((group) => (
          <option key={group.id} value={group.id}>
            {shownText(group.name)}
          </option>
        ))}
      </select>
      <button type="button" className="btn btn-secondary" disabled={chosen === ""} {...pressProps(busy, () => onAdd(chosen))}>
        Add
      </button>
    </div>
  );
}

/** A button that hands the item to another tool. */
function BridgeButton({ item, entry, onPress }: { item: LibraryItem; entry: BridgeAction; onPress: () => void }) {
  const busy = useBusy(ACTION_KEYS.bridge(item, entry));
  return (
    <button type="button" className={`btn ${entry.primary ? "btn-primary" : "btn-secondary"}`} {...pressProps(busy, onPress)}>
      {entry.label}
    </button>
  );
}

export function ItemDetail({ item, preview, client, specimen, flags, actions, onClose }: ItemDetailProps) {
  const busy = {
    download: useBusy(ACTION_KEYS.download(item)),
    copyToPrivate: useBusy(ACTION_KEYS.copyToPrivate(item)),
    trash: useBusy(ACTION_KEYS.trash(item)),
  };
  const adult = item.adult.length > 0;
  const inTrash = item.state === "trashed";
  const bridges = flags.useInApp ? bridgeActions(item.kind) : [];
  const section = "border-t border-line pt-3";
  return (
    <LibraryDialog title={<UserText text={item.title} />} testId="item-detail" wide onClose={onClose}>
      <div className="grid gap-5 md:grid-cols-[1.2fr_1fr]">
        <div className="aspect-[4/3] overflow-hidden rounded-lg border border-line">
          <ItemPreview item={item} preview={preview} client={client} specimen={specimen} fontPreview={flags.fontPreview} large />
        </div>
        <div className="flex min-w-0 flex-col gap-3">
          <div className="flex items-start gap-2">
            <div className="min-w-0 flex-1">
              <p className="font-semibold break-words text-fg">{shownText(kindBadge(item))}</p>
              <p className="text-fg-secondary">
                {item.visibility === "public" ? "Public catalog" : "My items"}
                {adult ? " · 18+" : ""}
              </p>
            </div>
            {flags.owner ? <OwnerMenu item={item} kindredScan={flags.kindredScan} onOp={actions.owner} size="md" /> : null}
          </div>

          <div className="flex flex-wrap gap-2">
            {flags.likes ? <LikeButton item={item} testId="detail-like" large onLike={() => actions.like(item)} /> : null}
            {flags.download ? (
              <button type="button" className="btn btn-secondary" data-testid="detail-download" {...pressProps(busy.download, () => actions.download(item))}>
                <Icon name="download" size={14} /> Download
              </button>
            ) : null}
            {item.kind === "phrase" ? <CopyButton className="btn btn-secondary" label="Copy phrases" onCopy={() => actions.copyPhrases(item)} /> : null}
            {flags.publicPrivate && item.visibility === "public" && !item.mine ? (
              <button
                type="button"
                className="btn btn-secondary"
                data-testid="detail-copy-private"
                {...pressProps(busy.copyToPrivate, () => actions.copyToPrivate(item))}
              >
                Copy to My items
              </button>
            ) : null}
            {flags.visitorTrash && item.mine && !inTrash ? (
              <button type="button" className="btn btn-secondary text-danger" data-testid="detail-trash" {...pressProps(busy.trash, () => actions.trash(item))}>
                <Icon name="trash" size={14} /> Trash
              </button>
            ) : null}
          </div>

          {bridges.length > 0 ? (
            <section aria-label="Use in another app" className={section}>
              <h3 className="panel-title mb-2">Open or style in companion apps</h3>
              <div className="flex flex-wrap gap-2">
                {bridges.map((entry, index) => (
                  <BridgeButton key={`${entry.event}-${index}`} item={item} entry={entry} onPress={() => actions.bridge(item, entry)} />
                ))}
              </div>
            </section>
          ) : null}

          <dl className={`grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 ${section}`}>
            <Fact name="Kind" value={`${kindLabel(item.kind)}${item.subtype ? ` (${item.subtype})` : ""}`} />
            {item.fontFamily ? <Fact name="Family" value={item.fontFamily} /> : null}
            {item.width !== undefined && item.height !== undefined ? <Fact name="Size" value={`${item.width} × ${item.height}`} /> : null}
            {item.kind !== "phrase" && fileFact(item) !== "" ? <Fact name="File" value={fileFact(item)} /> : null}
            {item.lines ? <Fact name="Lines" value={String(item.lines.length)} /> : null}
            {item.createdAt !== undefined ? <Fact name="Added" value={formatDate(item.createdAt)} /> : null}
          </dl>

          <section aria-label="Tags" className={section}>
            <h3 className="panel-title mb-2">Tags</h3>
            {item.tags.length === 0 ? (
              <p className="text-fg-muted">No tags.</p>
            ) : (
              <div className="flex flex-wrap gap-1.5">
                {item.tags.map((tag) =>
                  flags.tagFilter ? (
                    <button
                      key={tag}
                      type="button"
                      className="rounded-md bg-card px-1.5 py-0.5 text-xs text-fg-secondary hover:text-fg"
                      onClick={() => {
                        actions.tag(tag);
                        onClose();
                      }}
                    >
                      #<UserText text={tag} />
                    </button>
                  ) : (
                    <span key={tag} className="rounded-md bg-card px-1.5 py-0.5 text-xs text-fg-secondary">
                      #<UserText text={tag} />
                    </span>
                  ),
                )}
              </div>
            )}
            {flags.addTags && flags.signedIn ? <TagForm item={item} own={item.mine} onAdd={actions.addTags} /> : null}
          </section>

          {flags.groups && flags.signedIn ? (
            <section aria-label="Add to group" className={section}>
              <h3 className="panel-title mb-2">Add to group</h3>
              <GroupPicker client={client} item={item} onAdd={(groupId) => actions.addToGroup(item, groupId)} />
            </section>
          ) : null}
        </div>
      </div>
    </LibraryDialog>
  );
}
