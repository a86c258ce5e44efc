// Page crash reporting: reports of the page's own errors, sent only while the "hub.telemetry"
// switch is on and the build carries a report address, with personal data scrubbed. The
// client is loaded only when reporting is about to start.
import { errorText, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { ClientStart, CrashClient } from "./client";
import { filterBreadcrumb, filterEvent } from "./hooks";

export interface CrashReporter {
  captureToolError(toolId: string, error: unknown, componentStack?: string): void;
  setUser(id: string | null): void;
  started(): boolean;
  dispose(): void;
}

export interface CrashReporterSettings {
  dsn: string;
  version: string;
  channel: string;
  enabled: () => boolean;
  subscribe: (listener: () => void) => Remove;
  log: PageLog;
  testEvent?: string | null;
  loadClient?: () => Promise<{ startClient: (start: ClientStart) => CrashClient }>;
}

const quiet: CrashReporter = {
  captureToolError: () => undefined,
  setUser: () => undefined,
  started: () => false,
  dispose: () => undefined,
};

let current: CrashReporter = quiet;

/** The reporter that is current now: the quiet one before start-up, without an address and after dispose. */
export function currentReporter(): CrashReporter {
  return current;
}

export function releaseOf(version: string, channel: string): string {
  return `tessary@${version}+${channel === "" ? "unknown" : channel}`;
}

export function environmentOf(channel: string): string {
  if (channel === "stable") return "production";
  return channel === "" ? "unknown" : channel;
}

export function startCrashReporter(settings: CrashReporterSettings): CrashReporter {
  const { log } = settings;
  const dsn = settings.dsn.trim();
  if (dsn === "") {
    log.info("crash reports off: this build has no Sentry DSN");
    current = quiet;
    return quiet;
  }
  const release = releaseOf(settings.version, settings.channel);
  const environment = environmentOf(settings.channel);
  const loadClient = settings.loadClient ?? (() => import("./client"));
  let client: CrashClient | null = null;
  let starting = false;
  let disposed = false;
  let user: string | null = null;

  const attempt = async () => {
    if (client || starting || disposed || !settings.enabled()) return;
    starting = true;
    try {
      const module = await loadClient();
      if (disposed) return;
      const started = module.startClient({
        dsn,
        release,
        environment,
        beforeSend: (event) => filterEvent(event, settings.enabled()),
        beforeBreadcrumb: (breadcrumb) => filterBreadcrumb(breadcrumb),
      });
      client = started;
      started.setUser(user);
      log.info("crash reports on", { release, environment });
      const marker = settings.testEvent?.trim() ?? "";
      if (marker !== "") {
        log.info("crash reports: test event sent", { marker });
        reporter.captureToolError("sentry-test", new Error(`sentry test event ${marker}`));
      }
    } catch (error) {
      log.error("crash reports could not start", { error: errorText(error) });
    } finally {
      starting = false;
    }
  };

  const stop = settings.subscribe(() => void attempt());
  const reporter: CrashReporter = {
    captureToolError(toolId, error, componentStack) {
      if (!client || !settings.enabled()) return;
      client.captureException(error, toolId, componentStack);
    },
    setUser(id) {
      user = id;
      client?.setUser(id);
    },
    started: () => client !== null,
    dispose() {
      disposed = true;
      stop();
      if (current === reporter) current = quiet;
    },
  };
  if (!settings.enabled()) log.info("crash reports off: the hub.telemetry switch is off");
  void attempt();
  current = reporter;
  return reporter;
}

/**
 * Keeps the native side's crash-report switch in step with "hub.telemetry": sends the value at
 * once and after every change; a failed send is forgotten so that the next change sends again.
 */
export function startNativeTelemetrySync(options: {
  enabled: () => boolean;
  subscribe: (listener: () => void) => Remove;
  send: (enabled: boolean) => Promise<unknown>;
  log: PageLog;
}): Remove {
  let last: boolean | null = null;
  const sync = () => {
    const value = options.enabled();
    if (value === last) return;
    last = value;
    options.send(value).catch((error: unknown) => {
      if (last === value) last = null;
      options.log.error("native crash-report switch could not be set", { error: errorText(error) });
    });
  };
  sync();
  return options.subscribe(sync);
}
