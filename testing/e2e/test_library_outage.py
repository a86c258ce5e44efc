"""The account service goes down while a signed-in user works in the library, in the real hub by
the real pointer, and comes back. The account's access tokens live 15 s, so the page's backend
client renews its token every few seconds through the hub's token command (the hub keeps no token
that lives under a minute). The token endpoint answers HTTP 500, then drops its connections: a
Like pressed meanwhile sends nothing as nobody, opens no sign-in prompt, and says that the like
was not saved; the user stays signed in. Once the service answers again, the next Like is sent as
the user and shows liked.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http (LibraryCase).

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
NOT_SAVED = "Could not save the like\nThe account service could not be reached."
LIKED = "return document.querySelector(arguments[0])?.getAttribute('aria-pressed');"


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class AccountOutage(view.LibraryCase):
    SIGN_IN_FOLLOW = True

    def setUp(self):
        super().setUp()
        self.fakes.control("state", {"service": "account", "access_ttl_s": 15})

    def failed_token_fetches(self):
        return sum(1 for line in log_lines(self.hub_log)
                   if line.get("event") == "tool.library.connection-failed"
                   and str((line.get("data") or line).get("reason", "")).startswith("token"))

    def test_a_like_while_the_account_cannot_give_a_token_is_not_sent_as_nobody_and_works_once_it_can(self):
        s, pointer = view.signed_in(self)
        shown = wait_for(lambda: view.shown_whole(s), "the cards")
        item = next(card for card in shown if card["seen"])
        like = f"[data-testid=library-card][data-item-id={item['id']}] [data-testid=card-like]"
        self.assertEqual(s.execute(LIKED, like), "false")

        def press_during(knobs, what):
            """The token endpoint fails as `knobs` say; a Like by the pointer then says it was not
            saved and leaves the user signed in."""
            failed = self.failed_token_fetches()
            self.fakes.knobs(TOKEN, **knobs)
            if not failed:
                # The library's connection renews its token while it is open: the first failure
                # is a renewal's.
                wait_for(lambda: self.failed_token_fetches() > failed, f"a renewal of the token failing ({what})")
            said = s.execute(view.NOTICES).count(NOT_SAVED)
            pointer.click(like)
            wait_for(lambda: s.execute(view.NOTICES).count(NOT_SAVED) > said, f"the like's notice ({what})")
            self.assertEqual(s.execute(LIKED, like), "false", what)
            self.assertFalse(s.execute("return !!document.querySelector('[data-testid=sign-in-prompt]');"), what)
            self.assertTrue(s.execute(view.SIGNED_IN), what)

        calls = len(self.fakes.records("deployment-calls"))
        press_during({"status": 500}, "HTTP 500")
        press_during({"drop": True}, "unreachable")
        during = self.fakes.records("deployment-calls")[calls:]
        self.assertEqual(self.calls("library/likes:set"), [])
        self.assertEqual([call for call in during if call["user"] is None], [], during)

        # The service is back: the next Like goes out as the user, without a sign-out.
        self.fakes.knobs(TOKEN)
        pointer.click(like)
        users = wait_for(lambda: [call["user"] for call in self.fakes.records("deployment-calls")
                                  if call["path"] == "library/likes:set"], "the like at the deployment")
        self.assertEqual(users, ["user-1"])
        # Taken as the user: the card shows it liked.
        wait_for(lambda: s.execute(LIKED, like) == "true", "the card shown liked")


if __name__ == "__main__":
    unittest.main()
