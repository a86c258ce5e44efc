"""End-to-end test support: a private Xvfb, WebKitWebDriver driving the real hub, a loopback
HTTP server, and clean-up of every process started, even when a test fails.

Python's standard library only."""

import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
import ctypes

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Generous limits for waiting on conditions; nothing waits for a fixed time.
LIMIT = float(os.environ.get("TESSARY_E2E_LIMIT", "60"))


def die_with_parent():
    """For Popen's preexec_fn: the child is killed when the test process dies."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def descendants(pid):
    """Every process below `pid`, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def log_lines(path):
    """The JSON lines of a log file so far; a line still being written has no newline yet."""
    try:
        with open(path, errors="replace") as f:
            return [json.loads(line) for line in f if line.startswith("{") and line.endswith("\n")]
    except OSError:
        return []


def text_lines(path):
    """The lines of a text file so far; none while it is not there."""
    try:
        with open(path, errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def web_processes(pid):
    """The web content processes below `pid` (WebKit's, whose name the system cuts short)."""
    found = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            continue
    return found


def process_stat(pid):
    """The fields of /proc/<pid>/stat after the command's name (the state first), or none when
    the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()


def ended(pid):
    """Whether a process is gone or only waits to be reaped."""
    fields = process_stat(pid)
    return fields is None or fields[0] == "Z"


def kill_tree(proc):
    """Kills a process started by us with everything it started."""
    if proc is None:
        return
    pids = descendants(proc.pid) + [proc.pid]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        pass


def require(*names):
    """Class decorator: the tests of the class need these environment variables. When one is
    missing every test of the class fails (CTest counts a skipped test as passed, so nothing that
    did not run may end as a skip)."""
    missing = [name for name in names if not os.environ.get(name)]

    def decorate(cls):
        if missing:
            def refuse(klass):
                raise RuntimeError(f"{', '.join(missing)} not set: {klass.__name__} cannot run")
            cls.setUpClass = classmethod(refuse)
        return cls
    return decorate


def wait_for(condition, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Xvfb:
    """A private X server; `display` is its DISPLAY value."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with_parent)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            kill_tree(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def close(self):
        kill_tree(self.proc)


class Environment:
    """Xvfb plus private folders for everything the hub and WebKit write.

    home   the private folder, emptied now and kept at the end (default: a temporary folder,
           removed at the end)
    xvfb   False: the display of this process's environment instead of a private Xvfb"""

    def __init__(self, home=None, xvfb=True):
        self.xvfb = Xvfb() if xvfb else None
        self.owns_home = home is None
        if home is None:
            self.home = tempfile.mkdtemp(prefix="tessary-e2e-")
        else:
            self.home = str(home)
            shutil.rmtree(self.home, ignore_errors=True)
            os.makedirs(self.home)
        self.env = dict(os.environ)
        if self.xvfb is None and "XAUTHORITY" not in self.env and os.path.exists(os.path.expanduser("~/.Xauthority")):
            # The display's cookie stays where it was before HOME moves.
            self.env["XAUTHORITY"] = os.path.expanduser("~/.Xauthority")
        self.env.update({
            "DISPLAY": self.xvfb.display if self.xvfb else os.environ["DISPLAY"],
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            # What a process writes to the temporary folder goes with the home too, also when a
            # test kills it before it could clean up (the editor link's socket folder).
            "TMPDIR": os.path.join(self.home, "tmp"),
            # The real window under AddressSanitizer: GTK and WebKit keep what they allocate.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
        })
        if self.xvfb:
            # Under Xvfb, Mesa's software GL now and then crashes WebKit's threaded painting while
            # a long grid scrolls, and the page's scripts then fail without a result; painting on
            # one thread does not.
            self.env["WEBKIT_SKIA_GPU_PAINTING_THREADS"] = "0"
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(self.env["TMPDIR"], mode=0o700)
        # A private session bus, so that nothing is auto-launched that outlives the test;
        # no accessibility bus either.
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True,
            preexec_fn=die_with_parent)
        address = self.dbus.stdout.readline().strip()
        if not address:
            self.close()
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env["NO_AT_BRIDGE"] = "1"

    def start_keyring(self):
        """An unlocked login keyring (gnome-keyring's Secret Service) on the private bus, with a
        throw-away password; it ends with the bus."""
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"tessary-test",
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       start_new_session=True, preexec_fn=die_with_parent)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        kill_tree(getattr(self, "dbus", None))
        if self.xvfb:
            self.xvfb.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)


class SessionNotStarted(OSError):
    """A new session had no answer (the driver's output in its text)."""


class WebDriverError(Exception):
    def __init__(self, status, value):
        super().__init__(f"HTTP {status}: {value}")
        self.status = status
        self.value = value


# WebKitWebDriver gives the browser it starts the port of its inspector server, where the driver
# then connects: a port it found free by binding port 0 and closing it again. Should another
# process of the machine take that port before the browser binds it, the browser says so in its
# output and the driver's new-session request never answers (it connects to whatever holds the
# port, or waits for the browser for ever).
INSPECTOR_PORT_TAKEN = "Failed to start remote inspector server"
# How many times a session starts afresh after that, each time with a new driver (and how many
# times the driver starts when its own port was taken the same way).
SESSION_STARTS = 3


class Driver:
    """WebKitWebDriver on a free port, in a process group of its own."""

    def __init__(self, env, log_path=os.devnull, pipe=False):
        """The driver's and the hub's output go to `log_path`; with `pipe`, to the text lines of
        `self.proc.stdout` instead, which the caller reads to its end."""
        self.env = env
        self.log_path = log_path
        self.pipe = pipe
        self._start()

    def _start(self):
        # The driver exits at once when its port was taken since it was found free: then another.
        for attempt in range(SESSION_STARTS):
            self.port = free_port()
            with open(self.log_path, "ab") as log:
                self.proc = subprocess.Popen(
                    ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"], env=self.env,
                    stdout=subprocess.PIPE if self.pipe else log, stderr=subprocess.STDOUT if self.pipe else log,
                    text=self.pipe, errors="replace" if self.pipe else None, start_new_session=True,
                    preexec_fn=die_with_parent)
            try:
                wait_for(self._up, "WebKitWebDriver to listen")
                return
            except RuntimeError:
                if attempt + 1 == SESSION_STARTS:
                    raise

    def _up(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with status {self.proc.returncode}")
        try:
            self.request("GET", "/status")
            return True
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=LIMIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                value = json.loads(payload).get("value")
            except ValueError:
                value = payload.decode(errors="replace")
            raise WebDriverError(e.code, value) from None

    def session(self, binary, args, timeout=LIMIT):
        """A new session on the program `binary` started with `args`, within `timeout` seconds.
        When the program could not take its inspector port (see INSPECTOR_PORT_TAKEN), the driver
        and all it started are killed and the session starts afresh with a new driver."""
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        for attempt in range(SESSION_STARTS):
            logged = self.log_size()
            answer = {}

            def ask():
                try:
                    answer["value"] = self.request("POST", "/session", caps, timeout=timeout)
                except BaseException as error:  # noqa: BLE001 (raised by the caller's thread)
                    answer["error"] = error

            def port_taken():
                return not self.pipe and INSPECTOR_PORT_TAKEN in self.log_since(logged)
            asking = threading.Thread(target=ask, daemon=True)
            asking.start()
            try:
                # The request's own time-out ends it; a little more for the thread to say so.
                wait_for(lambda: not asking.is_alive() or port_taken(), "the answer to a new session",
                         limit=timeout + 5)
            except TimeoutError as error:
                answer.setdefault("error", error)
            if "value" in answer:
                return Session(self, answer["value"]["sessionId"])
            if isinstance(answer.get("error"), WebDriverError):
                raise answer["error"]
            if not port_taken() or attempt + 1 == SESSION_STARTS:
                break
            self.close()
            asking.join(LIMIT)
            self._start()
        error = answer.get("error")
        raise SessionNotStarted(f"no session on {binary} ({error!r}); the output of the driver and "
                                f"the programs it started ends:\n{self.log()}") from error

    def started(self, binary):
        """The process id of the program `binary` that the driver started, or none."""
        for pid in descendants(self.proc.pid):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary):
                    return pid
            except OSError:
                continue
        return None

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def log_since(self, offset=0):
        """What the driver and the programs it started wrote after the first `offset` bytes."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(offset)
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def log_text(self):
        """Everything the driver and the programs it started wrote so far."""
        return self.log_since()

    def log(self):
        """The end of it, for a failure's message."""
        return self.log_since()[-8000:]

    def close(self):
        kill_tree(self.proc)


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def call(self, method, path, body=None):
        return self.driver.request(method, self.base + path, body)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling `done(value)`; a promise's rejection comes back as
        {"error": text}."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(done, (e) => done({error: (e && e.message) || String(e)}));")
        return self.call("POST", "/execute/async", {"script": wrapped, "args": list(args)})

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def wait_find(self, css):
        def attempt():
            try:
                return self.find(css)
            except WebDriverError:
                return None
        return wait_for(attempt, f"element {css}")

    def text(self, element):
        return self.call("GET", f"/element/{element}/text")

    def url(self):
        return self.call("GET", "/url")

    def frame(self, element=None):
        self.call("POST", "/frame", {"id": None if element is None else {ELEMENT: element}})

    def close(self):
        try:
            self.call("DELETE", "")
        except (OSError, WebDriverError):
            pass


class LoopbackServer:
    """An HTTP server on 127.0.0.1 serving fixed pages; `requests` lists the paths asked for. A
    request for "/hold" gets no answer until the server closes."""

    def __init__(self, pages):
        self.requests = []
        self.released = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path.split("?")[0] == "/hold":
                    server.released.wait(timeout=10 * LIMIT)
                    return
                body = pages.get(self.path.split("?")[0])
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


# Run inside a frame of another origin: every way a page there could try the hub's command
# channel. Answers {attempts: one outcome per try ("failed", "opaque" or an HTTP status), own:
# the type of the frame's own command object, parent: the type of its parent's, or "blocked"}.
FRAME_COMMAND_ATTEMPTS = r"""
const attempts = [];
const body = new Uint8Array(16);
const tries = [
  { method: "POST", body, headers: { "content-type": "application/octet-stream",
                                    "x-tessary-invoke-key": "0".repeat(64),
                                    "x-tessary-meta": '{"name":"a","mime":"b","to":"c"}' } },
  { method: "POST", body: "{}", mode: "no-cors" },
  { method: "POST", body: "{}", headers: { "content-type": "application/json" } },
];
for (const init of tries) {
  try {
    const r = await fetch("tessary://localhost/ipc/transfer_put", init);
    attempts.push(r.type === "opaque" ? "opaque" : r.status);
  } catch (e) { attempts.push("failed"); }
}
let parent;
try { parent = typeof window.parent.__TESSARY_IPC__; } catch (e) { parent = "blocked"; }
return { attempts, own: typeof window.__TESSARY_IPC__, parent };
"""


def web_tool_catalog(tool_id, name, url, origin, version="1.0.0"):
    """A "dev" channel catalog of one web tool, with one release at `url` served from `origin`."""
    return {"schema": 1, "channel": "dev", "sequence": 1, "generated_at": "2026-01-01T00:00:00Z",
            "tools": {tool_id: {"name": name, "kind": "web", "releases": [
                {"version": version, "contract": 1, "url": url, "origin": origin}]}}}


def serve_web_tool(fakes, page, at_end, tool_id="scenova", name="Scenova"):
    """`page` served at /tool.html by a loopback server (closed through `at_end`), listed as the
    one web tool of the fake download host's "dev" catalog; answers the server. The hub finds
    the host through fake_tools_env(fakes)."""
    server = LoopbackServer({"/tool.html": page})
    at_end(server.close)
    catalog = web_tool_catalog(tool_id, name, server.origin + "/tool.html", server.origin)
    fakes.control("state", {"service": "download", "catalog": catalog, "channel": "dev"})
    return server


def fake_tools_env(fakes):
    """The environment that points a hub on the "dev" channel at the fake download host: its
    address, the keys the fakes made at start, and the certificate of its loopback HTTPS."""
    keys = fakes.control("state", {"service": "download", "keys": True})
    return {
        "HUB_UPDATE_CHANNEL": "dev",
        "HUB_TOOLS_BASE_URL": fakes.base + "/",
        "HUB_TOOLS_CATALOG_KEY": keys["catalog_pubkey"],
        "HUB_TOOLS_SIGNING_KEY": keys["tools_pubkey"],
        "HUB_TOOLS_CA_FILE": fakes.ca,
    }
