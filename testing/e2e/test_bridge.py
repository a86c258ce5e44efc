"""The framework's bridge on its own (testing/bridge): events emitted from another thread reach
the page's listeners in order, unlisten works, commands answer in arrival order, raw bytes
travel both ways unchanged. The harness's page checks and reports; this runs it under Xvfb."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Environment, LIMIT, die_with_parent, kill_tree, require  # noqa: E402

HARNESS = os.environ.get("TESSARY_BRIDGE_HARNESS", "")


def run_harness(mode, limit):
    """Runs the harness in `mode` under a private Xvfb; answers (status, output)."""
    env = Environment()
    proc = None
    try:
        proc = subprocess.Popen([HARNESS, mode], env=env.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                preexec_fn=die_with_parent)
        output, _ = proc.communicate(timeout=limit)
        return proc.returncode, output
    finally:
        kill_tree(proc)
        if proc is not None and proc.stdout:
            proc.stdout.close()
        env.close()


@require("TESSARY_BRIDGE_HARNESS")
class BridgeEvents(unittest.TestCase):
    def test_events_listeners_order_and_bytes(self):
        status, output = run_harness("events", 4 * LIMIT)
        self.assertEqual(status, 0, output)
        self.assertIn('"ok":true', output)
        # Run events: ready, then the page's exit with code 0, held back once by the handler
        # and asked again, then the exit itself.
        run_events = [line for line in output.splitlines() if line.startswith("run-event ")]
        self.assertEqual(run_events, [
            "run-event ready",
            "run-event exit_requested 0",
            "run-event exit_prevented",
            "run-event exit_requested 0",
            "run-event exit",
        ], output)


if __name__ == "__main__":
    unittest.main()
