// Transfers between tools: whether the target takes an item, the target's inbox and listeners,
// the native hand-off for tools that draw natively, and the outcome with its timing.
import { createToolListeners, errorText, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { AcceptRule, InboxItem, OutgoingItem, RefusalReason, ToolSummary, TransferResult } from "../contract";
import { summaryOf } from "../tools/contract";
import type { ToolRegistry } from "../tools/registry";

export type { InboxItem, ItemKind, OutgoingItem, RefusalReason, TransferResult } from "../contract";

export interface ToolTransfers {
  send(from: string, to: string, item: OutgoingItem): Promise<TransferResult>;
  inbox(toolId: string): InboxItem[];
  take(toolId: string, itemId: string): InboxItem | undefined;
  subscribe(toolId: string, listener: (item: InboxItem) => void): Remove;
  targets(from: string, item: Pick<OutgoingItem, "kind" | "mime">): ToolSummary[];
}

export interface TransferSettings {
  registry: ToolRegistry;
  bridge?: NativeBridge | null;
  openTool: (toolId: string) => void;
  log: PageLog;
  now?: () => number;
  clock?: () => number;
  uuid?: () => string;
}

function refusalMessage(reason: RefusalReason, to: string): string {
  switch (reason) {
    case "same_tool":
      return "An item cannot be sent to the tool it comes from.";
    case "unknown_tool":
      return `There is no tool "${to}".`;
    case "tool_disabled":
      return `The tool "${to}" is switched off.`;
    case "invalid_item":
      return "The item has no file data.";
    case "not_accepted":
      return `The tool "${to}" does not accept this kind of file.`;
    case "native_failed":
      return `The tool "${to}" could not receive the file.`;
  }
}

/** Whether a MIME pattern matches a type: case-insensitive, "*\/*" and "<type>/*" wildcards only. */
export function mimeMatches(pattern: string, mime: string): boolean {
  const p = pattern.toLowerCase();
  const m = mime.toLowerCase();
  if (p === "*/*" || p === m) return true;
  return p.endsWith("/*") && m.startsWith(p.slice(0, -1));
}

export function accepts(rules: readonly AcceptRule[], item: Pick<OutgoingItem, "kind" | "mime">): boolean {
  return rules.some(
    (rule) => rule.kind === item.kind && (rule.mime.length === 0 || rule.mime.some((pattern) => mimeMatches(pattern, item.mime))),
  );
}

/** A document's format: the name's extension, else the MIME type's subtype, else "bin". */
export function documentFormat(name: string, mime: string): string {
  const dot = name.lastIndexOf(".");
  if (dot > 0) return name.slice(dot + 1).toLowerCase();
  const slash = mime.indexOf("/");
  if (slash < 0) return "bin";
  return mime.slice(slash + 1).split("/")[0]!.split(";")[0]!;
}

const EXTENSION_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  svg: "image/svg+xml",
  pdf: "application/pdf",
  json: "application/json",
  txt: "text/plain",
  csv: "text/csv",
  ttf: "font/ttf",
  otf: "font/otf",
  woff: "font/woff",
  woff2: "font/woff2",
};

/** The MIME type of a file read from disk, by its extension; empty when unknown. */
export function mimeOfPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return "";
  return EXTENSION_TYPES[name.slice(dot + 1).toLowerCase()] ?? "";
}

/** The size part of a transfer receipt. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "unknown size";
  if (bytes < 1000) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}

/** The time part of a transfer receipt. */
export function formatElapsed(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return "unknown time";
  if (ms < 1000) return `${Math.floor(ms + 0.5)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

/** A receipt as one line: size, a middle dot, time. */
export function formatReceipt(receipt: { bytes: number; elapsedMs: number }): string {
  return `${formatBytes(receipt.bytes)} \u00b7 ${formatElapsed(receipt.elapsedMs)}`;
}

export function createToolTransfers(settings: TransferSettings): ToolTransfers {
  const { registry, log } = settings;
  const clock = settings.clock ?? (() => performance.now());
  const now = settings.now ?? Date.now;
  const uuid = settings.uuid ?? (() => crypto.randomUUID());
  const inboxes = new Map<string, InboxItem[]>();
  const listenersOf = createToolListeners<[InboxItem]>((toolId, error) =>
    log.error("transfer listener failed", { toolId, error: errorText(error) }),
  );

  const send = async (from: string, to: string, item: OutgoingItem): Promise<TransferResult> => {
    const started = clock();
    const refuse = (reason: RefusalReason, detail?: string): TransferResult => {
      const elapsedMs = clock() - started;
      const data: Record<string, unknown> = { from, to, reason, elapsedMs };
      if (detail !== undefined) data.detail = detail;
      log.event("transfer.refused", data);
      return { ok: false, reason, message: refusalMessage(reason, to), from, to, elapsedMs };
    };

    if (from === to) return refuse("same_tool");
    const target = registry.get(to);
    if (!target) return refuse("unknown_tool");
    if (!registry.isEnabled(to)) return refuse("tool_disabled");
    if (!item || !(item.blob instanceof Blob)) return refuse("invalid_item");
    if (!accepts(target.accepts, item)) return refuse("not_accepted");

    let nativeHandle: string | undefined;
    if (target.mount.kind === "native") {
      if (!settings.bridge) return refuse("native_failed", "no native bridge");
      const meta: { name: string; mime: string; to: string; width?: number; height?: number } = {
        name: item.name,
        mime: item.mime,
        to,
      };
      if (item.kind === "image" && item.width !== undefined) meta.width = item.width;
      if (item.kind === "image" && item.height !== undefined) meta.height = item.height;
      try {
        nativeHandle = (await settings.bridge.transferPut(item.blob, meta)).handle;
      } catch (error) {
        return refuse("native_failed", errorText(error));
      }
    }

    const inboxItem: InboxItem = { ...item, id: uuid(), from, to, createdAt: now(), byteLength: item.blob.size };
    if (nativeHandle !== undefined) inboxItem.nativeHandle = nativeHandle;
    const inbox = inboxes.get(to) ?? [];
    inboxes.set(to, [...inbox, inboxItem]);
    listenersOf(to).emit(inboxItem);
    settings.openTool(to);

    const elapsedMs = clock() - started;
    log.event("transfer", {
      from,
      to,
      itemId: inboxItem.id,
      kind: item.kind,
      mime: item.mime,
      byteLength: inboxItem.byteLength,
      native: nativeHandle !== undefined,
      elapsedMs,
    });
    const result: TransferResult = { ok: true, itemId: inboxItem.id, from, to, byteLength: inboxItem.byteLength, elapsedMs };
    if (nativeHandle !== undefined) result.nativeHandle = nativeHandle;
    return result;
  };

  return {
    send,
    inbox: (toolId) => [...(inboxes.get(toolId) ?? [])],
    take(toolId, itemId) {
      const inbox = inboxes.get(toolId) ?? [];
      const item = inbox.find((entry) => entry.id === itemId);
      if (item) inboxes.set(toolId, inbox.filter((entry) => entry !== item));
      return item;
    },
    subscribe: (toolId, listener) => listenersOf(toolId).add(listener),
    targets: (from, item) =>
      registry
        .enabled()
        .filter((module) => module.id !== from && accepts(module.accepts, item))
        .map(summaryOf),
  };
}
