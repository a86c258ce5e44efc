// The web-tool link: the message protocol between the page and one web tool in its frame.
//
// One link serves one mounting of one frame. It takes messages only from that frame's own window
// and only from the origin the frame was opened at; both are checked before anything in the
// message is read. It negotiates the link version in a hello/welcome handshake, answers the
// tool's requests, pushes the account state and received files to the tool, and asks the tool
// for unsaved work when the hub is about to quit. Every field name below is part of the wire
// format that both ends share.
//
// A tool may send messages faster than the page draws: what repeats within a display frame is
// gathered and shown once per frame (the tab's title and unsaved mark: the last one; notices:
// the last MAX_VISIBLE_NOTICES, all that could have been seen), and the log lines the tool
// causes go through the hub's bounded log for that tool. Requests are still answered one by one
// as they come.
import type { AccessTokenInfo, AccountView, InboxItem, Notice, NoticeTone, OutgoingItem, Remove, ToolHost } from "../contract";
import { MAX_VISIBLE_NOTICES } from "../core/notices";
import type { TabStatus, TabStatusStore } from "../core/tab-status";
import { errorText } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import { cutText, wellFormed } from "../lib/text";
import { documentFormat } from "../transfer/router";

/** The link versions this page speaks. */
export const LINK_MIN = 1;
export const LINK_MAX = 1;

/** Limits of texts taken from a tool, in UTF-16 code units. */
export const FILE_NAME_LIMIT = 255;
export const TEXT_LIMIT = 200;

export const ERROR_CODES = [
  "signed_out",
  "cancelled",
  "unknown_type",
  "bad_request",
  "not_ready",
  "unavailable",
  "refused",
  "timeout",
  "failed",
] as const;

export type LinkErrorCode = (typeof ERROR_CODES)[number];

export type LinkPhase = "connecting" | "ready" | "refused";

/** The error of a request that the page made to the tool. */
export class WebLinkActionError extends Error {
  readonly code: LinkErrorCode;
  constructor(code: LinkErrorCode, message: string) {
    super(message);
    this.name = "WebLinkActionError";
    this.code = code;
  }
}

/** Where the link's messages go and come from: the frame's window at its expected origin. */
export interface LinkPort {
  /** The expected origin of the frame's document. */
  origin: string;
  /** Posts to the frame's window with `origin` as target origin; `transfer` changes owner. */
  post(message: Record<string, unknown>, transfer: Transferable[]): void;
  /** True only for the frame's own window. */
  isFrame(source: unknown): boolean;
}

/** The parts of the tool host that the link uses. */
export type LinkHost = Pick<ToolHost, "account" | "onAccountChange" | "requestSignIn" | "backend" | "transfer" | "tools" | "notify">;

export interface WebToolLinkSettings {
  toolId: string;
  host: LinkHost;
  port: LinkPort;
  hubInfo(): { version: string; platform: string };
  /** Fails with a `code` of "signed_out" when the account is not signed in. */
  getToken(): Promise<AccessTokenInfo>;
  openExternal(url: string): Promise<void>;
  status: Pick<TabStatusStore, "set" | "clear">;
  /** The log of the lines this tool causes (the hub's bounded log for the tool). */
  log: PageLog;
  onPhase?(phase: LinkPhase, reason?: string): void;
  theme?: string;
  /** Runs its callback once at the next display frame; the answer cancels it. */
  frame?(run: () => void): () => void;
}

export interface UnsavedWork {
  dirty: boolean;
  documents: Array<{ title: string }>;
}

export interface WebToolLink {
  handleMessage(event: Pick<MessageEvent, "source" | "origin" | "data">): void;
  phase(): LinkPhase;
  queryUnsaved(timeoutMs: number): Promise<UnsavedWork>;
  dispose(): void;
}

type Message = Record<string, unknown>;

/** A whole number from 1 to 2^53 - 1, or undefined. */
function requestId(value: unknown): number | undefined {
  return Number.isSafeInteger(value) && (value as number) >= 1 ? (value as number) : undefined;
}

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** A hello's link bound as a number, or undefined when it gives none. */
export function linkBound(value: unknown): number | undefined {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const text = value.trim();
    if (text === "") return 0;
    return DECIMAL.test(text) ? Number(text) : undefined;
  }
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  return undefined;
}

/** The agreed link version for a tool's range, or null when there is none. */
export function negotiate(min: number | undefined, max: number | undefined): number | null {
  if (!Number.isInteger(min) || !Number.isInteger(max) || min! > max!) return null;
  const candidate = Math.min(max!, LINK_MAX);
  return candidate >= Math.max(min!, LINK_MIN) ? candidate : null;
}

/** An error code from a tool, read through the nine; anything else is "failed". */
export function errorCode(value: unknown): LinkErrorCode {
  return (ERROR_CODES as readonly unknown[]).includes(value) ? (value as LinkErrorCode) : "failed";
}

const TONES: readonly NoticeTone[] = ["info", "success", "warning", "error"];

function accountFields(account: AccountView): Message {
  return {
    signed_in: account.signedIn,
    user_id: account.user?.id ?? null,
    email: account.user?.email ?? null,
    name: account.user?.name ?? null,
  };
}

function isByteBuffer(value: unknown): value is ArrayBuffer {
  return value instanceof ArrayBuffer || Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function isEnvelope(data: unknown): data is Message {
  return data !== null && typeof data === "object" && (data as Message).tessary === 1 && typeof (data as Message).type === "string";
}

export function createWebToolLink(settings: WebToolLinkSettings): WebToolLink {
  const { toolId, host, port, log } = settings;
  let phase: LinkPhase = "connecting";
  let disposed = false;
  let welcomed = false;
  let nextId = 1;
  const pending = new Map<number, { settle: (reply: Message | WebLinkActionError) => void; timer: ReturnType<typeof setTimeout> }>();
  const inFlight = new Set<string>();
  const warnedOrigins = new Set<string>();
  const subscriptions: Remove[] = [];
  // Sign-ins that still wait for an outcome; dispose stops their listening.
  const waits = new Set<Remove>();

  // What waits for the next frame: the last title and unsaved mark, the last notices.
  const frame =
    settings.frame ??
    ((run: () => void) => {
      const handle = requestAnimationFrame(run);
      return () => cancelAnimationFrame(handle);
    });
  let pendingStatus: TabStatus | null = null;
  const pendingNotices: Notice[] = [];
  let cancelFrame: (() => void) | null = null;
  const flush = () => {
    cancelFrame?.();
    cancelFrame = null;
    if (pendingStatus !== null) settings.status.set(toolId, pendingStatus);
    pendingStatus = null;
    for (const notice of pendingNotices.splice(0)) host.notify(notice);
  };
  const later = () => {
    cancelFrame ??= frame(flush);
  };
  const showNotice = (notice: Notice) => {
    pendingNotices.push(notice);
    if (pendingNotices.length > MAX_VISIBLE_NOTICES) pendingNotices.shift();
    later();
  };

  const post = (message: Message, transfer: Transferable[] = []) => {
    if (disposed) return;
    port.post({ tessary: 1, ...message }, transfer);
  };
  const reply = (id: number, result: Message) => post({ type: "reply", id, ok: true, result });
  const replyError = (id: number, code: LinkErrorCode, message: string) => post({ type: "reply", id, ok: false, error: { code, message } });

  // The view hears of every change of phase, and of a refusal whose reason changed, so that
  // its screen never shows the reason of an earlier hello.
  let refusal: string | undefined;
  const setPhase = (next: LinkPhase, reason?: string) => {
    if (next === phase && reason === refusal) return;
    phase = next;
    refusal = reason;
    settings.onPhase?.(next, reason);
  };

  const deliver = async (item: InboxItem) => {
    if (disposed || phase !== "ready" || inFlight.has(item.id)) return;
    inFlight.add(item.id);
    try {
      const data = await item.blob.arrayBuffer();
      if (disposed) return;
      post({ type: "receive", from: item.from, name: item.name, mime: item.mime, data }, [data]);
      host.transfer.take(item.id);
      log.event("web-link.receive", { toolId, from: item.from, bytes: item.byteLength });
    } catch (error) {
      log.error("web link could not deliver an item", { toolId, error: errorText(error) });
    } finally {
      inFlight.delete(item.id);
    }
  };

  const hello = (data: Message) => {
    const tool = data.tool;
    const version = cutText(data.version, TEXT_LIMIT) ?? "";
    const linkMin = linkBound(data.link_min);
    const linkMax = linkBound(data.link_max);
    const link = negotiate(linkMin, linkMax);
    if (tool !== toolId || link === null) {
      const named = wellFormed(String(tool));
      const reason = tool !== toolId ? `this tab runs ${toolId}, the page says ${named}` : "This version of the tool needs a newer Tessary";
      log.warn("web link refused", { toolId, tool: named, linkMin: linkMin ?? null, linkMax: linkMax ?? null });
      post({ type: "refuse", reason });
      setPhase("refused", reason);
      return;
    }
    const info = settings.hubInfo();
    post({
      type: "welcome",
      link,
      hub_version: info.version,
      platform: info.platform,
      account: accountFields(host.account),
      backend: { convex_url: host.backend.convexUrl ?? null },
      theme: settings.theme ?? "dark",
    });
    const again = phase === "ready";
    setPhase("ready");
    log.event("web-link.ready", { toolId, version, link, again });
    if (!welcomed) {
      welcomed = true;
      subscriptions.push(
        host.onAccountChange((account) => post({ type: "account", ...accountFields(account) })),
        host.transfer.subscribe((item) => void deliver(item)),
      );
    }
    for (const item of host.transfer.inbox()) void deliver(item);
  };

  const token = async (id: number) => {
    try {
      const answer = await settings.getToken();
      reply(id, { token: answer.token, expires_at: answer.expiresAt });
      log.event("web-link.token", { toolId, ok: true, expiresAt: answer.expiresAt });
    } catch (error) {
      const signedOut = (error as { code?: unknown } | null)?.code === "signed_out";
      const code: LinkErrorCode = signedOut ? "signed_out" : "failed";
      replyError(id, code, signedOut ? "Not signed in" : errorText(error));
      log.event("web-link.token", { toolId, ok: false, code });
    }
  };

  const signIn = async (id: number) => {
    if (host.account.signedIn) {
      reply(id, {});
      return;
    }
    let finish: (account: AccountView) => void = () => undefined;
    const outcome = new Promise<AccountView>((resolve) => (finish = resolve));
    let requested = false;
    const stop = host.onAccountChange((account) => {
      if (requested && account.status !== "signing_in") finish(account);
    });
    const stopWaiting = () => {
      stop();
      waits.delete(stopWaiting);
    };
    waits.add(stopWaiting);
    try {
      await host.requestSignIn();
    } catch (error) {
      stopWaiting();
      replyError(id, "failed", errorText(error));
      return;
    }
    requested = true;
    if (host.account.status !== "signing_in") finish(host.account);
    const account = await outcome;
    stopWaiting();
    if (account.signedIn) reply(id, {});
    else replyError(id, "cancelled", account.error ?? "Sign-in did not finish");
  };

  const send = async (id: number, data: Message) => {
    const to = data.to;
    const name = cutText(data.name, FILE_NAME_LIMIT) ?? "";
    const mime = typeof data.mime === "string" ? data.mime.trim().toLowerCase() : "";
    const bytes = data.data;
    if (typeof to !== "string" || name === "" || mime === "" || !isByteBuffer(bytes)) {
      replyError(id, "bad_request", "send needs to, name, mime and data (ArrayBuffer)");
      return;
    }
    const blob = new Blob([bytes], { type: mime });
    const item: OutgoingItem = mime.startsWith("image/")
      ? { kind: "image", name, mime, blob }
      : { kind: "document", name, mime, format: documentFormat(name, mime), blob };
    try {
      const result = await host.transfer.send(to, item);
      if (!result.ok) {
        replyError(id, "refused", result.message);
        return;
      }
      const target = host.tools.list().find((summary) => summary.id === to);
      showNotice({
        tone: "success",
        title: `Sent to ${target?.name ?? to}`,
        detail: name,
        receipt: { toolId: to, bytes: result.byteLength, elapsedMs: result.elapsedMs },
      });
      reply(id, {});
    } catch (error) {
      replyError(id, "failed", errorText(error));
    }
  };

  const openExternal = (data: Message) => {
    let url: URL | null = null;
    if (typeof data.url === "string") {
      try {
        url = new URL(data.url);
      } catch {
        url = null;
      }
    }
    if (!url || url.protocol !== "https:") {
      log.warn("web link open_external refused (https only)", { toolId });
      return;
    }
    const address = url;
    settings.openExternal(address.href).catch((error: unknown) => {
      log.error("open_external failed", { toolId, error: errorText(error) });
      showNotice({ tone: "error", title: "Could not open the link", detail: address.host });
    });
  };

  const title = (data: Message) => {
    pendingStatus = { title: cutText(data.title, TEXT_LIMIT) ?? "", dirty: data.dirty === true };
    later();
  };

  const notify = (data: Message) => {
    const heading = cutText(data.title, TEXT_LIMIT) ?? "";
    if (heading === "") return;
    const tone = TONES.includes(data.tone as NoticeTone) ? (data.tone as NoticeTone) : "info";
    const detail = cutText(data.detail, TEXT_LIMIT) ?? "";
    showNotice(detail === "" ? { tone, title: heading } : { tone, title: heading, detail });
  };

  const completeRequest = (id: number, data: Message) => {
    const request = pending.get(id);
    if (!request) return;
    pending.delete(id);
    clearTimeout(request.timer);
    request.settle(data);
  };

  return {
    handleMessage(event) {
      // Source and origin first: nothing of a message from anywhere else is read.
      if (disposed || !port.isFrame(event.source)) return;
      if (event.origin !== port.origin) {
        if (!warnedOrigins.has(event.origin)) {
          warnedOrigins.add(event.origin);
          log.warn("web link message from an unexpected origin ignored", { toolId, origin: event.origin, expected: port.origin });
        }
        return;
      }
      const data = event.data;
      if (!isEnvelope(data)) return;
      const id = requestId(data.id);
      const type = data.type as string;
      if (type === "hello") {
        hello(data);
        return;
      }
      if (type === "reply") {
        if (id !== undefined) completeRequest(id, data);
        return;
      }
      if (phase !== "ready") {
        if (id !== undefined) replyError(id, "not_ready", "say hello first");
        return;
      }
      switch (type) {
        case "token":
          if (id !== undefined) void token(id);
          return;
        case "sign_in":
          if (id !== undefined) void signIn(id);
          return;
        case "send":
          if (id !== undefined) void send(id, data);
          return;
        case "open_external":
          openExternal(data);
          return;
        case "title":
          title(data);
          return;
        case "notify":
          notify(data);
          return;
        default:
          if (id !== undefined) replyError(id, "unknown_type", `unknown type ${wellFormed(type)}`);
      }
    },

    phase: () => phase,

    queryUnsaved(timeoutMs) {
      // The tab's last state is what the quit flow falls back on.
      flush();
      if (disposed || phase !== "ready") return Promise.reject(new WebLinkActionError("not_ready", "the tool is not connected"));
      const id = nextId++;
      return new Promise<UnsavedWork>((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(id);
          reject(new WebLinkActionError("timeout", `${toolId} did not answer in ${timeoutMs} ms`));
        }, timeoutMs);
        pending.set(id, {
          timer,
          settle(answer) {
            if (answer instanceof WebLinkActionError) {
              reject(answer);
              return;
            }
            if (answer.ok !== true) {
              const error = (answer.error ?? {}) as Message;
              reject(new WebLinkActionError(errorCode(error.code), cutText(error.message, TEXT_LIMIT) ?? ""));
              return;
            }
            const result = (answer.result ?? {}) as Message;
            const documents = Array.isArray(result.documents) ? result.documents : [];
            resolve({
              dirty: result.dirty === true,
              documents: documents.map((entry: unknown) => ({
                title: cutText((entry as Message | null)?.title, TEXT_LIMIT) ?? "",
              })),
            });
          },
        });
        post({ type: "query_unsaved", id });
      });
    },

    dispose() {
      if (disposed) return;
      // The notices still waiting are shown; the tab's status goes below.
      pendingStatus = null;
      flush();
      disposed = true;
      for (const stop of subscriptions.splice(0)) stop();
      for (const stop of [...waits]) stop();
      for (const [id, request] of pending) {
        pending.delete(id);
        clearTimeout(request.timer);
        request.settle(new WebLinkActionError("failed", "the tool's frame closed"));
      }
      settings.status.clear(toolId);
    },
  };
}
