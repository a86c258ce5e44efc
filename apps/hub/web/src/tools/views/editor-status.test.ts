import { describe, expect, it } from "vitest";
import type { NativeStatusReport, ToolReport } from "../../contract";
import { editorScreen } from "./editor-status";

const status = (name: string, reason?: string): NativeStatusReport => ({ toolId: "lumetto", status: name, reason }) as NativeStatusReport;
const report = (fields: Partial<ToolReport>): ToolReport => ({ toolId: "lumetto", kind: "native", ...fields });

describe("editor status screens", () => {
  it("picks tone, title, detail and actions by status and install state", () => {
    const table: Array<[string, NativeStatusReport | null, ToolReport | null, boolean, object]> = [
      ["no status yet", null, null, false, { tone: "neutral", title: "Starting Lumetto…", detail: null, actions: { kind: "spinner" } }],
      ["an unknown status", status("dozing"), null, false, { title: "Starting Lumetto…" }],
      ["ready", status("ready"), null, false, { tone: "neutral", title: "Lumetto", detail: "Opening the editor…", actions: { kind: "none" } }],
      [
        "not responding",
        status("not_responding"),
        null,
        false,
        {
          tone: "warning",
          title: "Lumetto is not responding",
          detail: "It may be busy with a long operation. You can wait, or restart it: documents are recovered from its last autosave.",
          actions: { kind: "restart", label: "Restart", wait: true },
        },
      ],
      [
        "not responding, waiting",
        status("not_responding"),
        null,
        true,
        {
          tone: "warning",
          detail: "Waiting for Lumetto. A long operation can keep it busy for a while.",
          actions: { kind: "restart", label: "Restart", wait: false },
        },
      ],
      ["crashed with a reason", status("crashed", "signal 11"), null, false, { tone: "danger", title: "Lumetto stopped", detail: "signal 11", actions: { kind: "restart", label: "Restart Lumetto", wait: false } }],
      ["crashed without one", status("crashed"), null, false, { detail: "Lumetto stopped unexpectedly." }],
      ["exited", status("exited"), null, false, { tone: "neutral", title: "Lumetto closed", detail: null, actions: { kind: "restart", label: "Open Lumetto", wait: false } }],
      [
        "downloading, half",
        status("not_installed"),
        report({ state: "downloading", progress: { received: 50, total: 100 } }),
        false,
        { title: "Downloading Lumetto… 50 %", actions: { kind: "progress", percent: 50 } },
      ],
      ["downloading, total 0", status("not_installed"), report({ state: "downloading", progress: { received: 50, total: 0 } }), false, { title: "Downloading Lumetto… 0 %" }],
      ["downloading, past the total", status("not_installed"), report({ state: "downloading", progress: { received: 150, total: 100 } }), false, { title: "Downloading Lumetto… 100 %" }],
      ["downloading, negative", status("not_installed"), report({ state: "downloading", progress: { received: -5, total: 100 } }), false, { title: "Downloading Lumetto… 0 %" }],
      ["downloading, 99.9 %", status("not_installed"), report({ state: "downloading", progress: { received: 999, total: 1000 } }), false, { title: "Downloading Lumetto… 99 %" }],
      ["downloading, no progress", status("not_installed"), report({ state: "downloading" }), false, { title: "Downloading Lumetto… 0 %" }],
      ["installing", status("not_installed"), report({ state: "installing" }), false, { tone: "neutral", title: "Installing Lumetto…", actions: { kind: "spinner" } }],
      [
        "needs a newer hub",
        status("not_installed"),
        report({ state: "needs_newer_hub" }),
        false,
        { tone: "warning", title: "This version of Lumetto needs a newer Tessary", detail: "Update Tessary to use Lumetto.", actions: { kind: "none" } },
      ],
      [
        "install failed",
        status("not_installed"),
        report({ state: "failed", error: "Download failed: HTTP 404" }),
        false,
        { tone: "danger", title: "Lumetto could not be installed", detail: "Download failed: HTTP 404", actions: { kind: "install", label: "Try again" } },
      ],
      ["install failed, no error", status("not_installed"), report({ state: "failed" }), false, { detail: null }],
      [
        "not installed, on offer",
        status("not_installed"),
        report({ state: "not_installed", available: "2.4.0" }),
        false,
        { tone: "neutral", title: "Lumetto is not installed", detail: "Install Lumetto 2.4.0 to design with it in Tessary.", actions: { kind: "install", label: "Install Lumetto" } },
      ],
      ["not installed, no version", status("not_installed"), report({ state: "not_installed" }), false, { detail: "Install Lumetto  to design with it in Tessary." }],
      [
        "the usual reason, nothing on offer",
        status("not_installed", "Lumetto is not installed."),
        report({ state: "available" }),
        false,
        { title: "Lumetto is not installed", detail: "Lumetto is not available for this computer yet.", actions: { kind: "none" } },
      ],
      ["another reason", status("not_installed", "No build for this processor."), null, false, { detail: "No build for this processor." }],
      ["no reason, no report", status("not_installed"), null, false, { detail: "Lumetto is not available for this computer yet." }],
    ];
    for (const [name, given, row, wait, expected] of table) {
      expect(editorScreen(given, row, wait), name).toMatchObject(expected);
    }
  });
});
