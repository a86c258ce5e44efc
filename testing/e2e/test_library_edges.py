"""The asset library's smallest cards in the real hub: with the collections sidebar and the AI
chat open, the grid's columns come down to their least width (208 pixels in a window of
1920 x 1080, 214 in one of 1280 x 720). There every card keeps its badges
(like, kind, visibility) on one line beside each other, and the text a preview draws (a phrase
list's lines, a font's specimen, a template's placeholder) lies below the badges and inside the
card, as WebKit lays it out.

The fakes of the backend's deployment, object storage and account; the seeded library has
templates of 1200 x 900, whose kind badge "Template · 1200×900" is the longest."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
import library_view as view  # noqa: E402
from webdriver import require, wait_for  # noqa: E402

# The sidebar shows with either of its switches; the badge of visibility with public-private.
SWITCHES = {f"library.{name}": True for name in ("collections", "groups", "public-private")}
# The least column width of the grid.
LEAST_WIDTH = 208

# Per card on the screen: its width and edges, its badges over the preview, the bottom of its
# preview, and every piece of text the preview draws with its top and bottom.
LAYOUT = """
return [...document.querySelectorAll('[data-testid=library-card]')].filter((card) => {
  const box = card.getBoundingClientRect();
  return box.top >= 0 && box.bottom <= innerHeight;
}).map((card) => {
  const box = card.getBoundingClientRect();
  const opener = card.querySelector('button[aria-label^="Open "]');
  const row = card.querySelector('[data-testid=card-like]').parentElement;
  const badges = [...row.children].map((child) => {
    const rect = child.getBoundingClientRect();
    return { text: child.textContent, left: rect.left, right: rect.right, height: rect.height, bottom: rect.bottom };
  });
  const texts = [];
  const walker = document.createTreeWalker(opener, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()];
    texts.push({ text: node.textContent, top: Math.min(...rects.map((r) => r.top)),
                 bottom: Math.max(...rects.map((r) => r.bottom)) });
  }
  return { id: card.dataset.itemId, kind: card.dataset.kind, width: box.width, left: box.left, right: box.right,
           badges, preview: opener.getBoundingClientRect().bottom, texts };
});"""


@require("TESSARY_HUB")
class SmallestCardsInTheHub(view.LibraryCase):
    SWITCHES = SWITCHES

    def check_cards(self, cards, at):
        for card in cards:
            where = f"{at} {card['id']} ({card['kind']})"
            row = card["badges"]
            self.assertEqual(row[-1]["text"], "Public", where)
            for index, badge in enumerate(row):
                what = f"{where}: {badge['text']!r}"
                # One line each (the like button is the tallest, 28 pixels), side by side, inside.
                self.assertLessEqual(badge["height"], 28, what)
                self.assertGreaterEqual(badge["left"], card["left"], what)
                self.assertLessEqual(badge["right"], card["right"], what)
                if index > 0:
                    self.assertLessEqual(row[index - 1]["right"], badge["left"], what)
            under = max(badge["bottom"] for badge in row)
            for text in card["texts"]:
                what = f"{where}: {text['text']!r}"
                self.assertGreaterEqual(text["top"], under, what)
                self.assertLessEqual(text["bottom"], card["preview"], what)

    def test_the_smallest_cards_keep_their_badges_and_texts_apart(self):
        s = self.start()
        view.open_tab(s)
        s.wait_find("[data-testid=library-sidebar]")
        # The chat opens once for all; a hub that remembers it open shows it already.
        if s.execute("return document.querySelector('[data-testid=chat-toggle]').getAttribute('aria-pressed')") != "true":
            view.click(s, "[data-testid=chat-toggle]")
        s.wait_find("[data-testid=chat-panel]")
        # The grid's width less its margins and gaps: 3 columns of 214 pixels at 1280 x 720, 6 of
        # the least width at 1920 x 1080.
        for width, height, columns in ((1280, 720, 214), (1920, 1080, LEAST_WIDTH)):
            at = f"{width}x{height}"
            s.call("POST", "/window/rect", {"width": width, "height": height})
            wait_for(lambda: s.execute("return innerWidth") == width, f"a window {width} wide")
            # Templates, then phrase lists: the kinds whose badges and texts are the longest.
            for kind in ("templates", "phrases", "fonts"):
                view.click(s, f"[data-testid=library-kind-{kind}]")
                cards = wait_for(lambda: (lambda shown: shown if shown and all(c["kind"] == kind[:-1] for c in shown) else None)(
                    view.shown_whole(s)), f"the {kind} of the first page")
                # The grid takes its new size from the engine's next measure after the window's
                # change, which may come after the first page has shown.
                laid = wait_for(lambda: (lambda shown: shown if shown and {c["width"] for c in shown} == {columns} else None)(
                    s.execute(LAYOUT)), f"the cards {columns} pixels wide at {at}")
                self.check_cards(laid, f"{at} {kind}")
        # A 1200 x 900 template's badge was among them, cut to one line, with its whole text as
        # its tooltip.
        view.click(s, "[data-testid=library-kind-templates]")
        wait_for(lambda: view.shown_whole(s), "the templates")
        titles = s.execute("return [...document.querySelectorAll('[data-testid=card-like] + span')].map((b) => b.title);")
        self.assertIn("Template · 1200×900", titles)


if __name__ == "__main__":
    unittest.main()
