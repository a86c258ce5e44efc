"""The tools runtime end to end: the real hub on the "dev" channel against the fake download
host (loopback HTTPS, its made certificate, keys made by the fakes at start), driven through the
real tool commands of its page."""

import json
import os
import random
import sys
import shutil
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HubCase, log_folder  # noqa: E402
from webdriver import fake_tools_env, require, wait_for  # noqa: E402

STANDIN = os.environ.get("TESSARY_EDITOR_STANDIN", "")


def tool_folder(root, version, padding):
    folder = os.path.join(root, version)
    os.makedirs(os.path.join(folder, "bin"))
    os.makedirs(os.path.join(folder, "share"))
    with open(os.path.join(folder, "tool.json"), "w") as f:
        json.dump({"schema": 1, "id": "lumetto", "name": "Lumetto", "version": version, "contract": 1,
                   "kind": "native-window", "platform": "linux-x64", "entry": "bin/lumetto",
                   "link": {"protocol": "lumetto-link", "min": 1, "max": 1}, "env": {}, "args": []}, f)
    # The program is the stand-in editor: the hub starts what it installs.
    shutil.copy2(STANDIN, os.path.join(folder, "bin", "lumetto"))
    with open(os.path.join(folder, "share", "data.bin"), "wb") as f:
        f.write(random.Random(version).randbytes(padding))
    return folder


@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN")
class ToolsRuntime(HubCase):
    FAKES = ("download",)
    SESSION = True

    @classmethod
    def prepare(cls):
        cls.env.env.update(fake_tools_env(cls.fakes))
        cls.log_file = os.path.join(log_folder(cls.env), "tessary.log")
        cls.first = cls.release("1.0.0")
        # The automatic install of the first refresh fails once; the button then installs.
        cls.fakes.knobs("/packages/lumetto-1.0.0.tar.gz", status=404, times=1)
        cls.publish(1, [cls.first])

    @classmethod
    def release(cls, version):
        folder = tool_folder(os.path.join(cls.env.home, "work"), version, 3_000_000)
        made = cls.fakes.control("state", {"service": "download",
                                           "package": {"name": f"lumetto-{version}.tar.gz", "folder": folder}})
        return {"version": version, "contract": 1,
                "packages": {"linux-x64": {"url": made["url"], "sha256": made["sha256"], "size": made["size"]}}}

    @classmethod
    def publish(cls, sequence, releases):
        catalog = {"schema": 1, "channel": "dev", "sequence": sequence, "generated_at": "2026-01-01T00:00:00Z",
                   "tools": {"lumetto": {"name": "Lumetto", "kind": "native-window", "releases": releases},
                             "board": {"name": "Board", "kind": "web", "releases": [
                                 {"version": "2.0.0", "contract": 1, "url": "https://board.example.com/",
                                  "origin": "https://board.example.com"}]}}}
        cls.fakes.control("state", {"service": "download", "catalog": catalog, "channel": "dev"})

    def call(self, command, args=None):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})});")

    def state(self):
        return self.call("tools_state")

    def log_lines(self, event):
        with open(self.log_file) as f:
            lines = [json.loads(line) for line in f if line.startswith("{")]
        return [line.get("data") for line in lines if line["event"] == event]

    def test_install_update_and_activate_through_the_commands(self):
        wait_for(lambda: self.session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")
        # The first refresh: fresh, the catalog's tools listed; its automatic install failed.
        wait_for(lambda: self.state()["tools"][0]["state"] == "failed", "the failed automatic install")
        s = self.state()
        self.assertEqual((s["channel"], s["catalogSequence"], s["catalogFresh"], s["catalogError"]), ("dev", 1, True, None))
        self.assertEqual([row["toolId"] for row in s["tools"]], ["lumetto", "board"])
        self.assertEqual(s["tools"][0]["error"],
                         f"Download failed: HTTP 404 for {self.fakes.base}/packages/lumetto-1.0.0.tar.gz")
        self.assertEqual(s["tools"][1]["state"], "available")

        # The button: downloading with progress, installing, then no job; the editor is asked to start.
        self.session.execute_async(
            "window.__states = []; await window.__TESSARY_IPC__.listen('tools://state', (p) => window.__states.push(p));")
        self.fakes.knobs("/packages/lumetto-1.0.0.tar.gz", rate_bps=3_000_000)
        answer = self.call("tools_install", {"toolId": "lumetto"})
        self.assertNotIn("error", answer, answer)
        self.assertEqual((answer["tools"][0]["state"], answer["tools"][0]["installed"]), ("installed", "1.0.0"))
        seen = self.session.execute("return window.__states.map((s) => s.tools[0]);")
        states = [row["state"] for row in seen]
        self.assertEqual([s for i, s in enumerate(states) if i == 0 or states[i - 1] != s],
                         ["downloading", "installing", "installed"])
        progress = [row["progress"] for row in seen if row["state"] == "downloading"]
        self.assertGreaterEqual(len(progress), 2)
        self.assertEqual(progress[-1]["received"], progress[-1]["total"])
        self.assertIn({"started": True, "why": "installed"}, self.log_lines("lumetto-start"))
        self.assertEqual(self.fakes.requests()["/packages/lumetto-1.0.0.tar.gz"], 2)

        # A newer catalog installs on its own and is staged; tools_update_now activates it.
        self.publish(2, [self.first, self.release("1.1.0")])
        self.call("tools_refresh")
        wait_for(lambda: self.state()["tools"][0]["state"] == "update_ready", "the staged update")
        self.assertEqual(self.state()["tools"][0]["staged"], "1.1.0")
        answer = self.call("tools_update_now", {"toolId": "lumetto"})
        self.assertEqual((answer["tools"][0]["state"], answer["tools"][0]["installed"]), ("installed", "1.1.0"))
        self.assertEqual(self.call("tools_update_now", {"toolId": "lumetto"}), {"error": "No update is ready."})
        installed = os.path.join(self.env.env["XDG_DATA_HOME"], "com.korvane.hub", "tools", "lumetto")
        # The editor's start after the activation may be writing the record right now: its
        # temporary sibling is there only while it does.
        wanted = ["1.0.0", "1.1.0", "installed.json"]
        wait_for(lambda: sorted(os.listdir(installed)) == wanted, f"only {wanted} in {installed}")


if __name__ == "__main__":
    unittest.main()
