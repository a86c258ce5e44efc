// The tool host: the one narrow object through which a tool module reaches the account, the
// switches, files, transfers, notices, its view and (for a native tool) its native surface.
// Tool modules never see the hub core or the native bridge.
import type { ExportedImage, NativeHost, Notice, ToolHost, ToolModule, ViewCommand } from "../contract";
import type { FeatureStore } from "../features/store";
import { registerLater, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { ToolRegistry } from "../tools/registry";
import { mimeOfPath, type ToolTransfers } from "../transfer/router";
import type { NativeState } from "./native-state";
import { nativeListenerFailed } from "./native-state";
import type { SessionStore } from "./session";
import type { ToolsStateStore } from "./tools-state";

export type { ExportedImage, NativeHost, ToolHost } from "../contract";

/** What the hub core lends a tool host. */
export interface HostServices {
  bridge: NativeBridge;
  log: PageLog;
  session: SessionStore;
  features: FeatureStore;
  registry: ToolRegistry;
  transfer: ToolTransfers;
  tools: ToolsStateStore;
  native: NativeState;
  backendUrl: () => string | null;
  notify: (toolId: string, notice: Notice) => void;
  openTool: (toolId: string) => void;
  onCommand: (toolId: string, listener: (command: ViewCommand) => void) => Remove;
  clock?: () => number;
}

function createNativeHost(module: ToolModule, services: HostServices): NativeHost {
  const { bridge, log, native, transfer, tools } = services;
  const toolId = module.id;
  const clock = services.clock ?? (() => performance.now());
  return {
    onLayout: (listener) => native.onLayout(toolId, listener),
    status: () => bridge.nativeSurfaceStatus(toolId),
    onStatus: (listener) =>
      registerLater(
        () =>
          bridge.onNativeStatus((report) => {
            if (report.toolId === toolId) listener(report);
          }),
        nativeListenerFailed(log, "native-status", toolId),
      ),
    async takeWork(handle) {
      const bytes = await bridge.transferTake(handle);
      const item = transfer.inbox(toolId).find((entry) => entry.nativeHandle === handle);
      return new Blob([bytes], { type: item?.mime ?? "" });
    },
    restart: () => native.restart(toolId),
    async exportImage() {
      const started = clock();
      const exported = await bridge.nativeSurfaceExport(toolId);
      const bytes = await bridge.transferTake(exported.handle);
      log.event("native.export", { toolId, bytes: exported.byteLength, elapsedMs: clock() - started });
      const image: ExportedImage = {
        blob: new Blob([bytes], { type: exported.mime }),
        name: exported.name,
        mime: exported.mime,
      };
      if (exported.width !== undefined && exported.width !== null) image.width = exported.width;
      if (exported.height !== undefined && exported.height !== null) image.height = exported.height;
      return image;
    },
    install: {
      report: () => tools.report(toolId),
      onReport(listener) {
        let last = tools.report(toolId);
        return tools.subscribe(() => {
          const next = tools.report(toolId);
          if (next === last) return;
          last = next;
          if (next) listener(next);
        });
      },
      install: () => tools.install(toolId),
      restartToUpdate: () => tools.restartToUpdate(toolId),
    },
    onTitle(listener) {
      let last = native.title(toolId);
      const remove = native.subscribe(() => {
        const next = native.title(toolId);
        if (next === last) return;
        last = next;
        if (next) listener(next);
      });
      if (last) listener(last);
      return remove;
    },
  };
}

export function createToolHost(module: ToolModule, services: HostServices): ToolHost {
  const { bridge, log, session, features, registry, transfer } = services;
  const toolId = module.id;
  const host: ToolHost = {
    toolId,
    get account() {
      return session.account();
    },
    onAccountChange: (listener) => session.subscribe(() => listener(session.account())),
    getAccessToken: () => session.getAccessToken(),
    getAccessTokenInfo: () => session.getAccessTokenInfo(),
    async requestSignIn() {
      await session.signIn();
    },
    get backend() {
      return { convexUrl: services.backendUrl() };
    },
    features: {
      isOn: (id) => features.isOn(id),
      list: () => module.features.filter((definition) => features.has(definition.id)).map((definition) => ({ definition, on: features.isOn(definition.id) })),
      subscribe: (listener) => features.subscribe(listener),
    },
    tools: {
      list: () => registry.all().map((entry) => ({ id: entry.id, name: entry.name, description: entry.description, order: entry.order })),
      isEnabled: (id) => registry.isEnabled(id),
    },
    files: {
      async read(path) {
        const bytes = await bridge.fileRead(path);
        return new Blob([bytes], { type: mimeOfPath(path) });
      },
      onDrop: (listener) => registerLater(() => bridge.onFileDrop(listener), nativeListenerFailed(log, "file-drop", toolId)),
    },
    notify: (notice) => services.notify(toolId, notice),
    transfer: {
      send: (to, item) => transfer.send(toolId, to, item),
      inbox: () => transfer.inbox(toolId),
      take: (itemId) => transfer.take(toolId, itemId),
      subscribe: (listener) => transfer.subscribe(toolId, listener),
      targets: (item) => transfer.targets(toolId, item),
    },
    onCommand: (listener) => services.onCommand(toolId, listener),
    openTool: (id) => services.openTool(id),
    log: (name, data) => log.event(`tool.${name}`, { toolId, ...data }),
  };
  if (module.mount.kind === "native") host.native = createNativeHost(module, services);
  return host;
}

