// The strip of images that other tools sent to the library during this run of the hub.
import { useEffect, useState } from "react";
import { Icon } from "../brand/icons";
import type { ToolHost } from "../contract";
import { shownText } from "../lib/text";
import { formatBytes as formatHubBytes, type InboxItem } from "../transfer/router";
import { rowAction } from "../ui/gesture";
import { pressKey, pressProps, useBusy, useSharedPressGuard, type PressGuard } from "../ui/press";
import type { LibraryClient } from "./client";
import { toLibraryError } from "./errors";
import { useObjectUrl } from "./object-url";
import { UserText } from "./UserText";
import { titleFromFileName } from "./vocabulary";

export interface SavedFromToolsProps {
  host: ToolHost;
  client: LibraryClient;
  signedIn: boolean;
}

const addKey = (item: InboxItem) => pressKey("add-saved", item.id);

function SavedItem({ item, from, signedIn, presses, onAdd, onRemove }: { item: InboxItem; from: string; signedIn: boolean; presses: PressGuard; onAdd: () => void; onRemove: () => void }) {
  const busy = useBusy(addKey(item), presses);
  // The thumbnail's temporary address lives as long as the card.
  const thumbnail = useObjectUrl(item.blob);
  return (
    <li
      data-testid="inbox-item"
      data-item-id={item.id}
      data-from={item.from}
      data-bytes={String(item.byteLength)}
      className="flex w-60 shrink-0 items-center gap-2 rounded-lg border border-line bg-card p-2"
    >
      <div className="checker h-12 w-12 shrink-0 overflow-hidden rounded-md">
        {thumbnail ? <img src={thumbnail} alt={item.name} draggable={false} className="h-full w-full object-contain" /> : null}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate font-semibold" title={shownText(item.name)}>
          <UserText text={item.name} />
        </span>
        <span className="truncate text-2xs text-fg-muted">
          From {from} · {formatHubBytes(item.byteLength)}
        </span>
        <div className="flex gap-1">
          {signedIn ? (
            <button type="button" className="btn btn-secondary btn-sm" data-testid="inbox-save" disabled={busy} {...pressProps(busy, onAdd)}>
              <Icon name="upload" size={12} /> {busy ? "Adding" : "Add"}
            </button>
          ) : null}
          <button type="button" className="btn btn-ghost btn-sm" aria-label={`Remove ${item.name}`} disabled={busy} onClick={onRemove} {...rowAction("remove-saved")}>
            Remove
          </button>
        </div>
      </div>
    </li>
  );
}

export function SavedFromTools({ host, client, signedIn }: SavedFromToolsProps) {
  const [items, setItems] = useState<InboxItem[]>(() => host.transfer.inbox());
  const presses = useSharedPressGuard();

  useEffect(() => {
    setItems(host.transfer.inbox());
    return host.transfer.subscribe(() => setItems(host.transfer.inbox()));
  }, [host]);

  const take = (id: string) => {
    host.transfer.take(id);
    setItems(host.transfer.inbox());
  };
  const add = (item: InboxItem) =>
    presses.run(addKey(item), () => {
      const title = titleFromFileName(item.name);
      const file = new File([item.blob], item.name, { type: item.mime });
      return client.upload(file, { kind: "image", fileName: item.name, title }).then(
        () => {
          take(item.id);
          host.notify({ tone: "success", title: `Added “${title}”`, detail: "Saved to My items." });
        },
        (error: unknown) => {
          host.notify({ tone: "error", title: `Could not add “${item.name}”`, detail: toLibraryError(error).message });
        },
      );
    });

  if (items.length === 0) return null;
  const tools = host.tools.list();
  const nameOf = (id: string) => tools.find((tool) => tool.id === id)?.name ?? id;
  return (
    <section data-testid="library-saved" aria-labelledby="library-saved-title" className="flex shrink-0 items-center gap-3 border-b border-line bg-surface px-4 py-2">
      <div className="w-40 shrink-0">
        <h2 id="library-saved-title" className="font-semibold text-fg">
          Saved from tools ({items.length})
        </h2>
        <p className="text-xs text-fg-muted">{signedIn ? "Kept for this session" : "Sign in to add them"}</p>
      </div>
      <ul data-testid="inbox" className="flex min-w-0 flex-1 gap-2 overflow-x-auto">
        {items.map((item) => (
          <SavedItem key={item.id} item={item} from={nameOf(item.from)} signedIn={signedIn} presses={presses} onAdd={() => add(item)} onRemove={() => take(item.id)} />
        ))}
      </ul>
    </section>
  );
}
