"""The asset library in the real hub, by a real pointer: X11 clicks at the centre of the toolbar's
tag chips filter by their tag at the window's sizes; "Open in Scenova" on a card whose preview
picture shows hands the picture to Scenova's frame; downloads of a TIFF item and of an item
whose title is longer than a file name land in the Downloads folder under sensible names; over
the item view, a notice takes the click on its Dismiss and Escape closes the owner menu alone;
three quick clicks in one place on "Remove" in "Saved from tools" remove three items, one each;
"Style in Brennic" and "Open in Lumetto" leave nothing of the library over those tools' tabs;
an open collection keeps its groups when a collection is added; after "Sign out" in the account
menu, the deployment sees every call of the library without the user, and with the user again
once signed in, and no upload or import dialog outlives the sign-out. By the real keyboard,
Shift+Tab keeps the focus in the item view and the sign-in prompt, the focus comes back to
what opened a field, a dialog or a menu when it goes, and Tab and Shift+Tab out of a card's owner
menu go on from its button. At the smallest window, with every web
tool's title in its tab, a click at each tab's centre selects it, and a tab selected by a
shortcut (Ctrl+Shift+Tab among them) or a hand-off comes into view.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http, as the library's test has them, and the download host (loopback https) with a
catalog that lists Scenova as a web tool served by a loopback page (for the tabs' test Brennic
and Glyphane too, each page titling its tab).

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the X11 client that moves and clicks
the pointer, turns the wheel and types keys."""

import json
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

# A web tool's page: it says hello, keeps every message it gets and, when it has a title, titles
# its tab with it once welcomed (a document's name, as long as the tab shows).
TOOL_PAGE = """<!doctype html><title>{name} stand-in</title><body>{name}<script>
window.got = [];
const title = {title};
addEventListener("message", (event) => {{
  if (event.source !== parent) return;
  window.got.push(event.data);
  if (title && event.data && event.data.type === "welcome")
    parent.postMessage({{ tessary: 1, type: "title", title, dirty: true }}, "*");
}});
parent.postMessage({{ tessary: 1, type: "hello", tool: "{tool}", version: "1.0.0", link_min: 1, link_max: 1 }}, "*");
</script></body>"""
NAMES = {"brennic": "Brennic", "scenova": "Scenova", "glyphane": "Glyphane"}
TITLES = {"brennic": "Sticker sheet for the summer market", "scenova": "Poster mockup on the brick wall",
          "glyphane": "Headline pairing for the shop front"}
TABS = ("brennic", "scenova", "lumetto", "glyphane", "library")

# The row that holds the tab strip: how far it scrolls, and its box in the page.
STRIP = """
const row = document.querySelector('[role=tablist][aria-label=Tools]').parentElement;
const box = row.getBoundingClientRect();
return { scrollWidth: row.scrollWidth, clientWidth: row.clientWidth, scrollLeft: row.scrollLeft,
         left: box.left, right: box.right, top: box.top, bottom: box.bottom };"""

# The focused element: its test id, its label, and the test id of the layer it is in.
FOCUS = """
const e = document.activeElement;
if (!e || e === document.body) return null;
return { testid: e.dataset.testid || null, label: e.getAttribute('aria-label'), tag: e.tagName,
         layer: e.closest('[role=dialog], [role=menu]')?.dataset.testid || null,
         html: e.outerHTML.slice(0, 120) };"""

# The first and the last element of a layer that Tab reaches, as FOCUS gives their html.
LAYER_ENDS = """
const layer = document.querySelector(arguments[0]);
const all = [...layer.querySelectorAll("button:not([disabled]), input:not([disabled]), select:not([disabled]),"
  + " textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])")];
return [all[0].outerHTML.slice(0, 120), all[all.length - 1].outerHTML.slice(0, 120)];"""

# The elements next to the one a selector finds in the order Tab goes, as FOCUS gives their html.
NEIGHBOURS = """
const element = document.querySelector(arguments[0]);
const all = [...document.querySelectorAll("button:not([disabled]), input:not([disabled]), select:not([disabled]),"
  + " textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])")].filter((found) => found.checkVisibility());
const at = all.indexOf(element), html = (found) => found ? found.outerHTML.slice(0, 120) : null;
return { before: html(all[at - 1]), after: html(all[at + 1]) };"""

CHIPS = """
return [...document.querySelectorAll('[data-testid=library-tags] button[data-testid^=library-tag-]')]
  .map((chip) => ({ tag: chip.dataset.testid.slice('library-tag-'.length), pressed: chip.getAttribute('aria-pressed') }));"""


def notices(session):
    return session.execute("return [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.innerText).join('\\n');")


def present(session, css):
    return session.execute("return !!document.querySelector(arguments[0]);", css)


# The library's dialogs and menus in the page, each by its test id.
LAYERS = "return [...document.querySelectorAll('[role=dialog], [role=menu]')].map((layer) => layer.dataset.testid);"


class PointerCase(view.LibraryCase):
    """The hub of these tests and what they do by the pointer. WEB_TOOLS: the web tools of the
    catalog; TITLED: their pages title their tabs."""

    SWITCHES = SWITCHES
    SIGN_IN_FOLLOW = True
    DOWNLOADS = True
    WEB_TOOLS = ("scenova",)
    TITLED = False

    @classmethod
    def prepare(cls):
        super().prepare()
        # The tool catalog comes from the download host over loopback https.
        cls.tools = Fakes(["download"]).start()
        cls.at_end(cls.tools.stop)
        cls.tool_page = LoopbackServer({
            f"/{tool}.html": TOOL_PAGE.format(tool=tool, name=NAMES[tool], title=json.dumps(TITLES[tool] if cls.TITLED else None))
            for tool in cls.WEB_TOOLS})
        cls.at_end(cls.tool_page.close)
        catalog = None
        for tool in cls.WEB_TOOLS:
            one = web_tool_catalog(tool, NAMES[tool], f"{cls.tool_page.origin}/{tool}.html", cls.tool_page.origin)
            if catalog is None:
                catalog = one
            else:
                catalog["tools"].update(one["tools"])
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

    def selected(self, session):
        return session.execute("return document.querySelector('[role=tab][aria-selected=true]')?.id.slice(4) ?? null;")

    def whole_in_view(self, session, tool):
        """Whether the tool's tab lies whole in the strip's room, nothing over its centre."""
        centre = self.pointer.centre(f"[data-testid=tab-{tool}]")
        strip = session.execute(STRIP)
        return (centre["onTop"] and centre["inView"] and strip["left"] <= centre["x"] - centre["width"] / 2
                and centre["x"] + centre["width"] / 2 <= strip["right"])

    def select_by_click(self, session, tool, origin):
        """Brings the tool's tab whole into the strip's view by turning the wheel over the strip,
        where it is not, then clicks at its centre; waits until it is the selected tab."""
        css = f"[data-testid=tab-{tool}]"

        def in_view():
            if self.whole_in_view(session, tool):
                return True
            strip = session.execute(STRIP)
            middle = (strip["left"] + strip["right"]) / 2
            spot = (origin[0] + round(middle), origin[1] + round((strip["top"] + strip["bottom"]) / 2))
            self.pointer.wheel(spot, "down" if self.pointer.centre(css)["x"] > middle else "up")
            return False
        wait_for(in_view, f"the {tool} tab in the strip's view")
        self.pointer.click(css, origin=origin)
        wait_for(lambda: self.selected(session) == tool, f"the {tool} tab selected by the click")

    def kind_with_preview(self, session, kind):
        """Chooses the tab of a kind ("print"...); answers its first card whose preview shows."""
        view.click(session, f"[data-testid=library-kind-{kind}s]")
        return view.with_preview(wait_for(
            lambda: (lambda cards: cards if cards and {c["kind"] for c in cards} == {kind} else None)(view.shown_whole(session)),
            f"the {kind}s with their previews"))


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class LibraryByPointer(PointerCase):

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

    def test_quick_clicks_in_one_place_on_saved_from_tools_remove_remove_one_item_each(self):
        s = self.start()
        # Scenova, once welcomed by the hub, sends four images to the library.
        view.click(s, "[data-testid=tab-scenova]")
        frame = s.wait_find("[data-testid=web-frame-scenova]")
        s.frame(frame)
        try:
            wait_for(lambda: s.execute("return window.got.some((m) => m && m.type === 'welcome');"), "Scenova welcomed")
            s.execute("""
for (const index of [0, 1, 2, 3])
  parent.postMessage({ tessary: 1, type: "send", id: index + 1, to: "library", name: `sent-${index}.png`,
                       mime: "image/png", data: new Uint8Array(2048).buffer }, "*");""")
            replies = wait_for(lambda: (lambda got: got if len(got) == 4 else None)(s.execute(
                "return window.got.filter((m) => m && m.type === 'reply');")), "the hub's replies to the sends")
        finally:
            s.frame(None)
        self.assertTrue(all(reply["ok"] for reply in replies), replies)
        view.click(s, "[data-testid=tab-library]")
        items = "return [...document.querySelectorAll('[data-testid=inbox-item]')].map((item) => item.querySelector('button[aria-label^=\"Remove \"]').getAttribute('aria-label'));"
        wait_for(lambda: len(s.execute(items)) == 4, "the four images in Saved from tools")
        # Three clicks in one place at an unhurried pace, within the double-click time: one
        # multi-click to the system. Each removal slides the next item's Remove under the pointer.
        self.pointer.click("[data-testid=inbox-item]:first-child button[aria-label^='Remove ']", "triple-click", gap_ms=280)
        wait_for(lambda: len(s.execute(items)) == 1, "three items removed")
        self.assertEqual(s.execute(items), ["Remove sent-3.png"])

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

    def test_layers_over_the_library_by_pointer(self):
        # An admin (the owner menu), signed in, with Brennic's tab switched on.
        self.fakes.control("state", {"service": "switches", "switches": {**SWITCHES, "brennic.tool": True}})
        self.deployment(user={"id": "user-1", "admin": True})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: present(s, "[data-testid=library-review]"), "the owner's toolbar")
        self.resize(s, 1280, 720)

        # An open collection shows its groups again once a collection is added.
        sidebar = "[data-testid=library-collections]"
        self.pointer.click(f"{sidebar} button[aria-expanded=false]")
        wait_for(lambda: "Beach Prints" in view.text(s, "library-collections"), "Summer Shop's groups")
        self.pointer.click(f"{sidebar} button[aria-label='New collection']")
        field = s.wait_find(f"{sidebar} input[aria-label='Collection name']")
        s.call("POST", f"/element/{field}/value", {"text": "Autumn Shop"})
        self.pointer.click(f"{sidebar} form button[type=submit]")
        wait_for(lambda: "Autumn Shop" in view.text(s, "library-collections"), "the new collection listed")
        wait_for(lambda: (lambda shown: "Beach Prints" in shown and "Loading" not in shown)(view.text(s, "library-collections")),
                 "Summer Shop's groups shown again")

        item = self.kind_with_preview(s, "print")
        detail = "[data-testid=item-detail]"
        for width, height in ((1920, 1080), (1280, 720)):
            with self.subTest(size=f"{width}x{height}"):
                self.resize(s, width, height)
                self.pointer.click(f"[data-testid=library-card][data-item-id={item['id']}] button[aria-label^='Open ']")
                s.wait_find(detail)
                # A notice raised from the view lies above it and takes the click on Dismiss.
                self.pointer.click("[data-testid=detail-copy-private]")
                wait_for(lambda: f"Copied “{item['title']}” to My items" in notices(s), "the copy's notice")
                self.pointer.click("[data-testid=notice] button[aria-label=Dismiss]")
                wait_for(lambda: not notices(s), "the notice dismissed")
                self.assertTrue(present(s, detail), "the item view closed with the notice")
                # Escape in the view's owner menu closes the menu alone.
                self.pointer.click(f"{detail} [data-testid=owner-menu-button]")
                s.wait_find("[data-testid=owner-menu]")
                self.pointer.key("Escape")
                wait_for(lambda: not present(s, "[data-testid=owner-menu]"), "the owner menu closed")
                self.assertEqual(s.execute(LAYERS), ["item-detail"])
                self.pointer.click(f"{detail} button[aria-label=Close]")
                wait_for(lambda: not present(s, detail), "the item view closed")

        # A hand-off from the view shows the other tool's tab with nothing of the library over it;
        # the next click on the Library tab reaches it.
        for tool, kind, nth in (("lumetto", "template", 1), ("brennic", "print", 2)):
            with self.subTest(tool=tool):
                shown = self.kind_with_preview(s, kind)
                self.pointer.click(f"[data-testid=library-card][data-item-id={shown['id']}] button[aria-label^='Open ']")
                s.wait_find(detail)
                self.pointer.click(f"{detail} section[aria-label='Use in another app'] button:nth-child({nth})")
                wait_for(lambda: s.execute("return document.querySelector(arguments[0])?.getAttribute('aria-selected');",
                                           f"[data-testid=tab-{tool}]") == "true", f"the {tool} tab shown")
                wait_for(lambda: s.execute(LAYERS) == [], "the library's item view closed")
                self.pointer.click("[data-testid=tab-library]")
                wait_for(lambda: s.execute("return document.querySelector('[data-testid=tab-library]').getAttribute('aria-selected');")
                         == "true", "the Library tab shown again")
                self.assertEqual(s.execute(LAYERS), [])
                self.assertNotIn(tool.capitalize(), notices(s))

    def test_sign_out_by_pointer_leaves_no_user_on_the_library_s_calls(self):
        # An admin (the Upload button), signed in.
        self.deployment(user={"id": "user-1", "admin": True})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: present(s, "[data-testid=library-upload]"), "the owner's toolbar")
        self.resize(s, 1280, 720)
        # Found over the library: over another tool's tab the page cannot see the pointer.
        origin = self.pointer.origin()
        tabs = s.execute("return [...document.querySelectorAll('[role=tab][data-testid^=tab-]')].map((tab) => tab.dataset.testid);")
        # Another tool's tab, by its shortcut (the dialog lies over the tab strip).
        other = next(index for index, tab in enumerate(tabs, start=1) if tab != "tab-library")

        def carried(since):
            """The users that the deployment's calls since the `since`-th carried, by path."""
            return [(call["path"], call["user"]) for call in self.fakes.records("deployment-calls")[since:]]

        def kind_tab(kind):
            """Chooses a kind's tab by the pointer; answers the calls that made, once the list came."""
            since = len(self.fakes.records("deployment-calls"))
            self.pointer.click(f"[data-testid=library-kind-{kind}]")
            wait_for(lambda: any(path == "library/items:list" for path, _ in carried(since))
                     and view.shown_whole(s), f"the {kind} listed")
            return carried(since)

        for dialog in ("upload", "import"):
            with self.subTest(dialog=dialog):
                # The dialog opened by the pointer, and left open under another tool's tab.
                self.pointer.click(f"[data-testid=library-{dialog}]")
                s.wait_find("[data-testid=upload-dialog]")
                self.pointer.key(f"ctrl+{other}")
                wait_for(lambda: s.execute("return document.querySelector('[data-testid=tab-library]').getAttribute('aria-selected');")
                         == "false", "another tool's tab shown")

                # Signed out through the account menu, by the pointer.
                self.pointer.click("[data-testid=account-button]", origin=origin)
                self.pointer.click("[data-testid=sign-out-button]", origin=origin)
                wait_for(lambda: s.execute("return document.querySelector('[data-testid=account-status]').dataset.status;")
                         == "signed_out", "signed out")
                self.pointer.click("[data-testid=tab-library]", origin=origin)
                wait_for(lambda: s.execute("return document.querySelector('[data-testid=library-screen]')?.dataset.signedIn;")
                         == "false", "the library signed out")
                self.assertEqual(s.execute(LAYERS), [])
                self.assertFalse(present(s, "[data-testid=library-upload]") or present(s, "[data-testid=library-import]"))

                # Every call of another kind's tab carries no user.
                calls = kind_tab("fonts")
                self.assertTrue(calls, "no call of the fonts' tab")
                self.assertEqual([call for call in calls if call[1] is not None], [], calls)

                # Signed in again by the pointer: the user's again.
                self.pointer.click("[data-testid=library-signed-out] button")
                wait_for(lambda: s.execute(
                    "return document.querySelector('[data-testid=library-screen]').dataset.signedIn === 'true'"
                    " && document.querySelector('[data-testid=adult-switch]')?.dataset.status === 'known';"),
                    "signed in again")
                calls = kind_tab("prints")
                self.assertTrue(calls, "no call of the prints' tab")
                self.assertEqual([call for call in calls if call[1] != "user-1"], [], calls)
                self.assertFalse(notices(s) and "Added" in notices(s), notices(s))

    def test_the_focus_stays_in_the_item_view_and_the_sign_in_prompt_and_comes_back_from_them(self):
        s = self.start()
        shown = view.open_tab(s)
        origin = self.pointer.origin()
        card = shown[0]["id"]
        opener = f"[data-testid=library-card][data-item-id={card}] button[aria-label^='Open ']"
        self.pointer.click(opener, origin=origin)
        s.wait_find("[data-testid=item-detail]")
        # Signed out, a like in the view asks to sign in: the prompt over the view.
        for layer, open_it in (("item-detail", None),
                               ("sign-in-prompt", lambda: self.pointer.click("[data-testid=detail-like]", origin=origin))):
            with self.subTest(layer=layer):
                if open_it:
                    open_it()
                    s.wait_find(f"[data-testid={layer}]")
                first, last = s.execute(LAYER_ENDS, f"[data-testid={layer}]")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("html") == first, f"the focus on the first control of {layer}")
                self.pointer.key("shift+Tab")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("html") == last, f"Shift+Tab to the last control of {layer}")
                self.pointer.key("shift+Tab")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("layer") == layer and s.execute(FOCUS)["html"] != last,
                         f"Shift+Tab to go on inside {layer}")
                self.pointer.key("Tab")
                self.pointer.key("Tab")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("html") == first, f"Tab round to the first control of {layer}")

        # A click on a backdrop closes its dialog and gives the focus back to what opened it: the
        # prompt's to the like button, the view's to the card's button. (Each click at a spot of
        # its own: two quick clicks at one spot are a double-click, whose second click reaches
        # nothing under the layer that its first one closed.)
        for layer, back, y in (("sign-in-prompt", "[data-testid=item-detail] [data-testid=detail-like]", 200),
                               ("item-detail", opener, 300)):
            with self.subTest(backdrop=layer):
                self.pointer.x11("click", origin[0] + 8, origin[1] + y)
                wait_for(lambda: not present(s, f"[data-testid={layer}]"), f"{layer} closed by its backdrop")
                self.assertTrue(s.execute("return document.activeElement === document.querySelector(arguments[0]);", back),
                                f"the focus after {layer}: {s.execute(FOCUS)}")

    def test_the_focus_comes_back_to_what_opened_a_field_or_a_menu(self):
        self.deployment(user={"id": "user-1", "admin": True})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: present(s, "[data-testid=library-review]"), "the owner's toolbar")
        origin = self.pointer.origin()
        # Escape in a name field of the sidebar: the focus back on its "+".
        for section, plus, field in (("library-collections", "New collection", "Collection name"),
                                     ("library-groups", "New group", "Group name")):
            with self.subTest(field=field):
                button = f"[data-testid={section}] button[aria-label='{plus}']"
                self.pointer.click(button, origin=origin)
                s.wait_find(f"[data-testid={section}] input[aria-label='{field}']")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("label") == field, f"the focus in {field}")
                self.pointer.key("Escape")
                wait_for(lambda: not present(s, f"[data-testid={section}] input[aria-label='{field}']"), f"{field} gone")
                self.assertEqual((s.execute(FOCUS) or {}).get("label"), plus)

        # Tab out of the account menu closes it.
        self.pointer.click("[data-testid=account-button]", origin=origin)
        s.wait_find("[data-testid=account-menu]")
        self.pointer.key("Tab")
        wait_for(lambda: (s.execute(FOCUS) or {}).get("testid") == "sign-out-button", "the focus on Sign out")
        self.pointer.key("Tab")
        wait_for(lambda: not present(s, "[data-testid=account-menu]"), "the account menu closed by Tab")
        self.assertNotEqual((s.execute(FOCUS) or {}).get("testid"), "sign-out-button")

        # An owner menu open while the window shrinks goes, the focus back on its button.
        item = self.kind_with_preview(s, "print")
        self.resize(s, 1920, 1080)
        self.pointer.click(f"[data-testid=library-card][data-item-id={item['id']}] button[aria-label^='Open ']", origin=origin)
        s.wait_find("[data-testid=item-detail]")
        self.pointer.click("[data-testid=item-detail] [data-testid=owner-menu-button]", origin=origin)
        s.wait_find("[data-testid=owner-menu]")
        self.resize(s, 1280, 720)
        wait_for(lambda: not present(s, "[data-testid=owner-menu]"), "the owner menu closed as the window shrank")
        self.assertEqual((s.execute(FOCUS) or {}).get("testid"), "owner-menu-button")
        self.assertEqual(s.execute(LAYERS), ["item-detail"])


    def test_tab_and_shift_tab_out_of_an_owner_menu_go_on_from_its_button(self):
        self.deployment(user={"id": "user-1", "admin": True})
        s = self.start()
        view.open_tab(s)
        self.sign_in(s)
        wait_for(lambda: present(s, "[data-testid=library-review]"), "the owner's toolbar")
        origin = self.pointer.origin()
        cards = [card["id"] for card in wait_for(lambda: view.shown_whole(s), "the cards")]
        button = f"[data-testid=library-card][data-item-id={cards[2]}] [data-testid=owner-menu-button]"
        # Each round's click at a spot of its own on the button: two clicks at one spot within the
        # double-click time are one double-click, whose second click the button leaves alone.
        for keys, offset in (("Tab", (-5, 0)), ("shift+Tab", (5, 0))):
            with self.subTest(keys=keys):
                near = s.execute(NEIGHBOURS, button)
                self.pointer.click(button, origin=origin, offset=offset)
                s.wait_find("[data-testid=owner-menu]")
                wait_for(lambda: (s.execute(FOCUS) or {}).get("layer") == "owner-menu", "the focus in the menu")
                self.pointer.key(keys)
                wait_for(lambda: not present(s, "[data-testid=owner-menu]"), "the owner menu closed")
                focus = wait_for(lambda: s.execute(FOCUS), "the focus on a control")
                # Tab to the control after the menu's button, Shift+Tab to the one before it: the
                # third card's controls or the next card's.
                self.assertEqual(focus["html"], near["after"] if keys == "Tab" else near["before"], focus)
                card = s.execute("return document.activeElement.closest('[data-testid=library-card]')?.dataset.itemId;")
                self.assertIn(card, cards[2:4])


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class TabsAtTheSmallestWindow(PointerCase):
    """Every web tool of the catalog titles its tab, and Brennic's tab is on: the tabs are wider
    than their room at the smallest window."""

    WEB_TOOLS = ("brennic", "scenova", "glyphane")
    TITLED = True
    SWITCHES = {**SWITCHES, "brennic.tool": True}

    def test_every_tab_takes_a_click_at_its_centre_at_the_smallest_window(self):
        s = self.start()
        # The tabs move while Brennic's comes (the switches read) and the frames shown so far
        # title theirs: the Library is chosen by no position, then those titles are waited for.
        wait_for(lambda: present(s, "[data-testid=tab-brennic]"), "Brennic's tab")
        s.execute("document.querySelector('[data-testid=tab-library]').click();")
        wait_for(lambda: self.selected(s) == "library", "the Library tab shown")
        for tool in self.WEB_TOOLS:
            if present(s, f"[data-testid=web-frame-{tool}]"):
                wait_for(lambda: view.text(s, f"tab-title-{tool}") == TITLES[tool], f"{tool}'s title in its tab")
        # Measured while the library fills the window's middle (the page cannot see the pointer
        # over a tool's frame); nothing moves the window.
        origin = self.pointer.origin()
        # Each web tool shown once: its page titles its tab.
        for tool in self.WEB_TOOLS:
            self.select_by_click(s, tool, origin)
            wait_for(lambda: view.text(s, f"tab-title-{tool}") == TITLES[tool], f"{tool}'s title in its tab")
        self.select_by_click(s, "library", origin)
        self.resize(s, 1100, 700)
        strip = s.execute(STRIP)
        self.assertGreater(strip["scrollWidth"], strip["clientWidth"], "the tabs fit their room: nothing to scroll")

        # From the last tab to the first and back, each by a click at its centre.
        for tool in (*reversed(TABS), *TABS[1:]):
            with self.subTest(click=tool):
                self.select_by_click(s, tool, origin)
                self.assertTrue(self.whole_in_view(s, tool), tool)

        # A tab selected by a shortcut comes into view, also by Ctrl+Shift+Tab, which goes back.
        for keys, tool in (("ctrl+1", "brennic"), ("ctrl+shift+Tab", "library"), ("ctrl+shift+Tab", "glyphane"),
                           ("ctrl+Tab", "library"), ("ctrl+Tab", "brennic")):
            with self.subTest(keys=keys, tool=tool):
                self.pointer.key(keys)
                wait_for(lambda: self.selected(s) == tool, f"{keys} to select {tool}")
                wait_for(lambda: self.whole_in_view(s, tool), f"the {tool} tab in view")

        # So does a tab a hand-off shows: the strip scrolled to its end first by the wheel.
        self.select_by_click(s, "library", origin)
        self.assertFalse(self.whole_in_view(s, "brennic"))
        item = self.kind_with_preview(s, "print")
        self.pointer.click(f"[data-testid=library-card][data-item-id={item['id']}] button[aria-label^='Open ']", origin=origin)
        s.wait_find("[data-testid=item-detail]")
        self.pointer.click("[data-testid=item-detail] section[aria-label='Use in another app'] button:nth-child(2)", origin=origin)
        wait_for(lambda: self.selected(s) == "brennic", "the Brennic tab shown by the hand-off")
        wait_for(lambda: self.whole_in_view(s, "brennic"), "the Brennic tab in view")

if __name__ == "__main__":
    unittest.main()
