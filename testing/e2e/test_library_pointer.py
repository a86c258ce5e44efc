"""The asset library in the real hub, by a real pointer: X11 clicks at the centre of the toolbar's
tag chips filter by their tag at the window's sizes; "Open in Scenova" on a card whose preview
picture shows hands the picture to Scenova's frame; downloads of a TIFF item and of an item
whose title is longer than a file name land in the Downloads folder under sensible names.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http, as the library's test has them, and the download host (loopback https) with a
catalog that lists Scenova as a web tool served by a loopback page.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the X11 client that moves and clicks
the pointer."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
import library_seed  # noqa: E402
import library_view as view  # noqa: E402
from client import Fakes  # noqa: E402
from hub_case import HubPointer  # noqa: E402
from webdriver import LoopbackServer, fake_tools_env, require, wait_for, web_tool_catalog  # noqa: E402

# The library's switches that are off by default, on here: the sidebar and every button of the
# toolbars leave the tag chips the least room, and the cards get their "Open in …" buttons.
SWITCHES = {f"library.{name}": True for name in ("collections", "groups", "public-private", "use-in-app", "import",
                                                  "visitor-trash", "kindred-scan", "add-tags")}
SIZES = ((1280, 720), (1440, 900), (1920, 1080))

# Scenova's page: it says hello and keeps every message it gets.
TOOL_PAGE = """<!doctype html><title>Scenova stand-in</title><body>Scenova<script>
window.got = [];
addEventListener("message", (event) => { if (event.source === parent) window.got.push(event.data); });
parent.postMessage({ tessary: 1, type: "hello", tool: "scenova", version: "1.0.0", link_min: 1, link_max: 1 }, "*");
</script></body>"""

CHIPS = """
return [...document.querySelectorAll('[data-testid=library-tags] button[data-testid^=library-tag-]')]
  .map((chip) => ({ tag: chip.dataset.testid.slice('library-tag-'.length), pressed: chip.getAttribute('aria-pressed') }));"""


def notices(session):
    return session.execute("return [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.innerText).join('\\n');")


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class LibraryByPointer(view.LibraryCase):
    SWITCHES = SWITCHES
    SIGN_IN_FOLLOW = True
    DOWNLOADS = True

    @classmethod
    def prepare(cls):
        super().prepare()
        # The tool catalog comes from the download host over loopback https.
        cls.tools = Fakes(["download"]).start()
        cls.at_end(cls.tools.stop)
        cls.tool_page = LoopbackServer({"/tool.html": TOOL_PAGE})
        cls.at_end(cls.tool_page.close)
        catalog = web_tool_catalog("scenova", "Scenova", cls.tool_page.origin + "/tool.html", cls.tool_page.origin)
        cls.tools.control("state", {"service": "download", "catalog": catalog, "channel": "dev"})
        cls.env.env.update(fake_tools_env(cls.tools))

    # ---- helpers ---------------------------------------------------------------------------

    def start(self):
        """The hub with its shell shown; signed out again when the test ends."""
        session = super().start(sign_out=True)
        self.pointer = HubPointer(session, self.env)
        return session

    def resize(self, session, width, height):
        session.call("POST", "/window/rect", {"width": width, "height": height})
        wait_for(lambda: session.call("GET", "/window/rect")["width"] == width, f"the window {width} wide")

    def sign_in(self, session):
        view.click(session, "[data-testid=library-signed-out] button")
        wait_for(lambda: session.execute(
            "return document.querySelector('[data-testid=library-screen]').dataset.signedIn === 'true'"
            " && document.querySelector('[data-testid=adult-switch]')?.dataset.status === 'known';"),
            "signed in, with the library's settings read")

    # ---- tests -----------------------------------------------------------------------------

    def test_a_pointer_click_on_a_tag_chip_filters_by_it(self):
        # An admin, signed in: the toolbars carry every button they have.
        self.fakes.control("state", {"service": "deployment", "user": {"id": "user-1", "admin": True}})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=library-review]')"), "the owner's toolbar")
        chips = wait_for(lambda: (lambda shown: shown if len(shown) == 12 else None)(s.execute(CHIPS)), "the 12 tag chips")
        first, last = chips[0]["tag"], chips[-1]["tag"]
        for width, height in SIZES:
            with self.subTest(size=f"{width}x{height}"):
                self.resize(s, width, height)
                # Every chip shows whole, nothing over its centre; the first and the last one each
                # take a real click there.
                for chip in chips:
                    centre = self.pointer.centre(f"[data-testid=library-tag-{chip['tag']}]")
                    self.assertTrue(centre["inView"] and centre["onTop"], f"#{chip['tag']}: {centre}")
                for tag in (first, last, first):
                    pressed = s.execute(CHIPS)
                    selected = next(chip for chip in pressed if chip["tag"] == tag)["pressed"] == "true"
                    before = len(self.calls("library/items:list"))
                    self.pointer.click(f"[data-testid=library-tag-{tag}]")
                    wait_for(lambda: (next(chip for chip in s.execute(CHIPS) if chip["tag"] == tag)["pressed"] == "true")
                             != selected, f"the chip #{tag} toggled by the click")
                    wanted = None if selected else tag
                    wait_for(lambda: len(self.calls("library/items:list")) > before
                             and self.calls("library/items:list")[-1].get("tag") == wanted,
                             f"the list asked for with the tag {wanted}")
                # Leave no tag selected for the next size.
                if any(chip["pressed"] == "true" for chip in s.execute(CHIPS)):
                    tag = next(chip["tag"] for chip in s.execute(CHIPS) if chip["pressed"] == "true")
                    self.pointer.click(f"[data-testid=library-tag-{tag}]")
                    wait_for(lambda: all(chip["pressed"] == "false" for chip in s.execute(CHIPS)), "no tag selected")

    def test_open_in_scenova_from_a_card_whose_preview_shows(self):
        s = self.start()
        view.click(s, "[data-testid=tab-library]")
        view.click(s, "[data-testid=library-kind-prints]")
        shown = wait_for(lambda: (lambda cards: cards if cards and {c["kind"] for c in cards} == {"print"} else None)(
            view.shown_whole(s)), "the prints with their previews")
        card = view.with_preview(shown)
        view.decoded(s, "[data-testid=library-card] img")
        self.pointer.click(f"[data-testid=library-card][data-item-id={card['id']}] [data-testid=card-bridge]")

        # Scenova's frame receives the card's picture; a failure shows as a notice.
        frame = s.wait_find("[data-testid=web-frame-scenova]")

        def outcome():
            failure = notices(s)
            if "Open in Scenova" in failure:
                return {"failure": failure}
            s.frame(frame)
            try:
                return s.execute(
                    "const m = window.got.find((m) => m && m.type === 'receive');"
                    "return m ? { from: m.from, name: m.name, mime: m.mime, bytes: m.data.byteLength } : null;")
            finally:
                s.frame(None)
        received = wait_for(outcome, "the picture in Scenova's frame")
        item = next(i for i in library_seed.seed()["items"] if i["id"] == card["id"])
        self.assertEqual(received, {"from": "library", "name": card["title"], "mime": "image/png",
                                    "bytes": len(library_seed.preview(item))})

    def test_downloads_of_a_tiff_and_of_a_long_title_are_saved(self):
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        # My items, by one click.
        my_items = "[data-testid=library-scope] button:nth-child(2)"
        view.click(s, my_items)
        wait_for(lambda: s.execute("return document.querySelector(arguments[0]).getAttribute('aria-pressed')", my_items) == "true",
                 "My items chosen")
        seeded = {i["title"]: i for i in library_seed.seed()["items"]}
        scan, long = seeded[library_seed.SCAN_TITLE], seeded[library_seed.LONG_TITLE]
        wait_for(lambda: all(s.execute("return !!document.querySelector(arguments[0])",
                                       f"[data-testid=library-card][data-item-id={i['id']}]") for i in (scan, long)),
                 "the two items among My items")
        cases = (
            (scan, "Dock Scan.tiff"),
            # 300 bytes of title: as many whole characters as fit in 255 bytes with ".png".
            (long, library_seed.LONG_TITLE[:83] + ".png"),
        )
        for item, name in cases:
            with self.subTest(item=item["id"]):
                self.pointer.click(f"[data-testid=library-card][data-item-id={item['id']}] [data-testid=card-download]")
                wait_for(lambda: f"Downloading “{item['title']}”" in notices(s), "the download's notice")
                saved = os.path.join(self.downloads, name)
                data = library_seed.file_of(item)[0]
                try:
                    wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(data),
                             f"{name} in the Downloads folder")
                except TimeoutError:
                    raise AssertionError(f"{os.listdir(self.downloads)}; the notices: {notices(s)}") from None
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), data)
                wait_for(lambda: name in notices(s), "the saved download's notice")
                self.assertNotIn("Download failed", notices(s))
                # The notices would cover the next card.
                s.execute("document.querySelectorAll('[data-testid=notice] button[aria-label=Dismiss]').forEach((b) => b.click());")
                wait_for(lambda: not notices(s), "the notices dismissed")
        self.assertEqual(sorted(os.listdir(self.downloads)), sorted(name for _, name in cases))


if __name__ == "__main__":
    unittest.main()
