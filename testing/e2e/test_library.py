"""The asset library in the real hub, end to end: the page's own reactive-database client against
the fake of the backend's deployment (its WebSocket sync protocol, the library in memory, signed
object storage) and the fake account backend, under Xvfb and WebKitWebDriver.

Signed out: the first page and paging to the end, search and a kind filter, an item's view with
its preview, a backend error code in the user's words, the backend out of reach and back, what a
signed-out user is shown, and the results' skeleton and search field at the window's sizes.
Signed in: a like that outlives the page, no owner controls for a user who is no admin, and a
collection's bundle exported to the Downloads folder and imported again. As an admin: an upload
through the upload dialog to the storage PUT of its ticket, into "My items", and the owner
controls."""

import json
import math
import os
import re
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
import library_seed  # noqa: E402
import library_view as view  # noqa: E402
from webdriver import LIMIT, require, wait_for  # noqa: E402

PAGE_SIZE = 60
# The library's switches that are off by default, on here (the backend's values).
SWITCHES = {f"library.{name}": True for name in ("collections", "groups", "import", "public-private", "visitor-trash")}
UNREACHABLE = "The library could not be reached."
# Where the sign-in stands for the library screen, the adult switch and the header.
SIGNED_IN = """
const adult = document.querySelector('[data-testid=adult-switch]');
return { signedIn: document.querySelector('[data-testid=library-screen]').dataset.signedIn,
         adult: adult ? adult.dataset.status : null,
         account: document.querySelector('[data-testid=account-status]')?.dataset.status ?? null };"""


def element_text(session, css):
    return session.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", css)


def exists(session, css):
    return session.execute("return !!document.querySelector(arguments[0]);", css)


def type_into(session, css, text):
    session.call("POST", f"/element/{session.wait_find(css)}/value", {"text": text})


def shown_kinds(session):
    return {card["kind"] for card in view.cards(session)}


def notices(session):
    return session.execute("return [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.innerText).join('\\n');")


@require("TESSARY_HUB")
class LibraryInTheHub(view.LibraryCase):
    SWITCHES = SWITCHES
    SIGN_IN_FOLLOW = True
    DOWNLOADS = True

    # ---- helpers ---------------------------------------------------------------------------

    def start(self):
        """The hub with its shell shown; signed out again when the test ends."""
        return super().start(sign_out=True)

    def sign_in(self, session):
        view.click(session, "[data-testid=library-signed-out] button")

        def signed_in():
            shown = session.execute(SIGNED_IN)
            return shown["signedIn"] == "true" and shown["adult"] == "known"
        try:
            wait_for(signed_in, "signed in, with the library's settings read")
        except TimeoutError as timeout:
            raise TimeoutError(f"{timeout}; the page shows {session.execute(SIGNED_IN)}") from None

    def failure(self, session, limit=LIMIT):
        """The text of the results' failure, once it shows."""
        return wait_for(lambda: element_text(session, "[data-testid=library-error]"), "the results' failure", limit)

    def wait_cards(self, session, condition, what):
        return wait_for(lambda: (lambda shown: shown if shown and condition(shown) else None)(view.shown_whole(session)), what)

    # ---- signed out --------------------------------------------------------------------------

    def test_browsing_signed_out(self):
        s = self.start()
        shown = view.open_tab(s)

        # At the default window size the search field's placeholder shows whole: its text, as a
        # value, fits the field.
        overflow = s.execute("const i = document.querySelector('[data-testid=library-search]');"
                             "const kept = i.value; i.value = i.placeholder; const sizes = [i.scrollWidth, i.clientWidth];"
                             "i.value = kept; return [i.placeholder, ...sizes];")
        self.assertEqual(overflow[0], "Search titles, words, fonts, #tags")
        self.assertLessEqual(overflow[1], overflow[2])

        # Signed out: the banner, no trash, import, upload or owner controls; "My items" asks the
        # user to sign in.
        self.assertIn("You are browsing the public catalog. Sign in to like, download and keep your own items.",
                      view.text(s, "library-signed-out"))
        for absent in ("library-trash", "library-import", "library-upload", "owner-menu-button"):
            self.assertFalse(exists(s, f"[data-testid={absent}]"), absent)
        view.click(s, "[data-testid=library-scope] button:nth-child(2)")
        prompt = wait_for(lambda: element_text(s, "[data-testid=sign-in-prompt]"), "the sign-in prompt")
        self.assertIn("Sign in to see My items", prompt)
        view.click(s, "[data-testid=sign-in-prompt] footer button")
        wait_for(lambda: not exists(s, "[data-testid=sign-in-prompt]"), "the prompt closed")

        # The first page: the newest public items, asked for as the page asks.
        self.assertEqual(shown[0]["id"], "item0000")
        self.assertEqual(self.calls("library/items:list")[0],
                         {"scope": "public", "sort": "newest", "paginationOpts": {"numItems": PAGE_SIZE, "cursor": None}})

        # Paging to the end: every public item; the adult ones stay hidden.
        def at_the_end():
            s.execute("const e = document.querySelector('[data-testid=library-scroller]'); e.scrollTop = e.scrollHeight;")
            return element_text(s, "[data-testid=library-end]")
        self.assertEqual(wait_for(at_the_end, "the end of the list"), f"{library_seed.PUBLIC_ITEMS} shown · end of the list")
        pages = self.calls("library/items:list")
        everything = library_seed.PUBLIC_ITEMS + library_seed.ADULT_ITEMS
        self.assertEqual(len(pages), math.ceil(everything / PAGE_SIZE))
        self.assertTrue(all(page["paginationOpts"]["cursor"] for page in pages[1:]))

        # Search, then a kind filter on the search.
        # What each list holds is told by its footer once the list is whole (paged to its end): the
        # cards drawn at a moment are the rows in view, and the rows around them a frame later.
        def listed(what):
            count = int(wait_for(at_the_end, f"the end of {what}").split(" ")[0])
            s.execute("document.querySelector('[data-testid=library-scroller]').scrollTop = 0;")
            return count
        type_into(s, "[data-testid=library-search]", "coffee")
        self.wait_cards(s, lambda shown: "Coffee" in shown[0]["title"], "the search's results")
        self.assertEqual(s.execute("return document.querySelector('[data-testid=library-results]').dataset.source"), "search")
        self.assertEqual(self.calls("library/items:search")[-1],
                         {"scope": "public", "query": "coffee", "paginationOpts": {"numItems": PAGE_SIZE, "cursor": None}})
        found = listed("the search's results")
        view.click(s, "[data-testid=library-kind-prints]")
        prints = self.wait_cards(s, lambda shown: shown_kinds(s) == {"print"}, "the prints among the search's results")
        self.assertEqual(self.calls("library/items:search")[-1]["kind"], "print")
        self.assertLessEqual(listed("the prints among them"), found)

        # One item's view, with its preview read from storage under its signed address.
        card = view.with_preview(prints)
        detail = view.open_item(s, card["id"])
        self.assertEqual(detail["title"], card["title"])
        self.assertRegex(detail["preview"], "^" + re.escape(self.fakes.base) + r"/storage/previews/item\d+\.png\?expires=")
        self.assertGreater(detail["width"], 0)
        self.assertIn("Public catalog", detail["text"])
        view.close_item(s)
        type_into(s, "[data-testid=library-search]", "\ue00c")  # Escape empties the field
        view.click(s, "[data-testid=library-kind-mixed]")
        self.wait_cards(s, lambda shown: shown[0]["id"] == "item0000", "the whole catalogue again")

        # A backend error code reaches the user in the library's words; "Try again" retries. The
        # tag chips' answer, asked beside the first page, comes 2 s late, and the deployment says
        # nothing else meanwhile: the page's backend client keeps the failure till it hears from
        # the deployment again, and "Try again" in that time is still a real attempt.
        self.deployment(knobs={"library/items:list": {"error": {"code": "quota_items"}, "times": 1},
                               "library/tags:top": {"delay_ms": 2000, "times": 1}})
        view.click(s, "[data-testid=library-kind-images]")
        text = self.failure(s)
        self.assertIn("The library could not be loaded", text)
        self.assertIn("Your library is full.", text)
        view.click(s, "[data-testid=library-error] button")
        self.wait_cards(s, lambda shown: shown_kinds(s) == {"image"}, "the images after trying again")

        # The backend out of reach: the first page fails after the client has been without a
        # connection for 15 s; once it can be reached, "Try again" shows the results.
        self.deployment(offline=True)
        started = time.monotonic()
        view.click(s, "[data-testid=library-kind-fonts]")
        self.assertIn(UNREACHABLE, self.failure(s, LIMIT + 15))
        self.assertGreaterEqual(time.monotonic() - started, 14)
        self.deployment(offline=False)
        view.click(s, "[data-testid=library-error] button")
        self.wait_cards(s, lambda shown: shown_kinds(s) == {"font"}, "the fonts once the backend is back")

        # At 1280 x 720 the skeleton of a first page on its way ends inside the results, which
        # end inside the tool's panel.
        s.call("POST", "/window/rect", {"width": 1280, "height": 720})
        wait_for(lambda: s.execute("return innerWidth") <= 1280, "the smaller window")
        self.deployment(knobs={"library/items:list": {"delay_ms": 2000, "times": 1}})
        view.click(s, "[data-testid=library-kind-templates]")
        wait_for(lambda: exists(s, "[data-testid=library-loading]"), "the skeleton")
        boxes = s.execute("return ['tool-panel-library', 'library-results', 'library-loading'].map((id) =>"
                          " document.querySelector(`[data-testid=${id}]`).getBoundingClientRect().bottom);")
        self.assertLessEqual(boxes[2], boxes[1] + 0.5)
        self.assertLessEqual(boxes[1], boxes[0] + 0.5)
        self.wait_cards(s, lambda shown: shown_kinds(s) == {"template"}, "the templates")

    # ---- signed in ---------------------------------------------------------------------------

    def test_signed_in_likes_and_collection_bundles(self):
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        self.assertIs(self.fakes.records("deployment-connects")[-1]["authenticated"], True)

        # A user who is no admin has no owner controls and no upload.
        self.assertFalse(exists(s, "[data-testid=owner-menu-button]"))
        self.assertFalse(exists(s, "[data-testid=library-upload]"))

        # A like is still there once the page is loaded anew and the tab opened again.
        like = "[data-testid=library-card][data-item-id=item0000] [data-testid=card-like]"
        view.click(s, like)
        wait_for(lambda: self.calls("library/likes:set"), "the like sent")
        self.assertEqual(self.calls("library/likes:set"), [{"id": "item0000", "liked": True}])
        s.call("POST", "/refresh", {})
        s.wait_find("[data-testid=hub-shell]")
        view.open_tab(s)
        label = wait_for(lambda: s.execute("const b = document.querySelector(arguments[0]);"
                                           "return b && b.getAttribute('aria-pressed') === 'true' ? b.getAttribute('aria-label') : null;", like),
                         "the like shown after the tab was opened again")
        self.assertEqual(label, "Liked (1)")

        # A collection's bundle, exported to the Downloads folder under its name ...
        view.click(s, "button[aria-label='Export Summer Shop']")
        exported = os.path.join(self.downloads, "Summer Shop.lucollection")
        wait_for(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, "the exported bundle")
        with open(exported) as f:
            bundle = json.load(f)
        self.assertEqual([(g["name"], g["kind"], len(g["items"])) for g in bundle["collection"]["groups"]],
                         [("Beach Prints", "print", 3), ("Sunny Fonts", "font", 2)])

        # ... and imported again through the sidebar: a second collection of the same groups.
        type_into(s, "input[aria-label='Import a .lucollection file']", exported)
        wait_for(lambda: exists(s, "button[aria-label='Export Summer Shop (2)']"), "the imported collection")
        self.assertIn("Imported “Summer Shop (2)”", notices(s))
        put = self.fakes.records("storage-put")[-1]
        self.assertEqual(put["bytes"], os.path.getsize(exported))
        self.assertEqual(self.calls("library/bundles:finishImport")[-1]["uploadId"], put["headers"]["x-upload-id"])

    # ---- an admin ----------------------------------------------------------------------------

    def test_an_admin_uploads_and_uses_the_owner_controls(self):
        self.deployment(user={"id": "user-1", "admin": True})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: exists(s, "[data-testid=owner-menu-button]"), "the owner controls")

        # An upload through the dialog: the file goes to the ticket's storage PUT with the
        # ticket's headers, then the new item is among "My items".
        picture = os.path.join(tempfile.mkdtemp(dir=self.env.home), "Harbor.png")
        with open(picture, "wb") as f:
            f.write(library_seed.preview(library_seed.seed()["items"][3]))
        view.click(s, "[data-testid=library-upload]")
        type_into(s, "[data-testid=upload-file]", picture)
        wait_for(lambda: "Harbor.png" in (element_text(s, "[data-testid=upload-jobs]") or ""), "the chosen file")
        view.click(s, "[data-testid=upload-publish]")  # saved to My items only
        view.click(s, "[data-testid=upload-submit]")
        wait_for(lambda: "Added “Harbor”" in notices(s), "the upload's notice")
        begun = self.calls("library/uploads:begin")[-1]
        self.assertEqual({k: begun[k] for k in ("kind", "fileName", "size", "contentType", "title")},
                         {"kind": "print", "fileName": "Harbor.png", "size": os.path.getsize(picture),
                          "contentType": "image/png", "title": "Harbor"})
        put = self.fakes.records("storage-put")[-1]
        self.assertEqual(put["headers"], {"content-type": "image/png",
                                          "x-upload-id": self.calls("library/uploads:finish")[-1]["uploadId"]})
        self.assertEqual(put["bytes"], os.path.getsize(picture))
        self.assertEqual(self.calls("library/admin:publish"), [])
        view.click(s, "[data-testid=upload-dialog] button[aria-label=Close]")
        view.click(s, "[data-testid=library-scope] button:nth-child(2)")
        mine = self.wait_cards(s, lambda shown: any(card["title"] == "Harbor" for card in shown), "the upload in My items")
        self.assertTrue(next(card for card in mine if card["title"] == "Harbor")["loaded"])

        # The owner controls: hiding a public item takes it out of the catalogue.
        view.click(s, "[data-testid=library-scope] button:nth-child(1)")
        self.wait_cards(s, lambda shown: shown[0]["id"] == "item0000", "the public catalogue")
        view.click(s, "[data-testid=library-card][data-item-id=item0001] [data-testid=owner-menu-button]")
        view.click(s, "[data-testid=owner-hide]")
        wait_for(lambda: not exists(s, "[data-testid=library-card][data-item-id=item0001]"), "the hidden item gone")
        wait_for(lambda: self.calls("library/admin:hide"), "the backend's hide")
        self.assertEqual(self.calls("library/admin:hide"), [{"id": "item0001"}])


if __name__ == "__main__":
    unittest.main()
