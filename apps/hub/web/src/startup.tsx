// Page start-up: what the page does once, when its script loads.
import { createRoot } from "react-dom/client";
import { HubProvider } from "./core/context";
import { createHubCore } from "./core/hub";
import { createNavigationStore } from "./core/navigation";
import { createNoticesStore } from "./core/notices";
import { startCrashReporter, startNativeTelemetrySync } from "./crash/reporter";
import { createOverrideStorage, createSwitchCache } from "./features/remote";
import { createNativeBridge } from "./native/bridge";
import { findIpc } from "./native/ipc";
import type { HubInfo } from "./native/types";
import { BootScreen } from "./screens/BootScreen";
import { NotInDesktop } from "./screens/NotInDesktop";
import { Shell } from "./shell/Shell";
import { WELCOME_SEEN_KEY, readStored } from "./shell/storage";
import { TOOL_MODULES } from "./tool-modules";
import { installGestureRule } from "./ui/gesture";

export interface StartSettings {
  /** The compiled-in crash-report address; empty turns page crash reports off. */
  dsn: string;
  /** The page's build-time settings. */
  pageSettings: Record<string, unknown>;
}

function welcomeSeen(): boolean {
  return readStored(WELCOME_SEEN_KEY) === "1";
}

export async function startPage(settings: StartSettings): Promise<void> {
  const element = document.getElementById("root");
  if (!element) return;
  // Before any view listens: the later clicks and key repeats of one gesture act where it began.
  installGestureRule(window);
  const root = createRoot(element);
  const ipc = findIpc(window);
  if (!ipc) {
    root.render(<NotInDesktop />);
    return;
  }
  root.render(<BootScreen />);

  const bridge = createNativeBridge(ipc);
  let info: HubInfo | null = null;
  try {
    info = await bridge.hubInfo();
  } catch {
    info = null;
  }
  const developerMode = info?.channel === "dev";
  const navigation = createNavigationStore(!welcomeSeen());
  const notices = createNoticesStore();
  const convexUrl = typeof info?.convexUrl === "string" ? info.convexUrl.trim() : "";

  const hub = createHubCore({
    bridge,
    modules: TOOL_MODULES,
    allowLocalOverrides: developerMode,
    overrideStorage: developerMode ? createOverrideStorage() : undefined,
    remote: convexUrl !== "" ? { convexUrl, cache: createSwitchCache() } : null,
    pageSettings: settings.pageSettings,
  });
  if (convexUrl === "") hub.log.info("remote switches off: this build has no backend address");

  const reporter = startCrashReporter({
    dsn: settings.dsn,
    version: info?.version || "unknown",
    channel: info?.channel || "unknown",
    enabled: () => hub.features.isOn("hub.telemetry"),
    subscribe: (listener) => hub.features.subscribe(listener),
    log: hub.log,
    testEvent: typeof info?.sentryTestEvent === "string" ? info.sentryTestEvent : null,
  });
  const applyUser = () => {
    const state = hub.session.get();
    reporter.setUser(state.status === "signed_in" ? (state.user?.id ?? null) : null);
  };
  hub.session.subscribe(applyUser);

  await hub.init();
  applyUser();

  startNativeTelemetrySync({
    enabled: () => hub.features.isOn("hub.telemetry"),
    subscribe: (listener) => hub.features.subscribe(listener),
    send: (enabled) => bridge.telemetrySet(enabled),
    log: hub.log,
  });

  root.render(
    <HubProvider hub={hub} bridge={bridge} navigation={navigation} notices={notices}>
      <Shell />
    </HubProvider>,
  );
}
