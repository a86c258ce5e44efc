"""End-to-end tests of the real hub under Xvfb, driven by WebKitWebDriver.

TESSARY_HUB names the executable, PROJECT_VERSION the build's version, TESSARY_CONTENT_POLICY
the content-security policy that the build wrote. Every test class starts its own Xvfb and driver
(hub_case.HubCase) and stops them, with everything they started, whatever happens."""

import base64
import json
import os
import re
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HUB, HUB_WINDOW, VERSION, HubCase, hub_environment  # noqa: E402
from road import x11_window  # noqa: E402
from webdriver import (FRAME_COMMAND_ATTEMPTS, Driver, LoopbackServer, WebDriverError,  # noqa: E402
                       ended, fake_tools_env, require, wait_for, web_tool_catalog, LIMIT)

POLICY_FILE = os.environ.get("TESSARY_CONTENT_POLICY", "")

# The hub info the page must receive, byte for byte, for the environment below.
HUB_ENV = {
    "HUB_UPDATE_CHANNEL": "stable",
    "HUB_ACCOUNT_URL": "https://account.example.test/account",
    "HUB_CONVEX_SITE_URL": "https://backend.example.test",
    "HUB_CONVEX_URL": "https://deployment.example.test",
}
HUB_INFO = ('{"version":' + json.dumps(VERSION) + ',"channel":"stable","platform":"linux",'
            '"accountUrl":"https://account.example.test/account",'
            '"convexSiteUrl":"https://backend.example.test",'
            '"convexUrl":"https://deployment.example.test","authConfigured":true}')

# A page of another origin, shown in a frame of the hub's page.
FRAME_PAGE = "<!doctype html><title>web tool</title><p>a web tool</p>"
KEY_PATTERN = r"[0-9a-f]{64}"

# Looks for the invoke key (64 hexadecimal digits) in the window's own properties and the DOM.
FIND_KEY = r"""
const pattern = /[0-9a-f]{64}/;
const found = [];
for (const name of Object.getOwnPropertyNames(window)) {
  let value;
  try { value = window[name]; } catch { continue; }
  if (typeof value === "string" && pattern.test(value)) found.push(name);
}
if (pattern.test(document.documentElement.outerHTML)) found.push("<dom>");
return found;
"""


@require("TESSARY_HUB", "PROJECT_VERSION", "TESSARY_CONTENT_POLICY")
class HubPage(HubCase):
    """One hub started with --automation; the tests run against its page in order."""

    VARIABLES = HUB_ENV
    SESSION = True

    @classmethod
    def prepare(cls):
        cls.server = LoopbackServer({"/frame.html": FRAME_PAGE, "/elsewhere.html": "<p>elsewhere</p>"})
        cls.at_end(cls.server.close)

    @classmethod
    def started(cls):
        wait_for(lambda: cls.session.execute(
            "return !!document.querySelector('[data-testid=boot-screen], [data-testid=hub-shell]')"),
            "the boot screen or the shell")

    def tearDown(self):
        self.session.frame(None)

    def call(self, command, args_js="undefined", options_js="undefined"):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {args_js}, {options_js});")

    def test_a_start_screen_shows(self):
        # The boot screen while start-up runs, the shell with the hub's version after it.
        try:
            element = self.session.find("[data-testid=boot-screen]")
            self.assertIn("Starting Tessary", self.session.text(element))
        except WebDriverError:
            element = self.session.find("[data-testid=status-version]")
            self.assertIn(VERSION, self.session.text(element))
        self.assertEqual(self.session.url(), "tessary://localhost/index.html")

    def test_b_page_runs_under_its_policy(self):
        # A violation probe: an inline script is blocked and reported.
        result = self.session.execute_async(r"""
          const seen = [];
          document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective));
          window.__inlineRan = false;
          const probe = document.createElement("script");
          probe.textContent = "window.__inlineRan = true;";
          document.head.appendChild(probe);
          let evalRan;
          try { evalRan = (0, eval)("true"); } catch { evalRan = false; }
          await new Promise((resolve) => { const poll = () => seen.length >= 2 ? resolve() : setTimeout(poll, 5); poll(); });
          return { inlineRan: window.__inlineRan, evalRan, seen };
        """)
        self.assertFalse(result["inlineRan"])
        self.assertFalse(result["evalRan"])
        self.assertTrue(all(d.startswith("script-src") for d in result["seen"]), result)

        # Every load gets a fresh style nonce, the same in its header and in its page; every
        # script of the page is allowed by its hash.
        pages = self.session.execute_async(r"""
          const load = async () => {
            const r = await fetch("/index.html", { cache: "no-store" });
            return { policy: r.headers.get("content-security-policy"), body: await r.text() };
          };
          const scripts = [];
          for (const s of document.querySelectorAll("script[src]")) {
            const bytes = await (await fetch(s.src)).arrayBuffer();
            const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
            scripts.push("'sha256-" + btoa(String.fromCharCode(...digest)) + "'");
          }
          return { first: await load(), second: await load(), scripts };
        """)
        with open(POLICY_FILE) as f:
            configured = f.read()
        nonces = []
        for page in (pages["first"], pages["second"]):
            policy = page["policy"]
            # The configured policy that the build wrote, which the page tests serve, is this
            # header without the page's hashes and nonce.
            self.assertEqual(re.sub(r" '(sha256|nonce)-[^']*'", "", policy), configured)
            directives = dict(d.split(" ", 1) for d in policy.split("; "))
            self.assertEqual(len(directives), 11, policy)
            script_src = directives["script-src"].split(" ")
            self.assertEqual(script_src[:2], ["'self'", "'wasm-unsafe-eval'"])
            hashes = script_src[2:]
            self.assertEqual(hashes, sorted(hashes))
            self.assertTrue(all(re.fullmatch(r"'sha256-[A-Za-z0-9+/]{43}='", h) for h in hashes), hashes)
            for h in pages["scripts"]:
                self.assertIn(h, hashes)
            nonce = re.search(r"'nonce-([0-9]+)'", directives["style-src"]).group(1)
            self.assertIn(f'nonce="{nonce}"', page["body"])
            self.assertNotIn("__TESSARY_STYLE_NONCE__", page["body"])
            nonces.append(nonce)
        self.assertNotEqual(nonces[0], nonces[1])

    def test_c_hub_info_answer_is_the_hub_info(self):
        text = self.session.execute_async(
            "return JSON.stringify(await window.__TESSARY_IPC__.invoke('hub_info'));")
        self.assertEqual(text, HUB_INFO)

    def put(self, size):
        meta = json.dumps({"name": "caf\u00e9.png", "mime": "image/png", "to": "lumetto"})
        return self.session.execute_async(
            "const bytes = new Uint8Array(arguments[0]).map((_, i) => i & 255);"
            "const meta = arguments[1].replace(/[^\\x20-\\x7e]/g,"
            "  (c) => '\\\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));"
            "return await window.__TESSARY_IPC__.invoke('transfer_put', bytes,"
            "  { headers: { 'x-tessary-meta': meta } });", size, meta)

    def test_d_transfer_put_takes_raw_bytes(self):
        for size in (1000, 5 * 1024 * 1024 + 3):
            answer = self.put(size)
            self.assertEqual(list(answer), ["handle", "byteLength"], answer)
            self.assertRegex(answer["handle"], r"^xfer-[0-9]+$")
            self.assertEqual(answer["byteLength"], size)

    def test_e_cross_origin_frame_cannot_call_any_command(self):
        before = int(self.put(10)["handle"].split("-")[1])
        self.session.execute_async(
            "const frame = document.createElement('iframe');"
            "frame.id = 'web-tool'; frame.src = arguments[0] + '/frame.html';"
            "const loaded = new Promise((resolve) => frame.onload = resolve);"
            "document.body.appendChild(frame); await loaded; return true;", self.server.origin)
        self.session.frame(self.session.find("#web-tool"))
        self.assertEqual(self.session.execute("return location.origin"), self.server.origin)
        outcome = self.session.execute_async(FRAME_COMMAND_ATTEMPTS)
        self.assertEqual(outcome["own"], "undefined")
        self.assertEqual(outcome["parent"], "blocked")
        for attempt in outcome["attempts"]:
            self.assertIn(attempt, ("failed", "opaque", 403), outcome)
        self.session.frame(None)
        # The next handle follows the one before: no call of the frame reached the dispatcher.
        after = int(self.put(10)["handle"].split("-")[1])
        self.assertEqual(after, before + 1)

    def test_e2_our_own_top_frame_without_the_invoke_key_is_refused(self):
        before = int(self.put(10)["handle"].split("-")[1])
        answers = self.session.execute_async(r"""
          const answers = [];
          for (const key of [null, "0".repeat(64), "abc"]) {
            const raw = { "content-type": "application/octet-stream",
                          "x-tessary-meta": '{"name":"a","mime":"b","to":"c"}' };
            const json = { "content-type": "application/json" };
            if (key !== null) raw["x-tessary-invoke-key"] = json["x-tessary-invoke-key"] = key;
            for (const [command, headers, body] of [
              ["transfer_put", raw, new Uint8Array(16)],
              ["hub_log", json, JSON.stringify({ event: "e2e.without-key" })],
            ]) {
              const r = await fetch("tessary://localhost/ipc/" + command, { method: "POST", headers, body });
              answers.push([command, key, r.status, await r.text()]);
            }
          }
          return answers;
        """)
        self.assertEqual(len(answers), 6, answers)
        for command, key, status, text in answers:
            with self.subTest(command=command, key=key):
                self.assertEqual(status, 403)
                self.assertEqual(json.loads(text), "the command carries no valid invoke key")
        # Nothing reached the dispatcher: the next handle follows the one before, and the page's
        # log line was never written (it would be in by now: the put below is answered after it).
        after = int(self.put(10)["handle"].split("-")[1])
        self.assertEqual(after, before + 1)
        self.assertNotIn('"e2e.without-key"', self.driver.log_text())

    def test_f_invoke_key_is_only_in_our_top_frame(self):
        top = self.session.execute(
            "const d = Object.getOwnPropertyDescriptor(window, '__TESSARY_IPC__');"
            "return { writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,"
            "  frozen: Object.isFrozen(d.value), members: Object.keys(d.value).sort(),"
            "  kinds: Object.values(d.value).map((v) => typeof v) };")
        self.assertEqual(top, {"writable": False, "configurable": False, "enumerable": False,
                               "frozen": True, "members": ["dispatch", "invoke", "listen", "unlisten"],
                               "kinds": ["function"] * 4})
        self.assertEqual(self.session.execute(FIND_KEY), [])

        # A frame of our own origin (srcdoc) and a frame of another origin get nothing.
        self.session.execute_async(
            "for (const [id, src] of [['own', null], ['other', arguments[0] + '/frame.html?key']]) {"
            "  const frame = document.createElement('iframe'); frame.id = id;"
            "  if (src) frame.src = src; else frame.srcdoc = '<p>same origin</p>';"
            "  const loaded = new Promise((resolve) => frame.onload = resolve);"
            "  document.body.appendChild(frame); await loaded; }"
            "return true;", self.server.origin)
        for frame_id in ("own", "other"):
            self.session.frame(None)
            self.session.frame(self.session.find(f"#{frame_id}"))
            self.assertEqual(self.session.execute("return typeof window.__TESSARY_IPC__"), "undefined")
            self.assertEqual(self.session.execute(FIND_KEY), [])

    def refused(self, navigate):
        """Runs `navigate`, which starts a top-level navigation away from our origin, and returns
        once the hub has refused it. The refusal stops every load of the page, commands in flight
        included; a request that the loopback server holds open from before the navigation ends
        cancelled when that has happened, and only then may the next command go out."""
        holds = self.server.requests.count("/hold")
        self.session.execute(
            "window.__held = fetch(arguments[0] + '/hold', { mode: 'no-cors' })"
            "  .then(() => 'answered', () => 'cancelled'); return true;", self.server.origin)
        wait_for(lambda: self.server.requests.count("/hold") > holds, "the held request at the server")
        navigate()
        self.assertEqual(self.session.execute_async("return await window.__held;"), "cancelled")

    def test_g_top_level_navigation_elsewhere_is_refused(self):
        self.session.execute("window.__stillHere = 'yes'")
        target = self.server.origin + "/elsewhere.html"

        def by_the_driver():
            try:
                self.session.call("POST", "/url", {"url": target})
            except WebDriverError:
                pass  # the driver may report the refused load
        self.refused(by_the_driver)
        self.refused(lambda: self.session.execute("location.href = arguments[0] + '?script'", target))
        # The page is still ours, its state survived (it was never replaced), and commands go
        # through again.
        self.assertEqual(self.session.execute_async(
            "await window.__TESSARY_IPC__.invoke('hub_info'); return window.__stillHere;"), "yes")
        self.assertTrue(self.session.url().startswith("tessary://localhost/"))


@require("TESSARY_HUB")
class HubShell(HubCase):
    """The page's shell on the real hub: its tabs, and its answer to the quit flow."""

    VARIABLES = HUB_ENV
    SESSION = True

    def log_lines(self):
        path = os.path.join(self.env.env["XDG_STATE_HOME"], "com.korvane.hub", "tessary.log")
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.startswith("{")]
        except (OSError, ValueError):
            return []

    def test_tabs_show_the_enabled_tools_and_a_clean_quit_ends_at_once(self):
        self.session.wait_find("[data-testid=hub-shell]")
        tabs = wait_for(lambda: self.session.execute(
            "return Array.from(document.querySelectorAll('[role=tab]'), (tab) => tab.id)"), "the tab strip")
        self.assertEqual(tabs, ["tab-scenova", "tab-lumetto", "tab-glyphane", "tab-library"])
        wait_for(lambda: any(line["event"] == "shell.painted" for line in self.log_lines()), "the shell's first paint")

        # A quit request: the page answers the close query with its clean web tools, so the
        # flow goes on at once instead of waiting out its limit.
        pid = self.driver.started(HUB)
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: any(line["event"] == "exit" for line in self.log_lines()), "the hub's exit line")
        wait_for(lambda: ended(pid), "the hub to end")
        events = [line["event"] for line in self.log_lines()]
        self.assertNotIn("close-query-unanswered", events)
        answered = next(line for line in self.log_lines() if line["event"] == "close-web-unsaved")
        self.assertEqual(answered["data"]["tools"], [
            {"toolId": "scenova", "dirty": False, "unknown": False},
            {"toolId": "glyphane", "dirty": False, "unknown": False},
        ])
        self.assertLess(events.index("close-requested"), events.index("close-web-unsaved"))
        self.assertLess(events.index("close-web-unsaved"), events.index("exit"))


@require("TESSARY_HUB")
class HubWithoutAutomation(HubCase):
    """Without --automation no WebDriver session can attach to the hub."""

    VARIABLES = HUB_ENV

    def hub_lines(self):
        """The hub's log lines so far (its standard output shares the driver's log)."""
        lines = []
        for raw in self.driver.log_text().splitlines():
            if raw.startswith('{"'):
                try:
                    lines.append(json.loads(raw))
                except ValueError:
                    pass
        return lines

    def logged(self, event):
        return next((line for line in self.hub_lines() if line["event"] == event), None)

    def test_session_cannot_attach(self):
        # The driver starts the hub and then waits for an automation session that the hub
        # never offers: the request fails, or is still unanswered long after a session with
        # --automation would have been up (about a second after the page, see HubPage).
        outcome = {}

        def attempt():
            try:
                type(self).session = self.driver.session(HUB, [], timeout=20)
                outcome["attached"] = True
            except (WebDriverError, TimeoutError, OSError) as e:
                outcome["refused"] = repr(e)
        thread = threading.Thread(target=attempt, daemon=True)
        thread.start()
        # The refusal counts only from a hub that is up: its own start line, and its page
        # running in its window.
        start = wait_for(lambda: self.logged("start"), "the hub's start line")
        wait_for(lambda: self.logged("shell.painted"), "the page's first paint")
        pid = start["data"]["pid"]
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), os.path.realpath(HUB))
        thread.join(timeout=LIMIT)
        self.assertFalse(thread.is_alive())
        self.assertNotIn("attached", outcome, "a WebDriver session attached to a hub started without --automation")
        self.assertIn("refused", outcome)
        self.assertFalse(ended(pid), "the hub ended instead of refusing the session")


@require("TESSARY_HUB")
class ShellOnScreen(unittest.TestCase):
    """The hub's "shell-on-screen" line comes once the shell's first frame is on the X server's
    screen: the screen taken the moment the line is written, with the hub held still, shows the
    page exactly as the engine renders it. A few fresh starts, as the frame's way to the screen
    takes its own time each start."""

    STARTS = 3

    def test_the_screen_at_the_line_shows_the_shell(self):
        for start_number in range(self.STARTS):
            with self.subTest(start=start_number):
                self.one_start()

    def one_start(self):
        env = hub_environment()
        self.addCleanup(env.close)
        driver = Driver(env.env, pipe=True)
        self.addCleanup(driver.close)
        at_the_line = os.path.join(env.home, "at-the-line.png")
        taken, failures = threading.Event(), []

        def watch():
            # The hub's lines on the driver's output; at the line, the hub stops (it cannot
            # draw any more) until the screen is taken.
            pid = None
            for raw in driver.proc.stdout:
                try:
                    line = json.loads(raw) if raw.startswith('{"') else {}
                except ValueError:
                    continue
                if line.get("event") == "start":
                    pid = line["data"]["pid"]
                elif line.get("event") == "shell-on-screen" and not taken.is_set():
                    try:
                        os.kill(pid, signal.SIGSTOP)
                        try:
                            subprocess.run(["import", "-window", "root", at_the_line], env=env.env, check=True,
                                           timeout=LIMIT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        finally:
                            os.kill(pid, signal.SIGCONT)
                    except Exception as error:  # noqa: BLE001 (reported by the test's thread)
                        failures.append(repr(error))
                    taken.set()
        threading.Thread(target=watch, daemon=True).start()

        session = driver.session(HUB, ["--automation"])
        self.addCleanup(session.close)
        wait_for(taken.is_set, "the shell-on-screen line")
        self.assertEqual(failures, [])
        # The page as the engine renders it now, and where it sits: at the bottom of the
        # window, below the menu bar.
        page = os.path.join(env.home, "page.png")
        with open(page, "wb") as f:
            f.write(base64.b64decode(session.call("GET", "/screenshot")))
        width, height = (int(n) for n in subprocess.run(
            ["identify", "-format", "%w %h", page], check=True, capture_output=True, text=True).stdout.split())
        window = session.call("GET", "/window/rect")
        crop = f"{width}x{height}+{window['x']}+{window['y'] + window['height'] - height}"
        compared = subprocess.run(
            ["compare", "-metric", "AE", "(", at_the_line, "-crop", crop, "+repage", ")", page, "null:"],
            capture_output=True, text=True)
        differing = float(compared.stderr.split()[0])
        self.assertLess(differing, width * height / 1000,
                        f"{differing:.0f} of {width * height} pixels on the screen differ from the page")


@require("TESSARY_HUB")
class PageClosesTheWindow(HubCase):
    """window.close() in the page is a close request like the window manager's: the window and
    its page stay while the quit flow runs, and the hub then ends through the flow."""

    EACH_TEST = True
    VARIABLES = HUB_ENV
    SESSION = True

    def started(self):
        wait_for(lambda: self.session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")

    def hub_lines(self):
        """The hub's log lines so far (its standard output shares the driver's log)."""
        with open(self.driver.log_path, errors="replace") as f:
            return [json.loads(line) for line in f if line.startswith('{"')]

    def wait_line(self, event, **data):
        def found():
            for index, line in enumerate(self.hub_lines()):
                if line["event"] == event and all(line.get("data", {}).get(k) == v for k, v in data.items()):
                    return index
            return None
        return wait_for(found, f"log line {event} {data}")

    def test_window_close_runs_the_quit_flow_before_anything_closes(self):
        pid = next(line["data"]["pid"] for line in self.hub_lines() if line["event"] == "start")
        self.session.execute("window.close(); return true;")
        self.wait_line("close-requested", source="window")
        # The window stays while the flow runs: still on the display, and the flow has not
        # decided yet (read after the display, so that a window gone before the decision is
        # never passed over). It is looked for on the display, not through the page: after
        # window.close() the engine counts the page as closing, and a driver's script in it may
        # fail ("unknown error") or not, as the engine's own timing goes.
        window = x11_window(self.env.env, HUB_WINDOW)
        if "close-decided" not in [line["event"] for line in self.hub_lines()]:
            self.assertIsNotNone(window, "the window went before the quit flow decided")
        self.wait_line("exit")
        events = [line["event"] for line in self.hub_lines()]
        # The flow put its question about unsaved work to the page.
        self.assertNotIn("close-query-failed", events)
        self.assertEqual(events.count("close-requested"), 1, events)
        self.assertLess(events.index("close-requested"), events.index("close-decided"))
        self.assertLess(events.index("close-decided"), events.index("exit"))
        self.assertEqual(events[-1], "exit")
        decided = next(line for line in self.hub_lines() if line["event"] == "close-decided")
        self.assertEqual(decided["data"]["close"], True)

        wait_for(lambda: ended(pid), "the hub to end")


FEED_PATH = "/tessary/updates/stable/latest.json"


@require("TESSARY_HUB", "PROJECT_VERSION")
class EveryCommand(HubCase):
    """The page's 26 commands, each called through the page's own bridge object on the real
    hub, on the "dev" channel against the fake download host and update feed (nothing leaves
    the machine)."""

    FAKES = ("download", "update_feed")
    # Sign-in is not configured: nothing opens a browser.
    VARIABLES = {"HUB_ACCOUNT_URL": "", "HUB_CONVEX_SITE_URL": "", "HUB_CONVEX_URL": ""}
    SESSION = True

    @classmethod
    def prepare(cls):
        catalog = web_tool_catalog("board", "Board", "https://board.example.com/", "https://board.example.com",
                                   version="2.0.0")
        cls.fakes.control("state", {"service": "download", "catalog": catalog, "channel": "dev"})
        # The feed offers the version that runs: nothing to update to.
        cls.fakes.control("state", {"service": "update_feed", "feed": {
            "version": VERSION, "notes": "", "security": False, "platforms": {}}})
        cls.env.env.update(fake_tools_env(cls.fakes))
        cls.env.env.update({"HUB_UPDATE_FEED_URL": cls.fakes.base + FEED_PATH, "HUB_UPDATE_CA_FILE": cls.fakes.ca})
        cls.picture = os.path.join(cls.env.home, "picture.bin")
        with open(cls.picture, "wb") as f:
            f.write(bytes([0, 1, 2, 254, 255]))

    @classmethod
    def started(cls):
        wait_for(lambda: cls.session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")

    def call(self, command, args_js="undefined", options_js="undefined"):
        """The answer as the page gets it: {"value": ...}, {"bytes": [...]} or {"error": ...}."""
        # Written as JSON text in the page, so that the keys keep the order the hub sent them in.
        text = self.session.execute_async(f"""
          try {{
            const answer = await window.__TESSARY_IPC__.invoke({json.dumps(command)}, {args_js}, {options_js});
            if (answer instanceof ArrayBuffer) return JSON.stringify({{ bytes: Array.from(new Uint8Array(answer)) }});
            return JSON.stringify({{ value: answer }});
          }} catch (e) {{
            return JSON.stringify({{ error: e }});
          }}""")
        return json.loads(text)

    def assertShape(self, value, shape, where):
        if isinstance(shape, dict):
            self.assertIsInstance(value, dict, where)
            self.assertEqual(list(value), list(shape), where)
            for key, kind in shape.items():
                self.assertShape(value[key], kind, f"{where}.{key}")
        elif isinstance(shape, list):
            self.assertIsInstance(value, list, where)
            for index, item in enumerate(value):
                self.assertShape(item, shape[0], f"{where}[{index}]")
        else:
            self.assertIsInstance(value, shape, where)

    def test_every_command_answers_through_the_page_bridge(self):
        # Every command, in the order of the page's permission set, with its arguments exactly as
        # the page's bridge sends them, and what the answer must be: {"shape": ...} a dict of key
        # -> type (keys in the order the hub sends them), {"value": v} that exact value,
        # {"bytes": [...]} those raw bytes, {"error": text} that failure text (also for the
        # commands whose subsystem still answers its least form).
        optional_text = (str, type(None))
        update_snapshot = {"enabled": bool, "disabledReason": optional_text, "channel": str, "current": str,
                           "checkedAt": (int, type(None)), "state": str, "reason": optional_text}
        tools_row = {"toolId": str, "kind": str, "state": str, "installed": optional_text, "staged": optional_text,
                     "available": optional_text, "progress": (dict, type(None)), "error": optional_text,
                     "security": bool, "url": optional_text, "origin": optional_text}
        tools_snapshot = {"channel": str, "catalogSequence": (int, type(None)), "catalogFresh": bool,
                          "catalogError": optional_text, "tools": [tools_row]}
        meta = json.dumps({"name": "picture.png", "mime": "image/png", "to": "lumetto"})
        rows = [
            ("hub_info", "undefined", None, {"value": {
                "version": VERSION, "channel": "dev", "platform": "linux", "accountUrl": None,
                "convexSiteUrl": None, "convexUrl": None, "authConfigured": False}}),
            ("hub_log", '{event: "e2e.every-command", data: {}}', None, {"value": None}),
            ("auth_state", "undefined", None, {"shape": {"status": str}}),
            # A sign-in answers the account state, with a failure inside it.
            ("auth_sign_in", "undefined", None, {"value": {
                "status": "error", "error": "Sign-in is not configured in this build."}}),
            ("auth_cancel", "undefined", None, {"shape": {"status": str}}),
            ("auth_sign_out", "undefined", None, {"shape": {"status": str}}),
            ("auth_access_token", "undefined", None, {"error": "Not signed in."}),
            ("transfer_put", "new Uint8Array([1, 2, 3, 4, 5])", "{headers: {'x-tessary-meta': " + json.dumps(meta) + "}}",
             {"shape": {"handle": str, "byteLength": int}}),
            ("transfer_take", None, None, {"bytes": [1, 2, 3, 4, 5]}),
            ("transfer_stats", "undefined", None, {"value": {"handles": 0, "bytes": 0}}),
            ("file_read", json.dumps({"path": self.picture}), None, {"bytes": [0, 1, 2, 254, 255]}),
            ("native_surface_set", '{toolId: "lumetto", surface: "lumetto", rect: null, scale: 1}', None,
             {"value": {"ok": True}}),
            ("native_surface_status", '{toolId: "lumetto"}', None,
             {"shape": {"toolId": str, "surface": str, "status": str, "reason": str}}),
            ("native_surface_restart", '{toolId: "nothing"}', None, {"error": "nothing has no native surface"}),
            ("native_surface_export", '{toolId: "nothing"}', None, {"error": "nothing has no native surface"}),
            ("hub_close_answer", '{choice: "cancel"}', None, {"error": "no close prompt is open"}),
            ("hub_close_web_unsaved", "{tools: []}", None, {"error": "no close query is open"}),
            ("open_external", '{url: "http://example.com/"}', None,
             {"error": "only https addresses open outside the hub"}),
            ("hub_telemetry_set", "{enabled: false}", None, {"value": None}),
            ("tools_state", "undefined", None, {"shape": tools_snapshot}),
            ("tools_install", '{toolId: "nothing"}', None, {"error": "nothing is not a downloadable tool"}),
            ("tools_update_now", '{toolId: "lumetto"}', None, {"error": "No update is ready."}),
            ("tools_refresh", "undefined", None, {"shape": tools_snapshot}),
            ("hub_update_state", "undefined", None, {"shape": update_snapshot}),
            ("hub_update_check", "undefined", None, {"shape": update_snapshot}),
            ("hub_update_restart", "undefined", None, {"error": "no Tessary update is ready"}),
        ]
        self.assertEqual([row[0] for row in rows], [
            "hub_info", "hub_log", "auth_state", "auth_sign_in", "auth_cancel", "auth_sign_out",
            "auth_access_token", "transfer_put", "transfer_take", "transfer_stats", "file_read",
            "native_surface_set", "native_surface_status", "native_surface_restart",
            "native_surface_export", "hub_close_answer", "hub_close_web_unsaved", "open_external",
            "hub_telemetry_set", "tools_state", "tools_install", "tools_update_now", "tools_refresh",
            "hub_update_state", "hub_update_check", "hub_update_restart"])
        handle = None
        for command, args, options, expected in rows:
            with self.subTest(command=command):
                if command == "transfer_take":
                    args = json.dumps({"handle": handle})
                answer = self.call(command, args, options or "undefined")
                if "error" in expected:
                    self.assertEqual(answer, {"error": expected["error"]})
                elif "bytes" in expected:
                    self.assertEqual(answer, {"bytes": expected["bytes"]})
                elif "value" in expected:
                    # Keys in the hub's order as well.
                    self.assertEqual(json.dumps(answer), json.dumps({"value": expected["value"]}))
                else:
                    self.assertIn("value", answer, answer)
                    self.assertShape(answer["value"], expected["shape"], command)
                if command == "transfer_put":
                    handle = answer["value"]["handle"]
                    self.assertEqual(answer["value"]["byteLength"], 5)
                if command == "native_surface_status":
                    self.assertEqual(answer["value"]["toolId"], "lumetto")
                    self.assertIn(answer["value"]["status"],
                                  ("not_installed", "starting", "ready", "not_responding", "crashed", "exited"))
                if command in ("tools_state", "tools_refresh"):
                    self.assertEqual([row["toolId"] for row in answer["value"]["tools"]], ["lumetto", "board"])
                if command in ("hub_update_state", "hub_update_check"):
                    self.assertEqual((answer["value"]["current"], answer["value"]["channel"]), (VERSION, "dev"))
        # The page's log line went through the dispatcher to the log.
        self.assertIn('"event":"e2e.every-command","src":"web"', self.driver.log_text())


if __name__ == "__main__":
    unittest.main()
