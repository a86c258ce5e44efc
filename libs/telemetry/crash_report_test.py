"""A crash of a program that runs the crash-report client, reported at its next start to the
fake crash-report service. TESSARY_CRASH_PROBE names the program, TESSARY_FAKES the fakes'
folder, PROJECT_VERSION the build's version."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import shutil
import unittest

PROBE = os.environ.get("TESSARY_CRASH_PROBE", "")
sys.path.insert(0, os.environ.get("TESSARY_FAKES", ""))
from client import Fakes  # noqa: E402

KEY = "0123456789abcdef0123456789abcdef"


def texts(value):
    """Every text at every depth of a JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for child in value.values():
            yield from texts(child)
    elif isinstance(value, list):
        for child in value:
            yield from texts(child)


class CrashReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A skip would count as a pass under CTest: what is missing fails the class instead.
        if not PROBE:
            raise RuntimeError("TESSARY_CRASH_PROBE is not set")
        cls.fakes = Fakes(["crash_sink"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def setUp(self):
        self.fakes.reset()
        self.home = tempfile.mkdtemp(prefix="tessary-crash-home-")
        self.folder = os.path.join(self.home, "state", "crashes")
        port = self.fakes.port
        self.env = dict(os.environ, HOME=self.home, PROBE_FOLDER=self.folder, PROBE_CA=self.fakes.ca,
                        PROBE_DSN=f" https://{KEY}@127.0.0.1:{port}/42 ",
                        # The sanitizers must leave the crash to the handler under test.
                        ASAN_OPTIONS="handle_segv=0:handle_abort=0:detect_leaks=0",
                        UBSAN_OPTIONS="handle_segv=0:handle_abort=0")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def probe(self, mode):
        return subprocess.run([PROBE, mode], env=self.env, capture_output=True, text=True, timeout=60)

    def pending(self):
        return [n for n in os.listdir(self.folder) if n.endswith(".crash")] if os.path.isdir(self.folder) else []

    def test_a_crash_is_sent_scrubbed_at_the_next_start(self):
        crashed = self.probe("crash")
        self.assertEqual(crashed.returncode, -signal.SIGSEGV, crashed.stderr)
        self.assertEqual(len(self.pending()), 1)
        self.assertEqual(self.fakes.records("envelopes"), [], "nothing is sent from the crash itself")

        reported = self.probe("report")
        self.assertEqual(reported.returncode, 0, reported.stdout + reported.stderr)
        self.assertEqual(self.pending(), [])
        envelopes = self.fakes.records("envelopes")
        self.assertEqual(len(envelopes), 1)
        envelope = envelopes[0]
        self.assertEqual(envelope["project"], "42")
        self.assertEqual(envelope["content_type"], "application/x-sentry-envelope")
        self.assertIn(f"sentry_key={KEY}", envelope["auth"])
        self.assertIn("sentry_version=7", envelope["auth"])
        [item] = envelope["items"]
        self.assertEqual(item["header"]["type"], "event")
        event = item["payload"]
        self.assertEqual(envelope["header"]["event_id"], event["event_id"])
        version = os.environ.get("PROJECT_VERSION")
        self.assertEqual(event["release"], f"tessary@{version}+stable")
        self.assertEqual(event["environment"], "production")
        self.assertEqual(event["tags"]["channel"], "stable")
        self.assertIn("runtime", event["tags"])
        self.assertEqual(event["user"], {"id": "user-42"})
        self.assertNotIn("server_name", event)
        self.assertNotIn("name", event["contexts"]["device"])
        [exception] = event["exception"]["values"]
        self.assertEqual(exception["type"], "SIGSEGV")
        self.assertFalse(exception["mechanism"]["handled"])
        self.assertTrue(exception["stacktrace"]["frames"])
        self.assertTrue(any(f.get("package", "").endswith("tessary_crash_probe")
                            for f in exception["stacktrace"]["frames"]))
        [crumb] = event["breadcrumbs"]["values"]
        self.assertEqual(crumb["message"], "signed in as [email] with Bearer [redacted]")
        self.assertEqual(crumb["data"]["file"], "~/Documents/secret.png")
        for text in texts(event):
            self.assertNotIn(self.home, text)
            self.assertNotIn("ada@example.com", text)

    def test_with_reporting_off_nothing_is_written_or_sent(self):
        crashed = self.probe("off-crash")
        self.assertEqual(crashed.returncode, -signal.SIGSEGV, crashed.stderr)
        self.assertEqual(self.pending(), [])
        self.assertEqual(self.probe("report").returncode, 0)
        self.assertEqual(self.fakes.records("envelopes"), [])

    def test_an_uncaught_exception_is_sent_at_once(self):
        thrown = self.probe("throw")
        self.assertEqual(thrown.returncode, -signal.SIGABRT, thrown.stderr)
        self.assertEqual(self.pending(), [], "no crash file beside the report")
        [envelope] = self.fakes.records("envelopes")
        [exception] = envelope["items"][0]["payload"]["exception"]["values"]
        self.assertEqual(exception["type"], "std::runtime_error")
        self.assertEqual(exception["value"], "cannot open ~/notes.txt for [email]")

    def test_libcurl_is_opened_by_the_first_send_not_by_the_start(self):
        run = self.probe("lazy")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["libcurl after the start: closed", "libcurl after a send: open"])
        [envelope] = self.fakes.records("envelopes")
        self.assertEqual(envelope["items"][0]["payload"]["message"], "one")


if __name__ == "__main__":
    unittest.main()
