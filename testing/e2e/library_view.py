"""What the end-to-end tests read of the Library tab in the real hub, through a WebDriver session:
the cards shown with their previews, the results' state, and the item view.

Python's standard library only."""

from webdriver import wait_for

# Every card drawn: its id, kind and title, whether its preview picture has loaded, and whether
# it shows all it will (its picture loaded, its font in use, or its preview's state told; phrase
# lists show at once), with `seen` for a card on the screen.
CARDS = """
return [...document.querySelectorAll('[data-testid=library-card]')].map((card) => {
  const picture = card.querySelector('img');
  const specimen = card.querySelector('[data-testid=font-specimen]');
  const loaded = !!picture && picture.complete && picture.naturalWidth > 0;
  const box = card.getBoundingClientRect();
  return { id: card.dataset.itemId, kind: card.dataset.kind,
           title: card.querySelector('button[aria-label^="Open "]').getAttribute('aria-label').slice(5),
           preview: picture ? picture.currentSrc : null, loaded,
           done: card.dataset.kind === 'phrase' || loaded || (specimen ? !!specimen.dataset.fontFamily
                 : /Preparing preview|No preview/.test(card.innerText)),
           seen: box.top < innerHeight && box.bottom > 0 };
});"""

# The open item view: its title, and its preview picture's address and size once loaded.
DETAIL = """
const dialog = document.querySelector('[data-testid=item-detail]');
if (!dialog) return null;
const picture = dialog.querySelector('img');
return { title: dialog.querySelector('h2').textContent, text: dialog.innerText,
         preview: picture ? picture.currentSrc : null,
         width: picture && picture.complete ? picture.naturalWidth : 0 };"""


def click(session, css):
    element = session.wait_find(css)
    session.call("POST", f"/element/{element}/click", {})


def text(session, testid):
    return session.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;",
                           f"[data-testid={testid}]")


def cards(session):
    return session.execute(CARDS)


def shown_whole(session):
    """The cards once every card on the screen shows all it will (previews and fonts loaded)."""
    shown = cards(session)
    return shown if shown and all(card["done"] for card in shown if card["seen"]) else None


def decoded(session, css):
    """Waits until the pictures on the screen that `css` finds are decoded, so that the next
    frames paint them (an asynchronously decoded picture may have loaded and not be shown yet;
    a lazy one off the screen never loads)."""
    session.execute_async(
        "const seen = [...document.querySelectorAll(arguments[0])].filter((picture) => {"
        "  const box = picture.getBoundingClientRect(); return box.top < innerHeight && box.bottom > 0; });"
        "await Promise.all(seen.map((picture) => picture.decode().catch(() => undefined)));", css)


def open_tab(session):
    """Opens the Library tab; answers the cards once the first page shows with its previews."""
    click(session, "[data-testid=tab-library]")
    shown = wait_for(lambda: shown_whole(session), "the library's first page with its previews")
    decoded(session, "[data-testid=library-card] img")
    return shown


def with_preview(shown):
    """The first card whose preview picture has loaded."""
    return next(card for card in shown if card["loaded"])


def open_item(session, item_id):
    """Opens an item's view from its card; answers the view once its preview has loaded (or at
    once for an item without a preview picture)."""
    click(session, f"[data-testid=library-card][data-item-id={item_id}] button[aria-label^='Open ']")
    detail = wait_for(lambda: (lambda d: d if d and (d["width"] or not d["preview"]) else None)(session.execute(DETAIL)),
                      "the item's view with its preview")
    decoded(session, "[data-testid=item-detail] img")
    return detail


def close_item(session):
    click(session, "[data-testid=item-detail] button[aria-label=Close]")
    wait_for(lambda: session.execute(DETAIL) is None, "the item's view closed")
