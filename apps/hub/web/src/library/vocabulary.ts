// The library's fixed vocabulary (kinds, categories, tabs, sort orders, labels, the actions that
// send an item to another tool) and the text rules applied before anything is sent or shown.
import { ITEM_KINDS, type ItemKind, type LibraryItem } from "./types";

export const KIND_LABELS: Record<ItemKind, string> = {
  template: "Template",
  font: "Font",
  print: "Print",
  image: "Image",
  phrase: "Phrases",
};

export const ADULT_LABELS = { sexual: "Sexual", profanity: "Profanity", drugs: "Drugs", politics: "Politics" } as const;
export const ADULT_TOOLTIP = "Sexual content, profanity, drugs or politics";

export const FILTER_TABS = [
  { id: "mixed", label: "Mixed", kind: null },
  { id: "templates", label: "Templates", kind: "template" },
  { id: "fonts", label: "Fonts", kind: "font" },
  { id: "prints", label: "Prints", kind: "print" },
  { id: "images", label: "Images", kind: "image" },
  { id: "phrases", label: "Phrases", kind: "phrase" },
] as const satisfies ReadonlyArray<{ id: string; label: string; kind: ItemKind | null }>;

export type TabId = (typeof FILTER_TABS)[number]["id"];

export function isTabId(value: unknown): value is TabId {
  return FILTER_TABS.some((tab) => tab.id === value);
}

export function tabById(id: TabId) {
  return FILTER_TABS.find((tab) => tab.id === id)!;
}

/** The tab of a kind word from a command ("fonts" or "font" both give "fonts"), or none. */
export function tabOfKindWord(word: unknown): TabId | null {
  for (const tab of FILTER_TABS) {
    if (tab.kind !== null && (word === tab.id || word === tab.kind)) return tab.id;
  }
  return null;
}

export const SORT_ORDERS = [
  { id: "newest", label: "Newest" },
  { id: "oldest", label: "Oldest" },
  { id: "liked", label: "Most liked" },
  { id: "name", label: "Name" },
] as const;

export function isSortOrder(value: unknown): value is (typeof SORT_ORDERS)[number]["id"] {
  return SORT_ORDERS.some((sort) => sort.id === value);
}

export type SignInReason = "like" | "download" | "adult" | "private" | "default";
export const SIGN_IN_TITLES: Record<SignInReason, string> = {
  like: "Sign in to like items",
  download: "Sign in to download",
  adult: "Sign in to show adult content",
  private: "Sign in to see My items",
  default: "Sign in",
};

export const SPECIMEN_DEFAULT = "The quick fox 123";
export const SPECIMEN_FALLBACK_FONTS = "ui-serif, Georgia, serif";

export type BridgeEvent = "openInLumetto" | "activateFont" | "sendToGlyphane" | "openInScenova" | "styleInBrennic";

export interface BridgeAction {
  event: BridgeEvent;
  label: string;
  primary: boolean;
}

export const BRIDGE_TARGETS: Record<BridgeEvent, string> = {
  openInScenova: "scenova",
  sendToGlyphane: "glyphane",
  activateFont: "glyphane",
  openInLumetto: "lumetto",
  styleInBrennic: "brennic",
};

const action = (event: BridgeEvent, label: string, primary = false): BridgeAction => ({ event, label, primary });

const BRIDGE_ACTIONS: Record<string, readonly BridgeAction[]> = {
  template: [action("openInLumetto", "Open in Lumetto", true), action("openInLumetto", "Add as layout")],
  font: [action("activateFont", "Activate", true), action("sendToGlyphane", "Open in Glyphane"), action("openInLumetto", "Use in Lumetto")],
  print: [action("openInScenova", "Open in Scenova", true), action("styleInBrennic", "Style in Brennic")],
  phrase: [],
};
const OTHER_ACTIONS = [action("openInLumetto", "Place as layer", true), action("styleInBrennic", "Style in Brennic")];

/** The actions that send an item of a kind to another tool, the primary one first. */
export function bridgeActions(kind: string): readonly BridgeAction[] {
  return Object.hasOwn(BRIDGE_ACTIONS, kind) ? BRIDGE_ACTIONS[kind] : OTHER_ACTIONS;
}

// Formats.

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(bytes < 10_240 ? 1 : 0)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
}

const COMPACT = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 });
const GROUPED = new Intl.NumberFormat("en-US");
const SHORT_DATE = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });

export function formatCount(count: number): string {
  return count >= 10_000 ? COMPACT.format(count) : GROUPED.format(count);
}

/** The date of a time in milliseconds since 1970; an empty text for a time that makes no date. */
export function formatDate(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? "" : SHORT_DATE.format(date);
}

export function kindLabel(kind: string): string {
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind as ItemKind] : kind;
}

export function kindBadge(item: Pick<LibraryItem, "kind" | "lines" | "width" | "height" | "subtype">): string {
  if (item.kind === "phrase") return `Phrases · ${item.lines?.length ?? 0}`;
  if (item.kind === "template" && item.width !== undefined && item.height !== undefined) return `Template · ${item.width}×${item.height}`;
  if (item.kind === "image" && item.subtype && item.subtype !== "image") return item.subtype[0].toUpperCase() + item.subtype.slice(1);
  return kindLabel(item.kind);
}

/** The item view's "File" fact: the MIME type and the byte size, each when known. */
export function fileFact(item: Pick<LibraryItem, "mime" | "size">): string {
  return [item.mime, item.size === undefined ? "" : formatBytes(item.size)].filter((part) => part !== "").join(" · ");
}

// Text rules.

export const MAX_TAGS = 32;
export const MAX_TAG_LENGTH = 40;

export function parseTags(text: string): string[] {
  const tags: string[] = [];
  for (const piece of text.split(/,|\r\n|\r|\n/)) {
    const tag = piece
      .trim()
      .replace(/^#/, "")
      .toLowerCase()
      .replace(/\s+/g, "-")
      .replace(/[^a-z0-9-]/g, "")
      .slice(0, MAX_TAG_LENGTH);
    if (tag !== "" && !tags.includes(tag)) tags.push(tag);
    if (tags.length === MAX_TAGS) break;
  }
  return tags;
}

export function cleanFileName(text: string, fallback: string): string {
  const cleaned = text
    .normalize("NFC")
    // Control characters, directional formatting characters and what file systems refuse.
    .replace(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069<>:"/\\|?*]/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
  return cleaned === "" ? fallback : cleaned;
}

export function phraseFileName(title: string): string {
  return fitFileName(`${cleanFileName(title, "phrases")}.txt`);
}

const EXTENSIONS: Record<string, string> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/webp": "webp",
  "image/gif": "gif",
  "image/svg+xml": "svg",
  "font/ttf": "ttf",
  "font/otf": "otf",
  "font/woff": "woff",
  "font/woff2": "woff2",
  "application/json": "json",
  "application/zip": "zip",
  "application/pdf": "pdf",
};

/** The longest file name, in bytes of UTF-8, that the common file systems take. */
export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();

/**
 * A file name shortened to fit `MAX_FILE_NAME_BYTES`: the part before the extension loses its
 * last whole characters (never half a character, and no blank or dot is left at its end) and the
 * extension stays; an extension that would leave nothing before it is cut like the rest. A name
 * that fits is kept as it is.
 */
export function fitFileName(name: string, maxBytes = MAX_FILE_NAME_BYTES): string {
  if (utf8.encode(name).length <= maxBytes) return name;
  const keep = (text: string, room: number) => {
    let kept = "";
    let used = 0;
    for (const character of text) {
      used += utf8.encode(character).length;
      if (used > room) break;
      kept += character;
    }
    return kept;
  };
  const dot = name.lastIndexOf(".");
  if (dot > 0) {
    const extension = name.slice(dot);
    const stem = keep(name.slice(0, dot), maxBytes - utf8.encode(extension).length).replace(/[. ]+$/, "");
    if (stem !== "") return stem + extension;
  }
  return keep(name, maxBytes);
}

/** The extension for a MIME type: the table's, else a plain image subtype ("image/tiff" gives "tiff"). */
function mimeExtension(mime: string): string | undefined {
  const type = mime.split(";")[0]!.trim().toLowerCase();
  if (Object.hasOwn(EXTENSIONS, type)) return EXTENSIONS[type];
  return /^image\/([a-z0-9]{1,10})$/.exec(type)?.[1];
}

/**
 * The name a download is saved under: the cleaned title and the extension of its type, or the
 * title alone for a type without one, made to fit a file name.
 */
export function downloadFileName(item: Pick<LibraryItem, "title" | "mime">): string {
  const extension = typeof item.mime === "string" ? mimeExtension(item.mime) : undefined;
  const title = cleanFileName(item.title, "item");
  return fitFileName(extension ? `${title}.${extension}` : title);
}

export const UPLOAD_ACCEPT = [".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".webp", ".gif", ".svg", ".ttf", ".otf", ".woff", ".woff2", ".fmora", ".zip", ".json", ".txt"].join(",");

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The name without its last extension. */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

/** The longest title an item is given from the page. */
export const MAX_TITLE_LENGTH = 120;

/**
 * The title that a file's name suggests: the name without its last extension, each control
 * character (below 32, and 127 to 159) turned into a space, runs of white space made one space,
 * trimmed, and cut to `MAX_TITLE_LENGTH` UTF-16 units, never inside a surrogate pair.
 */
export function titleFromFileName(name: string): string {
  const text = withoutExtension(name)
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (text.length <= MAX_TITLE_LENGTH) return text;
  let end = MAX_TITLE_LENGTH;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end).trimEnd();
}

export function guessKind(file: { name: string; type: string }): ItemKind {
  const extension = extensionOf(file.name);
  if (file.type.startsWith("font/") || ["ttf", "otf", "woff", "woff2"].includes(extension)) return "font";
  if (["json", "zip", "fmora"].includes(extension)) return "template";
  if (file.type.startsWith("text/") || extension === "txt") return "phrase";
  return "print";
}

export const DEFAULT_SURFACE = "#14191D";

export function surfaceColor(value: string | undefined): string {
  return value !== undefined && /^#[0-9a-f]{3,8}$/i.test(value) ? value : DEFAULT_SURFACE;
}

export function isLightSurface(colour: string): boolean {
  let digits = colour.slice(1);
  if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join("");
  if (digits.length > 6) digits = digits.slice(0, 6);
  const value = Number.parseInt(digits, 16);
  const red = (value >> 16) & 255;
  const green = (value >> 8) & 255;
  const blue = value & 255;
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue > 150;
}

export { ITEM_KINDS };
