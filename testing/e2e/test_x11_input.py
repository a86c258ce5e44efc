"""The X11 input helper of the end-to-end tests, on a display where other clients' windows come
and go while it looks for its window (a popup closing, the editor's window parked)."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from webdriver import Xvfb, require  # noqa: E402

X11_INPUT = os.environ.get("TESSARY_X11_INPUT", "")
LIMIT = 30

# A client that maps a window titled sys.argv[1] below everything and keeps it, then maps and
# destroys bunches of windows below it until it is ended, so that a walk of the tree meets
# windows that are gone by the time it asks about them.
CHURN = r"""
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
for name in ("XMapWindow", "XLowerWindow", "XDestroyWindow"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
kept = x.XCreateSimpleWindow(display, root, 0, 0, 200, 200, 0, 0, 0)
x.XStoreName(display, kept, sys.argv[1].encode())
x.XMapWindow(display, kept)
x.XSync(display, 0)
print("ready", flush=True)
while True:
    bunch = [x.XCreateSimpleWindow(display, root, i, i, 10, 10, 0, 0, 0) for i in range(100)]
    for w in bunch:
        x.XMapWindow(display, w)
        x.XLowerWindow(display, w)
    x.XSync(display, 0)
    for w in bunch:
        x.XDestroyWindow(display, w)
    x.XSync(display, 0)
"""


@require("TESSARY_X11_INPUT")
class WindowsComingAndGoing(unittest.TestCase):
    def setUp(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        self.env = dict(os.environ, DISPLAY=xvfb.display)
        churn = subprocess.Popen([sys.executable, "-c", CHURN, "Kept"], env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(churn.stdout.close)
        self.addCleanup(churn.wait, LIMIT)
        self.addCleanup(churn.kill)
        self.assertEqual(churn.stdout.readline().strip(), "ready")

    def run_helper(self, *arguments):
        return subprocess.run([X11_INPUT, *arguments], env=self.env, capture_output=True, text=True, timeout=LIMIT)

    def test_finds_its_window_past_windows_that_have_gone(self):
        # Before, the first window that went away mid-walk ended the helper with Xlib's BadWindow.
        for verb in ("move", "click") * 25:
            with self.subTest(verb=verb):
                done = self.run_helper(verb, "Kept", "5", "5")
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_takes_a_multi_click_s_gap_within_its_limit(self):
        cases = ((("double-click",), 0), (("double-click", "250"), 0), (("triple-click", "0"), 0),
                 (("triple-click", "300"), 0), (("double-click", "301"), 2), (("triple-click", "-1"), 2),
                 (("double-click", "50ms"), 2), (("double-click", ""), 2))
        for (verb, *gap), status in cases:
            with self.subTest(verb=verb, gap=gap):
                done = self.run_helper(verb, "Kept", "5", "5", *gap)
                self.assertEqual(done.returncode, status, done.stderr)

    def test_says_when_no_window_has_the_title(self):
        done = self.run_helper("click", "Missing", "5", "5")
        self.assertEqual((done.returncode, done.stderr.strip()), (1, "no window titled Missing"))


if __name__ == "__main__":
    unittest.main()
