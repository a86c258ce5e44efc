"""End to end: the real hub signs in through its browser and the loopback fakes of the account
site and backend, keeps the session in a real Secret Service, restores it at the next start,
serves access tokens and signs out. Under Xvfb, driven by WebKitWebDriver.

The desktop's default browser is browser_standin.py, registered for http and https in the
test's own XDG folders, so the hub opens it exactly as it opens a real one (GIO)."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
from client import Fakes  # noqa: E402
from webdriver import Driver, Environment, require, wait_for  # noqa: E402

HUB = os.environ.get("TESSARY_HUB", "")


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
class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["account"], http=True).start()
        cls.env = Environment()
        try:
            cls.env.env.update({
                "HUB_UPDATE_CHANNEL": "stable",
                "HUB_ACCOUNT_URL": cls.fakes.base + "/account/",
                "HUB_CONVEX_SITE_URL": cls.fakes.base,
                "HUB_CONVEX_URL": cls.fakes.base,
                "TESSARY_BROWSER_LOG": os.path.join(cls.env.home, "browser.jsonl"),
            })
            register_browser(cls.env.env)
            cls.env.start_keyring()
            cls.driver = Driver(cls.env.env, os.path.join(cls.env.home, "driver.log"))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "driver", None):
            cls.driver.close()
        cls.env.close()
        cls.fakes.stop()

    def start_hub(self):
        session = self.driver.session(HUB, ["--automation"])
        wait_for(lambda: session.execute("return !!window.__TESSARY_IPC__"), "the page's bridge")
        return session

    def call(self, session, command):
        return session.execute_async(f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)});")

    def log_events(self, name):
        path = os.path.join(self.env.env["XDG_STATE_HOME"], "com.korvane.hub", "tessary.log")
        with open(path) as f:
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
            signed_in = wait_for(lambda: (lambda s: s if s.get("user", {}).get("name") else None)(
                self.call(session, "auth_state")), "the account's name after sign-in")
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
        with open(os.path.join(self.env.env["XDG_STATE_HOME"], "com.korvane.hub", "tessary.log")) as f:
            log = f.read()
        self.assertNotIn(token["token"], log)
        self.assertNotIn("session-", log)


if __name__ == "__main__":
    unittest.main()
