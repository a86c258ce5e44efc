"""What a newcomer meets at the edges of the scripts: `scripts/run`'s options and its one run at a
time, the processes the scripts start in the background and their end whatever way a script
ends, and Ctrl+C on a run without a display (the local run of scripts/run, walking the road
against the loopback services, the real hub of the tests' build under Xvfb).

TESSARY_BUILD_DIR names the tests' build folder (its hub, stand-in editor and X11 input
program), PROJECT_VERSION the build's version."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import LIMIT, ended, process_stat, require, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("TESSARY_BUILD_DIR", "")
VERSION = os.environ.get("PROJECT_VERSION", "")


def marked(mark):
    """The processes whose environment carries TESSARY_TEST_MARK=`mark`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"TESSARY_TEST_MARK={mark}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def program(pid):
    """The name of the program a process runs (a Python script's own name)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = [arg.decode(errors="replace") for arg in f.read().split(b"\0") if arg]
    except OSError:
        return None
    if argv and os.path.basename(argv[0]).startswith("python"):
        argv = [arg for arg in argv[1:] if not arg.startswith("-")] or argv
    return os.path.basename(argv[0]) if argv else None


def process_group(pid):
    fields = process_stat(pid)
    return int(fields[2]) if fields else None


class Marked:
    """A mark for the environment of a process under test, to find everything it started (its
    own tree and what left it: daemons, activated services). What still runs when the test
    ends is killed then, so that a failing test leaves nothing behind either."""

    def __init__(self, test):
        self.mark = uuid.uuid4().hex
        test.addCleanup(self.kill_leftovers)

    def env(self, base=None):
        return dict(base or os.environ, TESSARY_TEST_MARK=self.mark)

    def left(self):
        return [pid for pid in marked(self.mark) if not ended(pid)]

    def kill_leftovers(self):
        for pid in self.left():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def describe(self, pids):
        """The processes by id and command line, for a failure's message."""
        names = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            names.append(f"{pid} {command[:80]}")
        return names


def scripts_copy(test):
    """A checkout of the scripts alone, in a temporary folder: scripts/run works in the folder
    above its own, and a run that went further than it should fails there at once."""
    root = tempfile.mkdtemp(prefix="tessary-checkout-")
    test.addCleanup(shutil.rmtree, root, True)
    shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(root, "scripts"))
    return root


class RunOptions(unittest.TestCase):
    """The script's own options are --real and --help; any other option is refused at once,
    before anything is installed or built (which takes minutes the first time)."""

    def run_script(self, *arguments):
        """scripts/run's answer, and what is in its checkout afterwards."""
        root = scripts_copy(self)
        ran = subprocess.run(["bash", os.path.join(root, "scripts", "run"), *arguments], capture_output=True,
                             text=True, timeout=LIMIT, stdin=subprocess.DEVNULL)
        return ran, sorted(os.listdir(root))

    def test_an_unknown_option_is_refused_before_building(self):
        for arguments in (["--bogus"], ["--real", "--automation"], ["-x", "--", "--real"], ["--realistic"]):
            with self.subTest(arguments=arguments):
                ran, checkout = self.run_script(*arguments)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertEqual((ran.stdout, checkout), ("", ["scripts"]))  # nothing made
                refused = arguments[1] if arguments[0] == "--real" else arguments[0]
                self.assertIn(f"run: unknown option {refused}:", ran.stderr)
                self.assertIn(f"scripts/run -- {refused}", ran.stderr)  # how hub options get through

    def test_help_names_the_options_and_how_hub_arguments_pass(self):
        ran, _ = self.run_script("--help")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        for part in ("scripts/run --real", "-h, --help", 'Everything after "--" goes to the hub', "Ctrl+C"):
            self.assertIn(part, ran.stdout)
        self.assertNotIn("set -euo", ran.stdout)


class RunLock(unittest.TestCase):
    """One run at a time per build folder: the lock of scripts/lib/run_lock.sh, taken by real
    processes, and scripts/run itself refusing to start beside a run that holds it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessary-run-lock-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def holder(self, folder):
        """A process that takes the lock and holds it until its standard input closes; answers
        it once it holds the lock."""
        script = (f"source {ROOT}/scripts/lib/run_lock.sh && tessary_run_lock \"$1\" || exit 1;"
                  " echo holding; read -r _")
        process = subprocess.Popen(["bash", "-c", script, "holder", folder], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        def end():
            process.kill()
            process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                stream.close()
        self.addCleanup(end)
        self.assertEqual(process.stdout.readline(), "holding\n", process.stderr.read() if process.poll() else "")
        return process

    def take(self, folder):
        script = f"source {ROOT}/scripts/lib/run_lock.sh && tessary_run_lock \"$1\""
        return subprocess.run(["bash", "-c", script, "taker", folder], capture_output=True, text=True,
                              timeout=LIMIT)

    def test_a_second_run_is_told_who_holds_the_lock_and_a_dead_run_blocks_nothing(self):
        first = self.holder(self.folder)
        refused = self.take(self.folder)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"run: a run is going in {self.folder}/ (process {first.pid})", refused.stderr)
        self.assertIn(f"kill -INT {first.pid}", refused.stderr)

        # A run that dies without a word (SIGKILL) leaves its lock file behind, naming it.
        first.kill()
        first.wait()
        with open(os.path.join(self.folder, "run.lock")) as f:
            self.assertEqual(f.read().strip(), str(first.pid))
        taken = self.take(self.folder)
        self.assertEqual(taken.returncode, 0, taken.stderr)
        # The lock follows its process: the next one takes it once this one ended.
        self.holder(self.folder).stdin.close()

    def test_scripts_run_beside_a_run_touches_nothing(self):
        root = scripts_copy(self)
        first_files = os.path.join(root, "build-local", "run", "home")
        os.makedirs(first_files)
        with open(os.path.join(first_files, "kept"), "w") as f:
            f.write("the first run's file")
        first = self.holder(os.path.join(root, "build-local"))

        second = subprocess.run(["bash", os.path.join(root, "scripts", "run")], capture_output=True, text=True,
                                timeout=LIMIT, stdin=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn(f"(process {first.pid})", second.stderr)
        self.assertEqual(second.stdout, "")  # nothing installed, built or started
        self.assertEqual(os.listdir(first_files), ["kept"])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "build-local"))), ["run", "run.lock"])


class SessionHelper(unittest.TestCase):
    """scripts/lib/session.sh: a script's private Xvfb and session bus, and everything the
    script started, end with the script, whichever way it ends. The script asks the bus for the
    services a hub starts through it (the accessibility bus, a keyring) and leaves a daemon of
    its own that left its process tree."""

    SCRIPT = r"""
set -euo pipefail
source "$1/scripts/lib/session.sh"
tessary_private_display
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress >/dev/null
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null
setsid sh -c 'exec sleep 1000' </dev/null >/dev/null 2>&1 &
echo "ready ${DISPLAY#:}"
read -r _ || true
if [[ "$2" == fail ]]; then false; fi
"""

    def test_everything_started_ends_with_the_script(self):
        for ending in ("end", "fail", "ctrl+c", "sigterm"):
            with self.subTest(ending=ending):
                self.one_ending(ending)

    def one_ending(self, ending):
        mark = Marked(self)
        script = subprocess.Popen(["bash", "-c", self.SCRIPT, "session-test", ROOT, ending], env=mark.env(),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, start_new_session=True)
        for stream in (script.stdout, script.stderr):
            self.addCleanup(stream.close)
        ready = script.stdout.readline().split()
        self.assertEqual(ready[:1], ["ready"], script.stderr.read() if script.poll() is not None else "")
        display = ready[1]
        path = f"/tmp/.X11-unix/X{display}"
        started = mark.left()
        self.assertGreaterEqual(len(started), 5, mark.describe(started))  # Xvfb, two buses, keyring, sleep...
        if ending == "ctrl+c":
            os.killpg(script.pid, signal.SIGINT)  # as a terminal does: to the whole foreground group
        elif ending == "sigterm":
            script.send_signal(signal.SIGTERM)
        script.stdin.close()
        status = script.wait(timeout=LIMIT)
        self.assertEqual(status == 0, ending == "end", script.stderr.read())
        self.assertEqual(mark.describe(mark.left()), [])
        # Xvfb removed its socket as it ended: a socket there now is a new server's, which answers.
        if os.path.exists(path):
            with socket.socket(socket.AF_UNIX) as probe:
                try:
                    probe.connect(path)
                except ConnectionRefusedError:
                    self.fail("Xvfb did not end cleanly: its socket is left behind")


@require("TESSARY_BUILD_DIR", "PROJECT_VERSION")
class HeadlessRunInterrupted(unittest.TestCase):
    """Ctrl+C during the local run without a display, once the editor runs with its unsaved
    document: only the run hears it; the hub quits through its own quit flow (the run answers
    the close prompt with "Discard"), then the services and the X server end; no traceback, and
    nothing the run started is left."""

    def test_ctrl_c_quits_the_hub_through_its_quit_flow(self):
        work = tempfile.mkdtemp(prefix="tessary-run-")
        self.addCleanup(shutil.rmtree, work, True)
        mark = Marked(self)
        env = mark.env()
        env.pop("DISPLAY", None)
        run = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "scripts", "lib", "local_run.py"), "--build", BUILD,
             "--version", VERSION, "--work", work],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.addCleanup(run.stdout.close)
        self.addCleanup(lambda: run.poll() is None and (run.kill(), run.wait()))
        seen = []

        def read_until(part):
            for line in run.stdout:
                seen.append(line)
                if part in line:
                    return True
            return False
        self.assertTrue(read_until("run: screenshot editor:"), "".join(seen))

        # What the run keeps running (the hub, the editor, the services, the X server, the
        # buses, the keyring) is out of the terminal's reach, outside the run's process group.
        lasting = {"tessary", "lumetto", "WebKitWebDriver", "fakes.py", "Xvfb", "dbus-daemon",
                   "gnome-keyring-daemon", "at-spi-bus-launcher"}
        running = {pid: program(pid) for pid in mark.left()}
        self.assertTrue({"tessary", "lumetto", "fakes.py", "Xvfb"} <= set(running.values()), running)
        in_group = [pid for pid, name in running.items() if name in lasting and process_group(pid) == run.pid]
        self.assertEqual(mark.describe(in_group), [])
        os.killpg(run.pid, signal.SIGINT)  # as a terminal does: to the whole foreground group
        seen.extend(run.stdout)
        output = "".join(seen)
        self.assertEqual(run.wait(timeout=LIMIT), 130, output)
        self.assertNotIn("Traceback", output)
        self.assertIn("run: the hub quits through its own quit flow", output)
        self.assertIn("the answer is Discard", output)

        log = os.path.join(work, "run", "home", "state", "com.korvane.hub", "tessary.log")
        with open(log) as f:
            lines = [json.loads(line) for line in f if line.startswith("{")]
        def data(event):
            return [line.get("data") for line in lines if line["event"] == event]
        seen_by_hub = output + "".join(json.dumps(line) + "\n" for line in lines[-30:])
        self.assertEqual(data("close-requested"), [{"source": "system"}], seen_by_hub)
        self.assertEqual(data("close-answer"), [{"choice": "discard"}], seen_by_hub)
        self.assertEqual(data("close-decided"), [{"close": True, "then": "close"}], seen_by_hub)
        self.assertEqual(len(data("exit")), 1, seen_by_hub)  # the hub's own end, its X server still there
        # The keyring leaves once its bus has gone, a moment after the run.
        try:
            wait_for(lambda: not mark.left(), "the run's processes to end")
        except TimeoutError:
            pass
        self.assertEqual(mark.describe(mark.left()), [])


if __name__ == "__main__":
    unittest.main()
