// Shapes of what the native side answers and sends, as far as the page reads them.

export interface HubInfo {
  version: string;
  channel: string;
  platform: string;
  convexUrl?: string | null;
  authConfigured: boolean;
  sentryTestEvent?: string | null;
  [other: string]: unknown;
}

export type SessionStatus = "signed_out" | "signing_in" | "signed_in" | "error";

export interface SessionUser {
  id: string;
  email?: string;
  name?: string;
}

export interface SessionState {
  status: SessionStatus;
  user?: SessionUser;
  expiresAt?: number;
  error?: string;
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

export interface UpdateSnapshot {
  enabled: boolean;
  disabledReason?: string | null;
  state: string;
  version?: string | null;
  security?: boolean;
  [other: string]: unknown;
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

export interface NativeKeyReport {
  toolId: string;
  accel: string;
}

export interface NativeAttentionReport {
  toolId: string;
  reason: string;
}

export interface NativeExport {
  handle: string;
  byteLength: number;
  mime: string;
  name: string;
  width?: number;
  height?: number;
}

export interface CssRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface UnsavedDocument {
  title: string;
  path?: string | null;
}

export interface CloseTool {
  toolId: string;
  dirty: boolean;
  unknown: boolean;
  documents: UnsavedDocument[];
}

export interface ClosePrompt {
  tools: CloseTool[];
  reason?: "close" | "update";
}

export interface WebUnsavedTool {
  toolId: string;
  dirty: boolean;
  unknown: boolean;
  documents: Array<{ title: string; path: null }>;
}

export interface WebContentReport {
  kind: "download" | "link";
  state: string;
  origin: string;
  name: string;
  host: string;
}

export interface TransferMeta {
  name: string;
  mime: string;
  to: string;
  width?: number;
  height?: number;
}

export interface TransferPutAnswer {
  handle: string;
  byteLength: number;
}

export type FileDropEvent = { type: "hover" } | { type: "leave" } | { type: "drop"; paths: string[] };

export type CloseChoice = "save" | "discard" | "cancel";
