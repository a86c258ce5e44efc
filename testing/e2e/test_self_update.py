"""End-to-end tests of the hub's self-update: a temporary copy of the real hub, driven through
its page by WebKitWebDriver, checks the fake update feed, downloads a build of the hub whose
version is higher, and on `hub_update_restart` runs the quit flow, replaces the copy and
restarts into it, or, when the copy cannot be replaced, leaves it as it was and goes on.

TESSARY_HUB and TESSARY_HUB_NEXT name the two builds, TESSARY_NEXT_VERSION the second one's
version."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HUB, VERSION as CURRENT_VERSION, HubCase, log_folder  # noqa: E402
from webdriver import require, wait_for, LIMIT  # noqa: E402

HUB_NEXT = os.environ.get("TESSARY_HUB_NEXT", "")
NEXT_VERSION = os.environ.get("TESSARY_NEXT_VERSION", "")

FEED_PATH = "/tessary/updates/stable/latest.json"
# Downloading a build of the hub (over 100 MB under the sanitizers) from the fakes takes a while
# on a busy machine.
DOWNLOAD_LIMIT = 10 * LIMIT

# Every "hub-update://state" snapshot and the page's empty answer to the quit flow's question
# about unsaved work (the placeholder page asks nothing of the user).
RECORD_PAGE = """
window.__updates = [];
const ipc = window.__TESSARY_IPC__;
await ipc.listen("hub-update://state", (snapshot) => window.__updates.push(snapshot));
await ipc.listen("hub://close-query", () => {
  ipc.invoke("hub_close_web_unsaved", { tools: [] }).catch(() => undefined);
});
return true;
"""


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def json_lines(path):
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    lines = []
    for raw in text.splitlines():
        if raw.startswith("{"):
            try:
                lines.append(json.loads(raw))
            except ValueError:
                pass
    return lines


@require("TESSARY_HUB", "TESSARY_HUB_NEXT", "TESSARY_NEXT_VERSION", "PROJECT_VERSION")
class SelfUpdate(HubCase):
    FAKES = ("update_feed",)
    EACH_TEST = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keys = tempfile.mkdtemp(prefix="tessary-update-keys-")
        cls.addClassCleanup(shutil.rmtree, cls.keys, ignore_errors=True)
        key, pub = os.path.join(cls.keys, "update.key"), os.path.join(cls.keys, "update.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True)
        with open(pub, "rb") as f:
            cls.pubkey = base64.b64encode(f.read()).decode()
        signature = os.path.join(cls.keys, "next.minisig")
        subprocess.run(["minisign", "-S", "-s", key, "-m", HUB_NEXT, "-x", signature], check=True,
                       capture_output=True)
        with open(signature, "rb") as f:
            cls.signature = base64.b64encode(f.read()).decode()
        other = os.path.join(cls.keys, "other")
        with open(other, "wb") as f:
            f.write(b"not the package")
        subprocess.run(["minisign", "-S", "-s", key, "-m", other], check=True, capture_output=True)
        with open(other + ".minisig", "rb") as f:
            cls.wrong_signature = base64.b64encode(f.read()).decode()

    def prepare(self):
        self.fakes.reset()
        self.package = self.fakes.control("state", {"service": "update_feed", "package_file": HUB_NEXT})["package"]
        # The copy that updates itself, in a folder of its own.
        self.folder = os.path.join(self.env.home, "bin")
        os.makedirs(self.folder)
        self.copy = os.path.join(self.folder, "tessary")
        shutil.copy2(HUB, self.copy)
        self.env.env.update({"HUB_UPDATE_CHANNEL": "dev",
                             "HUB_UPDATE_FEED_URL": self.fakes.base + FEED_PATH,
                             "HUB_UPDATE_PUBKEY": self.pubkey,
                             "HUB_UPDATE_CA_FILE": self.fakes.ca})

    def start(self):
        """Starts the copy; the page checks for an update once it is up, and the check's download
        ends one way or the other."""
        self.session = self.driver.session(self.copy, ["--automation"])
        wait_for(lambda: self.session.execute(
            "return !!document.querySelector('[data-testid=boot-screen], [data-testid=hub-shell]')"),
            "the boot screen or the shell")
        self.assertTrue(self.session.execute_async(RECORD_PAGE))
        self.wait_logged("update-check", source="front-end")
        return self.wait_state("ready", "failed")

    def wait_state(self, *states):
        def reached():
            state = self.call("hub_update_state")
            return state if state["state"] in states else None
        return wait_for(reached, f"the update state {states}", limit=DOWNLOAD_LIMIT)

    def feed(self, signature):
        self.fakes.control("state", {"service": "update_feed", "feed": {
            "version": NEXT_VERSION, "notes": "A newer hub", "security": False,
            "platforms": {"linux-x86_64": {"url": self.package, "signature": signature}}}})

    def recorded(self):
        return self.session.execute("return window.__updates.splice(0);")

    def call(self, command):
        return self.session.execute_async(
            f"return await window.__TESSARY_IPC__.invoke({json.dumps(command)});")

    def starts(self):
        # The driver's output is the hub's standard output, before and after the restart.
        return [line["data"] for line in json_lines(self.driver.log_path) if line.get("event") == "start"]

    def logged(self):
        return json_lines(os.path.join(log_folder(self.env), "tessary.log"))

    def wait_logged(self, event, limit=LIMIT, **data):
        def found():
            for line in self.logged():
                if line.get("event") == event and all(line.get("data", {}).get(k) == v for k, v in data.items()):
                    return line
            return None
        return wait_for(found, f"log line {event} {data}", limit=limit)

    def leftovers(self):
        return [name for name in os.listdir(self.folder) if name != "tessary"]

    def test_restart_runs_the_quit_flow_replaces_the_copy_and_starts_the_new_version(self):
        # What a hub killed during an earlier download or install left beside the copy.
        ended = subprocess.Popen(["true"])
        ended.wait()
        with open(os.path.join(self.folder, f".tessary.{ended.pid}.0.update"), "wb") as f:
            f.write(b"half a package")
        self.feed(self.signature)
        ready = self.start()
        self.assertNotIn(f".tessary.{ended.pid}.0.update", self.leftovers())
        self.assertEqual((ready["state"], ready["version"], ready["channel"]), ("ready", NEXT_VERSION, "dev"))
        [first] = self.starts()
        self.assertEqual(first["version"], CURRENT_VERSION)
        self.assertEqual(self.wait_logged("update-setup")["data"]["feedOverride"], self.fakes.base + FEED_PATH)

        restarting = self.call("hub_update_restart")
        self.assertEqual((restarting["state"], restarting["version"]), ("installing", NEXT_VERSION))

        # The same process (execv keeps the pid) starts again as the new version.
        started = wait_for(lambda: len(self.starts()) == 2 and self.starts()[1], "the new version's start line",
                           limit=DOWNLOAD_LIMIT)
        self.assertEqual((started["version"], started["pid"], started["channel"]),
                         (NEXT_VERSION, first["pid"], "dev"))
        self.assertEqual(digest(self.copy), digest(HUB_NEXT))
        self.assertEqual(os.stat(self.copy).st_mode & 0o777, os.stat(HUB).st_mode & 0o777)
        self.assertEqual(self.leftovers(), [])

        # The old hub asked about unsaved work, installed, gave up its claim and restarted; the
        # new one claims the single instance again.
        wait_for(lambda: [line["event"] for line in self.logged()].count("update-setup") == 2,
                 "the new version's set-up", limit=DOWNLOAD_LIMIT)
        road = [line["event"] for line in self.logged() if line["event"] in (
            "log-file", "update-setup", "close-requested", "close-decided", "update-install",
            "update-installed", "update-install-failed", "single-instance-released", "single-instance-failed")]
        self.assertEqual(road, ["log-file", "update-setup", "close-requested", "close-decided", "update-install",
                                "update-installed", "single-instance-released", "log-file", "update-setup"])
        self.assertNotIn("single-instance-failed", [line.get("event") for line in json_lines(self.driver.log_path)])

    def test_checks_and_a_copy_that_cannot_be_replaced_stays_byte_identical(self):
        before = digest(self.copy)
        # A package whose signature does not match fails at the stage "download".
        self.feed(self.wrong_signature)
        failed = self.start()
        self.assertEqual((failed["state"], failed["stage"], failed["error"]),
                         ("failed", "download", "The signature verification failed"))
        self.wait_logged("update-download-failed", version=NEXT_VERSION)

        # A new check is accepted; the package now comes slowly and without a length, and a check
        # asked meanwhile changes nothing.
        self.feed(self.signature)
        size = os.path.getsize(HUB_NEXT)
        self.fakes.knobs("/updates/package", no_length=True, rate_bps=size // 2)
        self.recorded()
        self.assertEqual(self.call("hub_update_check")["state"], "downloading")
        again = self.call("hub_update_check")
        self.assertIn(again["state"], ("downloading", "ready"))
        skipped = self.wait_logged("update-check-skipped")
        self.assertEqual((skipped["data"]["source"], skipped["data"]["state"]["state"]),
                         ("front-end", again["state"]))
        self.wait_state("ready")
        snapshots = self.recorded()
        self.assertEqual([s["state"] for s in snapshots[:2]], ["checking", "downloading"])
        self.assertEqual((snapshots[-1]["state"], snapshots[-1]["version"]), ("ready", NEXT_VERSION))
        progress = [s for s in snapshots if s["state"] == "downloading" and s["received"] > 0]
        # Published at most four times a second: a few times in two seconds or more, far fewer times
        # than the package arrived in pieces (libcurl hands over at most 16 KiB at once).
        self.assertGreaterEqual(len(progress), 1)
        self.assertLess(len(progress), size // 16384 // 4)
        self.assertTrue(all(s["total"] is None for s in snapshots if s["state"] == "downloading"))
        self.assertEqual(sorted(s["received"] for s in progress), [s["received"] for s in progress])

        # The copy cannot be replaced: immutable where the file system allows it, else a folder
        # that an ordinary user cannot write to.
        # In a folder that cannot be written, the package file beside the copy cannot be removed
        # either: it stays until a later start of a hub finds it abandoned.
        kept = []
        if subprocess.run(["chattr", "+i", self.copy], capture_output=True).returncode == 0:
            self.addCleanup(subprocess.run, ["chattr", "-i", self.copy], capture_output=True)
        elif os.geteuid() != 0:
            kept = self.leftovers()
            os.chmod(self.folder, 0o555)
            self.addCleanup(os.chmod, self.folder, 0o755)
        else:
            # Skipping would count as a pass under CTest: the case that did not run fails.
            self.fail("the copy cannot be made irreplaceable here (chattr +i failed, and root ignores modes)")

        self.assertEqual(self.call("hub_update_restart")["state"], "installing")
        failed = self.wait_logged("update-install-failed", limit=DOWNLOAD_LIMIT, version=NEXT_VERSION)
        self.assertTrue(failed["data"]["error"])
        # The quit flow reopens and the editor is started again.
        self.wait_logged("lumetto-start", why="update-failed")
        state = self.call("hub_update_state")
        self.assertEqual((state["state"], state["stage"], state["error"]),
                         ("failed", "install", failed["data"]["error"]))
        self.assertEqual(digest(self.copy), before)
        self.assertEqual(self.leftovers(), kept)
        self.assertEqual(len(self.starts()), 1)
        events = [line["event"] for line in self.logged()]
        self.assertNotIn("update-installed", events)
        self.assertNotIn("single-instance-released", events)
        # The hub goes on, and a new check is accepted.
        self.assertIn(self.call("hub_update_check")["state"], ("downloading", "ready"))


if __name__ == "__main__":
    unittest.main()
