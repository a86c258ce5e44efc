"""The account backend's deployment, as the page's reactive-database client speaks with it: the
sync protocol over a WebSocket, and behind it the asset library's functions over a library kept
in memory (library_seed.py).

    GET /api/<client version>/sync    the WebSocket (plain ws:// when the fakes run --http)

The protocol, as the pinned client's published types describe it (JSON text messages):
  client -> deployment
    Connect          {sessionId, connectionCount, lastCloseReason, maxObservedTimestamp?, clientTs}
    Authenticate     {tokenType "User", value, baseVersion} | {tokenType "None", baseVersion}
    ModifyQuerySet   {baseVersion, newVersion, modifications: [Add {queryId, udfPath, args} |
                      Remove {queryId}]}
    Mutation, Action {requestId, udfPath, args: [argument object]}
    Event            (ignored)
  deployment -> client
    Transition       {startVersion, endVersion, modifications: [QueryUpdated {queryId, value,
                      logLines, journal} | QueryFailed {queryId, errorMessage, logLines,
                      errorData?, journal} | QueryRemoved {queryId}]}; a version is {querySet,
                      identity, ts}, ts an unsigned 64-bit number as the Base64 of its 8 bytes,
                      little-endian. Every transition starts at the version the previous one ended
    MutationResponse {requestId, success, result, ts (on success), logLines, errorData?}: a
                      mutation's result counts for the client only once a transition has reached
                      its ts, which the deployment sends right after it (to every connection)
    ActionResponse   {requestId, success, result, logLines, errorData?}
    AuthError        {error, baseVersion, authUpdateAttempted}: the token of an Authenticate is
                      not one the account service made (account.py), or it has expired
    FatalError       {error}: a message out of order; the connection then ends
    Ping             every PING_SECONDS while nothing else is sent

A function that fails with the backend's own error (a ConvexError) carries it as errorData, for
the library {"code", "message"?}; its message reads "Uncaught ConvexError: <data>". An unknown
function, a function called as another kind and arguments that do not match its validator fail
without data, as a deployment answers them.

The functions are those of the library (FUNCTIONS below, by path and kind). Items come in pages
of at most 100 ({page, isDone, continueCursor, capped} with an opaque cursor). The signed-in user
is the access token's subject. Previews, fonts, downloads and exported bundles are read from
object storage (storage.py) under signed addresses that expire; an upload ticket names a signed
storage PUT with the headers {"Content-Type", "X-Upload-Id"} that the PUT must carry.

Knobs per function (POST /_fake/state {"service": "deployment", "knobs": {path: knobs}}; an
empty object clears a path's knobs):
    error      fail with this error data (an object such as {"code": "quota_items"}, or a text)
    delay_ms   answer this much later (the connection answers nothing else meanwhile)
    drop       drop the connection instead of answering, as a lost network does
    times      apply the knobs to this many calls only
    answer     answer this value instead (any JSON: null, a text, an object that is no page...);
               the function does not run
    records    put these records (any JSON values) first in the page the function answers
Faults of a deployment that stays connected (and keeps pinging), each true to set it; the
connection goes on taking messages afterwards:
    malformed     answer with a message that is no JSON (the answer's text, cut short)
    version_gap   answer with a transition that does not start where the last one ended
    unknown_type  answer with a message of a type the protocol does not have
    unanswered    take the call and never answer it (a query stays unanswered in every later
                  transition of that connection)
A transition that carries the answer of a query with a fault is sent as the fault says; the
function itself does not run.
Other control keys, every one optional:
    user       {"id", "admin"?, "adult"?}: that user's settings record
    offline    true: the deployment cannot be reached (new connections are dropped before
               the upgrade, open ones at once); false: it can again
    reset      the library as it started, no knobs, settings or uploads, online
The answer is {"connections": number of open connections, "items": number of items}.

Records: "deployment-calls" {"kind", "path", "args", "user"} for every call the clients ask for (a
query when it is added to a query set, not when it runs again for a new identity or a commit);
"deployment-connects" {"connectionCount", "lastCloseReason", "authenticated"} for every Connect
("authenticated" is filled in by the first Authenticate of that connection).
"""

import base64
import copy
import json
import re
import secrets
import struct
import threading
import time

import library_seed
from fakes import Response, take_knobs
from websocket import Closed

SYNC = re.compile(r"^/api/[^/]+/sync$")
PING_SECONDS = 15
MAX_PAGE = 100
MATCH_LIMIT = 1000
# What the backend takes: bytes by kind, and items and collections per user.
LIMITS = {"default": 64 * 1024 * 1024, "font": 20 * 1024 * 1024, "svg": 16 * 1024 * 1024}
MAX_OWN_ITEMS = 200
MAX_COLLECTIONS = 50
MAX_BUNDLE = 1024 * 1024
ACCEPTED = {
    "font": ({"font/ttf", "font/otf", "font/woff", "font/woff2", "application/font-sfnt",
              "application/x-font-ttf", "application/octet-stream"}, (".ttf", ".otf", ".woff", ".woff2")),
    "template": ({"application/json", "application/zip", "application/octet-stream"}, (".fmora", ".zip", ".json")),
    "print": ({"image/png", "image/jpeg", "image/webp", "image/gif", "image/svg+xml"},
              (".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".webp", ".gif", ".svg")),
    "image": ({"image/png", "image/jpeg", "image/webp", "image/gif", "image/svg+xml"},
              (".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".webp", ".gif", ".svg")),
    "phrase": ({"text/plain"}, (".txt",)),
}
KNOBS = {"error", "delay_ms", "drop", "times"}
FAULTS = ("malformed", "version_gap", "unknown_type", "unanswered")
KNOBS |= set(FAULTS)
# Actions that change the library (every mutation does).
WRITING_ACTIONS = {"library/items:copyToPrivate", "library/uploads:finish", "library/bundles:finishImport"}
PUBLIC_FIELDS = ("id", "kind", "subtype", "title", "tags", "adult", "visibility", "previewState", "width",
                 "height", "lines", "fontFamily", "surfaceColor", "mime", "size", "createdAt", "state")


class FunctionError(Exception):
    """A function's failure: `data` is the backend's own error (a ConvexError) or None."""

    def __init__(self, message, data=None):
        super().__init__(message)
        self.data = data


def fail(code, message=None):
    data = {"code": code}
    if message:
        data["message"] = message
    raise FunctionError(json.dumps(data), data)


def encode_ts(ts):
    return base64.b64encode(struct.pack("<Q", ts)).decode("ascii")


def decode_ts(encoded):
    return struct.unpack("<Q", base64.b64decode(encoded))[0]


def fault_of(knobs):
    """The fault that the knobs set, or None."""
    return next((fault for fault in FAULTS if knobs.get(fault)), None)


# ---- argument validators ---------------------------------------------------------------------

class Invalid(Exception):
    pass


def is_string(value):
    return isinstance(value, str)


def is_bool(value):
    return isinstance(value, bool)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def one_of(*choices):
    return lambda value: value in choices


def list_of(check):
    return lambda value: isinstance(value, list) and all(check(entry) for entry in value)


def is_pagination(value):
    if not isinstance(value, dict) or set(value) - {"numItems", "cursor"}:
        return False
    return is_number(value.get("numItems")) and (value.get("cursor") is None or is_string(value.get("cursor")))


KIND = one_of(*library_seed.KINDS)
SCOPE = one_of("public", "private")
SORT = one_of("newest", "oldest", "liked", "name")
ADULT = list_of(one_of(*library_seed.ADULT))
TAGS = list_of(is_string)
PAGE = is_pagination
OPTIONAL = object()


def validate(schema, args):
    """Checks an argument object against {name: check or (check, OPTIONAL)}."""
    if not isinstance(args, dict):
        raise Invalid("Value does not match validator: the arguments must be an object.")
    for name in args:
        if name not in schema:
            raise Invalid(f"Object contains extra field `{name}` that is not in the validator.")
    for name, rule in schema.items():
        check, optional = (rule[0], True) if isinstance(rule, tuple) else (rule, False)
        if name not in args:
            if not optional:
                raise Invalid(f"Object is missing the required field `{name}`.")
            continue
        if not check(args[name]):
            raise Invalid(f"Value does not match validator.\nPath: .{name}\nValue: {json.dumps(args[name])}")


# ---- the library ------------------------------------------------------------------------------

class Library:
    """The library's data and its functions. Every function runs under `lock`."""

    def __init__(self, app):
        self.app = app
        self.lock = threading.RLock()
        if "storage" not in app.shared:
            raise RuntimeError("the deployment keeps its files in object storage: load the storage service before it")
        self.storage = app.shared["storage"]
        self.reset()

    def reset(self):
        with self.lock:
            data = library_seed.seed()
            self.items = {item["id"]: item for item in data["items"]}
            self.collections = {c["id"]: c for c in data["collections"]}
            self.groups = {g["id"]: g for g in data["groups"]}
            self.suggestions = {s["id"]: s for s in data["suggestions"]}
            self.settings = {}
            self.uploads = {}
            self.counter = 0
            for item in self.items.values():
                self.store_files(item)

    def store_files(self, item):
        """The item's file and preview in object storage, made when first read."""
        snapshot = copy.deepcopy(item)
        data_type = item["mime"]
        self.storage["put_lazy"](f"files/{item['id']}", lambda: library_seed.file_of(snapshot)[0], data_type)
        if item["previewState"] == "ready" and item["kind"] != "phrase":
            self.storage["put_lazy"](f"previews/{item['id']}.png", lambda: library_seed.preview(snapshot), "image/png")

    def new_id(self, prefix):
        self.counter += 1
        return f"{prefix}{9000 + self.counter:04d}"

    # ---- who sees what ----

    def setting(self, user):
        return self.settings.setdefault(user, {"adult": False, "admin": False})

    def need_user(self, user):
        if user is None:
            fail("unauthenticated")
        return user

    def need_admin(self, user):
        if not self.setting(self.need_user(user))["admin"]:
            fail("forbidden", "Only the library's owners can do this.")

    def view(self, item, user):
        """An item as the page reads it, for this user."""
        shown = {name: copy.deepcopy(item[name]) for name in PUBLIC_FIELDS if name in item}
        shown["mine"] = user is not None and item["owner"] == user
        shown["likedByMe"] = user is not None and user in item["likedBy"]
        shown["likeCount"] = item["likes"] + len(item["likedBy"])
        return shown

    def visible(self, item, user):
        return (item["state"] == "active" and item["visibility"] == "public") or (user is not None and item["owner"] == user)

    def found(self, item_id, user):
        item = self.items.get(item_id) if isinstance(item_id, str) else None
        if item is None or not self.visible(item, user):
            fail("not_found")
        return item

    def own(self, item_id, user):
        item = self.items.get(item_id) if isinstance(item_id, str) else None
        if item is None or item["owner"] != self.need_user(user):
            fail("not_found")
        return item

    def in_scope(self, scope, user):
        if scope == "private":
            self.need_user(user)
            return [i for i in self.items.values() if i["owner"] == user and i["state"] == "active"]
        return [i for i in self.items.values() if i["state"] == "active" and i["visibility"] == "public"]

    @staticmethod
    def ordered(items, sort):
        if sort == "oldest":
            return sorted(items, key=lambda i: (i["createdAt"], i["id"]))
        if sort == "liked":
            return sorted(items, key=lambda i: (-(i["likes"] + len(i["likedBy"])), -i["createdAt"], i["id"]))
        if sort == "name":
            return sorted(items, key=lambda i: (i["title"].casefold(), i["id"]))
        return sorted(items, key=lambda i: (-i["createdAt"], i["id"]))

    @staticmethod
    def filtered(items, kind=None, tag=None):
        return [i for i in items if (kind is None or i["kind"] == kind) and (tag is None or tag in i["tags"])]

    def page(self, entries, options, capped=False, shown=lambda entry: entry):
        """One page of `entries` by the page options; the cursor is the offset, opaque."""
        count = options["numItems"]
        if count != int(count) or not 1 <= count <= MAX_PAGE:
            raise Invalid(f"paginationOpts.numItems must be a whole number from 1 to {MAX_PAGE}.")
        start = 0
        if options.get("cursor"):
            try:
                start = int(base64.urlsafe_b64decode(options["cursor"].encode()).decode().split(":")[1])
            except (ValueError, IndexError, UnicodeDecodeError):
                raise FunctionError("InvalidCursor: the cursor is not one this deployment made") from None
        end = min(len(entries), start + int(count))
        cursor = base64.urlsafe_b64encode(f"offset:{end}".encode()).decode()
        return {"page": [shown(entry) for entry in entries[start:end]], "isDone": end >= len(entries),
                "continueCursor": cursor, **({"capped": True} if capped and end >= len(entries) else {})}

    # ---- queries ----

    def list_items(self, user, a):
        items = self.ordered(self.filtered(self.in_scope(a["scope"], user), a.get("kind"), a.get("tag")), a["sort"])
        return self.page(items, a["paginationOpts"], shown=lambda i: self.view(i, user))

    def search(self, user, a):
        words = [w for w in re.split(r"\s+", a["query"].casefold()) if w]
        scored = []
        for item in self.filtered(self.in_scope(a["scope"], user), a.get("kind"), a.get("tag")):
            title = item["title"].casefold()
            text = " ".join([title, item.get("fontFamily", "").casefold(), " ".join(item.get("lines", [])).casefold()])
            score = 0
            for word in words:
                if word.startswith("#"):
                    score += 3 if word[1:] in item["tags"] else -100
                elif word in title.split():
                    score += 3
                elif word in text or any(word in tag for tag in item["tags"]):
                    score += 1
                else:
                    score -= 100
            if score > 0:
                scored.append((-score, -item["createdAt"], item["id"], item))
        scored.sort(key=lambda entry: entry[:3])
        capped = len(scored) > MATCH_LIMIT
        matches = [entry[3] for entry in scored[:MATCH_LIMIT]]
        return self.page(matches, a["paginationOpts"], capped=capped, shown=lambda i: self.view(i, user))

    def get(self, user, a):
        item = self.items.get(a["id"])
        return self.view(item, user) if item is not None and self.visible(item, user) else None

    def counts(self, user, a):
        adult = user is not None and self.setting(user)["adult"]
        items = [i for i in self.in_scope(a["scope"], user) if adult or not i["adult"]]
        answer = {kind: 0 for kind in library_seed.KINDS}
        for item in items:
            answer[item["kind"]] += 1
        answer["total"] = len(items)
        return answer

    def top_tags(self, user, a):
        counted = {}
        for item in self.filtered(self.in_scope(a["scope"], user), a.get("kind")):
            for tag in item["tags"]:
                counted[tag] = counted.get(tag, 0) + 1
        ranked = sorted(counted.items(), key=lambda entry: (-entry[1], entry[0]))
        return [{"tag": tag, "count": count} for tag, count in ranked[:int(a.get("limit", 20))]]

    def list_trash(self, user, a):
        self.need_user(user)
        items = self.ordered([i for i in self.items.values() if i["owner"] == user and i["state"] == "trashed"], "newest")
        return self.page(items, a["paginationOpts"], shown=lambda i: self.view(i, user))

    def settings_get(self, user, a):
        return dict(self.setting(self.need_user(user)))

    def features(self, user, a):
        return {}

    def list_removed(self, user, a):
        self.need_admin(user)
        items = self.ordered([i for i in self.items.values() if i["state"] == a["state"]], "newest")
        return self.page(items, a["paginationOpts"], shown=lambda i: self.view(i, user))

    def list_suggestions(self, user, a):
        self.need_admin(user)

        def shown(suggestion):
            item = self.items.get(suggestion["itemId"])
            entry = {"id": suggestion["id"], "tag": suggestion["tag"], "itemId": suggestion["itemId"]}
            if item is not None:
                entry["itemTitle"] = item["title"]
            return entry
        return self.page(sorted(self.suggestions.values(), key=lambda s: s["id"]), a["paginationOpts"], shown=shown)

    def own_collection(self, user, collection_id):
        found = self.collections.get(collection_id)
        if found is None or found["owner"] != self.need_user(user):
            fail("not_found")
        return found

    def own_group(self, user, group_id):
        found = self.groups.get(group_id)
        if found is None or found["owner"] != self.need_user(user):
            fail("not_found")
        return found

    def list_collections(self, user, a):
        self.need_user(user)
        mine = sorted((c for c in self.collections.values() if c["owner"] == user), key=lambda c: c["name"].casefold())
        return self.page(mine, a["paginationOpts"],
                         shown=lambda c: {"id": c["id"], "name": c["name"], "groupCount": len(c["groups"])})

    @staticmethod
    def group_view(group):
        return {"id": group["id"], "name": group["name"], "kind": group["kind"]}

    def collection_groups(self, user, a):
        collection = self.own_collection(user, a["id"])
        groups = [self.groups[g] for g in collection["groups"] if g in self.groups]
        return self.page(groups, a["paginationOpts"], shown=self.group_view)

    def list_groups(self, user, a):
        self.need_user(user)
        mine = sorted((g for g in self.groups.values() if g["owner"] == user and (a.get("kind") is None or g["kind"] == a["kind"])),
                      key=lambda g: g["name"].casefold())
        return self.page(mine, a["paginationOpts"], shown=self.group_view)

    def group_items(self, user, a):
        group = self.own_group(user, a["id"])
        items = [self.items[i] for i in group["items"] if i in self.items and self.visible(self.items[i], user)]
        return self.page(items, a["paginationOpts"], shown=lambda i: self.view(i, user))

    # ---- mutations ----

    def like(self, user, a):
        item = self.found(a["id"], self.need_user(user))
        if a["liked"] and user not in item["likedBy"]:
            item["likedBy"].append(user)
        elif not a["liked"] and user in item["likedBy"]:
            item["likedBy"].remove(user)
        return {"liked": user in item["likedBy"]}

    def new_item(self, user, kind, title, **fields):
        if sum(1 for i in self.items.values() if i["owner"] == user and i["state"] != "deleted") >= MAX_OWN_ITEMS:
            fail("quota_items")
        item = {"id": self.new_id("item"), "kind": kind, "title": title, "tags": [], "adult": [], "visibility": "private",
                "owner": user, "likes": 0, "likedBy": [], "previewState": "ready", "mime": library_seed.MIME[kind],
                "size": 0, "createdAt": int(time.time() * 1000), "state": "active",
                "hue": library_seed.hue_of(len(self.items))}
        item.update(fields)
        self.items[item["id"]] = item
        return item

    def create_phrase(self, user, a):
        self.need_user(user)
        lines = [line for line in a["lines"] if line.strip()]
        if not lines:
            fail("empty_file", "A phrase list needs at least one line.")
        text = "\n".join(lines)
        if len(text.encode("utf-8")) > 256 * 1024:
            fail("phrase_too_large")
        item = self.new_item(user, "phrase", a["title"].strip() or "Phrases", lines=lines, tags=list(a.get("tags", [])),
                             size=len(text.encode("utf-8")))
        self.store_files(item)
        return self.view(item, user)

    def update(self, user, a):
        item = self.own(a["id"], user)
        if "tags" in a:
            item["tags"] = list(dict.fromkeys(a["tags"]))
        if "adult" in a:
            item["adult"] = list(dict.fromkeys(a["adult"]))
        return self.view(item, user)

    def trash(self, user, a):
        self.own(a["id"], user)["state"] = "trashed"

    def restore(self, user, a):
        item = self.own(a["id"], user)
        if item["state"] == "trashed":
            item["state"] = "active"

    def purge(self, user, a):
        item = self.own(a["id"], user)
        if item["state"] != "trashed":
            fail("forbidden", "Only items in the trash can be deleted for good.")
        del self.items[item["id"]]
        self.storage["delete"](f"files/{item['id']}")
        self.storage["delete"](f"previews/{item['id']}.png")

    def set_adult_setting(self, user, a):
        record = self.setting(self.need_user(user))
        record["adult"] = a["on"]
        return dict(record)

    def admin_state(self, state):
        def change(user, a):
            self.need_admin(user)
            item = self.items.get(a["id"])
            if item is None:
                fail("not_found")
            if state in ("public", "private"):
                item["visibility"] = state
            else:
                item["state"] = state
        return change

    def admin_set_adult(self, user, a):
        self.need_admin(user)
        item = self.items.get(a["id"])
        if item is None:
            fail("not_found")
        item["adult"] = list(dict.fromkeys(a["adult"]))
        return self.view(item, user)

    def decide_tag(self, approve):
        def decide(user, a):
            self.need_admin(user)
            suggestion = self.suggestions.pop(a["id"], None)
            if suggestion is None:
                fail("not_found")
            item = self.items.get(suggestion["itemId"])
            if approve and item is not None and suggestion["tag"] not in item["tags"]:
                item["tags"].append(suggestion["tag"])
        return decide

    def suggest_tag(self, user, a):
        item = self.found(a["id"], self.need_user(user))
        tag = a["tag"].strip().lstrip("#").lower()
        if not re.fullmatch(r"[a-z0-9-]{1,40}", tag):
            fail("invalid_tag", "A tag is 1 to 40 letters, digits and dashes.")
        sid = self.new_id("sugg")
        self.suggestions[sid] = {"id": sid, "tag": tag, "itemId": item["id"], "by": user}

    def create_collection(self, user, a):
        self.need_user(user)
        if sum(1 for c in self.collections.values() if c["owner"] == user) >= MAX_COLLECTIONS:
            fail("too_many_collections")
        cid = self.new_id("coll")
        self.collections[cid] = {"id": cid, "name": a["name"].strip(), "owner": user, "groups": []}
        return cid

    def rename_collection(self, user, a):
        self.own_collection(user, a["id"])["name"] = a["name"].strip()

    def remove_collection(self, user, a):
        del self.collections[self.own_collection(user, a["id"])["id"]]

    def link_group(self, user, a):
        collection = self.own_collection(user, a["id"])
        group = self.own_group(user, a["groupId"])
        if a["linked"] and group["id"] not in collection["groups"]:
            collection["groups"].append(group["id"])
        elif not a["linked"] and group["id"] in collection["groups"]:
            collection["groups"].remove(group["id"])

    def create_group(self, user, a):
        self.need_user(user)
        gid = self.new_id("group")
        self.groups[gid] = {"id": gid, "name": a["name"].strip(), "kind": a["kind"], "owner": user, "items": []}
        return gid

    def rename_group(self, user, a):
        self.own_group(user, a["id"])["name"] = a["name"].strip()

    def remove_group(self, user, a):
        group = self.own_group(user, a["id"])
        del self.groups[group["id"]]
        for collection in self.collections.values():
            if group["id"] in collection["groups"]:
                collection["groups"].remove(group["id"])

    def set_group_item(self, user, a):
        group = self.own_group(user, a["id"])
        item = self.found(a["itemId"], user)
        if item["kind"] != group["kind"]:
            fail("type_mismatch", f"This group holds {group['kind']} items only.")
        if a["member"] and item["id"] not in group["items"]:
            group["items"].append(item["id"])
        elif not a["member"] and item["id"] in group["items"]:
            group["items"].remove(item["id"])

    # ---- actions ----

    def copy_to_private(self, user, a):
        item = self.found(a["id"], self.need_user(user))
        fields = {k: copy.deepcopy(item[k]) for k in ("subtype", "width", "height", "lines", "fontFamily", "surfaceColor",
                                                     "mime", "size", "tags", "adult", "previewState") if k in item}
        copied = self.new_item(user, item["kind"], item["title"], **fields)
        data = self.storage["get"](f"files/{item['id']}")
        if data:
            self.storage["put"](f"files/{copied['id']}", data[0], data[1])
        picture = self.storage["get"](f"previews/{item['id']}.png")
        if picture:
            self.storage["put"](f"previews/{copied['id']}.png", picture[0], picture[1])

    def ticket(self, key, content_type, purpose, user, **fields):
        upload_id = "upload-" + secrets.token_hex(8)
        headers = {"Content-Type": content_type, "X-Upload-Id": upload_id}
        self.uploads[upload_id] = {"key": key, "user": user, "purpose": purpose, "type": content_type, **fields}
        return {"uploadId": upload_id, "url": self.storage["sign"](key, "PUT", headers=headers), "method": "PUT",
                "headers": headers}

    def begin_upload(self, user, a):
        self.need_user(user)
        name = a["fileName"].lower()
        kind, content_type = a["kind"], a["contentType"].split(";")[0].strip().lower()
        types, extensions = ACCEPTED[kind]
        if content_type not in types and not name.endswith(extensions):
            fail("type_refused")
        svg = content_type == "image/svg+xml" or name.endswith(".svg")
        limit = LIMITS["svg"] if svg else LIMITS.get(kind, LIMITS["default"])
        if a["size"] > limit:
            fail("file_too_large")
        if a["size"] <= 0:
            fail("empty_file")
        if "subtype" in a and (kind != "image" or a["subtype"] not in library_seed.IMAGE_SUBTYPES):
            fail("invalid_subtype")
        return self.ticket(f"uploads/{secrets.token_hex(8)}/{re.sub(r'[^A-Za-z0-9._-]', '_', a['fileName'])}",
                           content_type or "application/octet-stream", "item", user, kind=kind, size=a["size"],
                           fileName=a["fileName"], title=a.get("title"), tags=a.get("tags", []), subtype=a.get("subtype"))

    def upload_of(self, user, upload_id, purpose):
        upload = self.uploads.get(upload_id)
        if upload is None or upload["user"] != self.need_user(user) or upload["purpose"] != purpose:
            fail("upload_missing")
        stored = self.storage["get"](upload["key"])
        if stored is None:
            fail("upload_missing", "The file did not reach storage.")
        return upload, stored[0]

    def finish_upload(self, user, a):
        upload, data = self.upload_of(user, a["uploadId"], "item")
        if len(data) != upload["size"]:
            fail("size_mismatch")
        del self.uploads[a["uploadId"]]
        kind = upload["kind"]
        title = (upload["title"] or "").strip() or re.sub(r"\.[^.]*$", "", upload["fileName"]) or "Untitled"
        fields = {"tags": list(upload["tags"]), "mime": upload["type"], "size": len(data)}
        if kind == "image":
            fields["subtype"] = upload["subtype"] or "image"
        if kind == "font":
            fields["fontFamily"] = title
        if kind == "phrase":
            fields["lines"] = [line.strip() for line in data.decode("utf-8", "replace").splitlines() if line.strip()]
        picture = kind in ("print", "image") and upload["type"] in ("image/png", "image/jpeg", "image/webp", "image/gif")
        fields["previewState"] = "ready" if picture else "pending" if kind == "template" else "ready"
        item = self.new_item(user, kind, title, **fields)
        self.storage["put"](f"files/{item['id']}", data, upload["type"])
        self.storage["delete"](upload["key"])
        if picture:
            self.storage["put"](f"previews/{item['id']}.png", data, upload["type"])
        return self.view(item, user)

    def abort_upload(self, user, a):
        upload = self.uploads.pop(a["uploadId"], None)
        if upload is not None and upload["user"] == user:
            self.storage["delete"](upload["key"])

    def download_url(self, user, a):
        item = self.found(a["id"], self.need_user(user))
        return {"url": self.storage["sign"](f"files/{item['id']}")}

    def asked_items(self, user, a):
        """The visible items of an address request's ids (at most a page of them)."""
        if len(a["ids"]) > MAX_PAGE:
            fail("too_many_ids", f"At most {MAX_PAGE} ids per call.")
        found = (self.items.get(item_id) for item_id in a["ids"])
        return [item for item in found if item is not None and self.visible(item, user)]

    def preview_urls(self, user, a):
        return {item["id"]: self.storage["sign"](f"previews/{item['id']}.png") for item in self.asked_items(user, a)
                if item["previewState"] == "ready" and self.storage["has"](f"previews/{item['id']}.png")}

    def font_urls(self, user, a):
        answer = {}
        for item in self.asked_items(user, a):
            if item["kind"] == "font":
                url, expires = self.storage["sign_expiring"](f"files/{item['id']}")
                answer[item["id"]] = {"url": url, "expiresAt": expires}
        return answer

    def export_collection(self, user, a):
        collection = self.own_collection(user, a["id"])
        bundle = {"format": "lucollection", "version": 1, "collection": {"name": collection["name"], "groups": [
            {"name": g["name"], "kind": g["kind"], "items": list(g["items"])}
            for g in (self.groups[gid] for gid in collection["groups"] if gid in self.groups)]}}
        key = f"bundles/{secrets.token_hex(8)}.lucollection"
        self.storage["put"](key, json.dumps(bundle, indent=2).encode("utf-8"), "application/json")
        return {"url": self.storage["sign"](key)}

    def begin_import(self, user, a):
        self.need_user(user)
        if a["size"] > MAX_BUNDLE:
            fail("bundle_too_large")
        return self.ticket(f"imports/{secrets.token_hex(8)}.lucollection", "application/json", "bundle", user, size=a["size"])

    def finish_import(self, user, a):
        upload, data = self.upload_of(user, a["uploadId"], "bundle")
        del self.uploads[a["uploadId"]]
        self.storage["delete"](upload["key"])
        try:
            bundle = json.loads(data.decode("utf-8"))
            groups = bundle["collection"]["groups"]
            name = bundle["collection"]["name"].strip()
            if bundle.get("format") != "lucollection" or not name or not isinstance(groups, list):
                raise ValueError("not a collection bundle")
            for group in groups:
                if group["kind"] not in library_seed.KINDS or not isinstance(group["items"], list):
                    raise ValueError("not a collection bundle")
        except (ValueError, KeyError, TypeError, AttributeError):
            fail("wrong_type", "This file is not a collection bundle.")
        taken = {c["name"] for c in self.collections.values() if c["owner"] == user}
        unique, n = name, 2
        while unique in taken:
            unique, n = f"{name} ({n})", n + 1
        cid = self.create_collection(user, {"name": unique})
        for entry in groups:
            gid = self.create_group(user, {"name": str(entry["name"]), "kind": entry["kind"]})
            self.groups[gid]["items"] = [i for i in entry["items"] if i in self.items and self.visible(self.items[i], user)
                                         and self.items[i]["kind"] == entry["kind"]]
            self.collections[cid]["groups"].append(gid)
        collection = self.collections[cid]
        return {"collection": {"id": cid, "name": collection["name"], "groupCount": len(collection["groups"])}}


def functions(library):
    """Path -> (kind, argument schema, body(user, args))."""
    L = library
    o = lambda check: (check, OPTIONAL)  # noqa: E731
    return {
        "library/items:list": ("query", {"scope": SCOPE, "sort": SORT, "kind": o(KIND), "tag": o(is_string), "paginationOpts": PAGE}, L.list_items),
        "library/items:search": ("query", {"scope": SCOPE, "query": is_string, "kind": o(KIND), "tag": o(is_string), "paginationOpts": PAGE}, L.search),
        "library/items:get": ("query", {"id": is_string}, L.get),
        "library/items:counts": ("query", {"scope": SCOPE}, L.counts),
        "library/tags:top": ("query", {"scope": SCOPE, "kind": o(KIND), "limit": o(is_number)}, L.top_tags),
        "library/items:listTrash": ("query", {"paginationOpts": PAGE}, L.list_trash),
        "library/settings:get": ("query", {}, L.settings_get),
        "library/features:list": ("query", {}, L.features),
        "library/admin:listRemoved": ("query", {"state": one_of("hidden", "archived", "removed"), "paginationOpts": PAGE}, L.list_removed),
        "library/admin:listSuggestions": ("query", {"paginationOpts": PAGE}, L.list_suggestions),
        "library/collections:listCollections": ("query", {"paginationOpts": PAGE}, L.list_collections),
        "library/collections:collectionGroups": ("query", {"id": is_string, "paginationOpts": PAGE}, L.collection_groups),
        "library/collections:listGroups": ("query", {"kind": o(KIND), "paginationOpts": PAGE}, L.list_groups),
        "library/collections:groupItems": ("query", {"id": is_string, "paginationOpts": PAGE}, L.group_items),
        "library/likes:set": ("mutation", {"id": is_string, "liked": is_bool}, L.like),
        "library/items:createPhrase": ("mutation", {"title": is_string, "lines": TAGS, "tags": o(TAGS)}, L.create_phrase),
        "library/items:update": ("mutation", {"id": is_string, "tags": o(TAGS), "adult": o(ADULT)}, L.update),
        "library/items:trash": ("mutation", {"id": is_string}, L.trash),
        "library/items:restore": ("mutation", {"id": is_string}, L.restore),
        "library/items:purge": ("mutation", {"id": is_string}, L.purge),
        "library/settings:setAdult": ("mutation", {"on": is_bool}, L.set_adult_setting),
        "library/admin:publish": ("mutation", {"id": is_string}, L.admin_state("public")),
        "library/admin:unpublish": ("mutation", {"id": is_string}, L.admin_state("private")),
        "library/admin:hide": ("mutation", {"id": is_string}, L.admin_state("hidden")),
        "library/admin:archive": ("mutation", {"id": is_string}, L.admin_state("archived")),
        "library/admin:remove": ("mutation", {"id": is_string}, L.admin_state("removed")),
        "library/admin:restore": ("mutation", {"id": is_string}, L.admin_state("active")),
        "library/admin:setAdult": ("mutation", {"id": is_string, "adult": ADULT}, L.admin_set_adult),
        "library/admin:approveTag": ("mutation", {"id": is_string}, L.decide_tag(True)),
        "library/admin:rejectTag": ("mutation", {"id": is_string}, L.decide_tag(False)),
        "library/tags:suggest": ("mutation", {"id": is_string, "tag": is_string}, L.suggest_tag),
        "library/collections:createCollection": ("mutation", {"name": is_string}, L.create_collection),
        "library/collections:renameCollection": ("mutation", {"id": is_string, "name": is_string}, L.rename_collection),
        "library/collections:removeCollection": ("mutation", {"id": is_string}, L.remove_collection),
        "library/collections:linkGroup": ("mutation", {"id": is_string, "groupId": is_string, "linked": is_bool}, L.link_group),
        "library/collections:createGroup": ("mutation", {"name": is_string, "kind": KIND}, L.create_group),
        "library/collections:renameGroup": ("mutation", {"id": is_string, "name": is_string}, L.rename_group),
        "library/collections:removeGroup": ("mutation", {"id": is_string}, L.remove_group),
        "library/collections:setGroupItem": ("mutation", {"id": is_string, "itemId": is_string, "member": is_bool}, L.set_group_item),
        "library/items:copyToPrivate": ("action", {"id": is_string}, L.copy_to_private),
        "library/uploads:begin": ("action", {"kind": KIND, "fileName": is_string, "size": is_number, "contentType": is_string,
                                             "title": o(is_string), "tags": o(TAGS), "subtype": o(is_string)}, L.begin_upload),
        "library/uploads:finish": ("action", {"uploadId": is_string}, L.finish_upload),
        "library/uploads:abort": ("action", {"uploadId": is_string}, L.abort_upload),
        "library/files:downloadUrl": ("action", {"id": is_string}, L.download_url),
        "library/files:previewUrls": ("action", {"ids": TAGS}, L.preview_urls),
        "library/files:fontUrls": ("action", {"ids": TAGS}, L.font_urls),
        "library/bundles:exportCollection": ("action", {"id": is_string}, L.export_collection),
        "library/bundles:beginImport": ("action", {"size": is_number}, L.begin_import),
        "library/bundles:finishImport": ("action", {"uploadId": is_string}, L.finish_import),
    }


# ---- the deployment and its connections -------------------------------------------------------

class Deployment:
    def __init__(self, app):
        self.app = app
        self.library = Library(app)
        self.functions = functions(self.library)
        self.lock = threading.Lock()
        self.knobs = {}
        self.offline = False
        self.sessions = set()
        self.ts = int(time.time() * 1e9)   # the commit timestamp: grows with every write

    def verify(self, token):
        account = self.app.shared.get("account")
        if account is None:
            return None, "Could not verify the token: this deployment has no auth provider"
        return account["verify"](token)

    def knobs_for(self, path):
        with self.lock:
            return take_knobs(self.knobs, path)

    def commit(self):
        with self.lock:
            self.ts += 1
            return self.ts

    def now_ts(self):
        with self.lock:
            return self.ts

    def call(self, kind, path, args, user):
        """Runs a function: its value, or raises FunctionError."""
        canonical = re.sub(r"\.js(?=:)", "", path if ":" in path else path + ":default")
        found = self.functions.get(canonical)
        if found is None:
            raise FunctionError(f"Could not find public function for '{canonical}'. Did you forget to run "
                                "`npx convex dev` or `npx convex deploy`?")
        defined, schema, body = found
        if defined != kind:
            raise FunctionError(f"Trying to execute {canonical} as {kind.title()}, but it is defined as {defined.title()}.")
        if not isinstance(args, list) or len(args) != 1:
            raise FunctionError("ArgumentValidationError: a function takes one argument object.")
        try:
            validate(schema, args[0])
            with self.library.lock:
                return body(user, args[0])
        except Invalid as invalid:
            raise FunctionError(f"ArgumentValidationError: {invalid}") from None

    def sync_all(self):
        with self.lock:
            sessions = list(self.sessions)
        for session in sessions:
            session.catch_up()


# ---- answers of any shape ---------------------------------------------------------------------

ANSWER_KNOBS = {"answer", "records"}


def check_answer_knobs(path, knobs):
    if "records" in knobs and not isinstance(knobs["records"], list):
        raise ValueError(f"the records knob of {path} is a list of records")


def answered(knobs, run):
    """A function's answer as the knobs make it: "answer" stands for the whole of it (`run` is
    not called), "records" come first in the page that `run` answers."""
    if "answer" in knobs:
        return copy.deepcopy(knobs["answer"])
    value = run()
    if "records" in knobs and isinstance(value, dict) and isinstance(value.get("page"), list):
        value = {**value, "page": copy.deepcopy(knobs["records"]) + value["page"]}
    return value


def server_error(request_id, error):
    if error.data is not None:
        return f"[Request ID: {request_id}] Server Error\nUncaught ConvexError: {json.dumps(error.data)}"
    return f"[Request ID: {request_id}] Server Error\n{error}"


class Dropped(Exception):
    """A knob dropped the connection."""


class Session:
    """One sync connection: its query set, identity and the version the client has seen."""

    def __init__(self, deployment, connection):
        self.d = deployment
        self.connection = connection
        self.lock = threading.Lock()
        self.connected = False
        self.query_set = 0
        self.identity = 0
        self.user = None
        self.ts = 0
        self.queries = {}     # query id -> (path, args)
        self.values = {}      # query id -> the last modification sent (as JSON text)
        self.connect_record = None
        self.unanswered = set()   # query ids a fault left without an answer

    def send(self, message):
        self.connection.send(json.dumps(message, separators=(",", ":")))

    def version(self, ts=None):
        return {"querySet": self.query_set, "identity": self.identity, "ts": encode_ts(self.ts if ts is None else ts)}

    def run_query(self, query_id):
        if query_id in self.unanswered:
            return {"type": "Fault", "fault": "unanswered", "queryId": query_id}
        path, args = self.queries[query_id]
        knobs = self.d.knobs_for(path)
        if knobs.get("drop"):
            raise Dropped()
        fault = fault_of(knobs)
        if fault:
            if fault == "unanswered":
                self.unanswered.add(query_id)
            return {"type": "Fault", "fault": fault, "queryId": query_id}
        if knobs.get("delay_ms"):
            time.sleep(knobs["delay_ms"] / 1000)
        request_id = secrets.token_hex(8)
        try:
            if "error" in knobs:
                raise FunctionError(json.dumps(knobs["error"]), knobs["error"])
            value = answered(knobs, lambda: self.d.call("query", path, args, self.user))
        except FunctionError as error:
            modification = {"type": "QueryFailed", "queryId": query_id, "errorMessage": server_error(request_id, error),
                            "logLines": [], "journal": None}
            if error.data is not None:
                modification["errorData"] = error.data
            return modification
        return {"type": "QueryUpdated", "queryId": query_id, "value": value, "logLines": [], "journal": None}

    def transition(self, start, modifications):
        """Sends the transition from `start` to the session's version now (at the commit time),
        or what the fault of one of its queries puts in its place."""
        faults = [m["fault"] for m in modifications if m["type"] == "Fault" and m["fault"] != "unanswered"]
        modifications = [m for m in modifications if m["type"] != "Fault"]
        end_ts = self.d.now_ts()
        message = {"type": "Transition", "startVersion": start, "endVersion": self.version(end_ts),
                   "modifications": modifications}
        self.ts = end_ts
        for modification in modifications:
            if modification["type"] == "QueryRemoved":
                self.values.pop(modification["queryId"], None)
                self.unanswered.discard(modification["queryId"])
            else:
                self.values[modification["queryId"]] = json.dumps(modification, sort_keys=True)
        if faults:
            self.send_fault(faults[0], message)
        else:
            self.send(message)

    def send_fault(self, fault, message):
        """Sends what `fault` puts in place of `message`."""
        if fault == "malformed":
            text = json.dumps(message, separators=(",", ":"))
            self.connection.send(text[:len(text) // 2])
        elif fault == "version_gap":
            # As if a transition had been lost on the way: this one starts past the last end.
            if message["type"] != "Transition":
                message = {"type": "Transition", "startVersion": self.version(), "endVersion": self.version(),
                           "modifications": []}
            start = dict(message["startVersion"], ts=encode_ts(decode_ts(message["startVersion"]["ts"]) + 1))
            end = dict(message["endVersion"], ts=encode_ts(max(decode_ts(message["endVersion"]["ts"]), decode_ts(start["ts"]))))
            self.send(dict(message, startVersion=start, endVersion=end))
        elif fault == "unknown_type":
            self.send({"type": "Unheard", "of": message["type"]})

    def rerun(self, ids):
        return [self.run_query(query_id) for query_id in ids]

    def catch_up(self):
        """After a commit: the queries whose results changed, up to the commit time."""
        with self.lock:
            if not self.connected or self.d.now_ts() == self.ts:
                return
            try:
                changed = [m for m in self.rerun(list(self.queries))
                           if self.values.get(m["queryId"]) != json.dumps(m, sort_keys=True)]
                self.transition(self.version(), changed)
            except Dropped:
                self.connection.drop()
            except Closed:  # the connection has gone; its reader ends the session
                pass

    def fatal(self, text):
        self.send({"type": "FatalError", "error": text})
        self.connection.close(1011, "FatalError")

    def handle(self, message):
        kind = message.get("type") if isinstance(message, dict) else None
        if kind == "Connect":
            self.connected = True
            self.connect_record = {"connectionCount": message.get("connectionCount"),
                                   "lastCloseReason": message.get("lastCloseReason"), "authenticated": None}
            self.d.app.record("deployment-connects", self.connect_record)
            return False
        if not self.connected:
            self.fatal("The first message of a connection is Connect")
            return True
        if kind == "Authenticate":
            return self.authenticate(message)
        if kind == "ModifyQuerySet":
            return self.modify(message)
        if kind in ("Mutation", "Action"):
            return self.request(kind, message)
        if kind == "Event":
            return False
        self.fatal(f"Unknown message type {kind!r}")
        return True

    def authenticate(self, message):
        base = message.get("baseVersion")
        if base != self.identity:
            self.fatal(f"Invalid identity base version {base}, expected {self.identity}")
            return True
        start = self.version()
        token_type = message.get("tokenType")
        if token_type == "User":
            claims, refused = self.d.verify(message.get("value") or "")
            if claims is None:
                self.identity = base + 1
                self.user = None
                self.send({"type": "AuthError", "error": refused, "baseVersion": base, "authUpdateAttempted": True})
                return False
            self.user = claims.get("sub")
        elif token_type == "None":
            self.user = None
        else:
            self.identity = base + 1
            self.send({"type": "AuthError", "error": "Admin keys are not accepted here", "baseVersion": base,
                       "authUpdateAttempted": True})
            return False
        if self.connect_record is not None and self.connect_record["authenticated"] is None:
            self.connect_record["authenticated"] = self.user is not None
        self.identity = base + 1
        self.transition(start, self.rerun(list(self.queries)))
        return False

    def modify(self, message):
        if message.get("baseVersion") != self.query_set:
            self.fatal(f"Invalid query set base version {message.get('baseVersion')}, expected {self.query_set}")
            return True
        start = self.version()
        added = []
        modifications = []
        for change in message.get("modifications", []):
            if change.get("type") == "Add":
                self.queries[change["queryId"]] = (change["udfPath"], change["args"])
                added.append(change["queryId"])
                self.d.app.record("deployment-calls", {"kind": "query", "path": change["udfPath"], "args": change["args"],
                                                       "user": self.user})
            elif change.get("type") == "Remove":
                self.queries.pop(change["queryId"], None)
                modifications.append({"type": "QueryRemoved", "queryId": change["queryId"]})
        self.query_set = message["newVersion"]
        self.transition(start, self.rerun(added) + modifications)
        return False

    def request(self, kind, message):
        path, args, request_id = message.get("udfPath", ""), message.get("args"), message.get("requestId")
        self.d.app.record("deployment-calls", {"kind": kind.lower(), "path": path, "args": args, "user": self.user})
        knobs = self.d.knobs_for(path)
        if knobs.get("drop"):
            raise Dropped()
        if knobs.get("delay_ms"):
            time.sleep(knobs["delay_ms"] / 1000)
        answer = {"type": f"{kind}Response", "requestId": request_id, "logLines": []}
        fault = fault_of(knobs)
        if fault:
            if fault != "unanswered":
                self.send_fault(fault, dict(answer, success=True, result=None))
            return False
        server_request = secrets.token_hex(8)
        try:
            if "error" in knobs:
                raise FunctionError(json.dumps(knobs["error"]), knobs["error"])
            value = answered(knobs, lambda: self.d.call(kind.lower(), path, args, self.user))
        except FunctionError as error:
            answer.update(success=False, result=server_error(server_request, error))
            if error.data is not None:
                answer["errorData"] = error.data
            self.send(answer)
            return False
        answer.update(success=True, result=value)
        # A write commits; a mutation's answer names its commit, which the client waits to see
        # reached by a transition (sent to every connection once this answer has gone).
        if kind == "Mutation" or path in WRITING_ACTIONS:
            committed = self.d.commit()
            if kind == "Mutation":
                answer["ts"] = encode_ts(committed)
        self.send(answer)
        return False


def register(app):
    deployment = Deployment(app)

    def talk(connection):
        session = Session(deployment, connection)
        with deployment.lock:
            deployment.sessions.add(session)
        quiet = threading.Event()

        def ping():
            while not quiet.wait(PING_SECONDS):
                try:
                    session.send({"type": "Ping"})
                except Exception:
                    return
        threading.Thread(target=ping, daemon=True).start()
        try:
            while True:
                text = connection.receive()
                if text is None:
                    return
                try:
                    message = json.loads(text)
                except ValueError:
                    session.fatal("A message is one JSON object")
                    return
                with session.lock:
                    before = deployment.now_ts()
                    try:
                        ended = session.handle(message)
                    except Dropped:
                        connection.drop()
                        return
                    except Closed:  # the client went away
                        return
                    except Exception as error:  # a fault in the fake shows in the test, not as a hang
                        session.fatal(f"the deployment fake failed: {error!r}")
                        raise
                    wrote = deployment.now_ts() != before
                if wrote:
                    deployment.sync_all()
                if ended:
                    return
        finally:
            quiet.set()
            with deployment.lock:
                deployment.sessions.discard(session)

    def sync(request):
        with deployment.lock:
            offline = deployment.offline
        # Offline, the connection ends before any answer.
        return None if offline else Response.upgrade(talk)

    def control(value):
        if value.get("reset"):
            deployment.library.reset()
            with deployment.lock:
                deployment.knobs.clear()
                deployment.offline = False
        for path, knobs in (value.get("knobs") or {}).items():
            unknown = set(knobs) - KNOBS - ANSWER_KNOBS
            if unknown:
                raise ValueError(f"unknown knobs {sorted(unknown)} for {path}")
            check_answer_knobs(path, knobs)
        with deployment.lock:
            for path, knobs in (value.get("knobs") or {}).items():
                if knobs:
                    deployment.knobs[path] = dict(knobs)
                else:
                    deployment.knobs.pop(path, None)
            if "offline" in value:
                deployment.offline = bool(value["offline"])
            sessions = list(deployment.sessions)
        if value.get("offline"):
            for session in sessions:
                session.connection.drop()
        if "user" in value:
            with deployment.library.lock:
                record = deployment.library.setting(value["user"]["id"])
                for key in ("admin", "adult"):
                    if key in value["user"]:
                        record[key] = bool(value["user"][key])
        with deployment.library.lock:
            items = len(deployment.library.items)
        return {"connections": len(sessions), "items": items}

    app.route("GET", "/api/", lambda request: sync(request) if SYNC.match(request.path) else Response.text("not found", 404),
              prefix=True)
    app.control("deployment", control)
