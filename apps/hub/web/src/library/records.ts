// What the backend answers, read once where it enters the page: every record and page that the
// library's views use comes through these readers (the client calls them on each answer). A
// record that cannot be shown (no id, or an item without a kind) is left out; a field of the
// wrong type takes a neutral value: an empty text or list, false, 0, "private", a failed preview,
// or no value at all for a field that may be missing (sizes, dates, lines, font family). So no
// view meets a value it cannot draw, and nothing shows "null".
import type {
  AddressAnswer,
  BundleImportAnswer,
  Collection,
  Group,
  ItemCounts,
  ItemKind,
  ItemPage,
  LibraryItem,
  LibrarySettings,
  LikeAnswer,
  PreviewState,
  TagSuggestion,
  TopTag,
  UploadTicket,
} from "./types";
import { ITEM_KINDS } from "./types";

/** What reading one answer met: the records left out (by reason) and the fields replaced. */
export class Reading {
  readonly leftOut = new Map<string, number>();
  readonly replaced = new Set<string>();

  leave(reason: string): null {
    this.leftOut.set(reason, (this.leftOut.get(reason) ?? 0) + 1);
    return null;
  }

  replace(field: string): void {
    this.replaced.add(field);
  }

  get clean(): boolean {
    return this.leftOut.size === 0 && this.replaced.size === 0;
  }

  /** Counts and names for the page log (never values). */
  summary(): { leftOut: number; reasons: string[]; replaced: string[] } {
    let leftOut = 0;
    for (const count of this.leftOut.values()) leftOut += count;
    return { leftOut, reasons: [...this.leftOut.keys()], replaced: [...this.replaced] };
  }
}

/** Reads one record, or gives null for one that cannot be shown. */
export type RecordReader<T> = (value: unknown, reading: Reading) => T | null;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** What a value is, in a word, for the log. */
export function shapeOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "list";
  return typeof value;
}

/** A number from the wire: a finite number, or a 64-bit integer the client decoded as a bigint. */
function numeric(value: unknown): number | undefined {
  const number = typeof value === "bigint" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? number : undefined;
}

// Field readers: the value when it has the field's type, else the neutral value (and the field
// is counted as replaced when it was there at all, or is one a record must carry).

function text(fields: Fields, name: string, reading: Reading): string {
  const value = fields[name];
  if (typeof value === "string") return value;
  reading.replace(name);
  return "";
}

function optionalText(fields: Fields, name: string, reading: Reading): string | undefined {
  const value = fields[name];
  if (typeof value === "string") return value;
  if (value !== undefined) reading.replace(name);
  return undefined;
}

function flag(fields: Fields, name: string, reading: Reading): boolean {
  const value = fields[name];
  if (typeof value === "boolean") return value;
  reading.replace(name);
  return false;
}

/** A whole number from 0 up, or 0. */
function count(fields: Fields, name: string, reading: Reading): number {
  const value = numeric(fields[name]);
  if (value !== undefined && value >= 0) return Math.floor(value);
  reading.replace(name);
  return 0;
}

/** A number above 0 (a pixel size), or none. */
function optionalSize(fields: Fields, name: string, reading: Reading): number | undefined {
  const value = numeric(fields[name]);
  if (value !== undefined && value > 0) return value;
  if (fields[name] !== undefined) reading.replace(name);
  return undefined;
}

/** The texts of a list (other entries dropped), or an empty list. */
function texts(fields: Fields, name: string, reading: Reading, distinct = false): string[] {
  const value = fields[name];
  if (!Array.isArray(value)) {
    reading.replace(name);
    return [];
  }
  const kept = value.filter((entry): entry is string => typeof entry === "string");
  const result = distinct ? [...new Set(kept)] : kept;
  if (result.length !== value.length) reading.replace(name);
  return result;
}

function optionalTexts(fields: Fields, name: string, reading: Reading): string[] | undefined {
  if (fields[name] === undefined) return undefined;
  if (!Array.isArray(fields[name])) {
    reading.replace(name);
    return undefined;
  }
  return texts(fields, name, reading);
}

/** Milliseconds since 1970 that make a date, or none. */
function optionalTime(fields: Fields, name: string, reading: Reading): number | undefined {
  const value = numeric(fields[name]);
  if (value !== undefined && Math.abs(value) <= 8.64e15) return value;
  if (fields[name] !== undefined) reading.replace(name);
  return undefined;
}

function choice<T extends string>(fields: Fields, name: string, choices: readonly T[], neutral: T, reading: Reading): T {
  const value = fields[name];
  if (choices.includes(value as T)) return value as T;
  reading.replace(name);
  return neutral;
}

function id(fields: Fields): string | null {
  return typeof fields.id === "string" && fields.id !== "" ? fields.id : null;
}

const VISIBILITIES = ["public", "private"] as const;
const PREVIEW_STATES: readonly PreviewState[] = ["pending", "failed", "ready"];

/** An item as the views read it; one without an id or a kind cannot be shown. */
export const readItem: RecordReader<LibraryItem> = (value, reading) => {
  if (!isRecord(value)) return reading.leave("not a record");
  const itemId = id(value);
  if (itemId === null) return reading.leave("no id");
  // The views draw any kind (an unknown one as the plain case), but not none.
  if (typeof value.kind !== "string" || value.kind === "") return reading.leave("no kind");
  const item: { -readonly [Field in keyof LibraryItem]: LibraryItem[Field] } = {
    id: itemId,
    kind: value.kind as ItemKind,
    title: text(value, "title", reading),
    tags: texts(value, "tags", reading, true),
    adult: texts(value, "adult", reading),
    visibility: choice(value, "visibility", VISIBILITIES, "private", reading),
    mine: flag(value, "mine", reading),
    likedByMe: flag(value, "likedByMe", reading),
    likeCount: count(value, "likeCount", reading),
    previewState: choice(value, "previewState", PREVIEW_STATES, "failed", reading),
    mime: text(value, "mime", reading),
    state: text(value, "state", reading),
  };
  const optional = {
    subtype: optionalText(value, "subtype", reading),
    width: optionalSize(value, "width", reading),
    height: optionalSize(value, "height", reading),
    lines: optionalTexts(value, "lines", reading),
    fontFamily: optionalText(value, "fontFamily", reading),
    surfaceColor: optionalText(value, "surfaceColor", reading),
    size: (() => {
      const size = numeric(value.size);
      if (size !== undefined && size >= 0) return size;
      if (value.size !== undefined) reading.replace("size");
      return undefined;
    })(),
    createdAt: optionalTime(value, "createdAt", reading),
  };
  for (const [name, field] of Object.entries(optional)) if (field !== undefined) (item as Fields)[name] = field;
  return item;
};

export const readCollection: RecordReader<Collection> = (value, reading) => {
  if (!isRecord(value)) return reading.leave("not a record");
  const collectionId = id(value);
  if (collectionId === null) return reading.leave("no id");
  return { id: collectionId, name: text(value, "name", reading), groupCount: count(value, "groupCount", reading) };
};

export const readGroup: RecordReader<Group> = (value, reading) => {
  if (!isRecord(value)) return reading.leave("not a record");
  const groupId = id(value);
  if (groupId === null) return reading.leave("no id");
  return { id: groupId, name: text(value, "name", reading), kind: text(value, "kind", reading) as ItemKind };
};

export const readSuggestion: RecordReader<TagSuggestion> = (value, reading) => {
  if (!isRecord(value)) return reading.leave("not a record");
  const suggestionId = id(value);
  if (suggestionId === null) return reading.leave("no id");
  if (typeof value.tag !== "string" || value.tag === "") return reading.leave("no tag");
  const suggestion: TagSuggestion = { id: suggestionId, tag: value.tag, itemId: text(value, "itemId", reading) };
  const title = optionalText(value, "itemTitle", reading);
  return title === undefined ? suggestion : { ...suggestion, itemTitle: title };
};

/**
 * A page of records, each read by `record` (those that cannot be shown left out, an id seen
 * before in the page too), or null when the answer is no page (no list of records). A page that
 * says it is not the last one but gives no cursor to go on with is the last one.
 */
export function readPage<T extends { id: string }>(value: unknown, record: RecordReader<T>, reading: Reading): ItemPage<T> | null {
  if (!isRecord(value) || !Array.isArray(value.page)) return null;
  const page: T[] = [];
  const seen = new Set<string>();
  for (const entry of value.page) {
    const read = record(entry, reading);
    if (read === null) continue;
    if (seen.has(read.id)) {
      reading.leave("repeated id");
      continue;
    }
    seen.add(read.id);
    page.push(read);
  }
  const cursor = typeof value.continueCursor === "string" ? value.continueCursor : "";
  const goesOn = value.isDone === false && cursor !== "";
  if (typeof value.isDone !== "boolean" || (value.isDone === false && cursor === "")) reading.replace("isDone");
  const answer: ItemPage<T> = { page, isDone: !goesOn, continueCursor: cursor };
  if (value.capped === true) answer.capped = true;
  return answer;
}

/** The counts that are whole numbers from 0 up; the others are missing. */
export function readCounts(value: unknown, reading: Reading): ItemCounts | null {
  if (!isRecord(value)) return null;
  const counts: ItemCounts = {};
  for (const name of ["total", ...ITEM_KINDS] as const) {
    const number = numeric(value[name]);
    if (number !== undefined && number >= 0) counts[name] = Math.floor(number);
    else if (value[name] !== undefined) reading.replace(name);
  }
  return counts;
}

/** The top tags that are texts, each once, in the backend's order. */
export function readTopTags(value: unknown, reading: Reading): TopTag[] | null {
  if (!Array.isArray(value)) return null;
  const tags: TopTag[] = [];
  for (const entry of value) {
    const tag = isRecord(entry) ? entry.tag : undefined;
    if (typeof tag !== "string" || tag === "") reading.leave("no tag");
    else if (tags.some((known) => known.tag === tag)) reading.leave("repeated tag");
    else tags.push({ tag });
  }
  return tags;
}

/** The user's settings: each is on only when it is exactly true. */
export function readSettings(value: unknown, reading: Reading): LibrarySettings | null {
  if (!isRecord(value)) return null;
  return { adult: flag(value, "adult", reading), admin: flag(value, "admin", reading) };
}

export function readLike(value: unknown, reading: Reading): LikeAnswer | null {
  if (!isRecord(value)) return null;
  return { liked: flag(value, "liked", reading) };
}

/** An address of the web (http or https), or none. */
export function webAddress(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  try {
    const { protocol } = new URL(value);
    return protocol === "https:" || protocol === "http:" ? value : undefined;
  } catch {
    return undefined;
  }
}

export function readAddress(value: unknown): AddressAnswer | null {
  const url = isRecord(value) ? webAddress(value.url) : undefined;
  return url === undefined ? null : { url };
}

/** An upload ticket: its id and storage address, the method when it is a text, the headers that are texts. */
export function readTicket(value: unknown, reading: Reading): UploadTicket | null {
  if (!isRecord(value) || typeof value.uploadId !== "string" || value.uploadId === "") return null;
  const url = webAddress(value.url);
  if (url === undefined) return null;
  const ticket: UploadTicket = { uploadId: value.uploadId, url };
  const method = optionalText(value, "method", reading);
  if (method) ticket.method = method;
  if (isRecord(value.headers)) {
    const headers: Record<string, string> = {};
    for (const [name, header] of Object.entries(value.headers)) {
      if (typeof header === "string") headers[name] = header;
      else reading.replace("headers");
    }
    ticket.headers = headers;
  } else if (value.headers !== undefined) reading.replace("headers");
  return ticket;
}

/** What an import made: the new collection's name, or an empty one. */
export function readImport(value: unknown, reading: Reading): BundleImportAnswer {
  const collection = isRecord(value) && isRecord(value.collection) ? value.collection : {};
  return { collection: { ...collection, name: text(collection, "name", reading) } };
}
