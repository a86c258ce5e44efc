"""End-to-end tests of the single-instance claim with real hub processes under Xvfb.

TESSARY_HUB names the executable, TESSARY_X11_INPUT the small X11 client that reads and moves
the input focus."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HubCase  # noqa: E402
from test_lifecycle import Hub  # noqa: E402
from webdriver import require, wait_for, LIMIT  # noqa: E402

X11_INPUT = os.environ.get("TESSARY_X11_INPUT", "")


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class SingleInstance(HubCase):
    EACH_TEST = True
    DRIVER = False

    def started(self):
        self.socket = os.path.join(self.env.env["XDG_RUNTIME_DIR"], f"com.korvane.hub-{os.geteuid()}.sock")

    def start(self, *args, cwd=None):
        hub = Hub(self.env.env, args, cwd=cwd)
        self.at_end(hub.kill)
        return hub

    def x11(self, *args):
        return subprocess.run([X11_INPUT, *args], env=self.env.env, timeout=LIMIT).returncode

    def assert_claimed(self, hub):
        hub.wait_event("start")
        events = [line["event"] for line in hub.events()]
        self.assertNotIn("single-instance-failed", events)

    def assert_forwarded(self, hub):
        self.assertEqual(hub.wait_exit(), 0)
        events = [line for line in hub.events() if line["event"] != "telemetry"]
        self.assertEqual([(line["event"], line.get("data")) for line in events],
                         [("second-instance", {"forwarded": True})])

    def test_a_second_start_forwards_and_brings_the_window_forward(self):
        first = self.start()
        first.wait_event("hub.ready")
        self.assert_claimed(first)
        self.assertEqual(os.stat(self.socket).st_mode & 0o777, 0o600)
        self.assertEqual(self.x11("unfocus", "Tessary"), 0)
        self.assertEqual(self.x11("focused", "Tessary"), 3)

        second = self.start("--from-second", cwd=self.env.home)
        self.assert_forwarded(second)
        first.wait_event("second-instance", forwarded=False)
        wait_for(lambda: self.x11("focused", "Tessary") == 0, "the hub's window to take the focus")

    def test_a_killed_hubs_socket_is_reclaimed_and_an_ended_hubs_claim_is_free(self):
        killed = self.start()
        self.assert_claimed(killed)
        wait_for(lambda: os.path.exists(self.socket), "the socket")
        killed.kill()
        self.assertTrue(os.path.exists(self.socket), "a killed hub leaves its socket behind")

        reclaimed = self.start()
        self.assert_claimed(reclaimed)
        reclaimed.wait_event("hub.ready")
        self.assert_forwarded(self.start())

        reclaimed.proc.terminate()  # the system's quit request: the quit flow, then exit 0
        self.assertEqual(reclaimed.wait_exit(), 0)
        self.assert_claimed(self.start())


if __name__ == "__main__":
    unittest.main()
