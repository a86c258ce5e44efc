// The native bridge: the hub's commands and events as plain members over the private native
// object. Every member is a thin wrapper: it builds the command's argument object, calls the
// native side and hands back its answer. The bridge keeps no state, logs nothing and retries
// nothing; a failure rejects with the native side's value (a text for the hub's own commands).
import { FILE_DROP_EVENT, type NativeFileDropPayload, type TessaryIpc } from "./ipc";
import type {
  AccessTokenInfo,
  CloseChoice,
  ClosePrompt,
  CssRect,
  FileDropEvent,
  HubInfo,
  NativeAttentionReport,
  NativeExport,
  NativeKeyReport,
  NativeLayoutReport,
  NativeStatusReport,
  NativeTitleReport,
  SessionState,
  ToolsSnapshot,
  TransferMeta,
  TransferPutAnswer,
  UpdateSnapshot,
  WebContentReport,
  WebUnsavedTool,
} from "./types";

/**
 * The hub's commands and the events it sends, exactly as the native side names them (a native
 * test holds these two unions to its own lists).
 */
export type HubCommand =
  | "hub_info"
  | "hub_log"
  | "auth_state"
  | "auth_sign_in"
  | "auth_cancel"
  | "auth_sign_out"
  | "auth_access_token"
  | "transfer_put"
  | "transfer_take"
  | "transfer_stats"
  | "file_read"
  | "native_surface_set"
  | "native_surface_status"
  | "native_surface_restart"
  | "native_surface_export"
  | "hub_close_answer"
  | "hub_close_web_unsaved"
  | "open_external"
  | "hub_telemetry_set"
  | "tools_state"
  | "tools_install"
  | "tools_update_now"
  | "tools_refresh"
  | "hub_update_state"
  | "hub_update_check"
  | "hub_update_restart";

export type HubEvent =
  | "auth://changed"
  | "auth://handoff-opened"
  | "native://layout"
  | "native://status"
  | "native://title"
  | "native://key"
  | "native://attention"
  | "hub://close-prompt"
  | "hub://close-query"
  | "transfer://taken"
  | "tools://state"
  | "hub-update://state"
  | "web://content";

/** Removes an event subscription: the page-side listener at once, the native one after. */
export type Unlisten = () => void;

export type EventMember<T> = (listener: (payload: T) => void) => Promise<Unlisten>;

export interface NativeBridge {
  hubInfo(): Promise<HubInfo>;
  authState(): Promise<SessionState>;
  authSignIn(): Promise<SessionState>;
  authCancel(): Promise<SessionState>;
  authSignOut(): Promise<SessionState>;
  authAccessToken(): Promise<AccessTokenInfo>;
  transferPut(item: Blob | ArrayBuffer | Uint8Array, meta: TransferMeta): Promise<TransferPutAnswer>;
  transferTake(handle: string): Promise<ArrayBuffer>;
  transferStats(): Promise<unknown>;
  fileRead(path: string): Promise<ArrayBuffer>;
  /** `covers`: what the page draws over `rect` (rectangles in the same CSS pixels), none when left out. */
  nativeSurfaceSet(toolId: string, surface: string, rect: CssRect | null, scale: number, covers?: CssRect[]): Promise<void>;
  nativeSurfaceStatus(toolId: string): Promise<NativeStatusReport | null>;
  nativeSurfaceRestart(toolId: string): Promise<void>;
  nativeSurfaceExport(toolId: string): Promise<NativeExport>;
  closeAnswer(choice: CloseChoice): Promise<void>;
  closeWebUnsaved(tools: WebUnsavedTool[]): Promise<void>;
  log(event: string, data?: Record<string, unknown>): Promise<void>;
  openExternal(url: string): Promise<void>;
  toolsState(): Promise<ToolsSnapshot>;
  toolsInstall(toolId: string): Promise<ToolsSnapshot>;
  toolsUpdateNow(toolId: string): Promise<ToolsSnapshot>;
  toolsRefresh(): Promise<ToolsSnapshot>;
  telemetrySet(enabled: boolean): Promise<void>;
  hubUpdateState(): Promise<UpdateSnapshot>;
  hubUpdateCheck(): Promise<UpdateSnapshot>;
  hubUpdateRestart(): Promise<UpdateSnapshot>;

  onAuthChanged: EventMember<SessionState>;
  onHandoffOpened: EventMember<{ url: string }>;
  onNativeLayout: EventMember<NativeLayoutReport>;
  onNativeStatus: EventMember<NativeStatusReport>;
  onNativeTitle: EventMember<NativeTitleReport>;
  onNativeKey: EventMember<NativeKeyReport>;
  onNativeAttention: EventMember<NativeAttentionReport>;
  onClosePrompt: EventMember<ClosePrompt>;
  onCloseQuery: EventMember<unknown>;
  onTransferTaken: EventMember<unknown>;
  onToolsState: EventMember<ToolsSnapshot>;
  onHubUpdateState: EventMember<UpdateSnapshot>;
  onWebContent: EventMember<WebContentReport>;
  /** The main web view's file drag-and-drop, as hover, leave and drop. */
  onFileDrop: EventMember<FileDropEvent>;
}

/**
 * The meta object of `transfer_put` as the value of one request header: JSON with every
 * character outside printable ASCII (0x20-0x7E) written as a \uXXXX escape of its UTF-16 code
 * unit, one escape per unit. The text stays valid JSON that decodes to the same value.
 */
export function encodeHeaderJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[^\x20-\x7e]/g,
    (unit) => `\\u${unit.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );
}

/** Maps the native drag-and-drop payload to what the page's listeners get. */
export function mapFileDrop(payload: NativeFileDropPayload): FileDropEvent | null {
  switch (payload?.type) {
    case "enter":
    case "over":
      return { type: "hover" };
    case "leave":
      return { type: "leave" };
    case "drop":
      return { type: "drop", paths: Array.isArray(payload.paths) ? [...payload.paths] : [] };
    default:
      return null;
  }
}

async function bytesOf(item: Blob | ArrayBuffer | Uint8Array): Promise<ArrayBuffer | Uint8Array> {
  return item instanceof Blob ? item.arrayBuffer() : item;
}

export function createNativeBridge(ipc: TessaryIpc): NativeBridge {
  const call = <T>(command: HubCommand, args: object = {}): Promise<T> => ipc.invoke(command, args) as Promise<T>;
  const ignore = async (command: HubCommand, args: object = {}): Promise<void> => {
    await ipc.invoke(command, args);
  };

  const subscribe = async <T>(event: string, listener: (payload: T) => void): Promise<Unlisten> => {
    const id = await ipc.listen(event, (payload) => listener(payload as T));
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      // The page-side handler goes at once; a failure to drop the native registration leaves
      // only a subscription without a handler, so it is not reported.
      ipc.unlisten(event, id).catch(() => undefined);
    };
  };
  const on =
    <T>(event: HubEvent): EventMember<T> =>
    (listener) =>
      subscribe<T>(event, listener);

  return {
    hubInfo: () => call("hub_info"),
    authState: () => call("auth_state"),
    authSignIn: () => call("auth_sign_in"),
    authCancel: () => call("auth_cancel"),
    authSignOut: () => call("auth_sign_out"),
    authAccessToken: () => call("auth_access_token"),
    async transferPut(item, meta) {
      const body = await bytesOf(item);
      const command: HubCommand = "transfer_put";
      return (await ipc.invoke(command, body, {
        headers: { "x-tessary-meta": encodeHeaderJson(meta) },
      })) as TransferPutAnswer;
    },
    transferTake: (handle) => call("transfer_take", { handle }),
    transferStats: () => call("transfer_stats"),
    fileRead: (path) => call("file_read", { path }),
    nativeSurfaceSet: (toolId, surface, rect, scale, covers = []) => ignore("native_surface_set", { toolId, surface, rect, scale, covers }),
    nativeSurfaceStatus: (toolId) => call("native_surface_status", { toolId }),
    nativeSurfaceRestart: (toolId) => ignore("native_surface_restart", { toolId }),
    nativeSurfaceExport: (toolId) => call("native_surface_export", { toolId }),
    closeAnswer: (choice) => ignore("hub_close_answer", { choice }),
    closeWebUnsaved: (tools) => ignore("hub_close_web_unsaved", { tools }),
    log: (event, data) => ignore("hub_log", { event, data: data ?? {} }),
    openExternal: (url) => ignore("open_external", { url }),
    toolsState: () => call("tools_state"),
    toolsInstall: (toolId) => call("tools_install", { toolId }),
    toolsUpdateNow: (toolId) => call("tools_update_now", { toolId }),
    toolsRefresh: () => call("tools_refresh"),
    telemetrySet: (enabled) => ignore("hub_telemetry_set", { enabled }),
    hubUpdateState: () => call("hub_update_state"),
    hubUpdateCheck: () => call("hub_update_check"),
    hubUpdateRestart: () => call("hub_update_restart"),

    onAuthChanged: on("auth://changed"),
    onHandoffOpened: on("auth://handoff-opened"),
    onNativeLayout: on("native://layout"),
    onNativeStatus: on("native://status"),
    onNativeTitle: on("native://title"),
    onNativeKey: on("native://key"),
    onNativeAttention: on("native://attention"),
    onClosePrompt: on("hub://close-prompt"),
    onCloseQuery: on("hub://close-query"),
    onTransferTaken: on("transfer://taken"),
    onToolsState: on("tools://state"),
    onHubUpdateState: on("hub-update://state"),
    onWebContent: on("web://content"),
    onFileDrop: (listener) =>
      subscribe<NativeFileDropPayload>(FILE_DROP_EVENT, (payload) => {
        const mapped = mapFileDrop(payload);
        if (mapped) listener(mapped);
      }),
  };
}
