"""What a newcomer meets at the edges of the scripts: the processes the scripts start in the
background and their end whatever way a script ends."""

import os
import signal
import subprocess
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import LIMIT  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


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


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2:].split()[0] == "Z"


class Marked:
    """A mark for the environment of a process under test, to find everything it started (its
    own tree and what left it: daemons, activated services); anything still running at the end
    is killed, and the test says so."""

    def __init__(self, test):
        self.mark = uuid.uuid4().hex
        self.test = test
        test.addCleanup(self.kill_leftovers)

    def env(self, base=None):
        return dict(base or os.environ, TESSARY_TEST_MARK=self.mark)

    def left(self):
        return [pid for pid in marked(self.mark) if not gone(pid)]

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
        socket = f"/tmp/.X11-unix/X{display}"
        self.assertTrue(os.path.exists(socket))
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
        self.assertFalse(os.path.exists(socket), "Xvfb did not end cleanly")


if __name__ == "__main__":
    unittest.main()
