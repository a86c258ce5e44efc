"""End-to-end tests of the real hub's start-up and every way of quitting it, under Xvfb.

TESSARY_HUB names the executable, TESSARY_X11_INPUT the small X11 client that closes windows
and types keys, TESSARY_DEFAULT_* the addresses compiled into the hub."""

import json
import os
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HUB, VERSION, HubCase, hub_environment, log_folder  # noqa: E402
from webdriver import die_with_parent, kill_tree, require, wait_for, web_processes, LIMIT  # noqa: E402

X11_INPUT = os.environ.get("TESSARY_X11_INPUT", "")
DEFAULTS = {
    "accountUrl": os.environ.get("TESSARY_DEFAULT_ACCOUNT_URL"),
    "convexSiteUrl": os.environ.get("TESSARY_DEFAULT_CONVEX_SITE_URL"),
    "convexUrl": os.environ.get("TESSARY_DEFAULT_CONVEX_URL"),
}
ROTATE_ABOVE = 10_485_760


class Hub:
    """The real hub with its standard output read line by line as it comes."""

    def __init__(self, env, args=(), cwd=None, program=None):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([program or HUB, *args], env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True,
                                     preexec_fn=die_with_parent)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.rstrip("\n"))
                self.cond.notify_all()

    def events(self):
        with self.cond:
            return [json.loads(line) for line in self.lines if line.startswith("{")]

    def wait_event(self, name, after=0, **data):
        """The first line at or after index `after` with that event (and those data values)."""
        def found():
            for index, line in enumerate(self.events()):
                if index >= after and line["event"] == name and all(
                        line.get("data", {}).get(k) == v for k, v in data.items()):
                    return index, line
            return None
        return wait_for(found, f"log line {name} {data}")

    def wait_exit(self):
        status = self.proc.wait(timeout=LIMIT)
        self.reader.join(timeout=LIMIT)
        return status

    def kill(self):
        kill_tree(self.proc)


@require("TESSARY_HUB", "PROJECT_VERSION")
class StartLineAndLogFile(HubCase):
    EACH_TEST = True
    DRIVER = False

    def start(self, **variables):
        self.hub = Hub(dict(self.env.env, **variables))
        self.at_end(self.hub.kill)
        self.hub.wait_event("log-file")
        _, start = self.hub.wait_event("start")
        raw = next(line for line in self.hub.lines if '"event":"start"' in line)
        return start, raw

    def test_start_line_keys_in_byte_order_with_compiled_defaults(self):
        start, raw = self.start()
        data_text = raw[raw.index('"data":{') + len('"data":'):raw.index('},"event"') + 1]
        keys = list(json.loads(data_text, object_pairs_hook=lambda pairs: [k for k, _ in pairs]))
        self.assertEqual(keys, ["accountUrl", "authConfigured", "channel", "convexSiteUrl",
                                "convexUrl", "lumettoExe", "pid", "version"])
        self.assertEqual(list(json.loads(raw)), ["data", "event", "src", "t_ms", "unix_ms"])
        data = start["data"]
        for key, value in DEFAULTS.items():
            self.assertEqual(data[key], value, key)
        self.assertEqual(data["channel"], "stable")
        self.assertTrue(data["authConfigured"])
        self.assertIsNone(data["lumettoExe"])
        self.assertEqual(data["pid"], self.hub.proc.pid)
        self.assertEqual(data["version"], VERSION)

    def test_blank_variables_give_null(self):
        start, _ = self.start(HUB_ACCOUNT_URL="  ", HUB_CONVEX_URL="", HUB_UPDATE_CHANNEL=" ",
                              HUB_LUMETTO_EXE="")
        data = start["data"]
        self.assertIsNone(data["accountUrl"])
        self.assertIsNone(data["convexUrl"])
        self.assertEqual(data["convexSiteUrl"], DEFAULTS["convexSiteUrl"])
        self.assertFalse(data["authConfigured"])
        self.assertEqual(data["channel"], "dev")
        self.assertIsNone(data["lumettoExe"])

    def test_log_file_starts_with_its_own_line_and_an_oversized_one_is_rotated(self):
        folder = log_folder(self.env)
        os.makedirs(folder)
        with open(os.path.join(folder, "tessary.log"), "wb") as old:
            old.truncate(ROTATE_ABOVE + 1)
        self.start()
        self.hub.wait_event("update-setup")
        self.assertEqual(os.path.getsize(os.path.join(folder, "tessary.old.log")), ROTATE_ABOVE + 1)
        with open(os.path.join(folder, "tessary.log")) as f:
            in_file = [json.loads(line) for line in f]
        self.assertEqual(in_file[0]["event"], "log-file")
        self.assertEqual(in_file[0]["data"], {"path": os.path.join(folder, "tessary.log")})
        names = [line["event"] for line in in_file]
        for early in ("telemetry", "single-instance-failed", "start"):
            self.assertNotIn(early, names)


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class Quitting(HubCase):
    """Each way of quitting runs the one quit flow, and the hub ends with status 0."""

    EACH_TEST = True
    DRIVER = False

    def started(self):
        self.hub = Hub(self.env.env)
        self.at_end(self.hub.kill)
        self.hub.wait_event("hub.ready")

    def x11(self, *args):
        subprocess.run([X11_INPUT, *args], env=self.env.env, check=True, timeout=LIMIT)

    def quits_cleanly(self, reason, ask, ask_again):
        # The page answers the flow's question about unsaved work at once; while its process
        # is stopped the flow waits for it, so the second request surely meets a running flow.
        paused = web_processes(self.hub.proc.pid)
        self.assertTrue(paused)
        for pid in paused:
            os.kill(pid, signal.SIGSTOP)
        try:
            ask()
            requested, _ = self.hub.wait_event("close-requested", source=reason)
            # A second request while the flow runs only brings the window forward.
            ask_again()
            self.hub.wait_event("close-already-running", after=requested)
        finally:
            for pid in paused:
                os.kill(pid, signal.SIGCONT)
        self.assertEqual(self.hub.wait_exit(), 0)
        events = [line["event"] for line in self.hub.events()]
        self.assertEqual(events.count("close-requested"), 1)
        self.assertLess(events.index("close-decided"), events.index("exit"))
        self.assertEqual(events[-1], "exit")
        self.assertEqual(self.hub.events()[-1]["data"], {})

    def test_window_close_button(self):
        close = lambda: self.x11("close", "Tessary")  # noqa: E731
        self.quits_cleanly("window", close, close)

    def test_quit_menu_item(self):
        press = lambda: self.x11("key", "Tessary", "ctrl+q")  # noqa: E731
        self.quits_cleanly("menu", press, press)

    def test_system_quit_request(self):
        term = lambda: self.hub.proc.send_signal(signal.SIGTERM)  # noqa: E731
        self.quits_cleanly("system", term, term)


@require("TESSARY_HUB")
class SetupFailure(unittest.TestCase):
    def test_a_failing_step_stops_start_up_with_status_101(self):
        later_line = {"window": "quit-hook", "menu": "quit-hook", "auth": "auth-restored",
                      "tools": "tools-setup", "surfaces": "native-status"}
        for step, absent in later_line.items():
            with self.subTest(step=step):
                environment = hub_environment()
                hub = Hub(environment.env, ["--fail-setup-step=" + step])
                try:
                    self.assertEqual(hub.wait_exit(), 101)
                    stderr = hub.proc.stderr.read()
                    self.assertTrue(stderr.startswith(
                        "Failed to setup app: error encountered during setup hook: "
                        f"injected failure of the set-up step {step}\n"), stderr)
                    events = [line["event"] for line in hub.events()]
                    self.assertIn("log-file", events)
                    self.assertNotIn(absent, events)
                    self.assertNotIn("exit", events)
                finally:
                    hub.kill()
                    environment.close()


if __name__ == "__main__":
    unittest.main()
