"""The whole road through the real hub, one step at a time, as a new user walks it: the tools
listed, the editor installing with its progress, the editor over its tab, signed in, a web tool
in its frame, the library's grid and one item's view, the close prompt with the editor's unsaved
document, and the exit. Each step waits
for what the user would see, saves a screenshot of the screen and answers what it saw.

Used by the road's end-to-end test and by `scripts/run` without a display. The hub runs under
WebKitWebDriver (`--automation`) against the loopback services of local_services.py."""

import json
import os
import re
import subprocess

import library_view
from webdriver import LIMIT, ELEMENT, WebDriverError, log_lines, wait_for

EDITOR_WINDOW = "Lumetto stand-in"
HUB_WINDOW = "Tessary"
STEPS = ("listed", "installing", "editor", "signed-in", "web-tool", "library", "library-item", "close-prompt", "exit")


def xwininfo(env, *args):
    """What xwininfo tells with these arguments on the display of `env`; empty when it fails."""
    run = subprocess.run(["xwininfo", *args], env=env, capture_output=True, text=True, timeout=LIMIT)
    return run.stdout if run.returncode == 0 else ""


def x11_window(env, name):
    """The place of the viewable X11 window with that title (or of the first, when none is
    viewable) on the display of `env`, as xwininfo tells it; none when there is no such window.
    (A toolkit may keep unmapped windows of the same title, and GTK gives its menus and tooltips
    the application's name: those, override-redirect, are left out.)"""
    found = None
    # The walk of the tree fails as a whole when a window goes during it (an editor that is
    # restarted, a tooltip): that is no answer, so it is asked again.
    tree = ""
    for _ in range(5):
        tree = xwininfo(env, "-root", "-tree")
        if tree:
            break
    ids = re.findall(r"^\s*(0x[0-9a-f]+) " + re.escape(json.dumps(name)) + ":", tree, re.M)
    for window_id in ids:
        fields = {}
        for line in xwininfo(env, "-id", window_id).splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        if "Width" not in fields or fields.get("Override Redirect State") == "yes":
            continue
        info = {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
                "width": int(fields["Width"]), "height": int(fields["Height"]),
                "viewable": fields["Map State"] == "IsViewable"}
        if info["viewable"]:
            return info
        found = found or info
    return found


class Road:
    """session: a WebDriver session of the hub; env: the hub's environment (DISPLAY, XDG folders);
    shots: the folder of the screenshots; x11_input: the tessary_x11_input program; services:
    the LocalServices that the hub talks to, with the editor's download held."""

    def __init__(self, session, env, shots, x11_input, services, say=lambda text: None):
        self.session = session
        self.services = services
        self.env = env
        self.shots = shots
        self.x11_input = x11_input
        self.say = say
        self.log_file = os.path.join(env["XDG_STATE_HOME"], "com.korvane.hub", "tessary.log")
        self.saved = []
        os.makedirs(shots, exist_ok=True)
        for name in os.listdir(shots):
            if name.endswith(".png"):
                os.unlink(os.path.join(shots, name))

    # ---- what the steps look at ---------------------------------------------------------------

    def call(self, command, args=None):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})});")

    def events(self, event, src=None):
        """The data of every log line named `event` (of the hub's own lines, or `src`'s)."""
        return [line.get("data") for line in log_lines(self.log_file)
                if line["event"] == event and (src is None or line.get("src") == src)]

    def find(self, testid):
        try:
            return self.session.find(f"[data-testid={testid}]")
        except WebDriverError:
            return None

    def text(self, testid):
        """The element's text content (in the current frame), or none."""
        return self.session.execute(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
            f"[data-testid={testid}]")

    def click(self, testid):
        element = wait_for(lambda: self.find(testid), f"[data-testid={testid}]")
        self.session.call("POST", f"/element/{element}/click", {})

    def on_screen(self, testid):
        """The element's rectangle on the screen, in pixels: the page fills the hub's window
        below its menu bar."""
        box = self.session.execute(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            "const r = e.getBoundingClientRect();"
            "return {x: r.x, y: r.y, width: r.width, height: r.height, scale: devicePixelRatio, page: innerHeight};",
            f"[data-testid={testid}]")
        hub = self.window(HUB_WINDOW)
        if not box or not hub:
            return None
        top = hub["y"] + hub["height"] - round(box["page"] * box["scale"])
        return {"x": hub["x"] + round(box["x"] * box["scale"]), "y": top + round(box["y"] * box["scale"]),
                "width": round(box["width"] * box["scale"]), "height": round(box["height"] * box["scale"])}

    def tool(self, tool_id):
        state = self.call("tools_state")
        rows = state.get("tools", []) if isinstance(state, dict) else []
        return next((row for row in rows if row.get("toolId") == tool_id), None)

    def window(self, name):
        return x11_window(self.env, name)

    def viewable(self, name):
        info = self.window(name)
        return bool(info and info["viewable"])

    def text_with(self, testid, part):
        """The element's text once it holds `part`."""
        text = self.text(testid)
        return text if text and part in text else None

    def shot(self, step, page=True):
        """Saves the screen (the hub's window when it is there) as <n>-<step>.png, once the page
        has drawn what it shows now (`page`: the page is there to ask)."""
        if page:
            self.session.execute_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        path = self.capture(f"{STEPS.index(step) + 1}-{step}.png")
        self.saved.append(path)
        self.say(f"{step}: {path}")
        return path

    def shot_failure(self):
        """Saves the screen as it is when a step did not finish."""
        return self.capture("stopped.png")

    def capture(self, name):
        path = os.path.join(self.shots, name)
        command = ["import", "-window", "root"]
        hub = self.window(HUB_WINDOW)
        if hub and hub["viewable"]:
            command += ["-crop", f"{hub['width']}x{hub['height']}+{hub['x']}+{hub['y']}", "+repage"]
        subprocess.run(command + [path], env=self.env, check=True, timeout=LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    # ---- the steps ----------------------------------------------------------------------------

    def listed(self):
        """The welcome screen lists the tools, with the one that the backend's switch turned on."""
        wait_for(lambda: self.session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")
        wait_for(lambda: self.events("shell-on-screen"), "the page's shell on the screen")
        wait_for(lambda: self.find("welcome-screen"), "the welcome screen")
        wait_for(lambda: all(self.find(f"welcome-tool-{t}") for t in ("lumetto", "scenova", "brennic")),
                 "the tools listed, Brennic among them (turned on by the switch query)")
        listed = self.session.execute(
            "return [...document.querySelectorAll('[data-testid^=welcome-tool-]')]"
            ".map((e) => e.dataset.testid.slice('welcome-tool-'.length));")
        self.shot("listed")
        return listed

    def installing(self):
        """The Lumetto tab shows the editor's download with its progress."""
        self.click("welcome-tool-lumetto")
        wait_for(self.services.download_requested, "the editor's download to begin")
        self.services.release_download()

        def downloading():
            row = self.tool("lumetto")
            progress = (row or {}).get("progress") or {}
            return row if row["state"] == "downloading" and progress.get("received", 0) > 0 else None
        row = wait_for(downloading, "the editor's download under way")

        def progress_shown():
            value = self.session.execute(
                "const e = document.querySelector('[data-testid=editor-progress]');"
                "return e ? Number(e.getAttribute('aria-valuenow')) : null;")
            return value if value else None
        percent = wait_for(progress_shown, "the download's progress on the Lumetto tab")
        self.shot("installing")
        return {"tool": row, "percent": percent, "title": self.text("editor-status-title")}

    def editor(self):
        """The installed editor runs, its window over the Lumetto tab."""
        wait_for(lambda: self.call("native_surface_status", {"toolId": "lumetto"}).get("status") == "ready",
                 "the editor to be ready")
        place = wait_for(lambda: self.events("lumetto-place") and self.events("lumetto-place")[-1],
                         "the editor's place")

        def over_the_tab():
            info = self.window(EDITOR_WINDOW)
            last = self.events("lumetto-place")[-1]
            return info if info and info["viewable"] and all(info[k] == last[k] for k in ("x", "y", "width", "height")) else None
        window = wait_for(over_the_tab, "the editor's window over its tab")
        self.shot("editor")
        return {"window": window, "place": place, "panel": self.on_screen("tool-panel-lumetto")}

    def signed_in(self):
        """Sign-in through the local account site ends signed in, with the account's name."""
        self.click("sign-in-button")
        # The page's own state: the account button shows in every state, and the native state
        # changes before the page hears of it.
        wait_for(lambda: self.session.execute(
            "const e = document.querySelector('[data-testid=account-status]');"
            "return !!e && e.dataset.status === 'signed_in';"), "the page signed in")
        def with_details():
            state = self.call("auth_state")
            return state if state.get("status") == "signed_in" and (state.get("user") or {}).get("email") else None
        state = wait_for(with_details, "the account's details")
        self.shot("signed-in")
        return state

    def web_tool(self, tool_id="scenova"):
        """A web tool in its frame: its page said hello, shows the account and titled its tab."""
        self.click(f"tab-{tool_id}")
        wait_for(lambda: [d for d in self.events("web-link.ready", src="web") if d and d.get("toolId") == tool_id],
                 f"{tool_id}'s hello")
        wait_for(lambda: "sample" in (self.text(f"tab-title-{tool_id}") or ""), f"{tool_id}'s title on its tab")
        wait_for(lambda: not self.viewable(EDITOR_WINDOW), "the editor's window out of the way")
        frame = self.session.find(f"[data-testid=tool-panel-{tool_id}] iframe")
        self.session.frame(frame)
        try:
            account = wait_for(lambda: self.text_with("webtool-account", "Signed in"), "the account in the tool")
        finally:
            self.session.frame(None)
        self.shot("web-tool")
        return {"title": self.text(f"tab-title-{tool_id}"), "account": account}

    def library(self):
        """The Library tab: the grid of the backend's items, their previews loaded."""
        shown = library_view.open_tab(self.session)
        wait_for(lambda: not self.viewable(EDITOR_WINDOW), "the editor's window out of the way")
        self.shot("library")
        return {"cards": shown, "screen": self.session.execute(
            "return document.querySelector('[data-testid=library-screen]').dataset.signedIn")}

    def library_item(self):
        """One item's view, opened from its card, with its preview."""
        card = library_view.with_preview(library_view.cards(self.session))
        detail = library_view.open_item(self.session, card["id"])
        self.shot("library-item")
        library_view.close_item(self.session)
        return {"card": card, "detail": detail}

    def close_prompt(self):
        """Back on the editor's tab, the window's close button asks about its unsaved document."""
        self.click("tab-lumetto")
        wait_for(lambda: self.viewable(EDITOR_WINDOW), "the editor shown again")
        subprocess.run([self.x11_input, "close", HUB_WINDOW], env=self.env, check=True, timeout=LIMIT)
        wait_for(lambda: self.find("close-prompt"), "the close prompt")
        documents = wait_for(lambda: self.text_with("close-prompt", "Poster"), "the editor's document in the prompt")
        editor = self.window(EDITOR_WINDOW)
        self.shot("close-prompt")
        return {"prompt": documents, "editor": editor}

    def exit(self, choice="save"):
        """The user's choice in the prompt; the hub closes."""
        try:
            self.click(f"close-prompt-{choice}")
        except WebDriverError:
            # The hub may end before the driver has answered the click that ends it; a click that
            # never arrived shows below, as no decision.
            pass
        decided = wait_for(lambda: self.events("close-decided") and self.events("close-decided")[-1],
                           "the quit flow's decision")
        wait_for(lambda: self.events("exit"), "the hub to exit")
        wait_for(lambda: not self.viewable(HUB_WINDOW), "the hub's window gone")
        self.shot("exit", page=False)
        return decided

    def walk(self):
        """Every step in order; answers what each saw."""
        seen = {}
        for step in STEPS:
            seen[step] = getattr(self, step.replace("-", "_"))()
        return seen


__all__ = ["Road", "STEPS", "ELEMENT"]
