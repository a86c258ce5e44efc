"""What the end-to-end tests read of the Library tab in the real hub, through a WebDriver session:
the cards shown with their previews, the results' state, and the item view; and `LibraryCase`,
the hub they run, against the fakes of the maker's services on the "dev" channel.

Python's standard library only."""

import os

import tempfile

from hub_case import HUB, HubCase, HubPointer, log_folder  # puts the fakes' folder on the path
from webdriver import descendants, ended, wait_for

import library_seed  # noqa: E402

# The texts of the hub's notices on the screen.
NOTICES = "return [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.innerText.trim());"
# Signed in, with the account's settings read.
SIGNED_IN = ("return document.querySelector('[data-testid=library-screen]')?.dataset.signedIn === 'true'"
             " && document.querySelector('[data-testid=adult-switch]')?.dataset.status === 'known';")


class LibraryCase(HubCase):
    """A hub against the account, switch, storage and deployment fakes over loopback http, with an
    unlocked keyring. SWITCHES: the feature switches each test starts with (none: the fake's own);
    SIGN_IN_FOLLOW: the browser's sign-in is followed at once; DOWNLOADS: ~/Downloads exists (no
    user-dirs.dirs, so it is the download folder), as `cls.downloads`. The hub's log is
    `cls.hub_log`."""

    FAKES = ("account", "switches", "storage", "deployment")
    FAKES_HTTP = True
    KEYRING = True
    SWITCHES = None
    SIGN_IN_FOLLOW = False
    DOWNLOADS = False

    @classmethod
    def prepare(cls):
        cls.env.env.update(library_environment(cls.fakes.base, cls.SIGN_IN_FOLLOW))
        cls.hub_log = os.path.join(log_folder(cls.env), "tessary.log")
        if cls.DOWNLOADS:
            cls.downloads = os.path.join(cls.env.home, "Downloads")
            os.makedirs(cls.downloads)

    def setUp(self):
        super().setUp()
        self.fakes.reset()
        if self.SWITCHES is not None:
            self.fakes.control("state", {"service": "switches", "switches": self.SWITCHES})

    def deployment(self, **value):
        return self.fakes.control("state", {"service": "deployment", **value})

    def calls(self, path):
        """The arguments of every call the deployment had of one function."""
        return [call["args"][0] for call in self.fakes.records("deployment-calls") if call["path"] == path]

    def start(self, sign_out=False):
        """The hub with its shell shown, past the welcome. With sign_out it is signed out again
        when the test ends. The test ends once the hub and the processes it started (WebKit's,
        which outlive it a moment and whose page may still connect) have ended and none of its
        connections is left, so that nothing it asks counts as the next test's."""
        session = self.driver.session(HUB, ["--automation"])

        def end():
            hub = self.driver.started(HUB)
            processes = [hub, *descendants(hub)] if hub else []
            try:
                if sign_out:
                    session.execute_async("await window.__TESSARY_IPC__.invoke('auth_sign_out');")
            finally:
                session.close()
            wait_for(lambda: all(ended(pid) for pid in processes), "the hub's processes ended")
            wait_for(lambda: self.deployment()["connections"] == 0, "the hub's connections closed")
        self.addCleanup(end)
        session.wait_find("[data-testid=hub-shell]")
        session.execute("document.querySelector('[data-testid=welcome-continue]')?.click()")
        return session


def signed_in(case):
    """The hub of a LibraryCase with SIGN_IN_FOLLOW on the Library tab, signed in by the banner's
    Sign in (signed out again when the test ends); answers the session and the real pointer."""
    session = case.start(sign_out=True)
    pointer = HubPointer(session, case.env)
    open_tab(session)
    pointer.click("[data-testid=library-signed-out] button")
    wait_for(lambda: session.execute(SIGNED_IN), "signed in, with the library's settings read")
    return session, pointer


def choose_upload(case, session, pointer, name="Harbor.png"):
    """Opens the upload dialog by the pointer and chooses a picture file of that name in it."""
    picture = os.path.join(tempfile.mkdtemp(dir=case.env.home), name)
    with open(picture, "wb") as f:
        f.write(library_seed.preview(library_seed.seed()["items"][3]))
    pointer.click("[data-testid=library-upload]")
    session.call("POST", f"/element/{session.wait_find('[data-testid=upload-file]')}/value", {"text": picture})
    wait_for(lambda: name in (text(session, "upload-jobs") or ""), "the chosen file")


def library_environment(base, sign_in_follow=False):
    """The hub's variables for the fakes at `base`."""
    env = {"HUB_UPDATE_CHANNEL": "dev", "HUB_ACCOUNT_URL": base + "/account",
           "HUB_CONVEX_SITE_URL": base, "HUB_CONVEX_URL": base}
    if sign_in_follow:
        env["HUB_SIGN_IN_FOLLOW"] = "1"
    return env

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
