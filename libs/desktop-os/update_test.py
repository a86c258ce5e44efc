"""The updater against the fake update feed: check outcomes, download with its signature
check, and the replacement of a file. TESSARY_UPDATE_PROBE names the probe program,
TESSARY_FAKES the fakes' folder, PROJECT_VERSION the build's version."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROBE = os.environ.get("TESSARY_UPDATE_PROBE", "")
sys.path.insert(0, os.environ.get("TESSARY_FAKES", ""))
from client import Fakes  # noqa: E402

CURRENT = os.environ.get("PROJECT_VERSION", "")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def bump(version):
    major, minor, patch = (int(p) for p in version.split("+")[0].split("-")[0].split("."))
    return f"{major}.{minor}.{patch + 1}"


class Updater(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A skip would count as a pass under CTest: what is missing fails the class instead.
        if not PROBE or not CURRENT:
            raise RuntimeError("TESSARY_UPDATE_PROBE or PROJECT_VERSION is not set")
        cls.dir = tempfile.mkdtemp(prefix="tessary-update-")
        cls.fakes = Fakes(["update_feed"]).start()
        key, pub = os.path.join(cls.dir, "k.key"), os.path.join(cls.dir, "k.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True)
        cls.pubkey = base64.b64encode(read(pub)).decode()
        cls.package = os.path.join(cls.dir, "package")
        with open(cls.package, "wb") as f:
            f.write(b"#!/bin/sh\necho new\n" + os.urandom(200_000))
        subprocess.run(["minisign", "-S", "-s", key, "-m", cls.package], check=True, capture_output=True)
        cls.signature = base64.b64encode(read(cls.package + ".minisig")).decode()
        with open(os.path.join(cls.dir, "other"), "wb") as f:
            f.write(b"other bytes")
        subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(cls.dir, "other")], check=True,
                       capture_output=True)
        cls.wrong_signature = base64.b64encode(read(os.path.join(cls.dir, "other.minisig"))).decode()

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.fakes.reset()
        self.package_url = self.fakes.control("state", {"service": "update_feed", "package_file": self.package})["package"]

    def feed(self, value):
        self.fakes.control("state", {"service": "update_feed", "feed": value})

    def release(self, version=None, signature=None, **extra):
        return {"version": version or bump(CURRENT), "notes": "fixes", **extra,
                "platforms": {"linux-x86_64": {"url": self.package_url, "signature": signature or self.signature}}}

    def probe(self, *args):
        env = dict(os.environ, FEED_URL=self.fakes.base + "/tessary/updates/stable/latest.json",
                   CA_FILE=self.fakes.ca, PUBKEY=self.pubkey, CURRENT=CURRENT)
        done = subprocess.run([PROBE, *args], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_check_outcomes(self):
        cases = [
            ("404", None, {"update": False, "reason": "no-release"}),
            ("invalid JSON", "{not json", {"update": False, "reason": "no-release"}),
            ("no platform entry", {"version": bump(CURRENT), "platforms": {"darwin-aarch64": {}}},
             {"update": False, "reason": "platform-missing"}),
            ("same version", self.release(CURRENT), {"update": False, "reason": None}),
            ("lower version", self.release("0.0.1"), {"update": False, "reason": None}),
            ("higher version", self.release(security=True),
             {"update": True, "version": bump(CURRENT), "security": True}),
            ("security as a text", self.release(security="true"),
             {"update": True, "version": bump(CURRENT), "security": False}),
        ]
        for name, feed, expected in cases:
            with self.subTest(name):
                self.feed(feed)
                self.assertEqual(self.probe("check")["outcome"], expected)

    def test_download_with_and_without_a_length(self):
        self.feed(self.release())
        size = os.path.getsize(self.package)
        done = self.probe("download")
        self.assertEqual(done["bytes"], size)
        self.assertEqual(done["totals"], [size])
        self.fakes.knobs("/updates/package", no_length=True)
        done = self.probe("download")
        self.assertEqual(done["bytes"], size)
        self.assertEqual(done["totals"], [None])

    def test_a_wrong_signature_fails_the_download(self):
        self.feed(self.release(signature=self.wrong_signature))
        done = self.probe("download")
        self.assertEqual(done["error"], "The signature verification failed")
        self.fakes.knobs("/updates/package", flip_byte=100)
        self.feed(self.release())
        self.assertEqual(self.probe("download")["error"], "The signature verification failed")

    def test_install_replaces_the_file_or_leaves_it(self):
        target = os.path.join(self.dir, "copy")
        with open(target, "wb") as f:
            f.write(b"old executable")
        os.chmod(target, 0o755)
        self.feed(self.release(signature=self.wrong_signature))
        self.assertIn("error", self.probe("install", target))
        self.assertEqual(read(target), b"old executable")
        self.feed(self.release())
        self.assertEqual(self.probe("install", target), {"installed": True})
        self.assertEqual(read(target), read(self.package))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o755)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".update")], [])


if __name__ == "__main__":
    unittest.main()
