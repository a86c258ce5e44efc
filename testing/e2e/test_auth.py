"""End to end: the real hub signs in through its browser and the loopback fakes of the account
site and backend, keeps the session in a real Secret Service, restores it at the next start,
serves access tokens and signs out; and it holds up when the callback is not the flow's, the user
cancels during the exchange, a second sign-in overtakes the first, many callers want a token at
once, the backend ends the session or cannot be reached at sign-out. Under Xvfb, driven by
WebKitWebDriver.

The desktop's default browser is browser_standin.py, registered for http and https in the
test's own XDG folders, so the hub opens it exactly as it opens a real one (GIO)."""

import json
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hub_case import HUB, HubCase  # noqa: E402
from webdriver import require, wait_for  # noqa: E402

HANDOFF = "/account/desktop-auth"
EXCHANGE = "/desktop/auth/exchange"
TOKEN = "/client/auth/convex/token"
SIGN_OUT = "/client/auth/sign-out"
SUCCESS_PAGE = "<h1>You're signed in</h1>"
SIGNED_OUT = {"status": "signed_out"}
SIGNING_IN = {"status": "signing_in"}


def register_browser(env):
    """Makes browser_standin.py the default handler of http and https addresses."""
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "tessary-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                f"Exec={sys.executable} {os.path.join(HERE, 'browser_standin.py')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=tessary-test-browser.desktop\n"
                "x-scheme-handler/https=tessary-test-browser.desktop\n")


@require("TESSARY_HUB")
class SignIn(HubCase):
    FAKES = ("account",)
    FAKES_HTTP = True
    KEYRING = True
    VARIABLES = {"HUB_UPDATE_CHANNEL": "stable"}

    @classmethod
    def prepare(cls):
        cls.env.env.update({
            "HUB_ACCOUNT_URL": cls.fakes.base + "/account/",
            "HUB_CONVEX_SITE_URL": cls.fakes.base,
            "HUB_CONVEX_URL": cls.fakes.base,
            "TESSARY_BROWSER_LOG": os.path.join(cls.env.home, "browser.jsonl"),
        })
        register_browser(cls.env.env)

    def setUp(self):
        super().setUp()
        # Each test starts from fresh fakes, an empty keychain, browser history and hub log.
        self.fakes.reset()
        for item in self.keychain_items():
            self.secret_service(item, "org.freedesktop.Secret.Item.Delete")
        for path in (self.env.env["TESSARY_BROWSER_LOG"], self.hub_log()):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass

    def hub_log(self):
        return os.path.join(self.env.env["XDG_STATE_HOME"], "com.korvane.hub", "tessary.log")

    def start_hub(self):
        session = self.driver.session(HUB, ["--automation"])
        wait_for(lambda: session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")
        return session

    def record_account_events(self, session):
        """From now on the page keeps every "auth://changed" payload; `account_events` takes them."""
        session.execute_async("window.__account = [];"
                              "await window.__TESSARY_IPC__.listen('auth://changed', (p) => window.__account.push(p));")

    def account_events(self, session):
        return session.execute("return window.__account.splice(0);")

    def wait_state(self, session, condition, what):
        return wait_for(lambda: (lambda s: s if condition(s) else None)(self.call(session, "auth_state")), what)

    def wait_signed_in_with_name(self, session):
        return self.wait_state(session, lambda s: s.get("user", {}).get("name"), "the account's name after sign-in")

    def account(self, **settings):
        """Fresh fakes for the next case (knobs, counts and records, the account's codes and
        sessions forgotten), with these account `settings`."""
        self.fakes.reset()
        if settings:
            self.fakes.control("state", {"service": "account", **settings})

    def count(self, path):
        return self.fakes.requests().get(path, 0)

    def release(self, path):
        self.fakes.control("release", {"path": path})

    def secret_service(self, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                               "--object-path", path, "--method", method, *args],
                              env=self.env.env, check=True, capture_output=True, text=True, timeout=30).stdout

    def keychain_items(self):
        """The Secret Service's items of the hub's session, found by their attributes; the
        secret itself is never read."""
        found = self.secret_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                                    "{'service': 'com.korvane.hub', 'account': 'session'}")
        return re.findall(r"'(/org/freedesktop/secrets/collection/[^']+)'", found)

    def keychain_holds_session(self):
        return bool(self.keychain_items())

    def call(self, session, command):
        return session.execute_async(f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)});")

    def assert_no_session_token_in_log(self):
        """The fake backend's session tokens are "session-" and 32 URL-safe characters; answers
        the log's text."""
        with open(self.hub_log()) as f:
            log = f.read()
        self.assertIsNone(re.search(r"session-[\w-]{32}", log), "no session token in the log")
        return log

    def log_events(self, name):
        with open(self.hub_log()) as f:
            lines = [json.loads(line) for line in f if line.startswith("{")]
        return [line.get("data") for line in lines if line["event"] == name]

    def browser_visits(self):
        try:
            with open(self.env.env["TESSARY_BROWSER_LOG"]) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def test_sign_in_restore_token_and_sign_out(self):
        session = self.start_hub()
        try:
            self.assertEqual(self.call(session, "auth_state"), {"status": "signed_out"})
            self.assertEqual(self.call(session, "auth_sign_in"), {"status": "signing_in"})
            signed_in = self.wait_signed_in_with_name(session)
            self.assertEqual(signed_in["user"], {"id": "user-1", "email": "ann@example.com", "name": "Ann Example"})
            self.assertIsInstance(signed_in["expiresAt"], int)

            visits = wait_for(self.browser_visits, "the browser's visit")
            self.assertEqual(len(visits), 1)
            self.assertTrue(visits[0]["url"].startswith(self.fakes.base + "/account/desktop-auth?state="))
            self.assertIn("<h1>You're signed in</h1>", visits[0]["page"])
            handoffs = self.log_events("handoff-opened")
            self.assertEqual(handoffs, [{"url": visits[0]["url"]}])
        finally:
            session.close()

        # A new start restores the session from the keychain.
        session = self.start_hub()
        try:
            self.assertEqual(self.call(session, "auth_state"), signed_in)
            self.assertEqual(self.log_events("auth-restored")[-1], {"configured": True, "status": "signed_in"})

            token = self.call(session, "auth_access_token")
            self.assertEqual(sorted(token), ["expiresAt", "token"])
            self.assertEqual(token, self.call(session, "auth_access_token"))
            self.assertEqual(self.fakes.requests().get("/client/auth/convex/token"), 2,
                             "one after sign-in for the name, one now; the second call is cached")

            self.assertEqual(self.call(session, "auth_sign_out"), {"status": "signed_out"})
            self.assertEqual(len(self.fakes.records("sign-out")), 1)
            self.assertEqual(self.log_events("auth-gate-sign-out")[-1], {"ok": True})
            self.assertEqual(self.call(session, "auth_access_token"), {"error": "Not signed in."})
        finally:
            session.close()

        # Signed out for good: the keychain entry is gone.
        session = self.start_hub()
        try:
            self.assertEqual(self.call(session, "auth_state"), {"status": "signed_out"})
        finally:
            session.close()
        # No secret in the log: the session and access tokens never appear there.
        self.assertNotIn(token["token"], self.assert_no_session_token_in_log())

    def test_failures_cancels_overlaps_and_an_unreachable_sign_out(self):
        session = self.start_hub()
        try:
            self.record_account_events(session)
            self.callbacks_that_are_not_the_flows(session)
            self.cancel_during_a_slow_exchange(session)
            self.second_sign_in_overtakes_the_first(session)
            self.concurrent_token_callers_make_one_request(session)
            self.refused_session_ends_signed_out(session)
            self.sign_out_with_the_backend_unreachable(session)
        finally:
            session.close()

        # The keychain was cleared: a new start does not restore the session.
        session = self.start_hub()
        try:
            self.assertEqual(self.call(session, "auth_state"), SIGNED_OUT)
            self.assertEqual(self.log_events("auth-restored")[-1], {"configured": True, "status": "signed_out"})
        finally:
            session.close()
        self.assert_no_session_token_in_log()

    def callbacks_that_are_not_the_flows(self, session):
        """The browser comes back with a state that is not the flow's (with a code, or with the
        site's error), or with the site's error for this flow: the hub's page in the browser, the
        hub's error in the account state, no exchange and nothing stored."""
        mismatch_page = "This sign-in was not started by this app (state mismatch)."
        mismatch = "Sign-in was cancelled or tampered with (state mismatch)."
        other_state = "0" * 32
        cases = [
            ("a code with another state", {"callback_state": other_state}, mismatch_page, mismatch),
            ("the site's error with another state",
             {"handoff": "error", "error_description": "Ended by a stranger", "callback_state": other_state},
             mismatch_page, mismatch),
            ("the site's error for this flow", {"handoff": "error", "error_description": "<b>No</b> & never"},
             "Sign-in was refused: &lt;b&gt;No&lt;/b&gt; &amp; never", "Sign-in was refused: <b>No</b> & never"),
        ]
        for name, settings, page_text, error in cases:
            with self.subTest(case=name):
                self.account(**settings)
                seen = len(self.browser_visits())
                self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
                failed = {"status": "error", "error": error}
                self.wait_state(session, lambda s: s["status"] != "signing_in", "the end of the flow")
                self.assertEqual(self.call(session, "auth_state"), failed)
                visit = wait_for(lambda: self.browser_visits()[seen:], "the browser's visit")[0]
                self.assertEqual(visit["status"], 200)
                self.assertIn("<title>Sign-in failed</title>", visit["page"])
                self.assertIn(f"<h1>Sign-in failed</h1><p>{page_text}</p>", visit["page"])
                self.assertEqual(self.account_events(session), [SIGNING_IN, failed])
                self.assertEqual(self.count(EXCHANGE), 0)
                self.assertFalse(self.keychain_holds_session())
                self.assertEqual(self.call(session, "auth_cancel"), SIGNED_OUT)
                self.assertEqual(self.account_events(session), [SIGNED_OUT])

    def cancel_during_a_slow_exchange(self, session):
        """`auth_cancel` while the backend holds the exchange: idle at once, the exchange
        abandoned (its answer can never arrive), nothing stored."""
        self.account()
        self.fakes.knobs(EXCHANGE, hold=True)
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        wait_for(lambda: self.count(EXCHANGE) == 1, "the exchange to reach the backend")
        self.assertEqual(self.call(session, "auth_cancel"), SIGNED_OUT)
        wait_for(lambda: self.fakes.records("left") == [EXCHANGE], "the hub to drop the held exchange")
        self.assertEqual(self.call(session, "auth_state"), SIGNED_OUT)
        self.assertEqual(self.account_events(session), [SIGNING_IN, SIGNED_OUT])
        self.assertFalse(self.keychain_holds_session())

    def second_sign_in_overtakes_the_first(self, session):
        """A second `auth_sign_in` while the first waits for its browser: the first ends quietly
        (its listener is gone), the second signs in."""
        self.account()
        seen = len(self.browser_visits())
        self.fakes.knobs(HANDOFF, hold=True, times=1)
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        wait_for(lambda: self.count(HANDOFF) == 1, "the first hand-off to reach the account site")
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        signed_in = self.wait_signed_in_with_name(session)
        self.release(HANDOFF)
        first, second = [event["url"] for event in self.log_events("handoff-opened")[-2:]]
        visits = {visit["url"]: visit for visit in wait_for(
            lambda: (lambda v: v if len(v) == 2 else None)(self.browser_visits()[seen:]), "both browser visits")}
        self.assertIn(SUCCESS_PAGE, visits[second]["page"])
        self.assertEqual(visits[first]["status"], 0, "the first flow's listener is closed")
        self.assertIn("Connection refused", visits[first]["page"])
        handoffs = self.fakes.records("handoff")
        self.assertEqual(len(handoffs), 2)
        self.assertNotEqual(handoffs[0]["state"], handoffs[1]["state"])
        self.assertNotEqual(handoffs[0]["port"], handoffs[1]["port"])
        self.assertEqual(len(self.fakes.records("exchange")), 1)
        self.assertEqual([event["status"] for event in self.account_events(session)],
                         ["signing_in", "signed_in", "signed_in"], "no error and no sign-out in between")
        self.assertEqual(self.call(session, "auth_state"), signed_in)
        self.assertTrue(self.keychain_holds_session())
        self.assertEqual(self.call(session, "auth_sign_out"), SIGNED_OUT)
        self.account_events(session)

    def concurrent_token_callers_make_one_request(self, session):
        """The sign-in's own token request is held; callers that come meanwhile wait for it and
        share its token: one request in all."""
        self.account()
        self.fakes.knobs(TOKEN, hold=True)
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        wait_for(lambda: self.count(TOKEN) == 1, "the sign-in's token request")
        session.execute("window.__tokens = Promise.all(Array.from({length: 4}, "
                        "() => window.__TESSARY_IPC__.invoke('auth_access_token'))); return true;")
        # A command sent after the four has answered: they reached the hub while the request is held.
        self.assertEqual(self.call(session, "auth_state")["status"], "signed_in")
        self.release(TOKEN)
        self.fakes.knobs(TOKEN)
        tokens = session.execute_async("return await window.__tokens;")
        self.assertEqual(len(tokens), 4)
        self.assertEqual(sorted(tokens[0]), ["expiresAt", "token"])
        self.assertTrue(all(token == tokens[0] for token in tokens), tokens)
        self.wait_signed_in_with_name(session)
        self.assertEqual(self.count(TOKEN), 1)
        self.assertEqual(self.call(session, "auth_sign_out"), SIGNED_OUT)
        self.account_events(session)

    def refused_session_ends_signed_out(self, session):
        """The backend ends the session: the next token request's 401 signs the hub out with its
        text. Tokens that live 60 s are never served from the cache, so each call asks."""
        self.account(access_ttl_s=60)
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        self.wait_signed_in_with_name(session)
        self.assertEqual(sorted(self.call(session, "auth_access_token")), ["expiresAt", "token"])
        self.fakes.control("state", {"service": "account", "end_sessions": True})
        self.account_events(session)
        asked = self.count(TOKEN)
        self.assertEqual(self.call(session, "auth_access_token"), {"error": "Your session has ended. Sign in again."})
        self.assertEqual(self.count(TOKEN), asked + 1)
        self.assertEqual(self.call(session, "auth_state"), SIGNED_OUT)
        self.assertEqual(self.account_events(session), [SIGNED_OUT])
        self.assertEqual(self.log_events("auth-session-refused"), [{}])
        self.assertEqual(self.call(session, "auth_access_token"), {"error": "Not signed in."})
        self.assertEqual(self.count(TOKEN), asked + 1)

    def sign_out_with_the_backend_unreachable(self, session):
        """The sign-out request finds no backend: signed out all the same, the keychain cleared."""
        self.account()
        self.assertEqual(self.call(session, "auth_sign_in"), SIGNING_IN)
        self.wait_signed_in_with_name(session)
        self.assertTrue(self.keychain_holds_session())
        self.account_events(session)
        self.fakes.knobs(SIGN_OUT, drop=True)
        self.assertEqual(self.call(session, "auth_sign_out"), SIGNED_OUT)
        self.assertEqual(self.count(SIGN_OUT), 1)
        self.assertEqual(self.fakes.records("sign-out"), [], "the backend never saw it")
        self.assertEqual(self.log_events("auth-gate-sign-out")[-1], {"ok": False})
        self.assertEqual(self.account_events(session), [SIGNED_OUT])
        self.assertFalse(self.keychain_holds_session())
        self.assertEqual(self.call(session, "auth_access_token"), {"error": "Not signed in."})


if __name__ == "__main__":
    unittest.main()
