// The hub core: the one object, built once per page, that owns the page-side state of the hub
// and that every view and (through its tool host) every tool module talks to.
import { hubSwitches } from "../features/hub-switches";
import { createRemoteSource, type SwitchCache } from "../features/remote";
import { createFeatureStore, type FeatureStore, type OverrideStorage } from "../features/store";
import { createListeners, errorText, type Remove } from "../lib/listeners";
import { boundedLog, createPageLog, scopedLog, TOOL_LOG_LINES_PER_SECOND, type PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { HubInfo } from "../native/types";
import { featureDefinitionsOf, type ToolCommand } from "../tools/contract";
import { createToolRegistry, type ToolRegistry } from "../tools/registry";
import { createToolTransfers, type ToolTransfers } from "../transfer/router";
import { createCommandRegistry, createViewQueues, type CommandRegistry } from "./commands";
import { createToolHost, type ToolHost } from "./host";
import { createNativeState, type NativeState } from "./native-state";
import type { Notice } from "./notices";
import { createSessionStore, type SessionStore } from "./session";
import { createTabStatusStore, createUnsavedRegistry, type TabStatusStore, type UnsavedAnswer, type UnsavedAsk } from "./tab-status";
import { createToolsStateStore, type ToolsStateStore } from "./tools-state";
import { createHubUpdates, type HubUpdates } from "./updates";
import { listenWebContent, resolveWebToolAddress, type WebToolAddress } from "./web-tool";

export const REMOTE_SWITCH_TIMEOUT_MS = 5000;
export const SWITCH_RELOAD_INTERVAL_MS = 300_000;
const SWITCH_PREFIX_LIMIT = 20;

export interface HubCoreSettings {
  bridge: NativeBridge;
  modules: readonly unknown[];
  allowLocalOverrides: boolean;
  overrideStorage?: OverrideStorage;
  remote?: { convexUrl: string; cache: SwitchCache } | null;
  /** The page's build-time settings (web tool addresses). */
  pageSettings?: Record<string, unknown>;
  fetch?: typeof fetch;
  clock?: () => number;
}

export interface HubCore {
  registry: ToolRegistry;
  features: FeatureStore;
  transfer: ToolTransfers;
  commands: CommandRegistry;
  session: SessionStore;
  log: PageLog;
  /** The log of the lines a tool causes: at most TOOL_LOG_LINES_PER_SECOND a second, then one warning that counts the rest. */
  toolLog(toolId: string): PageLog;
  hostFor(toolId: string): ToolHost;
  info(): HubInfo | null;
  openTool(toolId: string): void;
  notify(toolId: string | null, notice: Notice): void;
  subscribeOpenTool(listener: (toolId: string) => void): Remove;
  subscribeNotices(listener: (notice: Notice & { toolId: string | null }) => void): Remove;
  status: TabStatusStore;
  registerUnsavedQuery(toolId: string, ask: UnsavedAsk): Remove;
  queryUnsaved(toolId: string, timeoutMs?: number): Promise<UnsavedAnswer>;
  webTool(toolId: string): WebToolAddress;
  openExternal(url: string): Promise<void>;
  native: Pick<NativeState, "status" | "title" | "subscribe" | "restart">;
  tools: ToolsStateStore;
  updates: HubUpdates;
  init(): Promise<void>;
  dispose(): void;
}

function moduleId(module: unknown): string | null {
  return module !== null && typeof module === "object" && typeof (module as { id?: unknown }).id === "string"
    ? (module as { id: string }).id
    : null;
}

function mountKind(module: unknown): unknown {
  const mount = module !== null && typeof module === "object" ? (module as { mount?: unknown }).mount : undefined;
  return mount !== null && typeof mount === "object" ? (mount as { kind?: unknown }).kind : undefined;
}

/** The account key that decides whether a session change reloads the switches. */
function accountKey(state: { status: string; user?: { id?: string } }): string {
  return state.status === "signed_in" ? `in:${state.user?.id ?? ""}` : "out";
}

export function createHubCore(settings: HubCoreSettings): HubCore {
  const { bridge } = settings;
  const clock = settings.clock ?? (() => performance.now());

  // 1. The page log.
  const log = createPageLog((event, data) => bridge.log(event, data));

  // 2. The remote switch source. It reads the session lazily: the store is made in step 6.
  let session: SessionStore | null = null;
  const remote = settings.remote
    ? createRemoteSource({
        convexUrl: settings.remote.convexUrl,
        prefixes: ["hub", ...settings.modules.map(moduleId).filter((id): id is string => id !== null)].slice(0, SWITCH_PREFIX_LIMIT),
        getToken: async () => {
          if (session?.get().status !== "signed_in") return null;
          try {
            return await session.getAccessToken();
          } catch {
            return null;
          }
        },
        getScope: () => session?.get().user?.id ?? "signed-out",
        cache: settings.remote.cache,
        timeoutMs: REMOTE_SWITCH_TIMEOUT_MS,
        onCacheUsed: ({ scope, error }) =>
          log.warn("remote switches unreachable; using the last saved values", {
            scope: scope === "signed-out" ? "signed-out" : "user",
            error,
          }),
        fetch: settings.fetch,
      })
    : null;

  // 3. The feature store.
  const features = createFeatureStore({
    definitions: [...hubSwitches(settings.allowLocalOverrides), ...featureDefinitionsOf(settings.modules)],
    sources: remote ? [remote] : [],
    allowLocalOverrides: settings.allowLocalOverrides,
    overrideStorage: settings.allowLocalOverrides ? settings.overrideStorage : undefined,
    logger: scopedLog(log, { scope: "features" }),
  });

  // 4. The tool registry.
  const registry = createToolRegistry(settings.modules, features, log);

  // 5. The open-tool fan-out, then the transfer router.
  const openListeners = createListeners<[string]>((error) => log.error("open-tool listener failed", { error: errorText(error) }));
  const openTool = (toolId: string) => {
    log.event("tool.open-requested", { toolId });
    openListeners.emit(toolId);
  };
  const transfer = createToolTransfers({ registry, bridge, openTool, log, clock });

  // 6. The session store.
  session = createSessionStore(bridge, log);
  const sessionStore = session;

  // 7. The remote switch reloads.
  let recordedKey: string | null = null;
  let reloadTimer: ReturnType<typeof setInterval> | null = null;
  let stopAccountWatch: Remove | null = null;
  const reload = async (why: "account" | "interval") => {
    try {
      const result = await features.load();
      if (result.failed.length === 0) log.event("features.remote-loaded", { why });
    } catch (error) {
      log.error("feature load failed", { why, error: errorText(error) });
    }
  };
  if (remote) {
    stopAccountWatch = sessionStore.subscribe((state) => {
      if (recordedKey === null || state.status === "signing_in") return;
      const key = accountKey(state);
      if (key === recordedKey) return;
      recordedKey = key;
      void reload("account");
    });
    reloadTimer = setInterval(() => void reload("interval"), SWITCH_RELOAD_INTERVAL_MS);
  }

  // 8. The view command queues, each tool's bounded log and the notice fan-out.
  const viewQueues = createViewQueues(log);
  const toolLogs = new Map<string, PageLog>();
  const toolLog = (toolId: string): PageLog => {
    let bounded = toolLogs.get(toolId);
    if (!bounded) {
      bounded = boundedLog(log, { lines: TOOL_LOG_LINES_PER_SECOND, windowMs: 1000, extra: { toolId }, clock });
      toolLogs.set(toolId, bounded);
    }
    return bounded;
  };
  const noticeListeners = createListeners<[Notice & { toolId: string | null }]>((error) =>
    log.error("notice listener failed", { error: errorText(error) }),
  );
  const notify = (toolId: string | null, notice: Notice) => {
    (toolId === null ? log : toolLog(toolId)).event("tool.notice", { toolId, tone: notice.tone, title: notice.title });
    noticeListeners.emit({ ...notice, toolId });
  };

  // 9. The native surface state, listened to only when some tool draws natively.
  const status = createTabStatusStore(log);
  const native = createNativeState(bridge, log, status);
  const nativeModules = settings.modules.filter((module) => mountKind(module) === "native");
  if (nativeModules.length > 0) native.listen();

  // 10. The tools-state store, then the hub update checker.
  const tools = createToolsStateStore(bridge, log);
  const updates = createHubUpdates({
    bridge,
    log,
    enabled: () => features.isOn("hub.updates"),
    onSwitchChange: (listener) => features.subscribe(listener),
  });

  // 11. The command registry, the unsaved-work registry, the web tool addresses and the
  // notices of web content.
  let info: HubInfo | null = null;
  const hosts = new Map<string, ToolHost>();
  const hostFor = (toolId: string): ToolHost => {
    let host = hosts.get(toolId);
    if (host) return host;
    const module = registry.get(toolId);
    if (!module) throw new Error(`There is no tool "${toolId}".`);
    host = createToolHost(module, {
      bridge,
      log,
      session: sessionStore,
      features,
      registry,
      transfer,
      tools,
      native,
      backendUrl: () => (info?.convexUrl ? info.convexUrl : null),
      notify,
      openTool,
      onCommand: (id, listener) => viewQueues.onCommand(id, listener),
      clock,
    });
    hosts.set(toolId, host);
    return host;
  };
  const commands = createCommandRegistry({
    registry,
    features,
    log,
    contextFor: (toolId: string, command: ToolCommand) => ({
      toolId,
      host: hostFor(toolId),
      emitToView: (event, payload) => viewQueues.emit(toolId, { commandId: command.id, event, payload }),
      openTool: (id) => openTool(id ?? toolId),
    }),
  });
  const unsaved = createUnsavedRegistry(status, log);
  const webTool = (toolId: string) =>
    resolveWebToolAddress(toolId, { tools, developerMode: () => info?.channel === "dev", settings: settings.pageSettings });
  const stopWebContent = listenWebContent({ bridge, registry, resolve: webTool, notify, log });

  const openExternal = async (url: string): Promise<void> => {
    let parsed: URL;
    try {
      parsed = new URL(url);
    } catch {
      throw new Error(`not an address: ${url}`);
    }
    if (parsed.protocol !== "https:") throw new Error("only https addresses open outside the hub");
    log.event("open-external", { host: parsed.host });
    await bridge.openExternal(parsed.href);
  };

  const init = async (): Promise<void> => {
    const started = clock();
    const [infoOutcome] = await Promise.allSettled([bridge.hubInfo(), sessionStore.init(), tools.load()]);
    recordedKey = accountKey(sessionStore.get());
    // The store's load settles every source itself (a failed source keeps its values and is
    // logged by the store); only a load that rejects as a whole counts as failed here.
    let firstLoadError: string | null = null;
    try {
      await features.load();
    } catch (error) {
      firstLoadError = errorText(error);
    }
    if (infoOutcome.status === "fulfilled") info = infoOutcome.value;
    else log.error("hub_info failed", { error: errorText(infoOutcome.reason) });
    if (firstLoadError !== null) log.error("feature load failed", { error: firstLoadError });

    await Promise.all(
      nativeModules.map(async (module) => {
        const toolId = moduleId(module) ?? "";
        try {
          const answer = await bridge.nativeSurfaceStatus(toolId);
          if (answer) native.offerStatus(answer);
        } catch (error) {
          log.error("native status failed", { toolId, error: errorText(error) });
        }
      }),
    );

    log.event("hub.ready", {
      elapsedMs: clock() - started,
      tools: registry.enabled().map((module) => module.id),
      refused: registry.invalid().map((entry) => entry.id),
      version: info?.version ?? null,
    });
    void updates.start();
  };

  return {
    registry,
    features,
    transfer,
    commands,
    session: sessionStore,
    log,
    toolLog,
    hostFor,
    info: () => info,
    openTool,
    notify,
    subscribeOpenTool: (listener) => openListeners.add(listener),
    subscribeNotices: (listener) => noticeListeners.add(listener),
    status,
    registerUnsavedQuery: (toolId, ask) => unsaved.register(toolId, ask),
    queryUnsaved: (toolId, timeoutMs) => unsaved.query(toolId, timeoutMs),
    webTool,
    openExternal,
    native: {
      status: (toolId) => native.status(toolId),
      title: (toolId) => native.title(toolId),
      subscribe: (listener) => native.subscribe(listener),
      restart: (toolId) => native.restart(toolId),
    },
    tools,
    updates,
    init,
    dispose() {
      if (reloadTimer !== null) clearInterval(reloadTimer);
      reloadTimer = null;
      stopAccountWatch?.();
      sessionStore.dispose();
      native.dispose();
      tools.dispose();
      updates.dispose();
      stopWebContent();
      registry.dispose();
    },
  };
}
