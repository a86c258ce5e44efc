"""A web tool in the real hub: the hub on the "dev" channel reads a signed catalog from the fake
download host that lists Scenova as a web tool served from a loopback server in plain http (the
address rules allow that for the local machine in the "dev" channel only). The tool's page says
hello, its title reaches Scenova's tab, and from its frame none of the hub's commands can be
reached."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import VERSION, HubCase, log_folder  # noqa: E402
from webdriver import FRAME_COMMAND_ATTEMPTS, fake_tools_env, require, serve_web_tool, wait_for  # noqa: E402

# The tool's page: it says hello when it loads, sets its tab's title once welcomed, and keeps
# every message it gets.
TOOL_PAGE = """<!doctype html><title>Scenova stand-in</title><body>Scenova<script>
window.got = [];
addEventListener("message", (event) => {
  window.got.push({ origin: event.origin, data: event.data });
  if (event.data && event.data.type === "welcome") {
    parent.postMessage({ tessary: 1, type: "title", title: "Poster draft", dirty: true }, "*");
  }
});
parent.postMessage({ tessary: 1, type: "hello", tool: "scenova", version: "1.0.0", link_min: 1, link_max: 1 }, "*");
</script></body>"""

@require("TESSARY_HUB", "PROJECT_VERSION")
class WebTool(HubCase):
    FAKES = ("download",)
    SESSION = True

    @classmethod
    def prepare(cls):
        cls.server = serve_web_tool(cls.fakes, TOOL_PAGE, cls.at_end)
        cls.env.env.update(fake_tools_env(cls.fakes))
        cls.log_file = os.path.join(log_folder(cls.env), "tessary.log")

    def log_lines(self, event):
        try:
            with open(self.log_file) as f:
                lines = [json.loads(line) for line in f if line.startswith("{")]
        except (OSError, ValueError):
            return []
        return [line.get("data") for line in lines if line["event"] == event]

    def put(self, size):
        return self.session.execute_async(
            "return await window.__TESSARY_IPC__.invoke('transfer_put', new Uint8Array(arguments[0]),"
            " { headers: { 'x-tessary-meta': JSON.stringify({ name: 'a.png', mime: 'image/png', to: 'lumetto' }) } });",
            size)

    def test_the_tool_says_hello_titles_its_tab_and_cannot_reach_the_commands(self):
        s = self.session
        s.wait_find("[data-testid=hub-shell]")
        s.execute("document.querySelector('[data-testid=welcome-continue]')?.click()")
        # The catalog's address opens in Scenova's frame, with the hub's parameter added.
        frame = s.wait_find("[data-testid=web-frame-scenova]")
        wait_for(lambda: s.execute(
            "return document.querySelector('[data-testid=web-frame-scenova]').dataset.phase") == "ready",
            "Scenova's hello")
        attributes = s.execute(
            "const f = document.querySelector('[data-testid=web-frame-scenova]');"
            "return [f.getAttribute('src'), f.getAttribute('sandbox'), getComputedStyle(f).visibility];")
        self.assertEqual(attributes, [
            self.server.origin + "/tool.html?hub=1",
            "allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals",
            "visible"])
        title = wait_for(lambda: s.execute(
            "return document.querySelector('[data-testid=tab-title-scenova]')?.textContent"), "the tab's title")
        self.assertEqual(title, "Poster draft")
        self.assertTrue(s.execute("return !!document.querySelector('[data-testid=tab-dirty-scenova]')"))
        ready = wait_for(lambda: self.log_lines("web-link.ready"), "web-link.ready in the hub log")
        self.assertEqual(ready, [{"again": False, "link": 1, "toolId": "scenova", "version": "1.0.0"}])

        info = s.execute_async("return await window.__TESSARY_IPC__.invoke('hub_info');")
        backend = info.get("convexUrl") or None
        before = int(self.put(10)["handle"].split("-")[1])
        s.frame(frame)
        try:
            self.assertEqual(s.execute("return location.origin"), self.server.origin)
            welcome = s.execute("return window.got[0]")
            self.assertEqual(welcome["origin"], "tessary://localhost")
            self.assertEqual(welcome["data"], {
                "tessary": 1, "type": "welcome", "link": 1, "hub_version": VERSION, "platform": "linux",
                "account": {"signed_in": False, "user_id": None, "email": None, "name": None},
                "backend": {"convex_url": backend}, "theme": "dark"})
            outcome = s.execute_async(FRAME_COMMAND_ATTEMPTS)
        finally:
            s.frame(None)
        self.assertEqual(outcome["own"], "undefined")
        self.assertEqual(outcome["parent"], "blocked")
        for attempt in outcome["attempts"]:
            self.assertIn(attempt, ("failed", "opaque", 403), outcome)
        # The next handle follows the one before: no call of the frame reached the dispatcher.
        after = int(self.put(10)["handle"].split("-")[1])
        self.assertEqual(after, before + 1)


if __name__ == "__main__":
    unittest.main()
