// The header's pills: a native tool that stopped responding, a tool update ready to apply, and
// the hub's own update. Each stays mounted and draws nothing while its condition does not hold,
// so its small state outlives a hidden spell.
import { useEffect, useState } from "react";
import { Icon } from "../brand/icons";
import { useHub } from "../core/context";
import { sameNotice } from "../core/hooks";
import { errorText } from "../lib/listeners";
import type { ToolModule } from "../tools/contract";
import { cx } from "../ui/classes";
import { useWatched } from "../ui/watch";

const PILL = "flex h-8 shrink-0 items-center gap-2 self-center rounded-full border py-1 pr-1 pl-2.5 text-[11px]";
const PILL_BUTTON = "btn btn-sm h-6 gap-1 text-[11px]";

export function NotRespondingPill({ tool }: { tool: ToolModule }) {
  const { hub } = useHub();
  const report = useWatched((listener) => hub.native.subscribe(listener), () => hub.native.status(tool.id));
  const hanging = report?.status === "not_responding";
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (!hanging) setWaited(false);
  }, [hanging]);
  if (!hanging || waited) return null;

  const wait = () => {
    hub.log.event("shell.not-responding-wait", { toolId: tool.id });
    setWaited(true);
  };
  const restart = () => {
    hub.native.restart(tool.id).catch((error: unknown) => hub.log.error("shell.native-restart-failed", { toolId: tool.id, error: errorText(error) }));
  };
  return (
    <div role="alert" data-testid={`not-responding-${tool.id}`} className={cx(PILL, "border-warning/40 bg-warning-soft text-warning")}>
      <Icon name="alert" size={12} />
      <span className="font-semibold">{tool.name} is not responding</span>
      <button type="button" className={cx(PILL_BUTTON, "btn-ghost")} data-testid={`not-responding-wait-${tool.id}`} onClick={wait}>
        Wait
      </button>
      <button type="button" className={cx(PILL_BUTTON, "btn-secondary")} data-testid={`not-responding-restart-${tool.id}`} onClick={restart}>
        <Icon name="refresh" size={12} />
        Restart
      </button>
    </div>
  );
}

export function ToolUpdatePill({ tool }: { tool: ToolModule }) {
  const { hub } = useHub();
  const report = useWatched((listener) => hub.tools.subscribe(listener), () => hub.tools.report(tool.id));
  const title = useWatched((listener) => hub.native.subscribe(listener), () => hub.native.title(tool.id));
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (report?.state !== "update_ready") return null;

  const dirty = title?.dirty === true;
  const staged = typeof report.staged === "string" ? report.staged : "";
  const security = report.security === true;
  const tooltip = failure ?? (dirty ? `Save your work in ${tool.name} first` : `Restart ${tool.name} on ${staged}`);
  const press = async () => {
    if (busy || dirty) return;
    setBusy(true);
    setFailure(null);
    try {
      await hub.tools.restartToUpdate(tool.id);
    } catch (error) {
      const text = errorText(error);
      hub.log.error("shell.update-restart-failed", { toolId: tool.id, error: text });
      setFailure(text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      data-testid={`update-ready-${tool.id}`}
      data-staged={staged}
      className={cx(PILL, security ? "border-warning/40 bg-warning-soft text-warning" : "border-line bg-well text-fg-secondary")}
    >
      {security && <Icon name="alert" size={12} />}
      <span className="font-semibold">{security ? `${tool.name} security update` : `${tool.name} update ready`}</span>
      <button
        type="button"
        className={cx(PILL_BUTTON, "btn-secondary")}
        data-testid={`update-restart-${tool.id}`}
        disabled={busy || dirty}
        aria-busy={busy}
        title={tooltip}
        onClick={() => void press()}
      >
        <Icon name="refresh" size={12} />
        Restart to update
      </button>
    </div>
  );
}

export function HubUpdatePill() {
  const { hub } = useHub();
  const notice = useWatched((listener) => hub.updates.subscribe(listener), () => hub.updates.notice(), sameNotice);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (!notice) return null;

  const version = notice.version ?? "";
  const state = notice.installing ? "installing" : notice.ready ? "ready" : "downloading";
  const tooltip =
    failure ?? (notice.installing ? "Restarting Tessary" : notice.ready ? `Restart Tessary on ${version}` : `Downloading Tessary ${version}`);
  const press = async () => {
    if (!notice.ready || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await hub.updates.restart();
    } catch (error) {
      const text = errorText(error);
      hub.log.error("shell.hub-update-restart-failed", { error: text });
      setFailure(text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      role={notice.security ? "alert" : "status"}
      data-testid="hub-update"
      data-version={version}
      data-security={notice.security ? "true" : "false"}
      data-state={state}
      className={cx(PILL, notice.security ? "border-warning/40 bg-warning-soft text-warning" : "border-line bg-well text-fg-secondary")}
    >
      {notice.security && <Icon name="alert" size={12} />}
      <span className="font-semibold">{notice.security ? "Tessary security update" : "Tessary update ready"}</span>
      <button
        type="button"
        className={cx(PILL_BUTTON, "btn-secondary")}
        data-testid="hub-update-restart"
        disabled={!notice.ready || busy || notice.installing}
        aria-busy={busy}
        title={tooltip}
        onClick={() => void press()}
      >
        <Icon name="refresh" size={12} />
        {notice.ready || notice.installing ? "Restart" : "Downloading"}
      </button>
    </div>
  );
}
