"""The whole road on one machine: the real hub under Xvfb and WebKitWebDriver, on the "dev"
channel against the loopback services that `scripts/run` starts (local_services.py), walked
step by step as a new user walks it (road.py), the asset library among them, with a screenshot
of each step saved in the build folder (TESSARY_ROAD_SHOTS)."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
from hub_case import HUB, VERSION, HubCase  # noqa: E402
from local_services import UNSAVED_DOCUMENT, LocalServices  # noqa: E402
from road import STEPS, Road  # noqa: E402
from webdriver import require  # noqa: E402

STANDIN = os.environ.get("TESSARY_EDITOR_STANDIN", "")
X11_INPUT = os.environ.get("TESSARY_X11_INPUT", "")
SHOTS = os.environ.get("TESSARY_ROAD_SHOTS", "")


@require("TESSARY_HUB", "TESSARY_EDITOR_STANDIN", "TESSARY_X11_INPUT", "PROJECT_VERSION", "TESSARY_ROAD_SHOTS")
class WholeRoad(HubCase):
    KEYRING = True

    @classmethod
    def prepare(cls):
        work = os.path.join(cls.env.home, "work")
        # The hub of the tests' build holds the maker's keys: the run's keys come through
        # the "dev" channel's variables.
        cls.services = LocalServices(os.path.join(work, "services"), editor=STANDIN, version=VERSION,
                                     keys=os.path.join(work, "keys"), download_seconds=3,
                                     hold_download=True, follow_sign_in=True).start()
        cls.at_end(cls.services.stop)
        cls.env.env.update(cls.services.env)
        cls.env.env.update(cls.services.key_env)

    def test_a_new_user_walks_the_whole_road(self):
        session = self.driver.session(HUB, ["--automation"])
        self.addCleanup(session.close)
        road = Road(session, self.env.env, SHOTS, X11_INPUT, self.services)
        plain, secure = self.services.plain, self.services.secure

        # Listed: the page's tools, Brennic among them only because the backend's switch says so.
        listed = road.listed()
        self.assertEqual(listed, ["brennic", "scenova", "lumetto", "glyphane", "library"])
        self.assertEqual(plain.records("switch-queries")[0], {"prefixes": ["hub", "brennic", "scenova", "lumetto", "glyphane", "library"], "authorized": False})

        # Installing: the catalog's editor downloads, its progress shown on its tab.
        installing = road.installing()
        self.assertEqual(installing["tool"]["state"], "downloading")
        self.assertGreater(installing["percent"], 0)
        self.assertEqual(secure.requests()[self.services.package_path], 1)

        # The editor over its tab: its window covers the tab's panel on the screen.
        editor = road.editor()
        self.assertEqual({k: editor["window"][k] for k in ("x", "y", "width", "height")}, editor["panel"])

        # Signed in through the local account site, the address followed by the hub itself.
        state = road.signed_in()
        self.assertEqual((state["user"]["email"], state["user"]["name"]), ("ann@example.com", "Ann Example"))
        self.assertEqual(len(plain.records("handoff")), 1)
        self.assertEqual(len(plain.records("exchange")), 1)

        # A web tool in its frame, welcomed with the account.
        web = road.web_tool("scenova")
        self.assertEqual(web["title"], "Scenova sample")
        self.assertEqual(web["account"], "Signed in as Ann Example")

        # The library: the deployment's newest items in the grid, signed in, each preview read
        # from storage under its signed address; then one item's view with the same preview.
        library = road.library()
        self.assertEqual(library["screen"], "true")
        self.assertEqual(library["cards"][0]["id"], "item0000")
        loaded = [card for card in library["cards"] if card["loaded"]]
        for card in loaded:
            self.assertRegex(card["preview"], "^" + re.escape(plain.base) + r"/storage/previews/item\d+\.png\?expires=\d+&signature=")
        self.assertTrue(plain.records("deployment-connects")[-1]["authenticated"])
        item = road.library_item()
        self.assertEqual((item["detail"]["title"], item["detail"]["preview"]), (item["card"]["title"], item["card"]["preview"]))
        self.assertGreater(item["detail"]["width"], 0)

        # The close prompt lists the editor's unsaved document; saving it lets the hub exit.
        prompt = road.close_prompt()
        self.assertIn(UNSAVED_DOCUMENT, prompt["prompt"])
        self.assertEqual(road.exit("save"), {"close": True, "then": "close"})
        self.assertEqual(road.events("close-quit")[-1], {"outcome": "Quit", "toolId": "lumetto"})

        self.assertEqual([os.path.basename(p) for p in road.saved],
                         [f"{n}-{step}.png" for n, step in enumerate(STEPS, 1)])
        for path in road.saved:
            self.assertGreater(os.path.getsize(path), 0, path)


if __name__ == "__main__":
    unittest.main()
