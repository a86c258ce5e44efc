"""The end-to-end tests' WebDriver session when the hub cannot take the port that WebKitWebDriver
chose for its inspector server, because another process of the machine took it first: the
session starts again with a new driver, and when that keeps happening it fails with the output
of the driver and the hub, never waiting for ever."""

import os
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hub_case import HUB, HubCase  # noqa: E402
from webdriver import INSPECTOR_PORT_TAKEN, SESSION_STARTS, SessionNotStarted, require  # noqa: E402

# Started by the driver in place of the hub, with a file of how many starts are left to find the
# inspector's port taken and then the hub's arguments: such a start holds that port itself,
# listening (as another program's server would), and becomes the hub.
TAKER = """#!{python}
import os, socket, sys
counter, hub = sys.argv[1], {hub!r}
with open(counter) as f:
    left = int(f.read())
if left > 0:
    with open(counter, "w") as f:
        f.write(str(left - 1))
    host, port = os.environ["WEBKIT_INSPECTOR_SERVER"].rsplit(":", 1)
    held = socket.socket()
    held.bind((host, int(port)))
    held.listen(8)
    os.set_inheritable(held.fileno(), True)
os.execv(hub, [hub, *sys.argv[2:]])
"""


@require("TESSARY_HUB")
class InspectorPortTaken(HubCase):
    EACH_TEST = True

    def prepare(self):
        self.taker = os.path.join(self.env.home, "taker")
        with open(self.taker, "w") as f:
            f.write(TAKER.format(python=sys.executable, hub=HUB))
        os.chmod(self.taker, stat.S_IRWXU)
        self.counter = os.path.join(self.env.home, "taken-starts")

    def start(self, taken_starts):
        with open(self.counter, "w") as f:
            f.write(str(taken_starts))
        return self.driver.session(self.taker, [self.counter, "--automation"])

    def test_a_start_that_found_the_port_taken_is_followed_by_one_that_works(self):
        session = self.start(taken_starts=1)
        self.addCleanup(session.close)
        session.wait_find("[data-testid=hub-shell]")
        self.assertEqual(session.execute("return 6 * 7;"), 42)
        self.assertEqual(self.driver.log_text().count(INSPECTOR_PORT_TAKEN), 1)

    def test_a_port_taken_at_every_start_fails_the_session_with_the_output(self):
        with self.assertRaises(SessionNotStarted) as raised:
            self.start(taken_starts=SESSION_STARTS)
        self.assertIn("no session on", str(raised.exception))
        self.assertIn(INSPECTOR_PORT_TAKEN, str(raised.exception))
        self.assertEqual(self.driver.log_text().count(INSPECTOR_PORT_TAKEN), SESSION_STARTS)


if __name__ == "__main__":
    unittest.main()
