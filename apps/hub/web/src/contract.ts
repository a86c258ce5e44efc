// The page's contract: the shapes that tool modules, the tool host and the hub core share, and
// the tool host interface itself. This module is the bottom layer of the page: it imports
// nothing of the page, so every other module can import it without forming a cycle. It holds
// types only.
import type { ComponentType } from "react";

/** Takes back a subscription or registration. */
export type Remove = () => void;

/** The data object of a page log record. */
export type LogData = Record<string, unknown>;

// --- What the native side reports (as far as tools read it) -------------------------------

export type SessionStatus = "signed_out" | "signing_in" | "signed_in" | "error";

export interface SessionUser {
  id: string;
  email?: string;
  name?: string;
}

export interface AccessTokenInfo {
  token: string;
  expiresAt: number;
}

export interface ToolReport {
  toolId: string;
  kind?: string;
  state?: string;
  url?: string | null;
  origin?: string | null;
  available?: unknown;
  staged?: unknown;
  security?: boolean;
  progress?: { received: number; total: number } | null;
  error?: string | null;
  [other: string]: unknown;
}

export interface ToolsSnapshot {
  tools: ToolReport[];
}

export type NativeStatusName = "starting" | "ready" | "not_responding" | "crashed" | "exited" | "not_installed";

export interface NativeStatusReport {
  toolId: string;
  status: NativeStatusName;
  reason?: string | null;
}

export interface NativeTitleReport {
  toolId: string;
  title: string;
  dirty: boolean;
}

export interface NativeLayoutReport {
  toolId: string;
  [other: string]: unknown;
}

export type FileDropEvent = { type: "hover" } | { type: "leave" } | { type: "drop"; paths: string[] };

// --- Account, switches, notices -------------------------------------------------------------

/** What tools and views read of the session: derived from the session state on every change. */
export interface AccountView {
  status: SessionStatus;
  signedIn: boolean;
  user?: SessionUser;
  error?: string;
}

export type FeatureStage = "v1" | "hidden" | "internal";

export interface FeatureDefinition {
  id: string;
  title: string;
  description: string;
  default: boolean;
  stage: FeatureStage;
}

export type NoticeTone = "info" | "success" | "warning" | "error";

/** Marks a notice as the receipt of a transfer. */
export interface Receipt {
  elapsedMs: number;
  bytes: number;
  toolId: string;
}

export interface Notice {
  tone: NoticeTone;
  title: string;
  detail?: string;
  receipt?: Receipt;
}

// --- Transfers between tools ----------------------------------------------------------------

export type ItemKind = "image" | "document";

export interface OutgoingItem {
  kind: ItemKind;
  name: string;
  mime: string;
  blob: Blob;
  width?: number;
  height?: number;
  format?: string;
}

export interface InboxItem extends OutgoingItem {
  id: string;
  from: string;
  to: string;
  createdAt: number;
  byteLength: number;
  nativeHandle?: string;
}

export type RefusalReason = "same_tool" | "unknown_tool" | "tool_disabled" | "invalid_item" | "not_accepted" | "native_failed";

export type TransferResult =
  | { ok: true; itemId: string; from: string; to: string; byteLength: number; elapsedMs: number; nativeHandle?: string }
  | { ok: false; reason: RefusalReason; message: string; from: string; to: string; elapsedMs: number };

// --- Tool modules -----------------------------------------------------------------------------

export interface AcceptRule {
  kind: ItemKind;
  mime: string[];
}

/** Inputs of a tool's view component. */
export interface ToolViewProps {
  host: ToolHost;
  active: boolean;
}

export type ViewLoader = () => Promise<ComponentType<ToolViewProps>>;

export type Mount = { kind: "web" } | { kind: "native"; surface: string; load?: ViewLoader } | { kind: "component"; load: ViewLoader };

export type CommandResult =
  | { ok: true; message: string; data?: unknown }
  | { ok: false; error: string; code: string };

export interface CommandContext {
  toolId: string;
  host: ToolHost;
  emitToView(event: string, payload: unknown): void;
  openTool(id?: string): void;
}

export interface ParamSchema {
  type?: string | string[];
  enum?: unknown[];
  [keyword: string]: unknown;
}

export interface CommandParams {
  type: "object";
  properties?: Record<string, ParamSchema>;
  required?: string[];
}

export interface ToolCommand {
  id: string;
  title: string;
  description: string;
  params: CommandParams;
  feature?: string;
  run(args: Record<string, unknown>, context: CommandContext): Promise<CommandResult>;
}

export interface ToolModule {
  id: string;
  name: string;
  description: string;
  order: number;
  features: FeatureDefinition[];
  toolFeature: string;
  accepts: AcceptRule[];
  mount: Mount;
  commands: ToolCommand[];
}

export interface ToolSummary {
  id: string;
  name: string;
  description: string;
  order: number;
}

/** A command queued for, or delivered to, a tool's view. */
export interface ViewCommand {
  commandId: string;
  event: string;
  payload: unknown;
}

// --- The tool host ----------------------------------------------------------------------------

export interface ExportedImage {
  blob: Blob;
  name: string;
  mime: string;
  width?: number;
  height?: number;
}

/** The part of a tool host that only tools drawing natively get. */
export interface NativeHost {
  onLayout(listener: (report: NativeLayoutReport) => void): Remove;
  status(): Promise<NativeStatusReport | null>;
  onStatus(listener: (report: NativeStatusReport) => void): Remove;
  takeWork(handle: string): Promise<Blob>;
  restart(): Promise<void>;
  exportImage(): Promise<ExportedImage>;
  install: {
    report(): ToolReport | null;
    onReport(listener: (report: ToolReport) => void): Remove;
    install(): Promise<ToolsSnapshot>;
    restartToUpdate(): Promise<ToolsSnapshot>;
  };
  onTitle(listener: (report: NativeTitleReport) => void): Remove;
}

/** The one narrow object through which a tool module reaches the hub. */
export interface ToolHost {
  readonly toolId: string;
  readonly account: AccountView;
  onAccountChange(listener: (account: AccountView) => void): Remove;
  /** The signed-in user's access token. Fails with `code` "signed_out" when no user is signed in
   * (the account may just have ended the session: the host is signed out by then), and with
   * "token_failed" when the account service could not give the token of a user still signed in. */
  getAccessToken(): Promise<string>;
  getAccessTokenInfo(): Promise<AccessTokenInfo>;
  requestSignIn(): Promise<void>;
  readonly backend: { convexUrl: string | null };
  features: {
    isOn(id: string): boolean;
    list(): Array<{ definition: FeatureDefinition; on: boolean }>;
    subscribe(listener: () => void): Remove;
  };
  tools: {
    list(): ToolSummary[];
    isEnabled(id: string): boolean;
  };
  files: {
    read(path: string): Promise<Blob>;
    onDrop(listener: (event: FileDropEvent) => void): Remove;
  };
  native?: NativeHost;
  notify(notice: Notice): void;
  transfer: {
    send(to: string, item: OutgoingItem): Promise<TransferResult>;
    inbox(): InboxItem[];
    take(itemId: string): InboxItem | undefined;
    subscribe(listener: (item: InboxItem) => void): Remove;
    targets(item: Pick<OutgoingItem, "kind" | "mime">): ToolSummary[];
  };
  onCommand(listener: (command: ViewCommand) => void): Remove;
  openTool(toolId: string): void;
  log(name: string, data?: LogData): void;
}
