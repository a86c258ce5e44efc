"""What the main window's pages may do beyond the page, on the real hub under Xvfb: new
windows (only https addresses reach the browser, no window ever opens), downloads (into the
download folder under a name that overwrites nothing, announced to the page as "web://content")
and file reading (reachable from the hub's own top frame only).

The hub runs on the "dev" channel with HUB_TEST_OPENED_FILE, so that its opener writes each
address it is given to a file instead of starting a browser."""

import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_case import HubCase, log_folder  # noqa: E402
from webdriver import log_lines, require, text_lines, wait_for  # noqa: E402

DOWNLOAD = b"downloaded bytes \x00\x01\x02" * 1000
FRAME_PAGE = b"<!doctype html><title>web tool</title><p>a web tool</p>"

# A button that opens `data-url` in a new window when the driver clicks it (a real click, so
# the request carries a user gesture), and a link aimed at a new window.
PROBES = r"""
for (const id of ["open-probe", "link-probe"]) document.getElementById(id)?.remove();
const button = document.createElement("button");
button.id = "open-probe";
button.textContent = "open";
button.style.cssText = "position:fixed;top:0;left:0;width:240px;height:60px;z-index:2147483647";
button.addEventListener("click", () => { window.__opened = window.open(button.dataset.url); });
const link = document.createElement("a");
link.id = "link-probe";
link.textContent = "link";
link.target = "_blank";
link.style.cssText = "position:fixed;top:80px;left:0;width:240px;height:60px;display:block;z-index:2147483647;background:#fff";
document.body.append(button, link);
return true;
"""


class Server:
    """Loopback HTTP: a download, a download cut short and a page for a frame."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            # HTTP/1.1: an announced length that the body falls short of is an error, not an end.
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/frame.html":
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(FRAME_PAGE)))
                    self.end_headers()
                    self.wfile.write(FRAME_PAGE)
                elif path in ("/files/name.ext", "/files/cut.bin"):
                    name = path.rsplit("/", 1)[1]
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                    self.send_header("Content-Length", str(len(DOWNLOAD)))
                    self.end_headers()
                    if name == "cut.bin":
                        # Part of the announced body, then the connection ends.
                        self.wfile.write(DOWNLOAD[:100])
                        self.wfile.flush()
                        self.close_connection = True
                        return
                    self.wfile.write(DOWNLOAD)
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@require("TESSARY_HUB")
class WebContent(HubCase):
    VARIABLES = {"HUB_UPDATE_CHANNEL": "dev"}
    SESSION = True

    @classmethod
    def prepare(cls):
        cls.opened_file = os.path.join(cls.env.home, "opened.txt")
        cls.env.env["HUB_TEST_OPENED_FILE"] = cls.opened_file
        cls.log_file = os.path.join(log_folder(cls.env), "tessary.log")
        # No user-dirs.dirs: the download folder is ~/Downloads, with a file of the name to come.
        cls.downloads = os.path.join(cls.env.home, "Downloads")
        os.makedirs(cls.downloads)
        with open(os.path.join(cls.downloads, "name.ext"), "wb") as f:
            f.write(b"kept")
        cls.server = Server()
        cls.at_end(cls.server.close)

    @classmethod
    def started(cls):
        wait_for(lambda: cls.session.execute("return !!window.__TESSARY_IPC__ && !!document.body"),
                 "the page")
        cls.session.execute_async(
            "window.__notices = [];"
            "await window.__TESSARY_IPC__.listen('web://content', (p) => window.__notices.push(p));"
            "return true;")

    def tearDown(self):
        self.session.frame(None)

    def log_lines(self, event):
        return [line for line in log_lines(self.log_file) if line["event"] == event]

    def opened(self):
        return text_lines(self.opened_file)

    def click(self, element_id):
        element = self.session.find(f"#{element_id}")
        self.session.call("POST", f"/element/{element}/click", {})

    def test_new_windows_send_https_addresses_to_the_browser_and_open_nothing(self):
        self.session.execute(PROBES)
        handles = self.session.call("GET", "/window/handles")
        self.assertEqual(len(handles), 1)

        self.session.execute("document.getElementById('open-probe').dataset.url = arguments[0]",
                             "https://Example.test/page?q=1")
        self.click("open-probe")
        wait_for(lambda: self.opened(), "the opener to hear of the address")
        self.assertEqual(self.opened(), ["https://example.test/page?q=1"])
        self.assertIsNone(self.session.execute("return window.__opened"))
        self.assertEqual(self.log_lines("web-new-window")[-1]["data"],
                         {"action": "OpenExternal", "host": "example.test"})
        self.assertEqual(self.log_lines("open-external")[-1]["data"], {"from": "new-window", "host": "example.test"})

        # An http address is refused: logged, opened nowhere, no window.
        self.session.execute("document.getElementById('open-probe').dataset.url = arguments[0]",
                             "http://example.test/plain")
        self.click("open-probe")
        wait_for(lambda: len(self.log_lines("web-new-window")) == 2, "the refusal")
        self.assertEqual(self.log_lines("web-new-window")[-1]["data"], {"action": "Refuse", "host": "example.test"})

        # A link aimed at a new window goes the same way, once.
        self.session.execute("document.getElementById('link-probe').href = arguments[0]", "https://example.test/link")
        self.click("link-probe")
        wait_for(lambda: len(self.opened()) == 2, "the link's address")
        self.assertEqual(self.opened(), ["https://example.test/page?q=1", "https://example.test/link"])
        self.assertEqual(len(self.log_lines("web-new-window")), 3)

        self.assertEqual(self.session.call("GET", "/window/handles"), handles)
        self.assertTrue(self.session.url().startswith("tessary://localhost/"))

    def download_in_frame(self, path):
        self.session.execute(
            "const frame = document.createElement('iframe');"
            "frame.style.display = 'none'; frame.src = arguments[0];"
            "document.body.appendChild(frame);", self.server.origin + path)

    def test_downloads_land_beside_existing_files_and_the_page_hears_how_each_ended(self):
        self.download_in_frame("/files/name.ext")
        notices = wait_for(lambda: self.session.execute("return window.__notices.filter((n) => n.kind === 'download')"),
                           "the download's notice")
        self.assertEqual(notices, [{"kind": "download", "state": "saved", "name": "name (1).ext",
                                    "origin": self.server.origin}])
        with open(os.path.join(self.downloads, "name (1).ext"), "rb") as f:
            self.assertEqual(f.read(), DOWNLOAD)
        with open(os.path.join(self.downloads, "name.ext"), "rb") as f:
            self.assertEqual(f.read(), b"kept")

        self.download_in_frame("/files/cut.bin")
        notices = wait_for(lambda: (lambda n: n if len(n) == 2 else None)(self.session.execute(
            "return window.__notices.filter((n) => n.kind === 'download')")), "the failed download's notice")
        # The failure says why, in the web view's words.
        failed = dict(notices[1])
        self.assertTrue(failed.pop("reason", ""), notices[1])
        self.assertEqual(failed, {"kind": "download", "state": "failed", "name": "cut.bin", "origin": self.server.origin})
        finished = [line["data"] for line in self.log_lines("web-download-finished")]
        self.assertEqual(finished, [{"name": "name (1).ext", "ok": True, "origin": self.server.origin},
                                    {"name": "cut.bin", "ok": False, "origin": self.server.origin}])
        started = [line["data"]["name"] for line in self.log_lines("web-download-started")]
        self.assertEqual(started, ["name (1).ext", "cut.bin"])
        # Nothing is left of the failed download; nothing else was written.
        self.assertEqual(sorted(os.listdir(self.downloads)), ["name (1).ext", "name.ext"])

    def test_permission_requests_are_refused(self):
        code = self.session.execute_async(
            "return await new Promise((resolve) => navigator.geolocation.getCurrentPosition("
            "  () => resolve('granted'), (e) => resolve(e.code)));")
        self.assertEqual(code, 1)  # PERMISSION_DENIED

    def test_file_read_answers_the_top_frame_only(self):
        top = os.path.join(self.env.home, "top.txt")
        secret = os.path.join(self.env.home, "secret.txt")
        for path in (top, secret):
            with open(path, "w") as f:
                f.write("contents of " + os.path.basename(path))
        self.session.execute_async(
            "const frame = document.createElement('iframe');"
            "frame.id = 'web-tool'; frame.src = arguments[0] + '/frame.html';"
            "const loaded = new Promise((resolve) => frame.onload = resolve);"
            "document.body.appendChild(frame); await loaded; return true;", self.server.origin)
        self.session.frame(self.session.find("#web-tool"))
        attempts = self.session.execute_async(r"""
          const body = JSON.stringify({ path: arguments[0] });
          const attempts = [];
          for (const init of [
            { method: "POST", body, headers: { "content-type": "application/json", "x-tessary-invoke-key": "0".repeat(64) } },
            { method: "POST", body, mode: "no-cors" },
          ]) {
            try {
              const r = await fetch("tessary://localhost/ipc/file_read", init);
              attempts.push(r.type === "opaque" ? "opaque" : r.status);
            } catch (e) { attempts.push("failed"); }
          }
          return attempts;
        """, secret)
        for attempt in attempts:
            self.assertIn(attempt, ("failed", "opaque", 403), attempts)
        self.session.frame(None)

        text = self.session.execute_async(
            "return new TextDecoder().decode(await window.__TESSARY_IPC__.invoke('file_read', { path: arguments[0] }));",
            top)
        self.assertEqual(text, "contents of top.txt")
        # Each answer came after its read was logged: the frame's calls read nothing.
        reads = wait_for(lambda: self.log_lines("file-read"), "the top frame's read")
        self.assertEqual([line["data"] for line in reads], [{"byteLength": 19, "path": top}])


if __name__ == "__main__":
    unittest.main()
