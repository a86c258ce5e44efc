// Shapes of what the native side answers and sends, as far as the page reads them. Those that
// tools see too live in the page's contract and are re-exported here.
import type { SessionStatus, SessionUser } from "../contract";

export type {
  AccessTokenInfo,
  FileDropEvent,
  NativeLayoutReport,
  NativeStatusName,
  NativeStatusReport,
  NativeTitleReport,
  SessionStatus,
  SessionUser,
  ToolReport,
  ToolsSnapshot,
} from "../contract";

export interface HubInfo {
  version: string;
  channel: string;
  platform: string;
  convexUrl?: string | null;
  authConfigured: boolean;
  sentryTestEvent?: string | null;
  [other: string]: unknown;
}

export interface SessionState {
  status: SessionStatus;
  user?: SessionUser;
  expiresAt?: number;
  error?: string;
}

export interface UpdateSnapshot {
  enabled: boolean;
  disabledReason?: string | null;
  state: string;
  version?: string | null;
  security?: boolean;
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
  /** Why a download failed, when the hub knows. */
  reason?: string;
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

export type CloseChoice = "save" | "discard" | "cancel";
