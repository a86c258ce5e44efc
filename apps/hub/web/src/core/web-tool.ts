// Where a web tool's frame may load from, and the notices for downloads and links that come
// out of web frames.
import { errorText, registerLater, type Remove } from "../lib/listeners";
import type { PageLog } from "../lib/log";
import type { NativeBridge } from "../native/bridge";
import type { WebContentReport } from "../native/types";
import type { ToolRegistry } from "../tools/registry";
import type { Notice } from "./notices";
import type { ToolsStateStore } from "./tools-state";

export type WebToolAddress =
  | { state: "configured"; url: string; origin: string }
  | { state: "not_configured"; key: string }
  | { state: "invalid"; key: string; reason: string };

/** The prefix of the page's build-time settings. */
export const PAGE_SETTING_PREFIX = "TESSARY_PAGE_";

type AddressCheck = { state: "configured"; url: string; origin: string } | { state: "not_configured" } | { state: "invalid"; reason: string };

/** The address rules of a web tool's frame. */
export function checkWebToolUrl(text: string, allowLocalHttp: boolean): AddressCheck {
  const trimmed = text.trim();
  if (trimmed === "") return { state: "not_configured" };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { state: "invalid", reason: "not an address" };
  }
  if (url.protocol === "http:" && (url.hostname === "localhost" || url.hostname === "127.0.0.1")) {
    if (!allowLocalHttp) return { state: "invalid", reason: "local http addresses only in developer builds" };
  } else if (url.protocol !== "https:") {
    return { state: "invalid", reason: "https only" };
  }
  if (url.username !== "" || url.password !== "") return { state: "invalid", reason: "no credentials" };
  url.searchParams.set("hub", "1");
  return { state: "configured", url: url.href, origin: url.origin };
}

export interface WebToolSettings {
  tools: ToolsStateStore;
  developerMode: () => boolean;
  /** The page's build-time settings. */
  settings?: Record<string, unknown>;
}

export function resolveWebToolAddress(toolId: string, options: WebToolSettings): WebToolAddress {
  const allowLocalHttp = options.developerMode();
  const release = options.tools.webRelease(toolId);
  if (release) {
    const key = "tools catalog";
    const checked = checkWebToolUrl(release.url, allowLocalHttp);
    if (checked.state === "invalid") return { state: "invalid", key, reason: checked.reason };
    if (checked.state === "not_configured") return { state: "not_configured", key };
    let origin: URL;
    try {
      origin = new URL(release.origin);
    } catch {
      return { state: "invalid", key, reason: "origin is not an address" };
    }
    if (origin.origin !== checked.origin) return { state: "invalid", key, reason: "origin differs from the address" };
    return checked;
  }
  const key = `${PAGE_SETTING_PREFIX}HUB_${toolId.toUpperCase().replaceAll("-", "_")}_URL`;
  const value = options.settings?.[key];
  const checked = checkWebToolUrl(typeof value === "string" ? value : "", allowLocalHttp);
  if (checked.state === "configured") return checked;
  return checked.state === "invalid" ? { state: "invalid", key, reason: checked.reason } : { state: "not_configured", key };
}

/** Listens to "web://content" and turns each report into a log line and a notice. */
export function listenWebContent(options: {
  bridge: NativeBridge;
  registry: ToolRegistry;
  resolve: (toolId: string) => WebToolAddress;
  notify: (toolId: string | null, notice: Notice) => void;
  log: PageLog;
}): Remove {
  const { registry, log } = options;
  const handle = (report: WebContentReport) => {
    let toolId: string | null = null;
    if (report.kind === "download") {
      const tool = registry.all().find((module) => {
        if (module.mount.kind !== "web") return false;
        const address = options.resolve(module.id);
        return address.state === "configured" && address.origin === report.origin;
      });
      toolId = tool?.id ?? null;
    }
    log.event("web-content", { kind: report.kind, state: report.state, toolId });
    let notice: Notice;
    if (report.kind === "link") {
      notice = { tone: "error", title: "Could not open the link" };
      if (report.host) notice.detail = report.host;
    } else if (report.state === "saved") {
      notice = { tone: "success", title: "Saved to Downloads", detail: report.name };
    } else {
      notice = { tone: "error", title: "Download failed" };
      const reason = typeof report.reason === "string" ? report.reason : "";
      const detail = [report.name, reason].filter((part) => part).join(": ");
      if (detail) notice.detail = detail;
    }
    options.notify(toolId, notice);
  };
  return registerLater(
    () => options.bridge.onWebContent(handle),
    (error) => log.error("web content listener failed", { error: errorText(error) }),
  );
}
