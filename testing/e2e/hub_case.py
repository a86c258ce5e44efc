"""What every end-to-end test of the real hub sets up and tears down, once: private folders, an
Xvfb and a session bus (webdriver.Environment), the fakes of the maker's services, a keyring,
WebKitWebDriver and a session on the hub; each test class says only what is its own.

TESSARY_HUB names the hub's executable, PROJECT_VERSION the build's version, TESSARY_X11_INPUT
the small X11 client through which HubPointer moves and clicks the real pointer."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
from client import Fakes  # noqa: E402
from webdriver import LIMIT, Driver, Environment, wait_for  # noqa: E402

HUB = os.environ.get("TESSARY_HUB", "")
VERSION = os.environ.get("PROJECT_VERSION", "")
X11_INPUT = os.environ.get("TESSARY_X11_INPUT", "")
HUB_WINDOW = "Tessary"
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


# Where the page saw the pointer last, in its own coordinates.
WATCH_POINTER = """
if (!window.__watchingPointer) {
  window.__watchingPointer = true;
  window.__pointerSeen = null;
  addEventListener('mousemove', (event) => { window.__pointerSeen = [event.clientX, event.clientY]; }, true);
}
return window.__pointerSeen;"""

# The centre of the element a selector finds, in the page's coordinates; whether it lies whole in
# the window, and whether it is what lies under its centre (else the start of what does).
CENTRE = """
const element = document.querySelector(arguments[0]);
if (!element) return null;
const box = element.getBoundingClientRect();
const x = box.left + box.width / 2, y = box.top + box.height / 2;
const top = document.elementFromPoint(x, y);
const onTop = !!top && (top === element || element.contains(top));
return { x, y, width: box.width, height: box.height, onTop, over: top && !onTop ? top.outerHTML.slice(0, 160) : null,
         inView: box.left >= 0 && box.right <= innerWidth && box.top >= 0 && box.bottom <= innerHeight };"""


class HubPointer:
    """The real pointer over the hub's window (X11, through TESSARY_X11_INPUT), as a user moves and
    clicks it, and the keys a user presses there, for a WebDriver `session` on the hub in the
    Environment `env` (or on another program whose window has the title `window`)."""

    def __init__(self, session, env, window=HUB_WINDOW):
        self.session = session
        self.env = env
        self.window = window
        self.turn = 0

    def x11(self, verb, *values):
        subprocess.run([X11_INPUT, verb, self.window, *map(str, values)], env=self.env.env, check=True, timeout=LIMIT)

    def key(self, keys):
        """Real key presses in the hub's window (which takes the focus), such as "Escape"."""
        self.x11("key", keys)

    def seen_after(self, spot, before):
        """Moves the pointer to a spot of the window; answers where the page saw it (a sighting
        other than `before`, the last one before the move)."""
        self.x11("move", *spot)
        return wait_for(lambda: (lambda seen: seen if seen and seen != before else None)(self.session.execute(WATCH_POINTER)),
                        "the pointer seen by the page")

    def measured(self):
        """One measure of the page's place in the window, or None when a second move is not seen
        where it puts it. The spots change with each measure, so that the pointer moves."""
        rect = self.session.call("GET", "/window/rect")
        self.turn += 1
        first = (rect["width"] // 2 - 29 + 7 * (self.turn % 2), rect["height"] // 2 - 31 + 5 * (self.turn % 2))
        second = (first[0] + 17, first[1] + 13)
        seen = self.seen_after(first, self.session.execute(WATCH_POINTER))
        origin = (first[0] - round(seen[0]), first[1] - round(seen[1]))
        again = self.seen_after(second, seen)
        return origin if (round(again[0]), round(again[1])) == (second[0] - origin[0], second[1] - origin[1]) else None

    def origin(self):
        """Where the page's top left corner lies in the window: the pointer is moved to a spot of
        the window and the page tells where it saw it; a move to a second spot must be seen where
        that puts it."""
        ratio = self.session.execute("return devicePixelRatio;")
        if ratio != 1:
            raise AssertionError(f"the page's pixels are not the window's: devicePixelRatio {ratio}")
        return wait_for(self.measured, "the page's place in the window, the same from two spots")

    def wheel(self, spot, direction, steps=1):
        """Turns the wheel `steps` notches ("up", "down", "left" or "right") with the pointer at
        `spot` of the window."""
        self.x11("wheel", *spot, direction, steps)

    def centre(self, css):
        """CENTRE of the element `css` finds, or None while there is none."""
        return self.session.execute(CENTRE, css)

    def click(self, css, verb="click", origin=None, gap_ms=None, offset=(0, 0)):
        """A real click of the left button (verb "right-click": of the right one; "double-click"
        and "triple-click": two and three of the left one, a user's double- and triple-click, the
        presses `gap_ms` apart when given, else at a quick user's pace) at the centre of the
        element `css` finds (waited for), moved by `offset` pixels, which must lie whole in the
        window and be what is under its centre; the page's place in the window is found anew
        first, unless `origin` gives it (where the page cannot see the pointer in the window's
        middle: over a tool's frame or a native window). Two presses at one spot within the
        double-click time are one multi-click to the system, whatever came between them: a click
        that begins a gesture of its own right after another there goes to a spot of its own."""
        origin = origin or self.origin()
        centre = wait_for(lambda: self.centre(css), f"the element {css}")
        if not (centre["inView"] and centre["onTop"]):
            raise AssertionError(f"{css} is covered or out of view: {centre}")
        gap = () if gap_ms is None else (gap_ms,)
        self.x11(verb, origin[0] + round(centre["x"]) + offset[0], origin[1] + round(centre["y"]) + offset[1], *gap)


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
