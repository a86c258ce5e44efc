"""What every end-to-end test of the real hub sets up and tears down, once: private folders, an
Xvfb and a session bus (webdriver.Environment), the fakes of the maker's services, a keyring,
WebKitWebDriver and a session on the hub; each test class says only what is its own.

TESSARY_HUB names the hub's executable, PROJECT_VERSION the build's version."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
from client import Fakes  # noqa: E402
from webdriver import Driver, Environment  # noqa: E402

HUB = os.environ.get("TESSARY_HUB", "")
VERSION = os.environ.get("PROJECT_VERSION", "")
# The hub's settings that the shell running the tests may carry; a test's hub starts without
# them, with only those its class gives it.
HUB_VARIABLES = ("HUB_ACCOUNT_URL", "HUB_CONVEX_SITE_URL", "HUB_CONVEX_URL", "HUB_UPDATE_CHANNEL",
                 "HUB_LUMETTO_EXE")


def hub_environment():
    """A fresh Environment for a hub, without the hub's settings of the calling shell."""
    env = Environment()
    for name in HUB_VARIABLES:
        env.env.pop(name, None)
    return env


def log_folder(env):
    """The hub's log folder in an Environment."""
    return os.path.join(env.env["XDG_STATE_HOME"], "com.korvane.hub")


class HubCase(unittest.TestCase):
    """The real hub under a private Xvfb. A test class specialises it with class attributes:

    FAKES       the fakes' services (testing/fakes) its hub talks to, as `fakes`: started once for
                the class, before anything else, and stopped after everything else
    FAKES_HTTP  the fakes on plain http instead of their loopback https
    EACH_TEST   what follows anew for every test (set up before it, ended after it) instead of
                once for the class
    KEYRING     an unlocked Secret Service on the environment's session bus
    VARIABLES   the hub's settings in the environment
    DRIVER      WebKitWebDriver, as `driver`, its output and the hub's in driver.log of the home
                folder; False: the tests start the hub themselves
    SESSION     a session on the hub started with --automation, as `session`

    The environment is `env` (webdriver.Environment: its `home` and its variables `env`). Two hooks
    add what is the class's own, class methods when the class sets up once, methods when each
    test does: `prepare()` after the environment and before the driver (files, settings,
    servers), and `started()` once everything is up. What a hook starts ends at the end through
    `at_end(close)`: everything ends in the reverse order of its start, also when the set-up
    fails half way (then with the driver's output on the standard error)."""

    FAKES = ()
    FAKES_HTTP = False
    EACH_TEST = False
    KEYRING = False
    VARIABLES = {}
    DRIVER = True
    SESSION = False

    prepare = started = staticmethod(lambda: None)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fakes = None
        if cls.FAKES:
            cls.fakes = Fakes(list(cls.FAKES), http=cls.FAKES_HTTP).start()
            cls.addClassCleanup(cls.fakes.stop)
        if not cls.EACH_TEST:
            set_up(cls, cls.addClassCleanup)

    def setUp(self):
        super().setUp()
        if self.EACH_TEST:
            set_up(self, self.addCleanup)


def set_up(holder, at_end):
    """Sets up a HubCase's class or test (`holder`); `at_end` registers what ends with it."""
    holder.at_end = at_end
    holder.driver = holder.session = None
    holder.env = hub_environment()
    at_end(holder.env.close)
    try:
        if holder.KEYRING:
            holder.env.start_keyring()
        holder.env.env.update(holder.VARIABLES)
        holder.prepare()
        if holder.DRIVER:
            holder.driver = Driver(holder.env.env, os.path.join(holder.env.home, "driver.log"))
            at_end(holder.driver.close)

            def end_session():
                # The session held at the end (a test may have opened it), before the driver.
                if holder.session is not None:
                    holder.session.close()
            at_end(end_session)
            if holder.SESSION:
                holder.session = holder.driver.session(HUB, ["--automation"])
        holder.started()
    except BaseException:
        if holder.driver is not None:
            sys.stderr.write(holder.driver.log())
        raise
