// What the editor's tab shows under the editor's window, as data: one screen per editor status
// and, while the editor is not installed, per state of its installation.
import type { NativeStatusReport, ToolReport } from "../../contract";

export type ScreenTone = "neutral" | "warning" | "danger";

/** The actions under a screen's texts. */
export type ScreenActions =
  | { kind: "none" }
  | { kind: "spinner" }
  | { kind: "progress"; percent: number }
  | { kind: "restart"; label: string; wait: boolean }
  | { kind: "install"; label: string };

export interface EditorScreen {
  /** Names the screen for tests and styles. */
  id: string;
  tone: ScreenTone;
  title: string;
  detail: string | null;
  actions: ScreenActions;
}

const NOT_INSTALLED_REASON = "Lumetto is not installed.";

/** The download's whole percentage, from 0 to 100; 0 while the total is unknown. */
export function downloadPercent(report: ToolReport | null): number {
  const progress = report?.progress;
  const received = Number(progress?.received);
  const total = Number(progress?.total);
  if (!progress || !(total > 0) || !Number.isFinite(received)) return 0;
  return Math.min(100, Math.max(0, Math.floor((received / total) * 100)));
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function installScreen(status: NativeStatusReport, report: ToolReport | null): EditorScreen {
  switch (report?.state) {
    case "downloading": {
      const percent = downloadPercent(report);
      return { id: "downloading", tone: "neutral", title: `Downloading Lumetto… ${percent} %`, detail: null, actions: { kind: "progress", percent } };
    }
    case "installing":
      return { id: "installing", tone: "neutral", title: "Installing Lumetto…", detail: null, actions: { kind: "spinner" } };
    case "needs_newer_hub":
      return {
        id: "needs-newer-hub",
        tone: "warning",
        title: "This version of Lumetto needs a newer Tessary",
        detail: "Update Tessary to use Lumetto.",
        actions: { kind: "none" },
      };
    case "failed":
      return {
        id: "install-failed",
        tone: "danger",
        title: "Lumetto could not be installed",
        detail: text(report.error),
        actions: { kind: "install", label: "Try again" },
      };
    case "not_installed": {
      const available = typeof report.available === "string" ? report.available : "";
      return {
        id: "not-installed",
        tone: "neutral",
        title: "Lumetto is not installed",
        detail: `Install Lumetto ${available} to design with it in Tessary.`,
        actions: { kind: "install", label: "Install Lumetto" },
      };
    }
    default: {
      const reason = text(status.reason);
      return {
        id: "unavailable",
        tone: "neutral",
        title: "Lumetto is not installed",
        detail: reason !== null && reason !== NOT_INSTALLED_REASON ? reason : "Lumetto is not available for this computer yet.",
        actions: { kind: "none" },
      };
    }
  }
}

/** The screen for the editor's latest status (none counts as starting) and install report. */
export function editorScreen(status: NativeStatusReport | null, report: ToolReport | null, waitChosen: boolean): EditorScreen {
  switch (status?.status) {
    case "ready":
      return { id: "ready", tone: "neutral", title: "Lumetto", detail: "Opening the editor…", actions: { kind: "none" } };
    case "not_responding":
      return waitChosen
        ? {
            id: "not-responding-waiting",
            tone: "warning",
            title: "Lumetto is not responding",
            detail: "Waiting for Lumetto. A long operation can keep it busy for a while.",
            actions: { kind: "restart", label: "Restart", wait: false },
          }
        : {
            id: "not-responding",
            tone: "warning",
            title: "Lumetto is not responding",
            detail: "It may be busy with a long operation. You can wait, or restart it: documents are recovered from its last autosave.",
            actions: { kind: "restart", label: "Restart", wait: true },
          };
    case "crashed":
      return {
        id: "crashed",
        tone: "danger",
        title: "Lumetto stopped",
        detail: text(status.reason) ?? "Lumetto stopped unexpectedly.",
        actions: { kind: "restart", label: "Restart Lumetto", wait: false },
      };
    case "exited":
      return { id: "exited", tone: "neutral", title: "Lumetto closed", detail: null, actions: { kind: "restart", label: "Open Lumetto", wait: false } };
    case "not_installed":
      return installScreen(status, report);
    default:
      return { id: "starting", tone: "neutral", title: "Starting Lumetto…", detail: null, actions: { kind: "spinner" } };
  }
}
