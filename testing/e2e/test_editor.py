"""The editor in the real hub: the stand-in editor, packaged and signed as the tool "lumetto",
served by the fake download host and installed by the hub's tools runtime, shows its window
over the tab; a quit with an unsaved document in it opens the page's close prompt, and cancel,
save and discard each do what the user chose."""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HUB, HubCase, log_folder  # noqa: E402
from webdriver import LIMIT, fake_tools_env, log_lines, require, wait_for  # noqa: E402
from test_tools import tool_folder  # noqa: E402

STANDIN = os.environ.get("TESSARY_EDITOR_STANDIN", "")
ARTEFACTS = os.environ.get("TESSARY_ARTEFACT_DIR", "")


@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN")
class EditorInTheHub(HubCase):
    FAKES = ("download",)
    # What the editor inherits from the hub: one unsaved document (and its control pipe).
    VARIABLES = {"STANDIN_UNSAVED": "Poster.psd|"}

    @classmethod
    def prepare(cls):
        work = os.path.join(cls.env.home, "work")
        made = cls.fakes.control("state", {"service": "download", "package": {
            "name": "lumetto-1.0.0.tar.gz", "folder": tool_folder(work, "1.0.0", 0)}})
        release = {"version": "1.0.0", "contract": 1,
                   "packages": {"linux-x64": {"url": made["url"], "sha256": made["sha256"], "size": made["size"]}}}
        cls.fakes.control("state", {"service": "download", "channel": "dev", "catalog": {
            "schema": 1, "channel": "dev", "sequence": 1, "generated_at": "2026-01-01T00:00:00Z",
            "tools": {"lumetto": {"name": "Lumetto", "kind": "native-window", "releases": [release]}}}})
        cls.control = os.path.join(work, "control")
        os.mkfifo(cls.control, 0o600)
        cls.control_fd = os.open(cls.control, os.O_RDWR | os.O_NONBLOCK)
        cls.at_end(os.close, cls.control_fd)
        cls.env.env.update(fake_tools_env(cls.fakes))
        cls.env.env["STANDIN_CONTROL"] = cls.control
        cls.log_file = os.path.join(log_folder(cls.env), "tessary.log")
        cls.editor_log = os.path.join(log_folder(cls.env), "lumetto-editor.log")

    # ---- helpers ------------------------------------------------------------------------------

    def call(self, command, args=None):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})});")

    def lines(self):
        return log_lines(self.log_file)

    def events(self, event):
        return [line.get("data") for line in self.lines() if line["event"] == event]

    def editor_output(self):
        try:
            with open(self.editor_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def tell_editor(self, command):
        os.write(self.control_fd, (command + "\n").encode())

    def status(self):
        answer = self.call("native_surface_status", {"toolId": "lumetto"})
        return answer.get("status") if isinstance(answer, dict) else None

    def start_hub(self):
        self.session = self.driver.session(HUB, ["--automation"])
        wait_for(lambda: self.session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")
        wait_for(lambda: self.status() == "ready", "the editor to be ready")

    def quit_from_editor(self, decided_before):
        """The editor asks the hub to quit; the page's prompt lists its document."""
        prompts = len(self.events("close-prompt"))
        self.tell_editor("quit shortcut")
        try:
            wait_for(lambda: len(self.events("close-prompt")) > prompts, "the close prompt")
            wait_for(lambda: "Poster.psd" in self.session.execute(
                "return Array.from(document.querySelectorAll('[data-testid=close-prompt-document]'))"
                ".map((e) => e.textContent).join(' ');"), "the document in the page's prompt")
        except TimeoutError:
            print([(line["event"], line.get("data")) for line in self.lines()
                   if line["event"].startswith(("close", "lumetto-quit", "native"))][-20:], file=sys.stderr)
            print(self.editor_output()[-3000:], file=sys.stderr)
            raise
        self.assertEqual(len(self.events("close-decided")), decided_before)

    def decided(self, n):
        return wait_for(lambda: len(self.events("close-decided")) >= n and self.events("close-decided")[n - 1],
                        "the quit flow's decision")

    def answer(self, choice, ends_the_hub=False):
        """The prompt's answer. An answer that ends the hub is only sent: its window may close
        before the command's own answer comes back, which would fail the script that awaits it."""
        if ends_the_hub:
            self.session.execute(
                f"window.__TESSARY_IPC__.invoke('hub_close_answer', {json.dumps({'choice': choice})});")
            return
        self.assertIsNone(self.call("hub_close_answer", {"choice": choice}))

    def hub_exited(self):
        return wait_for(lambda: self.events("exit"), "the hub to exit")

    # ---- the test -----------------------------------------------------------------------------

    def test_installed_editor_over_its_tab_and_the_quit_prompt(self):
        # First run: the catalog's editor is installed and started, then placed over the tab.
        self.start_hub()
        self.assertIn({"started": True, "why": "installed"}, self.events("lumetto-start"))
        rect = {"x": 0, "y": 64, "width": 640, "height": 400}
        self.assertNotIn("error", self.call("native_surface_set", {
            "toolId": "lumetto", "surface": "lumetto", "rect": rect, "scale": 1}) or {})
        wait_for(lambda: "window show quiet" in self.editor_output(), "the editor's window to be shown")
        place = wait_for(lambda: [p for p in self.events("lumetto-place") if p.get("width") == 640], "the place sent")[-1]
        info = wait_for(lambda: self.window_info(), "the editor's window")
        self.assertEqual((info["x"], info["y"], info["width"], info["height"], info["map"]),
                         (place["x"], place["y"], 640, 400, "IsViewable"))
        if ARTEFACTS:
            os.makedirs(ARTEFACTS, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(ARTEFACTS, "e2e-editor-over-tab.png")],
                           env=self.env.env, check=False, timeout=LIMIT)

        # Cancel: the prompt goes, the editor is shown again and keeps its document.
        self.quit_from_editor(0)
        wait_for(lambda: "window park" in self.editor_output(), "the editor to step aside")
        self.answer("cancel")
        self.assertEqual(self.decided(1), {"close": False, "reason": "cancelled"})
        wait_for(lambda: self.editor_output().count("window show quiet") >= 2, "the editor shown again")
        self.assertEqual(self.status(), "ready")

        # Save, but the editor keeps the document: the hub does not quit.
        self.tell_editor("set STANDIN_SAVE keep")
        self.quit_from_editor(1)
        self.answer("save")
        self.assertEqual(self.decided(2), {"close": False, "reason": "lumetto still has unsaved documents"})
        self.assertEqual(self.events("close-save")[-1]["toolId"], "lumetto")
        self.assertEqual(self.status(), "ready")
        self.assertFalse(self.events("exit"))

        # Save that works: saved first, then quit, then the hub exits.
        self.tell_editor("set STANDIN_SAVE ok")
        self.quit_from_editor(2)
        self.answer("save", ends_the_hub=True)
        self.assertEqual(self.decided(3), {"close": True, "then": "close"})
        self.hub_exited()
        out = self.editor_output()
        self.assertIn("saved Poster.psd", out)
        self.assertLess(out.index("saved Poster.psd"), out.rindex('"type":"quit"'))
        self.assertEqual(self.events("close-quit")[-1], {"outcome": "Quit", "toolId": "lumetto"})
        self.session.close()

        # Second run, the editor installed already: discard, then the hub exits.
        self.start_hub()
        self.quit_from_editor(3)
        self.answer("discard", ends_the_hub=True)
        self.assertEqual(self.decided(4), {"close": True, "then": "close"})
        self.hub_exited()
        out = self.editor_output()
        self.assertIn("discarded Poster.psd", out)
        self.assertNotIn("saved Poster.psd", out)  # the editor's output log starts anew per launch
        self.session.close()

    def window_info(self):
        """The stand-in's window as X11 tells it, or none while it is not mapped."""
        run = subprocess.run(["xwininfo", "-name", "Lumetto stand-in"], env=self.env.env, capture_output=True,
                             text=True, timeout=LIMIT)
        if run.returncode != 0:
            return None
        fields = {}
        for line in run.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        info = {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
                "width": int(fields["Width"]), "height": int(fields["Height"]), "map": fields["Map State"]}
        return info if info["map"] == "IsViewable" and info["width"] == 640 else None


if __name__ == "__main__":
    unittest.main()
