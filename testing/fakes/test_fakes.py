"""The fakes' own behaviour: TLS trusted through the made certificate only, and the knobs."""

import base64
import concurrent.futures
import hashlib
import http.client
import json
import ssl
import time
import unittest
import urllib.error
import urllib.parse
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
        self.fakes.knobs("/files/a.bin", drop=True, times=1)
        with self.assertRaises(http.client.RemoteDisconnected):
            self.get("/files/a.bin")
        with self.get("/files/a.bin") as answer:
            self.assertEqual(answer.read(), bytes(range(256)) * 64)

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

    def test_a_client_that_leaves_a_held_request_is_recorded(self):
        self.fakes.reset()
        self.fakes.knobs("/held", hold=True)
        connection = http.client.HTTPConnection("127.0.0.1", self.fakes.port, timeout=30)
        connection.request("GET", "/held")
        deadline = time.monotonic() + 30
        while self.fakes.requests().get("/held") != 1:
            self.assertLess(time.monotonic(), deadline, "the request did not arrive")
            time.sleep(0.05)
        self.assertEqual(self.fakes.records("left"), [])
        connection.close()
        while self.fakes.records("left") != ["/held"]:
            self.assertLess(time.monotonic(), deadline, "the client's leaving was not seen")
            time.sleep(0.05)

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


class AccountTest(unittest.TestCase):
    """The account site's hand-off and the backend's exchange, token and sign-out."""

    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["account"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def setUp(self):
        self.fakes.reset()

    def call(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.fakes.base + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, context=self.fakes.ssl_context(), timeout=30) as answer:
                return answer.status, json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"null")

    def handoff(self, challenge, state="s1"):
        query = urllib.parse.urlencode({"state": state, "port": 4321, "protocol": "2",
                                        "challenge": challenge, "app": "tessary"})
        connection = http.client.HTTPSConnection("127.0.0.1", self.fakes.port, timeout=30,
                                                 context=self.fakes.ssl_context())
        connection.request("GET", "/account/desktop-auth?" + query)
        answer = connection.getresponse()
        answer.read()
        connection.close()
        self.assertEqual(answer.status, 302)
        target = urllib.parse.urlsplit(answer.getheader("Location"))
        self.assertEqual((target.hostname, target.port), ("127.0.0.1", 4321))
        return dict(urllib.parse.parse_qsl(target.query))

    def test_code_exchange_checks_the_verifier_and_serves_tokens(self):
        verifier = "v" * 43
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        callback = self.handoff(challenge)
        self.assertEqual(callback["state"], "s1")
        body = {"app": "tessary", "client": "desktop", "code": callback["code"], "verifier": "w" * 43}
        self.assertEqual(self.call("POST", "/desktop/auth/exchange", body), (401, {"error": "invalid_verifier"}))
        status, session = self.call("POST", "/desktop/auth/exchange", dict(body, verifier=verifier))
        self.assertEqual(status, 200)
        self.assertEqual(session["userId"], "user-1")
        self.assertEqual(self.call("POST", "/desktop/auth/exchange", dict(body, verifier=verifier)),
                         (401, {"error": "code_already_used"}))

        status, access = self.call("GET", "/client/auth/convex/token", token=session["token"])
        self.assertEqual(status, 200)
        payload = access["token"].split(".")[1]
        claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
        self.assertEqual((claims["email"], claims["name"]), ("ann@example.com", "Ann Example"))
        self.assertEqual(self.call("POST", "/client/auth/sign-out", {}, token=session["token"]), (200, {}))
        self.assertEqual(self.call("GET", "/client/auth/convex/token", token=session["token"])[0], 401)
        self.assertEqual(self.fakes.requests()["/client/auth/convex/token"], 2)

    def test_error_callbacks_and_refusals_on_request(self):
        self.fakes.control("state", {"service": "account", "handoff": "error",
                                     "error_description": "Account locked", "callback_state": "other"})
        self.assertEqual(self.handoff("c"), {"error": "access_denied", "error_description": "Account locked",
                                             "state": "other"})
        self.fakes.control("state", {"service": "account", "exchange_error": "code_expired"})
        self.assertEqual(self.call("POST", "/desktop/auth/exchange",
                                   {"app": "a", "client": "b", "code": "c", "verifier": "d"}),
                         (401, {"error": "code_expired"}))
        self.assertEqual(self.call("POST", "/desktop/auth/exchange", [1])[0], 400)


if __name__ == "__main__":
    unittest.main()
