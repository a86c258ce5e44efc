"""The account ends the session while the library's work is under way, in the real hub by the real
pointer. The account service's access tokens live 12 s, so the page's backend client renews its
token every 2 s through the hub's token command (the hub keeps no token that lives under a
minute); the next renewal is refused. A "Copy to My items" sent before the refusal is reported
done and made once, as the user who sent it. An upload whose last step was sent before it stops
with its notice, which says that the file was added to My items and not published, and nothing
of the upload is sent after.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http (LibraryCase). The renewal that is refused waits at the account service until the
work's call has reached the deployment, then answers 401, as the account service answers a
session it ended; from then on it ends every session. The deployment answers that call a few
seconds later, as a slow backend does.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the X11 client that moves and clicks
the pointer."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import library_view as view  # noqa: E402
from webdriver import log_lines, require, wait_for  # noqa: E402

TOKEN = "/client/auth/convex/token"
# "Copy to My items" in the item view.
SWITCHES = {"library.public-private": True}
# How long the deployment takes over the call that is under way at the refusal.
SLOW = {"delay_ms": 4_000, "times": 1}
SIGNED_OUT = "return document.querySelector('[data-testid=library-screen]')?.dataset.signedIn === 'false';"


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class RefusedSession(view.LibraryCase):
    SWITCHES = SWITCHES
    SIGN_IN_FOLLOW = True

    def setUp(self):
        super().setUp()
        self.fakes.control("state", {"service": "account", "access_ttl_s": 12})
        # An admin: the Upload button, and "Publish to the public catalog" ticked at first.
        self.deployment(user={"id": "user-1", "admin": True})

    # ---- helpers ---------------------------------------------------------------------------

    def signed_in(self):
        """The hub on the Library tab, signed in by the banner's Sign in, the pointer found."""
        s, self.pointer = view.signed_in(self)
        self.session = s
        return s

    def notices(self):
        return self.session.execute(view.NOTICES)

    def events(self, name):
        return [line.get("data") for line in log_lines(self.hub_log) if line["event"] == name]

    def renewals(self):
        return self.fakes.requests().get(TOKEN, 0)

    def hold_next_renewal(self):
        """The page's next renewal of its token waits at the account service, to be refused."""
        asked = self.renewals()
        self.refusals = len(self.events("auth-session-refused"))
        self.fakes.knobs(TOKEN, hold=True, status=401, times=1)
        wait_for(lambda: self.renewals() > asked, "a renewal of the token waiting at the account service")

    def refuse(self):
        """The account ends every session and refuses the waiting renewal; the hub signs out."""
        self.fakes.control("state", {"service": "account", "end_sessions": True})
        self.fakes.control("release", {"path": TOKEN})
        wait_for(lambda: self.session.execute(SIGNED_OUT), "the library signed out")
        self.assertEqual(self.events("auth-session-refused")[self.refusals:], [{}])

    def after(self, path):
        """The calls that the deployment took after the one call of `path` (the page's calls
        sent before the refusal wait behind that slow call on its connection; there are none
        here), as (path, user), and the users that call itself carried."""
        calls = self.fakes.records("deployment-calls")
        users = [call["user"] for call in calls if call["path"] == path]
        at = next(index for index, call in enumerate(calls) if call["path"] == path)
        return users, [(call["path"], call["user"]) for call in calls[at + 1:]]

    # ---- the tests -------------------------------------------------------------------------

    def test_a_copy_sent_before_the_session_is_refused_is_reported_done_and_made_once(self):
        s = self.signed_in()
        view.click(s, "[data-testid=library-kind-prints]")
        shown = wait_for(lambda: (lambda cards: cards if cards and {c["kind"] for c in cards} == {"print"} else None)(
            view.shown_whole(s)), "the prints")
        item = view.with_preview(shown)
        self.pointer.click(f"[data-testid=library-card][data-item-id={item['id']}] button[aria-label^='Open ']")
        s.wait_find("[data-testid=item-detail]")
        items = self.deployment()["items"]
        self.deployment(knobs={"library/items:copyToPrivate": SLOW})

        self.hold_next_renewal()
        self.pointer.click("[data-testid=detail-copy-private]")
        wait_for(lambda: self.calls("library/items:copyToPrivate"), "the copy at the deployment")
        self.refuse()
        self.assertEqual(self.notices(), [], "the copy has no answer yet")

        copied = f"Copied “{item['title']}” to My items"
        wait_for(lambda: any(copied in notice for notice in self.notices()), "the copy's notice")
        self.assertFalse(any("Could not copy" in notice for notice in self.notices()), self.notices())
        users, later = self.after("library/items:copyToPrivate")
        self.assertEqual((users, self.calls("library/items:copyToPrivate")), (["user-1"], [{"id": item["id"]}]))
        self.assertEqual(self.deployment()["items"], items + 1)
        # What the screen asks after the refusal, it asks as nobody.
        self.assertEqual([call for call in later if call[1] is not None], [], later)

    def test_an_upload_whose_last_step_was_sent_before_the_session_is_refused_stops_and_says_what_was_added(self):
        s = self.signed_in()
        view.choose_upload(self, s, self.pointer)
        self.assertTrue(s.execute("return document.querySelector('[data-testid=upload-publish]').checked;"))
        items = self.deployment()["items"]
        self.deployment(knobs={"library/uploads:finish": SLOW})

        self.hold_next_renewal()
        self.pointer.click("[data-testid=upload-submit]")
        wait_for(lambda: self.calls("library/uploads:finish"), "the upload's last step at the deployment")
        self.refuse()
        self.assertFalse(s.execute("return !!document.querySelector('[data-testid=upload-dialog]');"))

        notice = wait_for(lambda: next((n for n in self.notices() if n.startswith("Upload stopped")), None), "the upload's notice")
        self.assertEqual(notice, "Upload stopped\nYou signed out before it finished. “Harbor” was added to My items but not published.")
        users, later = self.after("library/uploads:finish")
        self.assertEqual(users, ["user-1"])
        self.assertEqual(self.deployment()["items"], items + 1)
        # Nothing of the upload after its last step: no publish, no abort, no second finish; the
        # rest as nobody.
        for path in ("library/admin:publish", "library/uploads:abort"):
            self.assertEqual(self.calls(path), [], path)
        self.assertEqual([call for call in later if call[1] is not None], [], later)
        self.assertEqual(len(self.notices()), 1, self.notices())


if __name__ == "__main__":
    unittest.main()
