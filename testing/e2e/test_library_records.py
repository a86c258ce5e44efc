"""The asset library in the real hub against a deployment that answers records and pages of any
shape: the fake deployment's "records" and "answer" knobs put odd records into a page of
`library/items:list`, or make the page answer itself something that is no page.

For each odd record the grid shows: the good cards are there, the odd record is left out or shown
with neutral values (on its card and in its item view), reading it is logged once, and the tool
does not stop. For each answer that is no page the results show the first page's error at once
and "Try again", clicked with a real pointer (X11), brings the cards; a later page that is no
page shows the pager's "Could not load more" with a "Try again" that loads it.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the small X11 client that moves and
clicks the pointer."""

import base64
import json
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import library_view as view  # noqa: E402
from hub_case import HubCase, HubPointer, log_folder  # noqa: E402
from webdriver import require, wait_for  # noqa: E402

LIST = "library/items:list"
# The kind tabs a row goes through, so that each row asks for a first page of its own.
TABS = ("templates", "fonts", "prints", "images", "phrases", "mixed")
MISSING = object()
# Texts that only a value the page did not read can put on the screen.
RAW = ("null", "undefined", "NaN", "Invalid", "[object")

# Every unhandled promise rejection of the page, from the moment this runs.
WATCH_REJECTIONS = """
if (!window.__rejections) {
  window.__rejections = [];
  addEventListener('unhandledrejection', (event) => window.__rejections.push(String(event.reason && (event.reason.stack || event.reason))));
}"""


def record(name, **fields):
    """A record as the deployment's pages carry it, with `fields` changed (MISSING: left out)."""
    shown = {"id": name, "kind": "image", "title": "Odd one", "tags": ["odd"], "adult": [],
             "visibility": "public", "mine": False, "likedByMe": False, "likeCount": 0, "previewState": "failed",
             "mime": "image/png", "size": 2048, "createdAt": 1735689600000, "state": "active"}
    shown.update(fields)
    return {key: value for key, value in shown.items() if value is not MISSING}


def integer(value):
    """A 64-bit integer as the sync protocol carries it (the client makes it a bigint)."""
    return {"$integer": base64.b64encode(struct.pack("<q", value)).decode("ascii")}


# [what, the odd record, what its card shows (None: left out), what its item view shows, what it
#  does not show]
RECORDS = [
    ("adult null", record("adult-null", adult=None), ["Image", "#odd"], ["Public catalog"], ["18+"]),
    ("adult missing", record("adult-missing", adult=MISSING), ["Image"], ["Public catalog"], ["18+"]),
    ("tags a text", record("tags-text", kind="print", tags="retro, sun"), ["Print"], ["No tags."], ["#retro"]),
    ("tags missing", record("tags-missing", tags=MISSING), ["Image"], ["No tags."], ["#"]),
    ("phrase lines a text", record("phrase-text", kind="phrase", lines="one\ntwo", mime="text/plain"),
     ["Phrases · 0"], ["Phrases · 0"], ["Lines"]),
    ("createdAt no date", record("no-date", createdAt="yesterday"), ["Image"], ["image/png · 2.0 KB"], ["Added"]),
    ("template size null", record("size-null", kind="template", width=None, height=None),
     ["Template", "Layered template"], ["Template"], ["×"]),
    ("mime and size null", record("file-null", mime=None, size=None), ["Image"], ["Added"], ["File", " · "]),
    ("like count a 64-bit integer", record("like-bigint", likeCount=integer(7)), ["Image", "7"], ["Like", "7"], []),
    ("like count a text", record("like-text", likeCount="many"), ["Image"], ["Like"], ["many"]),
    ("title null", record("title-null", title=None), ["Image"], ["Public catalog"], []),
    ("no id", record("no-id", id=MISSING), None, None, None),
    ("an empty id", record("", title="Empty Id"), None, None, None),
    ("no kind", record("no-kind", kind=None), None, None, None),
    ("a text for a record", "item0099", None, None, None),
]

READ_AS_THEY_ARE = {"like count a 64-bit integer"}

# [what, the page answer]
ANSWERS = [
    ("null", None),
    ("a text", "page"),
    ("an object that is no page", {"items": [], "isDone": True}),
    ("a page whose records are a text", {"page": "item0000,item0001", "isDone": True, "continueCursor": ""}),
    ("a list of records", [record("listed")]),
]


def log_lines(env, event):
    """The hub log's lines of one event."""
    path = os.path.join(log_folder(env), "tessary.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line for line in map(json.loads, filter(str.strip, f)) if line.get("event") == event]


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class LibraryRecords(HubCase):
    FAKES = ("account", "switches", "storage", "deployment")
    FAKES_HTTP = True
    SESSION = True

    @classmethod
    def prepare(cls):
        cls.env.env.update(view.library_environment(cls.fakes.base))

    @classmethod
    def started(cls):
        s = cls.session
        s.wait_find("[data-testid=hub-shell]")
        s.execute("document.querySelector('[data-testid=welcome-continue]')?.click()")
        s.call("POST", "/window/rect", {"width": 1440, "height": 900})
        s.execute(WATCH_REJECTIONS)
        cls.pointer = HubPointer(s, cls.env)
        view.open_tab(s)
        cls.tab = "mixed"

    def setUp(self):
        super().setUp()
        self.deployment(knobs={LIST: {}})

    def tearDown(self):
        self.assertEqual(self.session.execute("return window.__rejections;"), [])
        self.assertFalse(self.exists("[data-testid=tool-crashed-library]"), "the library stopped")
        super().tearDown()

    # ---- helpers ---------------------------------------------------------------------------

    def deployment(self, **value):
        return self.fakes.control("state", {"service": "deployment", **value})

    def exists(self, css):
        return self.session.execute("return !!document.querySelector(arguments[0]);", css)

    def text(self, css):
        return self.session.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", css)

    def next_tab(self):
        """Opens a kind tab other than the one shown, which asks for a first page."""
        cls = type(self)
        cls.tab = TABS[(TABS.index(cls.tab) + 1) % len(TABS)]
        view.click(self.session, f"[data-testid=library-kind-{cls.tab}]")
        return cls.tab

    def first_page_with(self, marker):
        """The cards once the page that carries the card `marker` shows whole."""
        return wait_for(lambda: (lambda shown: shown if shown and any(c["id"] == marker for c in shown) else None)(
            view.shown_whole(self.session)), f"the page with {marker}")

    # ---- the table -------------------------------------------------------------------------

    def test_odd_records_are_left_out_or_shown_with_neutral_values(self):
        s = self.session
        for number, (what, odd, on_card, in_view, not_shown) in enumerate(RECORDS):
            with self.subTest(what):
                marker = f"good-{number}"
                logged = len(log_lines(self.env, "tool.bad-records"))
                self.deployment(knobs={LIST: {"records": [record(marker), odd], "times": 1}})
                tab = self.next_tab()
                shown = self.first_page_with(marker)
                if what not in READ_AS_THEY_ARE:
                    wait_for(lambda: len(log_lines(self.env, "tool.bad-records")) > logged, "the log line of the page")
                ids = [card["id"] for card in shown]
                # The good cards: the marker and the page's own items after it.
                self.assertEqual(ids[0], marker)
                self.assertTrue(any(card_id.startswith("item") for card_id in ids), f"no item of the {tab} tab")
                self.assertFalse(self.exists("[data-testid=library-error]"))

                odd_id = odd.get("id") if isinstance(odd, dict) else None
                if on_card is None:
                    self.assertTrue(all(card_id == marker or card_id.startswith("item") for card_id in ids), ids)
                else:
                    self.assertEqual(ids[1], odd_id)
                    card = self.text(f"[data-testid=library-card][data-item-id={odd_id}]")
                    like = s.execute("const b = document.querySelector(arguments[0]); return b ? b.getAttribute('aria-label') : '';",
                                     f"[data-testid=library-card][data-item-id={odd_id}] [data-testid=card-like]")
                    for raw in RAW:
                        self.assertNotIn(raw, card + like)
                    for words in on_card:
                        self.assertIn(words, card + like)
                    detail = view.open_item(s, odd_id)["text"]
                    try:
                        for raw in RAW:
                            self.assertNotIn(raw, detail)
                        for words in in_view:
                            self.assertIn(words, detail)
                        for words in not_shown:
                            self.assertNotIn(words, detail)
                    finally:
                        view.close_item(s)

                # Reading the page was logged once, with counts and field names only (a 64-bit
                # integer is a count the page reads as it is).
                lines = log_lines(self.env, "tool.bad-records")[logged:]
                if what in READ_AS_THEY_ARE:
                    self.assertEqual(lines, [])
                    continue
                self.assertEqual(len(lines), 1, lines)
                self.assertEqual({key: lines[0]["data"][key] for key in ("path", "toolId", "leftOut")},
                                 {"path": LIST, "toolId": "library", "leftOut": 1 if on_card is None else 0})

    def test_a_page_answer_that_is_no_page_is_the_first_pages_error_and_try_again_works(self):
        s = self.session
        for what, answer in ANSWERS:
            with self.subTest(what):
                self.deployment(knobs={LIST: {"answer": answer, "times": 1}})
                started = time.monotonic()
                tab = self.next_tab()
                failure = wait_for(lambda: self.text("[data-testid=library-error]"), "the first page's error")
                # At once: not after the 15 s in which the library waits for a connection.
                self.assertLess(time.monotonic() - started, 10)
                self.assertIn("The library could not be loaded", failure)
                self.assertIn("Something went wrong.", failure)
                self.assertFalse(self.exists("[data-testid=library-loading]"))

                self.pointer.click("[data-testid=library-error] button")
                shown = wait_for(lambda: view.shown_whole(s), f"the {tab} tab's cards after trying again")
                self.assertTrue(all(card["id"].startswith("item") for card in shown))
                self.assertFalse(self.exists("[data-testid=library-error]"))

    def test_a_later_page_that_is_no_page_can_be_loaded_again(self):
        s = self.session
        # The first page of "mixed" (60 items), then a second page that is no page.
        while type(self).tab != "mixed":
            self.next_tab()
        wait_for(lambda: (lambda shown: shown if shown and shown[0]["id"] == "item0000" else None)(view.shown_whole(s)),
                 "the first page")
        self.deployment(knobs={LIST: {"answer": None, "times": 1}})
        retry = "[data-testid=library-scroller] [aria-live=polite] button"

        def at_the_end():
            s.execute("const e = document.querySelector('[data-testid=library-scroller]'); e.scrollTop = e.scrollHeight;")
            return self.text(retry)
        self.assertEqual(wait_for(at_the_end, "the later page's error"), "Could not load more. Try again")
        self.assertFalse(self.exists("[data-testid=library-error]"))
        height = "return document.querySelector('[data-testid=library-grid]').getBoundingClientRect().height;"
        one_page = s.execute(height)

        self.pointer.click(retry)
        wait_for(lambda: not self.exists(retry) and s.execute(height) > one_page, "the second page after trying again")
        cursors = [call["args"][0]["paginationOpts"]["cursor"] for call in self.fakes.records("deployment-calls")
                   if call["path"] == LIST][-2:]
        self.assertIsNotNone(cursors[0])
        self.assertEqual(cursors[0], cursors[1])

if __name__ == "__main__":
    unittest.main()
