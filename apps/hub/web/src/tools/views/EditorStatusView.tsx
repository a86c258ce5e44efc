// The editor's tab under the editor's window: what the editor process is doing, how far its
// installation got, and the buttons that act on it. The hub places the editor's window over this
// view; the user sees it whenever the window is not there.
import { useEffect, useRef, useState } from "react";
import { Icon } from "../../brand/icons";
import { BrandMark } from "../../brand/marks";
import type { NativeStatusReport, ToolReport, ToolViewProps } from "../../contract";
import { errorText } from "../../lib/listeners";
import { cx } from "../../ui/classes";
import { editorScreen, type ScreenTone } from "./editor-status";

interface Action {
  busy: boolean;
  error: string | null;
  press(): void;
}

/** A button's action: ignored while it runs; its failure text stays until the next press. */
function useAction(run: () => Promise<unknown>): Action {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(run);
  latest.current = run;
  return {
    busy,
    error,
    press() {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError(null);
      let outcome: Promise<unknown>;
      try {
        outcome = latest.current();
      } catch (failure) {
        outcome = Promise.reject(failure);
      }
      outcome
        .then(
          () => undefined,
          (failure: unknown) => setError(errorText(failure)),
        )
        .finally(() => {
          running.current = false;
          setBusy(false);
        });
    },
  };
}

const BADGE: Record<Exclude<ScreenTone, "neutral">, string> = {
  warning: "bg-warning-soft text-warning",
  danger: "bg-danger-soft text-danger",
};

function ActionButton({ action, label, icon, testId }: { action: Action; label: string; icon: "refresh" | null; testId: string }) {
  return (
    <div className="flex flex-col items-center gap-2">
      <button type="button" className="btn btn-primary gap-2" data-testid={testId} disabled={action.busy} aria-busy={action.busy} onClick={action.press}>
        {action.busy ? <Icon name="loader" size={14} spin /> : icon && <Icon name={icon} size={14} />}
        {label}
      </button>
      {action.error !== null && (
        <p role="alert" data-selectable data-testid={`${testId}-error`} className="text-xs text-danger">
          {action.error}
        </p>
      )}
    </div>
  );
}

export default function EditorStatusView({ host }: ToolViewProps) {
  const native = host.native;
  const [status, setStatus] = useState<NativeStatusReport | null>(null);
  const [report, setReport] = useState<ToolReport | null>(() => native?.install.report() ?? null);
  const [waitChosen, setWaitChosen] = useState(false);
  const known = useRef(false);

  useEffect(() => {
    if (!native) return;
    let live = true;
    const take = (next: NativeStatusReport) => {
      known.current = true;
      setStatus(next);
      if (next.status !== "not_responding") setWaitChosen(false);
    };
    const stopStatus = native.onStatus(take);
    // Asked once; an event that comes first wins and the late answer is dropped.
    if (!known.current) {
      native.status().then(
        (answer) => {
          if (live && answer && !known.current) take(answer);
        },
        (error: unknown) => host.log("lumetto.status-failed", { error: errorText(error) }),
      );
    }
    setReport(native.install.report());
    const stopReport = native.install.onReport(setReport);
    return () => {
      live = false;
      stopStatus();
      stopReport();
    };
  }, [host, native]);

  const install = useAction(async () => {
    if (!native) throw new Error("Lumetto is not available.");
    await native.install.install();
  });
  const restart = useAction(async () => {
    if (!native) throw new Error("Lumetto is not available.");
    host.log("lumetto.restart-clicked");
    await native.restart();
  });

  const screen = editorScreen(status, report, waitChosen);
  const { actions } = screen;
  return (
    <div data-testid="editor-status" data-screen={screen.id} data-tone={screen.tone} className="flex h-full items-center justify-center overflow-auto p-6">
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <div className="relative mb-1">
          <BrandMark product="lumetto" size={48} decorative />
          {screen.tone !== "neutral" && (
            <span
              aria-hidden="true"
              data-testid="editor-status-badge"
              className={cx("absolute -right-1.5 -bottom-1.5 flex size-5 items-center justify-center rounded-full ring-2 ring-ink", BADGE[screen.tone])}
            >
              <Icon name="alert" size={12} />
            </span>
          )}
        </div>
        <h2 data-testid="editor-status-title" className="text-base font-semibold text-fg">
          {screen.title}
        </h2>
        {screen.detail !== null && (
          <p data-selectable data-testid="editor-status-detail" className="text-sm break-words text-fg-secondary">
            {screen.detail}
          </p>
        )}
        {actions.kind === "spinner" && <Icon name="loader" size={18} spin className="text-fg-secondary" />}
        {actions.kind === "progress" && (
          <div
            role="progressbar"
            aria-label="Download"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={actions.percent}
            data-testid="editor-progress"
            className="mt-1 h-1 w-56 overflow-hidden rounded-full bg-well"
          >
            <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${actions.percent}%` }} />
          </div>
        )}
        {(actions.kind === "restart" || actions.kind === "install") && (
          <div className="mt-2 flex flex-wrap items-start justify-center gap-3">
            {actions.kind === "restart" && actions.wait && (
              <button type="button" className="btn btn-secondary" data-testid="editor-wait" onClick={() => setWaitChosen(true)}>
                Wait
              </button>
            )}
            {actions.kind === "restart" ? (
              <ActionButton action={restart} label={actions.label} icon="refresh" testId="editor-restart" />
            ) : (
              <ActionButton action={install} label={actions.label} icon={null} testId="editor-install" />
            )}
          </div>
        )}
      </div>
    </div>
  );
}
