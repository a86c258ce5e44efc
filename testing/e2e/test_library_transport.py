"""The asset library in the real hub against a fake deployment that misbehaves while its connection
stays up: for each fault of its answers, the library says that it could not be reached within the
bound on a call, and once the deployment behaves again, "Try again" (a real pointer click) brings
back the results, the kind counts and the tag chips.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the small X11 client that moves and
clicks the pointer."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
import library_view as view  # noqa: E402
from hub_case import HUB, HubPointer  # noqa: E402
from webdriver import require, wait_for  # noqa: E402

UNREACHABLE = "The library could not be reached."
# The page's bound on a call (15 s), with room for a loaded machine.
BOUND = 15 + 8
# What the screen asks the deployment for when the tab opens: the results, the kind counts and
# the top tags.
PATHS = ("library/items:list", "library/items:counts", "library/tags:top")
# The faults, each in place of every answer to those calls; "unanswered" waits out the bound.
FAULTS = ("malformed", "version_gap", "unknown_type", "unanswered")

# The toolbar as the user sees it: the Mixed tab's text (with its count when counts are known),
# the tag chips, and the tag bar's text.
TOOLBAR = """
const tags = document.querySelector('[data-testid=library-tags]');
return { mixed: document.querySelector('[data-testid=library-kind-mixed]')?.textContent ?? null,
         chips: [...document.querySelectorAll('[data-testid^=library-tag-]')].length,
         tags: tags ? tags.innerText.trim() : null };"""


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class LibraryTransportFaults(view.LibraryCase):
    def test_each_fault_shows_the_failure_in_time_and_try_again_brings_everything_back(self):
        s = self.driver.session(HUB, ["--automation"])
        self.addCleanup(s.close)
        s.wait_find("[data-testid=hub-shell]")
        s.execute("document.querySelector('[data-testid=welcome-continue]')?.click()")
        view.open_tab(s)
        wait_for(lambda: s.execute(TOOLBAR)["chips"] > 0, "the tag chips")
        pointer = HubPointer(s, self.env)

        for fault in FAULTS:
            with self.subTest(fault=fault):
                self.deployment(knobs={path: {fault: True} for path in PATHS})
                # The page anew, so that the tab asks for everything as it opens.
                s.call("POST", "/refresh", {})
                s.wait_find("[data-testid=hub-shell]")
                started = time.monotonic()
                view.click(s, "[data-testid=tab-library]")
                failure = wait_for(lambda: view.text(s, "library-error"), "the results' failure", BOUND)
                waited = time.monotonic() - started
                self.assertIn("The library could not be loaded", failure)
                self.assertIn(UNREACHABLE, failure)
                self.assertLessEqual(waited, BOUND)
                if fault == "unanswered":
                    self.assertGreaterEqual(waited, 14)
                toolbar = wait_for(lambda: (lambda t: t if t["mixed"] == "Mixed" else None)(s.execute(TOOLBAR)),
                                   "the kind tab without a count")
                self.assertEqual((toolbar["chips"], toolbar["tags"]), (0, "No tags yet"))

                # The deployment behaves again: "Try again" by the pointer brings the results, the
                # counts and the chips, over one connection (the given-up client has closed its).
                self.deployment(knobs={path: {} for path in PATHS})
                pointer.click("[data-testid=library-error] button")
                shown = wait_for(lambda: view.shown_whole(s), "the first page after trying again")
                self.assertEqual(shown[0]["id"], "item0000")
                toolbar = wait_for(lambda: (lambda t: t if t["mixed"] != "Mixed" and t["chips"] else None)(s.execute(TOOLBAR)),
                                   "the kind counts and the tag chips after trying again")
                self.assertRegex(toolbar["mixed"], r"^Mixed\d")
                wait_for(lambda: self.deployment()["connections"] == 1, "one connection to the deployment")


if __name__ == "__main__":
    unittest.main()
