"""A user's double-click, by the real pointer in the real hub, on each control of the Library tab
that starts work does that work once: the signed-out banner's "Sign in" hands one address to the
browser; a card's Download and the item view's Download each save one file in the Downloads
folder; "Copy to My items" makes one private copy on the deployment; "Add to group" and
"Suggest" make one call and raise one notice; a card's "Open in Lumetto" gives the editor one
document. A double- and a triple-click on the header's "Sign in" sign in once, with one address
for the browser, their later clicks landing on the waiting pill's "Cancel"; the later click of a
double-click on an owner menu's entry or on the sign-in prompt's "Not now" opens no item view of
the card beneath; a double-click on the sidebar's "+" leaves its name field open; the prompt
opened while a sign-in is under way closes when it completes.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http (LibraryCase). Lumetto is the stand-in editor (HUB_LUMETTO_EXE on the "dev" channel),
which writes "imported ..." for each document it gets. The hub writes each address it would open
in the browser to a file (HUB_TEST_OPENED_FILE); the test visits the sign-in's address itself, as
the browser would.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the X11 client that moves and clicks
the pointer, TESSARY_EDITOR_STANDIN the stand-in editor."""

import os
import sys
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import library_view as view  # noqa: E402
from hub_case import HubPointer, log_folder  # noqa: E402
from webdriver import log_lines, require, text_lines, wait_for  # noqa: E402

STANDIN = os.environ.get("TESSARY_EDITOR_STANDIN", "")

# The switches that bring the cards' "Open in …" buttons, "Copy to My items", the groups and the
# tag suggestions.
SWITCHES = {f"library.{name}": True for name in ("use-in-app", "public-private", "groups", "add-tags")}

# From now on the page keeps a mark of every press of the user's that it sees, as the button comes
# up (a pointer event: the page's rule of one gesture drops a double-click's second click before
# any listener of clicks sees it); the page's own clicks (on a download's link) are left out.
WATCH_CLICKS = """
if (!window.__clicks) {
  window.__clicks = [];
  addEventListener('pointerup', (event) => { if (event.isTrusted) window.__clicks.push(window.__clicks.length + 1); }, true);
}
window.__clicks.length = 0;"""

NOTICES = "return [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.innerText);"

# From now on the page keeps the text of the button that each press of the user's comes down on
# (seen as the pointer goes down, before the page's own handling of the press).
WATCH_PRESSES = """
if (!window.__presses) {
  window.__presses = [];
  addEventListener('pointerdown', (event) => {
    if (event.isTrusted) window.__presses.push(event.target.closest('button')?.textContent.trim() ?? null);
  }, true);
}
window.__presses.length = 0;"""
PRESSES = "return window.__presses.slice();"

# Whether a card's opener lies beneath the centre of the element a selector finds (under the
# layers that cover it).
OPENER_BENEATH = """
const box = document.querySelector(arguments[0]).getBoundingClientRect();
return document.elementsFromPoint(box.left + box.width / 2, box.top + box.height / 2)
  .some((element) => element.matches("[data-testid=library-card] button[aria-label^='Open ']"));"""

# The presses the page saw once it has seen the double-click: both, or the first alone when the
# control is gone, hidden or disabled (its work done) and so takes no second one.
SEEN = """
const clicks = window.__clicks.slice(), control = document.querySelector(arguments[0]);
if (clicks.length >= 2) return clicks;
const away = !control || control.disabled || !control.checkVisibility();
return clicks.length === 1 && away ? clicks : null;"""


class PressCase(view.LibraryCase):
    """The hub of these tests, in an environment of each class's own (its log, its Downloads
    folder and its file of addresses for the browser count that class's presses alone), and what
    they do and read."""

    SWITCHES = SWITCHES
    DOWNLOADS = True
    VARIABLES = {"HUB_LUMETTO_EXE": STANDIN}

    @classmethod
    def prepare(cls):
        super().prepare()
        cls.opened_file = os.path.join(cls.env.home, "opened.txt")
        cls.env.env["HUB_TEST_OPENED_FILE"] = cls.opened_file
        cls.editor_log = os.path.join(log_folder(cls.env), "lumetto-editor.log")

    # ---- helpers ---------------------------------------------------------------------------

    def opened(self):
        return text_lines(self.opened_file)

    def events(self, event):
        return [line.get("data") for line in log_lines(self.hub_log) if line["event"] == event]

    def imported(self):
        return [line for line in text_lines(self.editor_log) if line.startswith("imported ")]

    def notices(self):
        return self.session.execute(NOTICES)

    def noticed(self, text):
        return any(text in notice for notice in self.notices())

    def clean(self):
        """No notice and no item view left by the case before, to cover the next one's controls
        (they go as a user would make them go; that is not what is tested)."""
        self.session.execute(
            "document.querySelectorAll('[data-testid=notice] button[aria-label=Dismiss]').forEach((b) => b.click());"
            "document.querySelector('[data-testid=item-detail] button[aria-label=Close]')?.click();")
        wait_for(lambda: not self.notices() and not self.session.execute(
            "return !!document.querySelector('[data-testid=item-detail]');"), "no notice and no item view")

    def double_click(self, css):
        """A real double-click on the element; waits until the page has seen it and the control's
        work has settled (it is no longer busy)."""
        self.session.execute(WATCH_CLICKS)
        self.pointer.click(css, "double-click")
        try:
            seen = wait_for(lambda: self.session.execute(SEEN, css), "the page to see the double-click")
        except TimeoutError:
            seen = self.session.execute("return window.__clicks;")
            raise AssertionError(f"the page saw these presses: {seen}") from None
        self.assertIn(seen, ([1, 2], [1]))
        wait_for(lambda: self.session.execute(
            "return document.querySelector(arguments[0])?.getAttribute('aria-busy') !== 'true';", css),
            "the control's work settled")

    def open_item(self, item_id):
        self.pointer.click(f"[data-testid=library-card][data-item-id={item_id}] button[aria-label^='Open ']")
        self.session.wait_find("[data-testid=item-detail]")

    def kind(self, s, kind):
        """Chooses the tab of a kind ("print"...); answers its cards once they show whole."""
        view.click(s, f"[data-testid=library-kind-{kind}s]")
        return wait_for(lambda: (lambda cards: cards if cards and {c["kind"] for c in cards} == {kind} else None)(
            view.shown_whole(s)), f"the {kind}s")

    def first_of_kind(self, shown, kind, skip=()):
        """The first card of a kind whose buttons lie whole in the window."""
        def whole(card):
            spots = [self.pointer.centre(f"[data-testid=library-card][data-item-id={card['id']}] {button}")
                     for button in ("button[aria-label^='Open ']", "[data-testid=card-download]")]
            return all(spot and spot["inView"] for spot in spots)
        return next(card for card in shown if card["kind"] == kind and card["id"] not in skip and whole(card))


@require("TESSARY_HUB", "TESSARY_X11_INPUT", "TESSARY_EDITOR_STANDIN")
class DoubleClicks(PressCase):

    def test_a_double_click_does_the_work_once(self):
        s = self.session = self.start(sign_out=True)
        self.pointer = HubPointer(s, self.env)
        view.open_tab(s)

        with self.subTest("the banner's Sign in"):
            self.double_click("[data-testid=library-signed-out] button")
            wait_for(lambda: self.opened(), "the sign-in's address for the browser")
            address = self.opened()
            # The browser's part, on the latest address (whose sign-in is the one that runs): the
            # account site sends it on to the hub's loopback listener.
            with urllib.request.urlopen(address[-1], timeout=30) as answer:
                answer.read()
            wait_for(lambda: s.execute(
                "return document.querySelector('[data-testid=library-screen]')?.dataset.signedIn === 'true'"
                " && document.querySelector('[data-testid=adult-switch]')?.dataset.status === 'known';"),
                "signed in, with the library's settings read")
            self.assertEqual(len(self.opened()), 1, self.opened())
            self.assertIn("/account/desktop-auth?", address[0])

        images = self.kind(s, "image")
        image = self.first_of_kind(images, "image")
        other = self.first_of_kind(images, "image", skip=(image["id"],))
        with self.subTest("a card's Download"):
            self.clean()
            self.double_click(f"[data-testid=library-card][data-item-id={image['id']}] [data-testid=card-download]")
            name = f"{image['title']}.png"
            wait_for(lambda: self.noticed(name), "the saved download's notice")
            self.assertEqual(self.calls("library/files:downloadUrl"), [{"id": image["id"]}])
            self.assertEqual(os.listdir(self.downloads), [name])

        with self.subTest("the item view's Download"):
            self.clean()
            self.open_item(other["id"])
            asked = len(self.calls("library/files:downloadUrl"))
            self.double_click("[data-testid=detail-download]")
            name = f"{other['title']}.png"
            wait_for(lambda: self.noticed(name), "the saved download's notice")
            self.assertEqual(self.calls("library/files:downloadUrl")[asked:], [{"id": other["id"]}])
            self.assertEqual(sorted(os.listdir(self.downloads)), sorted([f"{image['title']}.png", name]))

        with self.subTest("Copy to My items"):
            self.clean()
            self.open_item(other["id"])
            before = self.deployment()["items"]
            self.double_click("[data-testid=detail-copy-private]")
            wait_for(lambda: self.noticed(f"Copied “{other['title']}” to My items"), "the copy's notice")
            self.assertEqual(self.calls("library/items:copyToPrivate"), [{"id": other["id"]}])
            self.assertEqual(len(self.notices()), 1, self.notices())
            self.assertEqual(self.deployment()["items"], before + 1)

        with self.subTest("Suggest"):
            self.clean()
            self.open_item(other["id"])
            field = s.wait_find("[data-testid=item-detail] input[aria-label='Suggest a tag']")
            s.call("POST", f"/element/{field}/value", {"text": "canyon"})
            # A backend farther away than the fake: the suggestion is still on its way when the
            # second click comes (an answer clears the field, and the button with it).
            self.deployment(knobs={"library/tags:suggest": {"delay_ms": 300, "times": 1}})
            self.double_click("[data-testid=add-tags] button[type=submit]")
            wait_for(lambda: self.noticed("Suggested"), "the suggestion's notice")
            self.assertEqual(self.calls("library/tags:suggest"), [{"id": other["id"], "tag": "canyon"}])
            self.assertEqual(len(self.notices()), 1, self.notices())

        with self.subTest("Add to group"):
            self.clean()
            item = self.first_of_kind(self.kind(s, "print"), "print")
            self.open_item(item["id"])
            add = "[data-testid=item-detail] section[aria-label='Add to group'] button"
            wait_for(lambda: s.execute("return !!document.querySelector(arguments[0]);", add), "the groups listed")
            self.double_click(add)
            wait_for(lambda: self.noticed(f"Added “{item['title']}” to the group"), "the group's notice")
            self.assertEqual(self.calls("library/collections:setGroupItem"),
                             [{"id": "group0001", "itemId": item["id"], "member": True}])
            self.assertEqual(len(self.notices()), 1, self.notices())

        # Last: the hand-off shows Lumetto's tab, with the editor's window over it.
        with self.subTest("a card's Open in Lumetto"):
            self.clean()
            item = view.with_preview(self.kind(s, "template"))
            asked = len(self.calls("library/files:downloadUrl"))
            self.double_click(f"[data-testid=library-card][data-item-id={item['id']}] [data-testid=card-bridge]")
            wait_for(lambda: self.imported(), "the document in Lumetto")
            wait_for(lambda: s.execute(
                "return document.querySelector('[data-testid=tab-lumetto]')?.getAttribute('aria-selected');") == "true",
                "Lumetto's tab shown")
            self.assertEqual(len(self.events("transfer-put")), 1, self.events("transfer-put"))
            self.assertEqual(len(self.imported()), 1, self.imported())
            self.assertEqual(self.calls("library/files:downloadUrl")[asked:], [{"id": item["id"]}])


@require("TESSARY_HUB", "TESSARY_X11_INPUT", "TESSARY_EDITOR_STANDIN")
class OneGesture(PressCase):
    """The later clicks of a double- or triple-click, where the first one changed what lies under
    the pointer."""

    def sign_in_by_browser(self, s, since):
        """The browser's part of the sign-in whose address came after the first `since`: the
        account site sends it on to the hub's loopback listener; waits until the page is signed in."""
        wait_for(lambda: len(self.opened()) > since, "the sign-in's address for the browser")
        with urllib.request.urlopen(self.opened()[-1], timeout=30) as answer:
            answer.read()
        wait_for(lambda: s.execute("return document.querySelector('[data-testid=account-status]').dataset.status;")
                 == "signed_in", "signed in")

    def sign_out(self, s):
        s.execute_async("await window.__TESSARY_IPC__.invoke('auth_sign_out');")
        wait_for(lambda: s.execute("return document.querySelector('[data-testid=account-status]').dataset.status;")
                 == "signed_out", "signed out")

    def test_a_double_and_a_triple_click_on_the_header_s_sign_in_sign_in_once(self):
        s = self.session = self.start(sign_out=True)
        self.pointer = HubPointer(s, self.env)
        # Each round at a spot of its own on the button: a round comes within the double-click time
        # of the last one's clicks.
        for verb, clicks, offset in (("double-click", 2, (0, -6)), ("triple-click", 3, (0, 6))):
            with self.subTest(verb):
                opened = len(self.opened())
                changes = len(self.events("auth-changed"))
                # The button takes presses again once the sign-in before has settled.
                wait_for(lambda: s.execute("return document.querySelector('[data-testid=sign-in-button]')?.disabled === false;"),
                         "the Sign in button enabled")
                s.execute(WATCH_PRESSES)
                # An unhurried user's pace, within GTK's double-click time: the hub has shown
                # that the sign-in is under way before the next press comes.
                self.pointer.click("[data-testid=sign-in-button]", verb, gap_ms=250, offset=offset)
                # The later clicks come down on the waiting pill's Cancel, which takes the button's
                # place at the first, or, on a busy machine where the pill comes after them, on the
                # button still there: either way they do nothing.
                presses = wait_for(lambda: (lambda seen: seen if len(seen) == clicks else None)(s.execute(PRESSES)),
                                   "the page to see every click")
                self.assertEqual(presses[0], "Sign in", presses)
                self.assertLessEqual(set(presses[1:]), {"Sign in", "Cancel"}, presses)
                self.sign_in_by_browser(s, opened)
                self.assertEqual(len(self.opened()), opened + 1, self.opened())
                # Never cancelled on the way.
                statuses = [change["status"] for change in self.events("auth-changed")[changes:]]
                self.assertEqual((statuses[0], statuses[-1]), ("signing_in", "signed_in"), statuses)
                self.assertNotIn("signed_out", statuses)
                self.sign_out(s)
        self.assertEqual(len(self.events("handoff-opened")), 2, self.events("handoff-opened"))

    def test_the_later_clicks_of_a_gesture_never_reach_what_a_closed_layer_left(self):
        # An admin (owner menus on the cards), with the sidebar's collections.
        self.deployment(user={"id": "user-1", "admin": True})
        self.fakes.control("state", {"service": "switches", "switches": {**SWITCHES, "library.collections": True}})
        s = self.session = self.start(sign_out=True)
        self.pointer = HubPointer(s, self.env)
        shown = view.open_tab(s)
        opener = "button[aria-label^='Open ']"

        def under(spot):
            """The card whose opener lies at a spot of the page: what a stray click there opens."""
            return s.execute("return document.elementFromPoint(arguments[0], arguments[1])?.closest(arguments[2])"
                             "?.closest('[data-testid=library-card]')?.dataset.itemId ?? null;",
                             spot["x"], spot["y"], opener)

        def no_item_view(what, spot):
            # No item view opened, though a card's opener lies where the later click came.
            self.assertFalse(s.execute("return !!document.querySelector('[data-testid=item-detail]');"),
                             f"an item view opened after {what}")
            self.assertIsNotNone(under(spot), f"no card under {what}")

        with self.subTest("a prompt opened during a sign-in closes once it completes"):
            opened = len(self.opened())
            self.pointer.click("[data-testid=library-signed-out] button")
            wait_for(lambda: len(self.opened()) > opened, "the sign-in's address for the browser")
            self.pointer.click(f"[data-testid=library-card][data-item-id={shown[0]['id']}] [data-testid=card-like]")
            s.wait_find("[data-testid=sign-in-prompt]")
            self.assertEqual(s.execute("return document.querySelector('[data-testid=sign-in-prompt] h2').textContent;"),
                             "Sign in to like items")
            self.sign_in_by_browser(s, opened)
            wait_for(lambda: not s.execute("return !!document.querySelector('[data-testid=sign-in-prompt]');"),
                     "the prompt closed")
            self.assertEqual(len(self.opened()), opened + 1, self.opened())
            wait_for(lambda: s.execute("return document.querySelector('[data-testid=adult-switch]')?.dataset.status;")
                     == "known", "the library's settings read")

        with self.subTest("a double-click on + leaves the name field open"):
            field = "[data-testid=library-collections] input[aria-label='Collection name']"
            self.double_click("[data-testid=library-collections] button[aria-label='New collection']")
            wait_for(lambda: s.execute("return !!document.querySelector(arguments[0]);", field), "the name field")
            self.assertTrue(s.execute("return document.activeElement === document.querySelector(arguments[0]);", field))
            self.pointer.key("Escape")
            wait_for(lambda: not s.execute("return !!document.querySelector(arguments[0]);", field),
                     "the name field closed")

        for entry, path in (("unpublish", "library/admin:unpublish"), ("hide", "library/admin:hide")):
            with self.subTest(f"a double-click on the owner menu's {entry}"):
                self.clean()
                # The first card shown (the one before has left the list).
                card = next(c for c in wait_for(lambda: view.shown_whole(s), "the cards") if c["seen"])
                self.pointer.click(f"[data-testid=library-card][data-item-id={card['id']}] "
                                   "[data-testid=owner-menu-button]")
                s.wait_find("[data-testid=owner-menu]")
                spot = self.pointer.centre(f"[data-testid=owner-{entry}]")
                self.double_click(f"[data-testid=owner-{entry}]")
                wait_for(lambda: self.calls(path), f"the {entry}")
                no_item_view(f"the {entry} entry", spot)
                self.assertEqual(self.calls(path), [{"id": card["id"]}])

        with self.subTest("a double-click on the sign-in prompt's Not now"):
            self.clean()
            self.sign_out(s)
            cards = wait_for(lambda: view.shown_whole(s), "the cards")
            self.pointer.click(f"[data-testid=library-card][data-item-id={cards[0]['id']}] [data-testid=card-like]")
            s.wait_find("[data-testid=sign-in-prompt]")
            not_now = "[data-testid=sign-in-prompt] footer button:first-child"
            # The window's height that puts a card's opener under the prompt's Not now (the
            # prompt stays in the window's middle, the cards where they are).
            rect = s.call("GET", "/window/rect")
            for height in (rect["height"], *range(700, 1061, 20)):
                s.call("POST", "/window/rect", {"width": rect["width"], "height": height})
                wait_for(lambda: s.call("GET", "/window/rect")["height"] == height, f"the window {height} high")
                if s.execute(OPENER_BENEATH, not_now):
                    break
            spot = self.pointer.centre(not_now)
            self.double_click(not_now)
            wait_for(lambda: not s.execute("return !!document.querySelector('[data-testid=sign-in-prompt]');"),
                     "the prompt closed")
            no_item_view("Not now", spot)


if __name__ == "__main__":
    unittest.main()
