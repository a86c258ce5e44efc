#!/usr/bin/env python3
"""Every service the hub talks to, on loopback, set up for one local run of the whole road: what
`scripts/run` starts and what the road's end-to-end test starts, from this one place.

    keys = make_keys(folder)            # minisign key pairs for catalog, packages and updates
    with LocalServices(work, editor=..., version=..., keys=folder) as services:
        env.update(services.env)        # the hub's "dev" channel pointed at the services

Two instances of the fakes program run: one over HTTPS with its made certificate (the download
host with the signed catalog and the editor's package, and the update feed), one over plain HTTP
on 127.0.0.1 (the account site and backend, the switch query, the backend's deployment with the
asset library and its object storage, the crash-report service and the web tools' pages),
because the page itself reaches all but the first two and trusts no made certificate. The catalog lists the stand-in editor as the Lumetto package (packaged and signed
by scripts/package-tool with the run's key) and the web tools at their pages.

Run as a program, `local_services.py keys FOLDER` makes the key pairs in FOLDER when missing and
prints the Base64 of the public-key files as JSON ({"catalog", "tools", "updater"}), the values
of the CMake settings TESSARY_CATALOG_PUBKEY, TESSARY_TOOLS_SIGNING_PUBKEY and
TESSARY_UPDATER_PUBKEY.

Python's standard library only, plus `minisign`.
"""

import base64
import json
import os
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from client import Fakes  # noqa: E402

KEY_NAMES = ("catalog", "tools", "updater")
# The crash-report service's project and public key, as a service address names them.
CRASH_PROJECT = "1"
CRASH_KEY = "0123456789abcdef0123456789abcdef"
# Web tools listed in the catalog, each served at <http base>/tools/<id>/.
WEB_TOOLS = ("scenova", "glyphane", "brennic")
# A switch that the backend turns on, whose tool is off by default: it shows the query's effect.
SWITCHES = {"brennic.tool": True}
# The editor's document that is never saved: the quit flow asks about it.
UNSAVED_DOCUMENT = "Poster.lum"


def make_keys(folder):
    """Makes the minisign key pairs (without passwords) that are missing in `folder`; answers
    {name: Base64 of the public-key file}."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    public = {}
    for name in KEY_NAMES:
        pub, key = folder / f"{name}.pub", folder / f"{name}.key"
        if not (pub.exists() and key.exists()):
            for stale in (pub, key):
                stale.unlink(missing_ok=True)
            subprocess.run(["minisign", "-G", "-W", "-p", str(pub), "-s", str(key)], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            key.chmod(0o600)
        public[name] = base64.b64encode(pub.read_bytes()).decode("ascii")
    return public


def editor_folder(root, editor, version):
    """A tool folder whose program is the stand-in editor."""
    folder = pathlib.Path(root) / f"lumetto-{version}"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "bin").mkdir(parents=True)
    (folder / "tool.json").write_text(json.dumps({
        "schema": 1, "id": "lumetto", "name": "Lumetto", "version": version, "contract": 1,
        "kind": "native-window", "platform": "linux-x64", "entry": "bin/lumetto",
        "link": {"protocol": "lumetto-link", "min": 1, "max": 1}, "env": {}, "args": []}))
    shutil.copy2(editor, folder / "bin" / "lumetto")
    return folder


class LocalServices:
    """The loopback services of one local run.

    work             a folder of its own for the services' files (emptied at start)
    editor           the stand-in editor's executable, packaged as Lumetto
    version          the hub's version (the update feed offers this one: nothing newer)
    keys             a folder of key pairs (make_keys); the catalog and packages are signed, and
                     the feed verified, with them
    download_seconds about how long the editor's download takes, so its progress shows
    hold_download    the editor's download waits for release_download() (a walk that wants to
                     see it happen)
    follow_sign_in   the hub follows the sign-in address itself (a run without a display)
    """

    def __init__(self, work, editor, version, keys, download_seconds=4.0, hold_download=False,
                 follow_sign_in=False):
        self.work = pathlib.Path(work)
        self.editor = editor
        self.version = version
        self.keys = pathlib.Path(keys)
        self.download_seconds = download_seconds
        self.hold_download = hold_download
        self.follow_sign_in = follow_sign_in
        self.secure = self.plain = None
        self.env = {}

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        public = make_keys(self.keys)
        self.public_keys = public
        # The download service signs with the keys it finds in its state folder.
        secure_state = self.work / "secure"
        own_keys = secure_state / "download" / "keys"
        own_keys.mkdir(parents=True)
        for name in ("catalog", "tools"):
            for suffix in (".pub", ".key"):
                shutil.copy2(self.keys / f"{name}{suffix}", own_keys / f"{name}{suffix}")
        self.secure = Fakes(["download", "update_feed"], state=secure_state).start()
        self.plain = Fakes(["account", "switches", "crash_sink", "webtool", "storage", "deployment"], http=True,
                           state=self.work / "plain").start()

        self.lumetto = self._publish_editor()
        self._publish_catalog()
        self._publish_feed()
        self.plain.control("state", {"service": "switches", "switches": SWITCHES})

        secure, plain = self.secure.base, self.plain.base
        self.env = {
            "HUB_UPDATE_CHANNEL": "dev",
            "HUB_TOOLS_BASE_URL": secure + "/",
            "HUB_TOOLS_CA_FILE": self.secure.ca,
            "HUB_UPDATE_FEED_URL": secure + "/tessary/updates/stable/latest.json",
            "HUB_UPDATE_CA_FILE": self.secure.ca,
            "HUB_ACCOUNT_URL": plain + "/account",
            "HUB_CONVEX_SITE_URL": plain,
            "HUB_CONVEX_URL": plain,
            "HUB_SENTRY_DSN": f"http://{CRASH_KEY}@127.0.0.1:{self.plain.port}/{CRASH_PROJECT}",
            # The editor inherits these: one document that is never saved.
            "STANDIN_UNSAVED": f"{UNSAVED_DOCUMENT}|",
        }
        if self.follow_sign_in:
            self.env["HUB_SIGN_IN_FOLLOW"] = "1"
        # For a hub whose build holds other public keys (the tests' builds).
        self.key_env = {
            "HUB_TOOLS_CATALOG_KEY": public["catalog"],
            "HUB_TOOLS_SIGNING_KEY": public["tools"],
            "HUB_UPDATE_PUBKEY": public["updater"],
        }

    def _publish_editor(self):
        folder = editor_folder(self.work / "packages", self.editor, "1.0.0")
        name = "lumetto-1.0.0.tar.gz"
        made = self.secure.control("state", {"service": "download",
                                             "package": {"name": name, "folder": str(folder)}})
        # Slowed down, so that the download's progress is there to be seen.
        rate = max(1, int(made["size"] / max(self.download_seconds, 0.001)))
        self.package_path = f"/packages/{name}"
        self.secure.knobs(self.package_path, rate_bps=rate, **({"hold": True} if self.hold_download else {}))
        return {"version": "1.0.0", "contract": 1,
                "packages": {"linux-x64": {"url": made["url"], "sha256": made["sha256"], "size": made["size"]}}}

    def download_requested(self):
        """Whether the hub has asked for the editor's package."""
        return self.secure.requests().get(self.package_path, 0) > 0

    def release_download(self):
        self.secure.control("release", {"path": self.package_path})

    def web_tool_url(self, tool):
        return f"{self.plain.base}/tools/{tool}/"

    def _publish_catalog(self):
        tools = {"lumetto": {"name": "Lumetto", "kind": "native-window", "releases": [self.lumetto]}}
        for tool in WEB_TOOLS:
            tools[tool] = {"name": tool.title(), "kind": "web", "releases": [
                {"version": "1.0.0", "contract": 1, "url": self.web_tool_url(tool), "origin": self.plain.base}]}
        catalog = {"schema": 1, "channel": "dev", "sequence": 1, "generated_at": "2026-01-01T00:00:00Z",
                   "tools": tools}
        self.secure.control("state", {"service": "download", "catalog": catalog, "channel": "dev"})

    def _publish_feed(self):
        # The feed offers the running version: the hub finds itself up to date. Its package is a
        # small signed file that is never fetched.
        package = self.work / "update-package"
        package.write_bytes(b"the hub is up to date\n")
        signature = self.work / "update-package.minisig"
        subprocess.run(["minisign", "-S", "-s", str(self.keys / "updater.key"), "-m", str(package),
                        "-x", str(signature)], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        answer = self.secure.control("state", {"service": "update_feed", "package_file": str(package)})
        self.secure.control("state", {"service": "update_feed", "feed": {
            "version": self.version, "notes": "", "security": False,
            "platforms": {"linux-x86_64": {"url": answer["package"],
                                           "signature": base64.b64encode(signature.read_bytes()).decode("ascii")}}}})

    def stop(self):
        for fakes in (self.plain, self.secure):
            if fakes is not None:
                fakes.stop()
        self.plain = self.secure = None


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "keys":
        sys.exit("usage: local_services.py keys FOLDER")
    print(json.dumps(make_keys(sys.argv[2]), sort_keys=True))


if __name__ == "__main__":
    main()
