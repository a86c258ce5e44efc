// The side panel of collections and groups.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode, type RefObject } from "react";
import { Icon } from "../brand/icons";
import { pressKey, pressProps, useBusy, useSharedPressGuard, type PressGuard } from "../ui/press";
import type { LibraryNotice } from "./actions";
import type { LibraryClient } from "./client";
import { toLibraryError } from "./errors";
import type { SaveLink } from "./storage";
import { ITEM_KINDS, type Collection, type Group, type ItemKind } from "./types";
import { UserText } from "./UserText";
import { cleanFileName, KIND_LABELS, kindLabel } from "./vocabulary";

export interface LibrarySidebarProps {
  client: LibraryClient;
  collectionsOn: boolean;
  groupsOn: boolean;
  importOn: boolean;
  signedIn: boolean;
  selectedGroupId: string | null;
  onSelectGroup: (group: Group | null) => void;
  notify: (notice: LibraryNotice) => void;
  save: SaveLink;
}

const CREATE_COLLECTION = pressKey("create-collection");
const CREATE_GROUP = pressKey("create-group");
const exportKey = (collection: Collection) => pressKey("export-collection", collection.id);

/** A form that names a new entry; `pressKey` is the key of its creation under `presses`. */
function NameForm({
  label,
  presses,
  pressKey: key,
  opener,
  onSubmit,
  onCancel,
  children,
}: {
  label: string;
  presses: PressGuard;
  pressKey: string;
  /** The button that opened the form, which gets the focus back when the form goes with it. */
  opener: RefObject<HTMLButtonElement | null>;
  onSubmit: (name: string) => Promise<void>;
  onCancel: () => void;
  children?: ReactNode;
}) {
  const [name, setName] = useState("");
  const busy = useBusy(key, presses);
  const form = useRef<HTMLFormElement>(null);
  // Closed by Escape or once its name is added while it holds the focus, the form gives the
  // focus back to its button rather than leave it to the page's body. (A layout effect's clean-up
  // runs before the form leaves the document, while its field still has the focus.)
  useLayoutEffect(() => {
    const element = form.current;
    return () => {
      if (element?.contains(document.activeElement)) opener.current?.focus();
    };
  }, [opener]);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed !== "") presses.run(key, () => onSubmit(trimmed));
  };
  return (
    <form ref={form} className="flex flex-col gap-1.5 px-2 pb-2" onSubmit={submit}>
      <input
        className="field w-full"
        aria-label={label}
        value={name}
        autoFocus
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") onCancel();
        }}
      />
      <div className="flex gap-1.5">
        {children}
        <button type="submit" className="btn btn-secondary btn-sm" {...pressProps(busy)}>
          Add
        </button>
      </div>
    </form>
  );
}

function ExportButton({ collection, presses, onExport }: { collection: Collection; presses: PressGuard; onExport: () => Promise<void> }) {
  const busy = useBusy(exportKey(collection), presses);
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm"
      aria-label={`Export ${collection.name}`}
      {...pressProps(busy, () => presses.run(exportKey(collection), onExport))}
    >
      Export
    </button>
  );
}

function GroupRow({ group, selected, onSelect, indent = false }: { group: Group; selected: boolean; onSelect: (group: Group | null) => void; indent?: boolean }) {
  return (
    <button
      type="button"
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(selected ? null : group)}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left ${indent ? "pl-7" : ""} ${selected ? "bg-accent-soft text-fg" : "text-fg-secondary hover:bg-card-hover hover:text-fg"}`}
    >
      <Icon name="layers" size={14} />
      <span className="min-w-0 flex-1 truncate">
        <UserText text={group.name} />
      </span>
      <span className="text-2xs text-fg-muted">{kindLabel(group.kind)}</span>
    </button>
  );
}

export function LibrarySidebar({ client, collectionsOn, groupsOn, importOn, signedIn, selectedGroupId, onSelectGroup, notify, save }: LibrarySidebarProps) {
  const [collections, setCollections] = useState<Collection[]>([]);
  const [groups, setGroups] = useState<Group[]>([]);
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [collectionGroups, setCollectionGroups] = useState<Record<string, Group[]>>({});
  const [newCollection, setNewCollection] = useState(false);
  const [newGroup, setNewGroup] = useState(false);
  const [groupKind, setGroupKind] = useState<ItemKind>("image");
  const [reloads, setReloads] = useState(0);
  const picker = useRef<HTMLInputElement>(null);
  const presses = useSharedPressGuard();
  const newCollectionButton = useRef<HTMLButtonElement>(null);
  const newGroupButton = useRef<HTMLButtonElement>(null);
  const fail = useCallback((error: unknown) => notify({ tone: "error", title: "Library", detail: toLibraryError(error).message }), [notify]);
  const reload = () => setReloads((count) => count + 1);

  // The groups of one collection, when asked for while `current` says yes.
  const loadGroups = (collectionId: string, current: () => boolean = () => true) =>
    client.collections.groups(collectionId, { numItems: 100 }).then(
      (answer) => current() && setCollectionGroups((shown) => ({ ...shown, [collectionId]: Array.isArray(answer?.page) ? answer.page : [] })),
      (error: unknown) => current() && fail(error),
    );
  const openRef = useRef(open);
  openRef.current = open;

  // The lists, again after each change: the collections that are open get their groups again.
  useEffect(() => {
    if (!signedIn) return;
    let shown = true;
    const current = () => shown;
    setCollectionGroups({});
    if (collectionsOn) {
      client.collections.list({ numItems: 100 }).then(
        (answer) => {
          if (!shown) return;
          const list = Array.isArray(answer?.page) ? answer.page : [];
          setCollections(list);
          for (const collection of list) if (openRef.current[collection.id]) void loadGroups(collection.id, current);
        },
        () => shown && setCollections([]),
      );
    }
    if (groupsOn) {
      client.groups.list(null, { numItems: 100 }).then(
        (answer) => shown && setGroups(Array.isArray(answer?.page) ? answer.page : []),
        () => shown && setGroups([]),
      );
    }
    return () => {
      shown = false;
    };
  }, [client, signedIn, collectionsOn, groupsOn, reloads]);

  const toggle = (collection: Collection) => {
    const opening = !open[collection.id];
    setOpen((current) => ({ ...current, [collection.id]: opening }));
    if (opening && !collectionGroups[collection.id]) void loadGroups(collection.id);
  };

  const importFile = (file: File) => {
    client.collections.importBundle(file).then((answer) => {
      notify({ tone: "success", title: `Imported “${answer?.collection?.name ?? ""}”` });
      reload();
    }, fail);
  };

  return (
    <aside aria-label="Collections and groups" data-testid="library-sidebar" className="flex w-60 shrink-0 flex-col gap-4 overflow-y-auto border-r border-line p-3">
      {!signedIn ? (
        <p className="text-fg-secondary">Sign in to use collections and groups.</p>
      ) : (
        <>
          {collectionsOn ? (
            <section data-testid="library-collections" className="flex flex-col gap-1">
              <div className="flex items-center gap-1">
                <h3 className="panel-title flex-1">Collections</h3>
                {importOn ? (
                  <>
                    <button type="button" className="btn btn-ghost btn-sm" {...pressProps(false, () => picker.current?.click())}>
                      Import
                    </button>
                    <input
                      ref={picker}
                      type="file"
                      hidden
                      aria-label="Import a .lucollection file"
                      accept=".lucollection,.json"
                      onChange={(event) => {
                        const file = event.target.files?.[0];
                        event.target.value = "";
                        if (file) importFile(file);
                      }}
                    />
                  </>
                ) : null}
                <button
                  ref={newCollectionButton}
                  type="button"
                  className="btn btn-ghost btn-sm icon-btn"
                  aria-label="New collection"
                  {...pressProps(false, () => setNewCollection((shown) => !shown))}
                >
                  <Icon name="plus" size={14} />
                </button>
              </div>
              {newCollection ? (
                <NameForm
                  label="Collection name"
                  presses={presses}
                  pressKey={CREATE_COLLECTION}
                  opener={newCollectionButton}
                  onCancel={() => setNewCollection(false)}
                  onSubmit={(name) =>
                    client.collections.create(name).then(() => {
                      setNewCollection(false);
                      reload();
                    }, fail)
                  }
                />
              ) : null}
              {collections.length === 0 ? (
                <p className="px-2 text-fg-muted">No collection yet.</p>
              ) : (
                collections.map((collection) => {
                  const expanded = open[collection.id] === true;
                  const inside = collectionGroups[collection.id];
                  return (
                    <div key={collection.id} className="flex flex-col">
                      <div className="flex items-center gap-1">
                        <button
                          type="button"
                          aria-expanded={expanded}
                          onClick={() => toggle(collection)}
                          className="flex min-w-0 flex-1 items-center gap-1.5 rounded-md px-1 py-1 text-left text-fg-secondary hover:bg-card-hover hover:text-fg"
                        >
                          <Icon name="chevron-right" size={14} className={`transition-transform ${expanded ? "rotate-90" : ""}`} />
                          <Icon name="folder" size={14} />
                          <span className="min-w-0 flex-1 truncate">
                            <UserText text={collection.name} />
                          </span>
                          <span className="text-2xs text-fg-muted">{collection.groupCount}</span>
                        </button>
                        <ExportButton
                          collection={collection}
                          presses={presses}
                          onExport={() =>
                            client.collections
                              .exportBundle(collection.id)
                              .then((answer) => save(answer.url, `${cleanFileName(collection.name, "collection")}.lucollection`))
                              .catch(fail)
                          }
                        />
                      </div>
                      {expanded ? (
                        inside === undefined ? (
                          <p className="pl-7 text-fg-muted">Loading…</p>
                        ) : inside.length === 0 ? (
                          <p className="pl-7 text-fg-muted">No group in it.</p>
                        ) : (
                          inside.map((group) => (
                            <GroupRow key={group.id} group={group} indent selected={group.id === selectedGroupId} onSelect={onSelectGroup} />
                          ))
                        )
                      ) : null}
                    </div>
                  );
                })
              )}
            </section>
          ) : null}
          {groupsOn ? (
            <section data-testid="library-groups" className="flex flex-col gap-1">
              <div className="flex items-center gap-1">
                <h3 className="panel-title flex-1">Groups</h3>
                <button
                  ref={newGroupButton}
                  type="button"
                  className="btn btn-ghost btn-sm icon-btn"
                  aria-label="New group"
                  {...pressProps(false, () => setNewGroup((shown) => !shown))}
                >
                  <Icon name="plus" size={14} />
                </button>
              </div>
              {newGroup ? (
                <NameForm
                  label="Group name"
                  presses={presses}
                  pressKey={CREATE_GROUP}
                  opener={newGroupButton}
                  onCancel={() => setNewGroup(false)}
                  onSubmit={(name) =>
                    client.groups.create({ name, kind: groupKind }).then(() => {
                      setNewGroup(false);
                      reload();
                    }, fail)
                  }
                >
                  <select className="field h-7 min-w-0 flex-1" aria-label="Group kind" value={groupKind} onChange={(event) => setGroupKind(event.target.value as ItemKind)}>
                    {ITEM_KINDS.map((kind) => (
                      <option key={kind} value={kind}>
                        {KIND_LABELS[kind]}
                      </option>
                    ))}
                  </select>
                </NameForm>
              ) : null}
              {groups.length === 0 ? (
                <p className="px-2 text-fg-muted">No group yet.</p>
              ) : (
                groups.map((group) => <GroupRow key={group.id} group={group} selected={group.id === selectedGroupId} onSelect={onSelectGroup} />)
              )}
            </section>
          ) : null}
        </>
      )}
    </aside>
  );
}
