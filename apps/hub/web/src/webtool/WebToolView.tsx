// A web tool's view: its sandboxed frame with the web-tool link, or, while it cannot open, the
// screen that says why (no address, no hello in time, a page the hub cannot talk to).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Icon } from "../brand/icons";
import type { ToolHost, ToolModule } from "../contract";
import { useHub } from "../core/context";
import type { WebToolAddress } from "../core/web-tool";
import { cx } from "../ui/classes";
import { useWatched } from "../ui/watch";
import { createWebToolLink, type LinkPhase } from "./link";

/** A web tool must say hello within this time after its frame (re)loads. */
export const HELLO_TIMEOUT_MS = 30_000;
/** Refreshes of the tools snapshot while a web tool has no address. */
export const REFRESH_DELAYS_MS: readonly number[] = [0, 20_000, 60_000, 300_000];
export const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals";
export const FRAME_PERMISSIONS = "clipboard-read; clipboard-write; fullscreen";

export type WebToolPhase = LinkPhase | "failed";

function sameAddress(a: WebToolAddress, b: WebToolAddress): boolean {
  return (
    a.state === b.state &&
    (a.state === "configured"
      ? a.url === (b as typeof a).url && a.origin === (b as typeof a).origin
      : a.key === (b as typeof a).key && (a.state !== "invalid" || a.reason === (b as typeof a).reason))
  );
}

/** The screen shown over the tool area while a web tool cannot show itself. */
function NoticeScreen({ toolId, kind, title, detail, children }: { toolId: string; kind: string; title: string; detail?: string; children?: ReactNode }) {
  return (
    <div data-testid={`tool-screen-${toolId}`} data-screen={kind} className="absolute inset-0 flex items-center justify-center bg-ink p-6">
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <Icon name="alert" size={24} className="text-warning" />
        <p data-testid={`tool-screen-title-${toolId}`} className="font-bold text-fg">
          {title}
        </p>
        {detail && (
          <p data-selectable data-testid={`tool-screen-detail-${toolId}`} className="text-xs break-words text-fg-secondary">
            {detail}
          </p>
        )}
        {children && <div className="mt-1 flex gap-2">{children}</div>}
      </div>
    </div>
  );
}

function Opening({ toolId, name }: { toolId: string; name: string }) {
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid={`tool-opening-${toolId}`}
      className="absolute inset-0 flex items-center justify-center gap-2 bg-ink text-fg-secondary"
    >
      <Icon name="loader" size={16} spin />
      Opening {name}…
    </div>
  );
}

export function WebToolUnavailable({ tool, address, refreshDelaysMs = REFRESH_DELAYS_MS }: { tool: ToolModule; address: WebToolAddress; refreshDelaysMs?: readonly number[] }) {
  const { hub } = useHub();
  const [refreshing, setRefreshing] = useState(false);

  useEffect(() => {
    if (address.state === "configured") return;
    const data: Record<string, unknown> = { toolId: tool.id, state: address.state, key: address.key };
    if (address.state === "invalid") data.reason = address.reason;
    hub.log.warn("web tool has no address", data);
  }, [hub, tool.id, address]);

  useEffect(() => {
    const timers = refreshDelaysMs.map((delay) => setTimeout(() => void hub.tools.refresh(), delay));
    return () => timers.forEach(clearTimeout);
  }, [hub, refreshDelaysMs]);

  const tryAgain = () => {
    if (refreshing) return;
    setRefreshing(true);
    void hub.tools.refresh().finally(() => setRefreshing(false));
  };
  return (
    <NoticeScreen
      toolId={tool.id}
      kind="unavailable"
      title={`${tool.name} can't open yet`}
      detail={`Tessary could not get ${tool.name} from the Korvane servers. Check your internet connection, then try again.`}
    >
      <button type="button" className="btn btn-primary gap-2" data-testid={`tool-try-again-${tool.id}`} disabled={refreshing} onClick={tryAgain}>
        {refreshing ? <Icon name="loader" size={14} spin /> : <Icon name="refresh" size={14} />}
        Try again
      </button>
    </NoticeScreen>
  );
}

export interface WebToolFrameProps {
  tool: ToolModule;
  host: ToolHost;
  url: string;
  origin: string;
  helloTimeoutMs?: number;
}

export function WebToolFrame({ tool, host, url, origin, helloTimeoutMs = HELLO_TIMEOUT_MS }: WebToolFrameProps) {
  const { hub, info } = useHub();
  const frame = useRef<HTMLIFrameElement>(null);
  const [phase, setPhase] = useState<WebToolPhase>("connecting");
  const [reason, setReason] = useState("");
  // Each retry puts a new frame element in place, and with it a new link.
  const [attempt, setAttempt] = useState(0);
  const onLoad = useRef<() => void>(() => undefined);
  const contextInfo = useRef(info);
  contextInfo.current = info;

  // Made as soon as the frame element exists, before its document can say anything.
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    setPhase("connecting");
    setReason("");
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cancelTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const link = createWebToolLink({
      toolId: tool.id,
      host,
      port: {
        origin,
        post: (message, transfer) => element.contentWindow?.postMessage(message, origin, transfer),
        isFrame: (source) => source !== null && source === element.contentWindow,
      },
      hubInfo: () => {
        const known = hub.info() ?? contextInfo.current;
        return { version: known?.version ?? "", platform: known?.platform ?? "" };
      },
      getToken: () => hub.session.getAccessTokenInfo(),
      openExternal: (address) => hub.openExternal(address),
      status: hub.status,
      log: hub.toolLog(tool.id),
      onPhase: (next, why) => {
        if (next !== "connecting") cancelTimer();
        setPhase(next);
        setReason(next === "refused" ? (why ?? "") : "");
      },
    });
    const arm = () => {
      cancelTimer();
      timer = setTimeout(() => {
        timer = null;
        if (link.phase() !== "connecting") return;
        hub.log.warn("web tool did not say hello in time", { toolId: tool.id, helloTimeoutMs });
        setPhase("failed");
      }, helloTimeoutMs);
    };
    arm();
    onLoad.current = () => {
      if (link.phase() === "connecting") arm();
    };
    const onMessage = (event: MessageEvent) => link.handleMessage(event);
    window.addEventListener("message", onMessage);
    const unregister = hub.registerUnsavedQuery(tool.id, (timeoutMs) => link.queryUnsaved(timeoutMs));
    return () => {
      cancelTimer();
      onLoad.current = () => undefined;
      window.removeEventListener("message", onMessage);
      unregister();
      link.dispose();
    };
  }, [tool.id, host, origin, helloTimeoutMs, hub, attempt]);

  return (
    <div className="absolute inset-0 bg-ink">
      <iframe
        key={attempt}
        ref={frame}
        src={url}
        title={tool.name}
        sandbox={FRAME_SANDBOX}
        allow={FRAME_PERMISSIONS}
        data-testid={`web-frame-${tool.id}`}
        data-phase={phase}
        onLoad={() => onLoad.current()}
        className={cx("absolute inset-0 h-full w-full border-0 bg-ink", phase !== "ready" && "invisible")}
      />
      {phase === "connecting" && <Opening toolId={tool.id} name={tool.name} />}
      {phase === "failed" && (
        <NoticeScreen toolId={tool.id} kind="failed" title={`${tool.name} could not load`} detail="Check your connection, then try again.">
          <button type="button" className="btn btn-primary gap-2" data-testid={`tool-retry-${tool.id}`} onClick={() => setAttempt((count) => count + 1)}>
            <Icon name="refresh" size={14} />
            Retry
          </button>
        </NoticeScreen>
      )}
      {phase === "refused" && <NoticeScreen toolId={tool.id} kind="refused" title={`This version of ${tool.name} needs a newer Tessary`} detail={reason} />}
    </div>
  );
}

export function WebToolView({
  tool,
  host,
  helloTimeoutMs = HELLO_TIMEOUT_MS,
  refreshDelaysMs = REFRESH_DELAYS_MS,
}: {
  tool: ToolModule;
  host: ToolHost;
  helloTimeoutMs?: number;
  refreshDelaysMs?: readonly number[];
}) {
  const { hub } = useHub();
  const address = useWatched((listener) => hub.tools.subscribe(listener), () => hub.webTool(tool.id), sameAddress);
  if (address.state === "configured") {
    return <WebToolFrame tool={tool} host={host} url={address.url} origin={address.origin} helloTimeoutMs={helloTimeoutMs} />;
  }
  return <WebToolUnavailable tool={tool} address={address} refreshDelaysMs={refreshDelaysMs} />;
}
