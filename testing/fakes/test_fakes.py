"""The fakes' own behaviour: TLS trusted through the made certificate only, and the knobs."""

import concurrent.futures
import http.client
import json
import ssl
import time
import unittest
import urllib.error
import urllib.request

from client import Fakes


class FakesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["files"]).start()
        (cls.fakes.state / "files" / "a.bin").write_bytes(bytes(range(256)) * 64)

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def setUp(self):
        self.fakes.reset()

    def get(self, path):
        return urllib.request.urlopen(self.fakes.base + path, context=self.fakes.ssl_context(),
                                      timeout=30)

    def test_serves_files_over_tls_trusted_only_through_its_certificate(self):
        self.assertTrue(self.fakes.base.startswith("https://127.0.0.1:"))
        with self.get("/files/a.bin") as answer:
            self.assertEqual(answer.read(), bytes(range(256)) * 64)
        with self.assertRaises(urllib.error.URLError) as refused:
            urllib.request.urlopen(self.fakes.base + "/files/a.bin",
                                   context=ssl.create_default_context(), timeout=30)
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
        with self.assertRaises(urllib.error.HTTPError) as missing:
            self.get("/files/../fakes.py")
        self.assertEqual(missing.exception.code, 404)
        self.assertEqual(self.fakes.requests(), {"/files/a.bin": 1, "/files/../fakes.py": 1})

    def test_knobs_change_the_answer(self):
        self.fakes.knobs("/files/a.bin", status=503, times=1)
        with self.assertRaises(urllib.error.HTTPError) as first:
            self.get("/files/a.bin")
        self.assertEqual(first.exception.code, 503)
        self.fakes.knobs("/files/a.bin", flip_byte=3)
        with self.get("/files/a.bin") as answer:
            body = answer.read()
        self.assertEqual(body[3], 3 ^ 0xFF)
        self.assertEqual(body[4:], (bytes(range(256)) * 64)[4:])
        self.fakes.knobs("/files/a.bin", length_delta=10)
        connection = http.client.HTTPSConnection("127.0.0.1", self.fakes.port, timeout=5,
                                                 context=self.fakes.ssl_context())
        connection.request("GET", "/files/a.bin")
        answer = connection.getresponse()
        self.assertEqual(answer.getheader("Content-Length"), str(256 * 64 + 10))
        with self.assertRaises(http.client.IncompleteRead):
            answer.read()
        connection.close()

    def test_a_held_request_waits_for_its_release(self):
        self.fakes.knobs("/files/a.bin", hold=True)
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            answer = pool.submit(lambda: self.get("/files/a.bin").read())
            deadline = time.monotonic() + 30
            while self.fakes.requests().get("/files/a.bin") != 1:
                self.assertLess(time.monotonic(), deadline, "the request did not arrive")
                time.sleep(0.05)
            self.assertFalse(answer.done())
            self.fakes.control("release", {"path": "/files/a.bin"})
            self.assertEqual(answer.result(timeout=30), bytes(range(256)) * 64)


class PageServicesTest(unittest.TestCase):
    """The services that the hub's page reaches itself, over plain HTTP on loopback."""

    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["switches", "webtool"], http=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.fakes.port, timeout=30)
        connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers or {})
        answer = connection.getresponse()
        result = (answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read())
        connection.close()
        return result

    def test_switch_query_answers_the_prefixes_to_the_pages_origin(self):
        self.fakes.control("state", {"service": "switches", "switches": {"hub.x": True, "tool.y": False, "hubby.z": True}})
        origin = {"Origin": "tessary://localhost"}
        status, headers, _ = self.request("OPTIONS", "/api/query", headers={
            **origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "authorization,content-type"})
        self.assertEqual((status, headers["access-control-allow-origin"], headers["access-control-allow-headers"]),
                         (204, "tessary://localhost", "authorization,content-type"))
        query = {"path": "featureSwitches:forPrefixes", "args": {"prefixes": ["hub", "tool"]}, "format": "json"}
        status, headers, body = self.request("POST", "/api/query", query, {**origin, "Authorization": "Bearer t"})
        self.assertEqual((status, headers["access-control-allow-origin"]), (200, "tessary://localhost"))
        self.assertEqual(json.loads(body), {"status": "success", "value": {"hub.x": True, "tool.y": False}, "logLines": []})
        status, _, body = self.request("POST", "/api/query", {**query, "path": "other:query"}, origin)
        self.assertEqual((status, json.loads(body)["status"]), (400, "error"))
        self.assertEqual(self.fakes.records("switch-queries"), [{"prefixes": ["hub", "tool"], "authorized": True}])

    def test_web_tool_pages_exist_for_tool_ids_only(self):
        status, headers, body = self.request("GET", "/tools/scenova/?hub=1")
        self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
        self.assertIn(b'const tool = "scenova";', body)
        for path in ("/tools/Scenova/", "/tools/scenova", "/tools/a/b/"):
            with self.subTest(path=path):
                self.assertEqual(self.request("GET", path)[0], 404)


if __name__ == "__main__":
    unittest.main()
