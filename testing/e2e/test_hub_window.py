"""The hub's window by a real pointer, with the stand-in editor (HUB_LUMETTO_EXE on the "dev"
channel) and a web tool whose page holds a text field: a right-click on the page or on a text
field offers nothing that navigates or reloads; a page replaced by a driver's refresh, or loaded
again after its web process was killed, shows no editor window until the Lumetto tab is shown,
and then shows it over its tab; "Hide Tessary" (Ctrl+H) and the editor's own hide give the
editor back while the window is not minimised (no window manager runs under Xvfb). Over the
editor's window, what the hub shows above its tab is seen and takes the pointer: the account
menu (its Sign out), a notice (its Dismiss), the Tessary menu (its last item, Quit Tessary);
afterwards the editor is exactly over its tab again. The same holds for an editor killed while
they show and started again by the hub: the new editor's window keeps out of their way.

TESSARY_HUB names the hub's executable, TESSARY_EDITOR_STANDIN the stand-in editor and
TESSARY_X11_INPUT the X11 client that moves and clicks the pointer and types keys."""

import json
import math
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
from client import Fakes  # noqa: E402
from hub_case import HUB, HUB_WINDOW, X11_INPUT, HubCase, HubPointer, log_folder  # noqa: E402
from road import EDITOR_WINDOW, x11_window, xwininfo  # noqa: E402
from test_auth import register_browser  # noqa: E402
from webdriver import (LIMIT, WebDriverError, fake_tools_env, log_lines, require, serve_web_tool,  # noqa: E402
                       wait_for, web_processes)

STANDIN = os.environ.get("TESSARY_EDITOR_STANDIN", "")

# Scenova's page: it says hello, and counts the clicks on its text field.
TOOL_PAGE = """<!doctype html><title>Scenova stand-in</title><body>
<input id="field" value="Poster" style="margin: 40px; width: 240px; height: 32px">
<script>
window.clicks = 0;
document.getElementById("field").addEventListener("click", () => { window.clicks += 1; });
parent.postMessage({ tessary: 1, type: "hello", tool: "scenova", version: "1.0.0", link_min: 1, link_max: 1 }, "*");
</script></body>"""

NAVIGATION = {"back", "forward", "stop", "reload"}
EDITING = {"cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all"}


def half_up(value):
    """A CSS length to whole pixels as the page rounds its rectangles."""
    return math.floor(value + 0.5)


def popups(env):
    """The ids of the shown override-redirect windows at the top (menus, tooltips)."""
    found = []
    for line in xwininfo(env, "-root", "-children").splitlines():
        window_id = line.strip().split(" ", 1)[0]
        if not window_id.startswith("0x"):
            continue
        info = xwininfo(env, "-id", window_id)
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.append(window_id)
    return found


class WindowCase(HubCase):
    """A hub of its own for each test, with the stand-in editor over the Lumetto tab and
    Scenova's page, and what the tests below do with them."""

    FAKES = ("download",)
    EACH_TEST = True
    SESSION = True
    VARIABLES = {"HUB_LUMETTO_EXE": STANDIN}

    def prepare(self):
        serve_web_tool(self.fakes, TOOL_PAGE, self.at_end)
        self.env.env.update(fake_tools_env(self.fakes))
        self.control = os.path.join(self.env.home, "control")
        os.mkfifo(self.control, 0o600)
        self.control_fd = os.open(self.control, os.O_RDWR | os.O_NONBLOCK)
        self.at_end(os.close, self.control_fd)
        self.env.env["STANDIN_CONTROL"] = self.control
        self.log_file = os.path.join(log_folder(self.env), "tessary.log")

    def started(self):
        self.session.wait_find("[data-testid=hub-shell]")
        wait_for(lambda: self.call("native_surface_status", {"toolId": "lumetto"}).get("status") == "ready",
                 "the editor to be ready")
        self.pointer = HubPointer(self.session, self.env)
        # Measured once, while the welcome screen fills the window's middle: over a tool's frame
        # or the editor's window the page cannot see the pointer there. Nothing moves the window.
        self.origin = self.pointer.origin()

    # ---- helpers ------------------------------------------------------------------------------

    def call(self, command, args=None):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})});")

    def lines(self):
        """The hub log's lines so far."""
        return log_lines(self.log_file)

    def events(self, event):
        return [line.get("data") for line in self.lines() if line["event"] == event]

    def new_event(self, event, before):
        """The first line named `event` after the first `before` of them, waited for."""
        try:
            return wait_for(lambda: self.events(event)[before:], f"{event} in the hub's log")[0]
        except TimeoutError:
            self.explain()
            raise

    def x11(self, *args):
        subprocess.run([X11_INPUT, *args], env=self.env.env, check=True, timeout=LIMIT)

    def focused(self, title):
        """Whether the window titled `title` (or one inside it) has the X input focus."""
        return subprocess.run([X11_INPUT, "focused", title], env=self.env.env, timeout=LIMIT).returncode == 0

    def click(self, css, verb="click", offset=(0, 0)):
        self.pointer.click(css, verb, origin=self.origin, offset=offset)

    def editor_window(self):
        return x11_window(self.env.env, EDITOR_WINDOW)

    def editor_hidden(self):
        info = self.editor_window()
        return info is None or not info["viewable"]

    def page_back(self):
        """Whether the new page's shell is there to be asked (a page being replaced answers
        nothing, or fails)."""
        try:
            return self.session.execute(
                "return !!window.__TESSARY_IPC__ && !!document.querySelector('[data-testid=hub-shell]');")
        except WebDriverError:
            return False

    def spot(self, css):
        """The centre of the element `css` finds, in the window's coordinates."""
        centre = wait_for(lambda: self.pointer.centre(css), f"the element {css}")
        return (self.origin[0] + round(centre["x"]), self.origin[1] + round(centre["y"]))

    def open_lumetto(self):
        """A pointer click on the Lumetto tab; the editor's window over the tab's panel, waited
        for. Answers where the panel is on the screen."""
        self.click("[data-testid=tab-lumetto]")
        panel = self.panel()
        self.shown_at(panel)
        return panel

    def panel(self):
        """Where the Lumetto tab's panel is on the screen, once it is shown."""
        box = wait_for(lambda: self.session.execute(
            "const e = document.querySelector('[data-testid=native-surface-lumetto]');"
            "if (!e || e.closest('[hidden]')) return null;"
            "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"), "the Lumetto panel")
        hub = x11_window(self.env.env, HUB_WINDOW)
        return {"x": hub["x"] + self.origin[0] + half_up(box[0]), "y": hub["y"] + self.origin[1] + half_up(box[1]),
                "width": half_up(box[2]), "height": half_up(box[3])}

    def shown_at(self, panel):
        """The editor's window once it is shown at `panel` on the screen."""
        def there():
            info = self.editor_window()
            return info if info and info["viewable"] and {k: info[k] for k in panel} == panel else None
        try:
            return wait_for(there, f"the editor's window over its tab at {panel}")
        except TimeoutError:
            self.explain()
            raise

    def explain(self):
        """What the log and the screen tell of the editor and the page, on the standard error."""
        wanted = ("lumetto-", "native-", "web-process", "web-page", "web-context", "close-")
        print([(line["event"], line.get("data")) for line in self.lines()
               if line["event"].startswith(wanted) or line.get("src") == "web"][-30:], file=sys.stderr)
        print("editor window:", self.editor_window(), file=sys.stderr)

    def in_scenova(self, script):
        """What `script` answers in Scenova's frame."""
        s = self.session
        s.frame(s.find("[data-testid=web-frame-scenova]"))
        try:
            return s.execute(script)
        finally:
            s.frame(None)

    def field_centre(self):
        """The centre of Scenova's text field in the window's coordinates, once its frame said
        hello."""
        s = self.session
        wait_for(lambda: s.execute(
            "return document.querySelector('[data-testid=web-frame-scenova]')?.dataset.phase") == "ready",
            "Scenova's hello")
        frame_box = s.execute(
            "const f = document.querySelector('[data-testid=web-frame-scenova]'); const r = f.getBoundingClientRect();"
            "return [r.left + f.clientLeft, r.top + f.clientTop];")
        field = self.in_scenova("const r = document.getElementById('field').getBoundingClientRect();"
                                "return [r.left + r.width / 2, r.top + r.height / 2];")
        return (self.origin[0] + round(frame_box[0] + field[0]), self.origin[1] + round(frame_box[1] + field[1]))



@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN", "TESSARY_X11_INPUT")
class HubWindow(WindowCase):
    def test_a_right_click_offers_no_navigation(self):
        menus = len(self.events("web-context-menu"))
        # The page itself: WebKit offers only navigation, and nothing is left to show.
        self.click("[data-testid=welcome-screen] h1", "right-click")
        page = self.new_event("web-context-menu", menus)
        self.assertIn("reload", page["offered"])
        self.assertEqual(page["kept"], [])

        # A text field in a web tool's frame: what editing needs, and a menu that shows. (Had the
        # page's own menu shown, its grab would have taken this click.)
        self.click("[data-testid=tab-scenova]")
        spot = self.field_centre()
        self.pointer.x11("move", *spot)
        shown_before = set(popups(self.env.env))
        self.pointer.x11("right-click", *spot)
        field = self.new_event("web-context-menu", menus + 1)
        self.assertTrue({"paste", "select-all"} <= set(field["kept"]), field)
        self.assertFalse(NAVIGATION & set(field["kept"]), field)
        self.assertTrue(set(field["kept"]) <= EDITING, field)
        menu = wait_for(lambda: set(popups(self.env.env)) - shown_before, "the field's menu on the screen")
        self.x11("key", HUB_WINDOW, "Escape")
        wait_for(lambda: not (set(popups(self.env.env)) & menu), "the field's menu to close")

    def test_a_replaced_page_shows_the_editor_only_over_its_tab(self):
        self.open_lumetto()
        hidden = len(self.events("native-surfaces-hidden"))
        self.session.call("POST", "/refresh", {})
        self.assertEqual(self.new_event("native-surfaces-hidden", hidden), {"why": "page-committed", "surfaces": ["lumetto"]})
        wait_for(self.page_back, "the new page")
        wait_for(self.editor_hidden, "the editor's window to leave the screen")

        # The new page shows another tab, which the pointer reaches.
        self.assertEqual(self.session.execute(
            "return document.querySelector('[data-testid=tab-lumetto]').getAttribute('aria-selected');"), "false")
        self.click("[data-testid=tab-scenova]")
        self.pointer.x11("click", *self.field_centre())
        wait_for(lambda: self.in_scenova("return window.clicks;") == 1, "the click on Scenova's field")
        self.assertTrue(self.editor_hidden())

        # Shown again, the Lumetto tab has its editor over it.
        self.open_lumetto()

    def test_a_killed_web_process_is_followed_by_the_page_again(self):
        tab = self.spot("[data-testid=tab-lumetto]")
        panel = self.open_lumetto()
        ended = len(self.events("web-process-ended"))
        hidden = len(self.events("native-surfaces-hidden"))
        reloads = len(self.events("web-page-reload"))
        painted = len(self.events("shell.painted"))
        killed = web_processes(self.driver.started(HUB))
        self.assertTrue(killed)
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.new_event("web-process-ended", ended), {"reason": "crashed"})
        self.assertEqual(self.new_event("native-surfaces-hidden", hidden), {"why": "page-ended", "surfaces": ["lumetto"]})
        self.assertEqual(self.new_event("web-page-reload", reloads), {"reason": "crashed"})
        # WebKitWebDriver ends its session when the page's process ends: the new page shows in
        # the hub's log (its shell drawn), and the pointer finds the tab where it was.
        self.new_event("shell.painted", painted)
        wait_for(self.editor_hidden, "the editor's window to leave the screen")
        self.assertFalse(set(web_processes(self.driver.started(HUB))) & set(killed))
        self.pointer.x11("click", *tab)
        self.shown_at(panel)

    def test_the_editor_comes_back_after_a_hide_while_the_window_is_not_minimised(self):
        panel = self.open_lumetto()
        hides = (("Ctrl+H", lambda: self.x11("key", HUB_WINDOW, "ctrl+h")),
                 ("the editor's own hide", lambda: os.write(self.control_fd, b"hide\n")))
        for name, hide in hides:
            with self.subTest(name):
                visibility = len(self.events("lumetto-visibility"))
                checks = len(self.events("lumetto-hide-checked"))
                hide()
                self.assertEqual(self.new_event("lumetto-visibility", visibility), {"visibility": "hidden"})
                self.assertEqual(self.new_event("lumetto-hide-checked", checks),
                                 {"minimized": False, "onScreen": True, "shown": True})
                self.assertEqual(self.new_event("lumetto-visibility", visibility + 1), {"visibility": "shown"})
                self.shown_at(panel)


# The stand-in editor's background: a spot of the screen in this colour shows the editor.
EDITOR_COLOUR = "#2B4A6F"
# A notice's Dismiss button, and a count of the clicks that reach one (from now on).
DISMISS = "[data-testid=notice] button[aria-label=Dismiss]"
WATCH_DISMISS = """
window.__dismissClicks = 0;
if (!window.__watchingDismiss) {
  window.__watchingDismiss = true;
  const button = arguments[0];
  document.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest(button)) window.__dismissClicks += 1;
  }, true);
}"""


class LayersCase(WindowCase):
    """What the tests of the hub's layers over the editor's window share: the loopback account
    fakes and the stand-in browser to sign in with, and ways to look at the screen."""

    KEYRING = True

    def prepare(self):
        super().prepare()
        self.account = Fakes(["account"], http=True).start()
        self.at_end(self.account.stop)
        base = self.account.base
        self.env.env.update({
            "HUB_ACCOUNT_URL": base + "/account/",
            "HUB_CONVEX_SITE_URL": base,
            "HUB_CONVEX_URL": base,
            "TESSARY_BROWSER_LOG": os.path.join(self.env.home, "browser.jsonl"),
        })
        register_browser(self.env.env)

    # ---- helpers ------------------------------------------------------------------------------

    def resize(self, width, height):
        """The hub's window at the screen's top left corner, `width` × `height` pixels."""
        self.session.call("POST", "/window/rect", {"x": 0, "y": 0, "width": width, "height": height})
        wait_for(lambda: (lambda hub: hub and (hub["x"], hub["y"], hub["width"], hub["height"]) == (0, 0, width, height))(
            x11_window(self.env.env, HUB_WINDOW)), f"the window at {width}×{height}")

    def close_chat(self):
        pressed = "return document.querySelector('[data-testid=chat-toggle]').getAttribute('aria-pressed');"
        if self.session.execute(pressed) == "true":
            self.click("[data-testid=chat-toggle]")
        wait_for(lambda: self.session.execute(pressed) == "false", "the AI chat panel closed")

    def sign_in(self):
        self.assertEqual(self.call("auth_sign_in"), {"status": "signing_in"})
        wait_for(lambda: self.session.execute(
            "return document.querySelector('[data-testid=account-status]')?.dataset.status === 'signed_in';"),
            "the page signed in")

    def on_screen(self, css, wait=True):
        """The box of the element `css` finds, in whole pixels of the screen. Without `wait`,
        none when there is no such element now."""
        def box():
            return self.session.execute(
                "const e = document.querySelector(arguments[0]); if (!e) return null;"
                "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", css)
        box = wait_for(box, css) if wait else box()
        if box is None:
            return None
        hub = x11_window(self.env.env, HUB_WINDOW)
        return {"x": hub["x"] + self.origin[0] + half_up(box[0]), "y": hub["y"] + self.origin[1] + half_up(box[1]),
                "width": half_up(box[2]), "height": half_up(box[3])}

    def colours(self, spots):
        """The colours of these pixels of the screen, "#RRGGBB" each, from one picture of it."""
        left, top = min(x for x, _ in spots), min(y for _, y in spots)
        width, height = max(x for x, _ in spots) - left + 1, max(y for _, y in spots) - top + 1
        shown = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8", "txt:-"],
                               env=self.env.env, capture_output=True, text=True, timeout=LIMIT).stdout
        pixels = {(int(x), int(y)): colour.upper()
                  for x, y, colour in re.findall(r"^(\d+),(\d+):.*?(#[0-9A-Fa-f]{6})\b", shown, re.M)}
        return [pixels.get((x - left, y - top)) for x, y in spots]

    def spots_over(self, css, panel):
        """The spots of the element `css` finds that lie over the editor's panel: its corners two
        pixels in, and its centre."""
        box = self.on_screen(css)
        left, top = box["x"] + 2, box["y"] + 2
        right, bottom = box["x"] + box["width"] - 3, box["y"] + box["height"] - 3
        spots = [(left, top), (right, top), (left, bottom), (right, bottom), (box["x"] + box["width"] // 2, box["y"] + box["height"] // 2)]
        return [(x, y) for x, y in spots
                if panel["x"] <= x < panel["x"] + panel["width"] and panel["y"] <= y < panel["y"] + panel["height"]]

    def seen_whole(self, css, panel):
        """Waits until the layer `css` finds lies over the editor's panel (some of its spots do)
        and none of those spots shows the editor, where the layer rests (it may still be moving
        in)."""
        seen = []

        def whole():
            if not self.session.execute("return !!document.querySelector(arguments[0]);", css):
                return False
            spots = self.spots_over(css, panel)
            seen[:] = [spots, self.colours(spots) if spots else []]
            return bool(spots) and EDITOR_COLOUR not in seen[1]
        try:
            wait_for(whole, f"{css} seen over the editor")
        except TimeoutError:
            print(css, "last seen at", seen, file=sys.stderr)
            self.explain()
            raise

    def editor_id(self):
        return hex(self.events("lumetto-welcome")[-1]["window"])

    def back_over(self, panel):
        """The editor's window exactly over its panel again, with no part cut out of it."""
        self.shown_at(panel)
        wait_for(lambda: "No window shape defined" in xwininfo(self.env.env, "-shape", "-id", self.editor_id()),
                 "the editor's window without a shape")

    def pointer_at(self, x, y, verb="click"):
        """The real pointer at a spot of the screen."""
        hub = x11_window(self.env.env, HUB_WINDOW)
        self.pointer.x11(verb, x - hub["x"], y - hub["y"])

    def notify_from_scenova(self, title):
        self.in_scenova(f"parent.postMessage({{tessary: 1, type: 'notify', tone: 'info', title: {json.dumps(title)}}}, '*');")

    def kill_editor(self):
        """The editor killed by its process id; answers once the hub has started it again and
        welcomed the new one."""
        welcomes = len(self.events("lumetto-welcome"))
        os.kill(self.events("lumetto-welcome")[-1]["pid"], signal.SIGKILL)
        return self.new_event("lumetto-welcome", welcomes)

    def tessary_menu(self):
        """The Tessary menu of the menu bar opened by the pointer; answers its window's id."""
        before = set(popups(self.env.env))
        menus = len(self.events("lumetto-hub-menu"))
        self.pointer.x11("click", 20, self.origin[1] // 2)
        self.assertEqual(self.new_event("lumetto-hub-menu", menus), {"open": True})
        return wait_for(lambda: set(popups(self.env.env)) - before, "the Tessary menu on the screen").pop()

    def quit_from_the_menu(self, popup):
        """The last item of the Tessary menu (window `popup`), "Quit Tessary", at its bottom, by the
        pointer: the quit flow asks the editor to quit, and the hub ends."""
        fields = dict(line.strip().partition(":")[::2] for line in xwininfo(self.env.env, "-id", popup).splitlines())
        x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        width, height = int(fields["Width"]), int(fields["Height"])
        self.pointer_at(x + width // 2, y + height - 10)
        self.assertEqual(self.new_event("close-requested", 0), {"source": "menu"})
        self.assertEqual(self.new_event("close-quit", 0), {"toolId": "lumetto", "outcome": "Quit"})
        self.assertEqual(self.new_event("close-decided", 0), {"close": True, "then": "close"})
        wait_for(lambda: self.lines() and self.lines()[-1]["event"] == "exit", "the hub's last line")
        wait_for(lambda: self.driver.started(HUB) is None, "the hub's end")
        self.session = None  # gone with the hub


# A notice's time, as the page has it.
NOTICE_SECONDS = 5
# The page's timers of one length (arguments[0] ms) given another (arguments[1] ms) from now on.
STRETCH_NOTICES = """
const from = arguments[0], to = arguments[1], plain = window.setTimeout;
window.setTimeout = (handler, ms, ...rest) => plain(handler, ms === from ? to : ms, ...rest);"""
# The notices' cards in the order the page shows them, top first.
NOTICE = "[data-testid=notice]"
NOTICE_AT = "section[aria-label=Notifications] > div:nth-of-type({})"
# Whether the notices have come to rest (their entry animations ended).
NOTICES_AT_REST = ("return [...document.querySelectorAll(arguments[0])].every((e) => e.getAnimations().length === 0)"
                   " && document.querySelectorAll(arguments[0]).length === arguments[1];")


@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN", "TESSARY_X11_INPUT")
class LayersOverTheEditor(LayersCase):
    """What the hub shows over the editor's window, at the sizes of window users have, is seen
    whole and takes the pointer; when it closes, the editor is exactly over its panel again, its
    window without a shape, and it never left the screen for it. Signed in through the loopback
    account fakes and the stand-in browser."""

    def test_the_account_menu_over_the_editor_is_seen_whole_and_signs_out(self):
        self.sign_in()
        self.close_chat()
        parked = len([v for v in self.events("lumetto-visibility") if v["visibility"] != "shown"])
        for width, height in ((1920, 1080), (1100, 700), (1280, 720)):
            with self.subTest(f"{width}×{height}"):
                self.resize(width, height)
                panel = self.open_lumetto() if width == 1920 else self.panel()
                self.shown_at(panel)
                # Opened and shut at spots of their own: two clicks at one spot within the
                # double-click time are one double-click, which opens the menu once.
                self.click("[data-testid=account-button]", offset=(-5, 0))
                self.seen_whole("[data-testid=account-menu]", panel)
                if (width, height) != (1280, 720):
                    self.click("[data-testid=account-button]", offset=(5, 0))
                    wait_for(lambda: self.session.execute(
                        "return !document.querySelector('[data-testid=account-menu]');"), "the account menu closed")
                    self.back_over(panel)
        # Sign out lies over the editor's panel at this size, and takes the real pointer.
        sign_out = self.on_screen("[data-testid=sign-out-button]")
        spot = (sign_out["x"] + sign_out["width"] // 2, sign_out["y"] + sign_out["height"] // 2)
        self.assertTrue(panel["y"] <= spot[1] < panel["y"] + panel["height"], (spot, panel))
        self.pointer_at(*spot)
        wait_for(lambda: self.call("auth_state") == {"status": "signed_out"}, "signed out")
        self.back_over(panel)
        # The editor never left the screen for the menu.
        self.assertEqual(len([v for v in self.events("lumetto-visibility") if v["visibility"] != "shown"]), parked)

    def test_a_notice_over_the_editor_is_seen_whole_and_dismissed(self):
        self.resize(1100, 700)
        self.click("[data-testid=tab-scenova]")
        self.field_centre()  # its frame said hello
        # Here the notices last a minute: on a loaded machine the pictures of the screen may take
        # longer than a notice's five seconds, and what is asked is whether a notice over the
        # editor is seen whole and takes the pointer, not how long it lasts.
        self.session.execute(STRETCH_NOTICES, NOTICE_SECONDS * 1000, 60000)
        cases = (("raised while the Lumetto tab shows", False), ("raised just before the tab is shown", True))
        for name, before in cases:
            with self.subTest(name):
                if before:
                    self.click("[data-testid=tab-scenova]")
                    wait_for(self.editor_hidden, "the editor's window out of the way")
                    self.notify_from_scenova(name)
                    self.session.wait_find(NOTICE)
                    panel = self.open_lumetto()
                else:
                    panel = self.open_lumetto()
                    self.notify_from_scenova(name)
                shown = len(self.events("lumetto-visibility"))
                # A notice the editor hides is never seen whole.
                self.seen_whole(NOTICE, panel)
                dismiss = self.on_screen(DISMISS, wait=False)
                self.assertIsNotNone(dismiss, "the notice's Dismiss button")
                self.session.execute(WATCH_DISMISS, DISMISS)
                self.pointer_at(dismiss["x"] + dismiss["width"] // 2, dismiss["y"] + dismiss["height"] // 2)
                try:
                    wait_for(lambda: self.session.execute("return window.__dismissClicks;"),
                             "the click on Dismiss", limit=5)
                except TimeoutError:
                    self.explain()
                    self.fail("the pointer's click on the notice over the editor reached no Dismiss button")
                wait_for(lambda: not self.session.execute("return !!document.querySelector(arguments[0]);", NOTICE),
                         "the notice gone")
                self.back_over(panel)
                # The editor never blinked for the notice.
                self.assertEqual(self.events("lumetto-visibility")[shown:], [])

    def test_the_tessary_menu_opens_above_the_editor_and_quits_by_pointer(self):
        self.resize(1100, 700)
        self.open_lumetto()
        editor = self.editor_id()
        raises = len(self.events("lumetto-focus-after-hub-key"))
        reorders = len(self.events("lumetto-reordered"))
        # "Tessary" in the menu bar, above the page.
        popup = self.tessary_menu()
        # The menu's grab gives the hub's window the focus, after which the hub gives the editor
        # the keyboard; neither raises the editor over the open menu.
        self.new_event("lumetto-focus-after-hub-key", raises)
        stacking = re.findall(r"^\s*(0x[0-9a-f]+) ", xwininfo(self.env.env, "-root", "-children"), re.M)
        self.assertLess(stacking.index(popup), stacking.index(editor), "the menu lies above the editor's window")
        self.assertEqual(len(self.events("lumetto-reordered")), reorders)

        self.quit_from_the_menu(popup)

    def test_the_switches_drawer_parks_the_editor_while_it_is_open(self):
        self.resize(1920, 1080)
        self.open_lumetto()
        visibility = len(self.events("lumetto-visibility"))
        self.click("[data-testid=switches-toggle]")
        self.session.wait_find("[data-testid=switches-panel]")
        self.assertEqual(self.new_event("lumetto-visibility", visibility), {"visibility": "parked"})
        wait_for(self.editor_hidden, "the editor's window out of the drawer's way")
        # A switch in the drawer takes the pointer.
        switch = "[data-testid=switches-panel] input[role=switch]:not([disabled])"
        checked = self.session.execute("return document.querySelector(arguments[0]).checked;", switch)
        self.click(switch)
        wait_for(lambda: self.session.execute("return document.querySelector(arguments[0]).checked;", switch) != checked,
                 "the switch turned by the pointer")
        self.click("[data-testid=switches-panel] button[aria-label=Close]")
        self.assertEqual(self.new_event("lumetto-visibility", visibility + 1), {"visibility": "shown"})
        # (The switch may have changed the page's layout, and so the panel.)
        self.back_over(self.panel())


@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN", "TESSARY_X11_INPUT")
class LayersOverARestartedEditor(LayersCase):
    """The editor killed by its process id while the hub shows its layers over the editor's
    window, and started again by the hub: the new editor's window keeps out of their way as the
    one before did, and they take the pointer as soon as it is over its panel. (Only the first two
    ends of the editor within a minute start it again: a test kills it twice at most.)"""

    def test_notices_over_a_restarted_editor_are_dismissed_by_pointer(self):
        self.resize(1100, 700)
        self.click("[data-testid=tab-scenova]")
        self.field_centre()  # its frame said hello
        panel = self.open_lumetto()
        # Here the notices last a minute: on a loaded machine the pictures of the screen, the
        # editor's end and its new start may take longer than a notice's five seconds, and what
        # is asked is whether the new window is cut, not how long a notice lasts.
        self.session.execute(STRETCH_NOTICES, NOTICE_SECONDS * 1000, 60000)
        count = 2
        # The notices rest over the editor's panel, cut out of its window; nothing of the page
        # changes after that, so the new editor's window must be cut as it is.
        for n in range(count):
            self.notify_from_scenova(f"Notice {n + 1}")
        wait_for(lambda: self.session.execute(NOTICES_AT_REST, NOTICE, count), "the notices at rest")
        for n in range(count):
            self.seen_whole(NOTICE_AT.format(n + 1), panel)
        self.kill_editor()
        self.shown_at(panel)
        # At once, each notice's Dismiss by the pointer, the top one first (the ones below stay
        # where they are). A notice under the editor's window never takes the click.
        self.session.execute(WATCH_DISMISS, DISMISS)
        for n in range(count):
            dismiss = self.on_screen(DISMISS, wait=False)
            self.assertIsNotNone(dismiss, f"notice {n + 1} of {count} gone before the pointer came")
            self.pointer_at(dismiss["x"] + dismiss["width"] // 2, dismiss["y"] + dismiss["height"] // 2)
            try:
                wait_for(lambda: self.session.execute("return window.__dismissClicks;") > n,
                         "the click on Dismiss", limit=5)
            except TimeoutError:
                self.explain()
                self.fail(f"the pointer's click on notice {n + 1} of {count} over the restarted editor reached no Dismiss button")
        wait_for(lambda: not self.session.execute("return !!document.querySelector(arguments[0]);", NOTICE),
                 "the notices gone")
        self.back_over(panel)

    def test_the_account_menu_over_a_restarted_editor_signs_out_by_pointer(self):
        self.sign_in()
        self.close_chat()
        # At this size Sign out lies over the editor's panel.
        self.resize(1280, 720)
        panel = self.open_lumetto()
        self.click("[data-testid=account-button]")
        self.seen_whole("[data-testid=account-menu]", panel)
        self.kill_editor()
        self.shown_at(panel)
        sign_out = self.on_screen("[data-testid=sign-out-button]")
        spot = (sign_out["x"] + sign_out["width"] // 2, sign_out["y"] + sign_out["height"] // 2)
        self.assertTrue(panel["y"] <= spot[1] < panel["y"] + panel["height"], (spot, panel))
        self.pointer_at(*spot)
        wait_for(lambda: self.call("auth_state") == {"status": "signed_out"}, "signed out")
        self.back_over(panel)

    def test_the_tessary_menu_stays_above_a_restarted_editor(self):
        self.resize(1100, 700)
        panel = self.open_lumetto()
        for closing in ("Escape", "Quit Tessary"):
            with self.subTest(closing):
                held = len(self.events("lumetto-show-held"))
                popup = self.tessary_menu()
                self.kill_editor()
                # The new editor waits for the menu to close (shown now, its window would lie over
                # the menu), or its window shows.
                wait_for(lambda: self.events("lumetto-show-held")[held:] or not self.editor_hidden(),
                         "the new editor held back, or shown")
                stacking = re.findall(r"^\s*(0x[0-9a-f]+) ", xwininfo(self.env.env, "-root", "-children"), re.M)
                editor = self.editor_id()
                self.assertTrue(self.editor_hidden() or stacking.index(popup) < stacking.index(editor),
                                "the menu lies above the editor's window")
                if closing == "Escape":
                    menus = len(self.events("lumetto-hub-menu"))
                    self.x11("key", HUB_WINDOW, "Escape")
                    self.assertEqual(self.new_event("lumetto-hub-menu", menus), {"open": False})
                    self.back_over(panel)
                    # The new editor has the keyboard, as after a restart with no menu open.
                    wait_for(lambda: self.focused(EDITOR_WINDOW), "the new editor's window to take the input focus")
                else:
                    self.quit_from_the_menu(popup)


if __name__ == "__main__":
    unittest.main()
