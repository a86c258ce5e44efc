"""The fakes' own behaviour: TLS trusted through the made certificate only, and the knobs."""

import base64
import concurrent.futures
import hashlib
import http.client
import json
import ssl
import struct
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import library_seed
import websocket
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


def timestamp(encoded):
    return struct.unpack("<Q", base64.b64decode(encoded))[0]


class Sync:
    """A connection to the deployment's sync socket, speaking as the page's client does."""

    def __init__(self, base):
        # Any client version in the address is taken.
        self.ws = websocket.connect(base.replace("http://", "ws://") + "/api/0.0.0-test/sync")
        self.send({"type": "Connect", "sessionId": "test", "connectionCount": 0, "lastCloseReason": "InitialConnect",
                   "clientTs": 0})
        self.query_set = 0
        self.request_id = 0
        self.later = []

    def close(self):
        self.ws.close()

    def send(self, message):
        self.ws.send(json.dumps(message))

    def receive(self, *types):
        """The next message of one of `types` (any but a ping when none is named), the ones
        skipped kept for later; None once the connection has ended."""
        for message in self.later:
            if not types or message["type"] in types:
                self.later.remove(message)
                return message
        while True:
            text = self.ws.receive()
            if text is None:
                return None
            message = json.loads(text)
            if message["type"] == "Ping":
                continue
            if not types or message["type"] in types:
                return message
            self.later.append(message)

    def text(self):
        """The next message as its text, whatever it is (pings skipped)."""
        while True:
            text = self.ws.receive()
            if text is None or '"type":"Ping"' not in text:
                return text

    def modify(self, *modifications):
        self.send({"type": "ModifyQuerySet", "baseVersion": self.query_set, "newVersion": self.query_set + 1,
                   "modifications": list(modifications)})
        self.query_set += 1
        return self.receive()

    def run(self, kind, path, args):
        self.request_id += 1
        self.send({"type": kind, "requestId": self.request_id, "udfPath": path, "args": [args]})
        return self.receive(kind + "Response")


class DeploymentTest(unittest.TestCase):
    """The backend's deployment: the sync protocol over a WebSocket, the library's functions, and
    object storage behind signed addresses."""

    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["account", "storage", "deployment"], http=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def setUp(self):
        self.fakes.reset()

    def access_token(self):
        self.fakes.control("state", {"service": "account", "add_session": {"token": "session-1", "userId": "user-1"}})
        request = urllib.request.Request(self.fakes.base + "/client/auth/convex/token",
                                         headers={"Authorization": "Bearer session-1"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())["token"]

    def connect(self):
        sync = Sync(self.fakes.base)
        self.addCleanup(sync.close)
        return sync

    def signed_in(self):
        sync = self.connect()
        sync.send({"type": "Authenticate", "tokenType": "User", "value": self.access_token(), "baseVersion": 0})
        confirmed = sync.receive()
        self.assertEqual((confirmed["type"], confirmed["startVersion"]["identity"], confirmed["endVersion"]["identity"]),
                         ("Transition", 0, 1))
        return sync, confirmed["endVersion"]

    def test_queries_are_answered_by_transitions_that_follow_one_another(self):
        sync = self.connect()
        first = sync.modify(
            {"type": "Add", "queryId": 0, "udfPath": "library/items:list",
             "args": [{"scope": "public", "sort": "newest", "paginationOpts": {"numItems": 2, "cursor": None}}]},
            {"type": "Add", "queryId": 1, "udfPath": "library/items:nothing", "args": [{}]},
            {"type": "Add", "queryId": 2, "udfPath": "library/likes:set", "args": [{"id": "item0001", "liked": True}]},
            {"type": "Add", "queryId": 3, "udfPath": "library/items:list", "args": [{"scope": "public", "sort": "newest"}]})
        self.assertEqual(first["type"], "Transition")
        self.assertEqual(first["startVersion"], {"querySet": 0, "identity": 0, "ts": base64.b64encode(bytes(8)).decode()})
        self.assertEqual(first["endVersion"]["querySet"], 1)
        listed, unknown, wrong_kind, invalid = first["modifications"]
        self.assertEqual((listed["type"], [i["id"] for i in listed["value"]["page"]], listed["value"]["isDone"]),
                         ("QueryUpdated", ["item0000", "item0001"], False))
        self.assertEqual(listed["value"]["page"][0]["mine"], False)
        for failed, text in ((unknown, "Could not find public function for 'library/items:nothing'"),
                             (wrong_kind, "as Query, but it is defined as Mutation"),
                             (invalid, "Object is missing the required field `paginationOpts`")):
            with self.subTest(text=text):
                self.assertEqual(failed["type"], "QueryFailed")
                self.assertIn(text, failed["errorMessage"])
                self.assertNotIn("errorData", failed)

        removed = sync.modify({"type": "Remove", "queryId": 1})
        self.assertEqual(removed["startVersion"], first["endVersion"])
        self.assertEqual(removed["modifications"], [{"type": "QueryRemoved", "queryId": 1}])

        # Paging with the answers' cursors reaches every public item, adult ones included.
        cursor, seen, query_id = None, [], 10
        while True:
            answer = sync.modify({"type": "Add", "queryId": query_id, "udfPath": "library/items:list", "args": [
                {"scope": "public", "sort": "newest", "paginationOpts": {"numItems": 100, "cursor": cursor}}]})
            page = answer["modifications"][0]["value"]
            seen += [item["id"] for item in page["page"]]
            cursor, query_id = page["continueCursor"], query_id + 1
            if page["isDone"]:
                break
        self.assertEqual(len(set(seen)), library_seed.PUBLIC_ITEMS + library_seed.ADULT_ITEMS)

    def test_a_mutation_counts_once_a_transition_reaches_its_timestamp(self):
        sync, version = self.signed_in()
        watched = sync.modify({"type": "Add", "queryId": 0, "udfPath": "library/items:get", "args": [{"id": "item0001"}]})
        self.assertEqual(watched["startVersion"], version)
        self.assertFalse(watched["modifications"][0]["value"]["likedByMe"])

        answer = sync.run("Mutation", "library/likes:set", {"id": "item0001", "liked": True})
        self.assertEqual((answer["type"], answer["success"], answer["result"]), ("MutationResponse", True, {"liked": True}))
        reached = sync.receive()
        self.assertEqual(reached["type"], "Transition")
        self.assertEqual(reached["startVersion"], watched["endVersion"])
        self.assertGreaterEqual(timestamp(reached["endVersion"]["ts"]), timestamp(answer["ts"]))
        updated = reached["modifications"][0]
        self.assertEqual((updated["queryId"], updated["value"]["likedByMe"]), (0, True))

        # Another connection sees the change when it asks; a failed mutation commits nothing.
        other = self.connect()
        refused = other.run("Mutation", "library/likes:set", {"id": "item0001", "liked": False})
        self.assertEqual((refused["success"], refused["errorData"]), (False, {"code": "unauthenticated"}))
        self.assertIn("Uncaught ConvexError", refused["result"])
        self.assertNotIn("ts", refused)

    def test_tokens_not_made_by_the_account_service_or_expired_are_refused(self):
        sync = self.connect()
        sync.send({"type": "Authenticate", "tokenType": "User", "value": "a.b.c", "baseVersion": 0})
        refused = sync.receive()
        self.assertEqual((refused["type"], refused["baseVersion"], refused["authUpdateAttempted"]), ("AuthError", 0, True))

        token = self.access_token()
        self.fakes.control("state", {"service": "account", "expire_access_tokens": True})
        late = self.connect()
        late.send({"type": "Authenticate", "tokenType": "User", "value": token, "baseVersion": 0})
        expired = late.receive()
        self.assertEqual(expired["type"], "AuthError")
        self.assertIn("expired", expired["error"])
        # Without an identity, what needs a user fails with the backend's code.
        self.assertEqual(late.run("Action", "library/files:downloadUrl", {"id": "item0001"})["errorData"],
                         {"code": "unauthenticated"})

    def test_knobs_fail_delay_or_drop_a_function_and_the_deployment_can_go_offline(self):
        sync, _ = self.signed_in()
        self.fakes.control("state", {"service": "deployment", "knobs": {
            "library/bundles:beginImport": {"error": {"code": "quota_items", "message": "Full."}, "times": 1}}})
        failed = sync.run("Action", "library/bundles:beginImport", {"size": 10})
        self.assertEqual((failed["type"], failed["success"], failed["errorData"]),
                         ("ActionResponse", False, {"code": "quota_items", "message": "Full."}))
        self.assertTrue(sync.run("Action", "library/bundles:beginImport", {"size": 10})["success"])
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:get": {"eror": {}}}})
        self.assertEqual(refused.exception.code, 400)

        self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:counts": {"delay_ms": 300}}})
        started = time.monotonic()
        counted = sync.modify({"type": "Add", "queryId": 0, "udfPath": "library/items:counts", "args": [{"scope": "public"}]})
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(counted["modifications"][0]["value"]["total"], library_seed.PUBLIC_ITEMS)

        self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:get": {"drop": True}}})
        sync.send({"type": "ModifyQuerySet", "baseVersion": 1, "newVersion": 2, "modifications": [
            {"type": "Add", "queryId": 1, "udfPath": "library/items:get", "args": [{"id": "item0001"}]}]})
        self.assertIsNone(sync.receive())

        self.fakes.control("state", {"service": "deployment", "offline": True})
        with self.assertRaises(OSError):
            self.connect()
        self.fakes.control("state", {"service": "deployment", "offline": False})
        self.assertEqual(self.connect().run("Action", "library/files:fontUrls", {"ids": []})["result"], {})

    def test_knobs_make_a_functions_answer_any_shape(self):
        sync = self.connect()
        listing = [{"scope": "public", "sort": "newest", "paginationOpts": {"numItems": 2, "cursor": None}}]
        odd = [{"id": "odd", "adult": None, "tags": "retro", "createdAt": "no date"}, None, "text", 7]
        self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:list": {"records": odd, "times": 1}}})
        page = sync.modify({"type": "Add", "queryId": 0, "udfPath": "library/items:list", "args": listing})
        value = page["modifications"][0]["value"]
        self.assertEqual(value["page"][:4], odd)
        self.assertEqual([item["id"] for item in value["page"][4:]], ["item0000", "item0001"])
        self.assertEqual(value["isDone"], False)

        # A whole answer of any shape, for a query and an action alike, as many times as asked.
        for query_id, answer in enumerate((None, "page", {"items": []}, {"page": "a,b", "isDone": "no"}), start=1):
            with self.subTest(answer=answer):
                self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:list": {"answer": answer, "times": 1}}})
                shaped = sync.modify({"type": "Add", "queryId": query_id, "udfPath": "library/items:list", "args": listing})
                self.assertEqual((shaped["modifications"][0]["type"], shaped["modifications"][0]["value"]), ("QueryUpdated", answer))
        again = sync.modify({"type": "Add", "queryId": 9, "udfPath": "library/items:list", "args": listing})
        self.assertEqual(len(again["modifications"][0]["value"]["page"]), 2)
        self.fakes.control("state", {"service": "deployment", "knobs": {"library/files:downloadUrl": {"answer": {"url": 5}}}})
        for _ in range(2):
            self.assertEqual(sync.run("Action", "library/files:downloadUrl", {"id": "item0001"})["result"], {"url": 5})

        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.fakes.control("state", {"service": "deployment", "knobs": {"library/items:list": {"records": {"id": "x"}}}})
        self.assertEqual(refused.exception.code, 400)

    def test_fault_knobs_break_the_answer_while_the_connection_goes_on_until_switched_off(self):
        protocol = {"Transition", "MutationResponse", "ActionResponse", "AuthError", "FatalError", "Ping"}
        start = {"querySet": 0, "identity": 0, "ts": base64.b64encode(bytes(8)).decode()}
        counts = {"type": "Add", "queryId": 0, "udfPath": "library/items:counts", "args": [{"scope": "public"}]}

        def not_json(text, kind):
            with self.assertRaises(ValueError):
                json.loads(text)
            self.assertTrue(text.startswith('{"type":"%s"' % kind), text)

        def gap(text, kind):
            message = json.loads(text)
            self.assertEqual(message["type"], "Transition")
            # A fresh connection's versions start at `start`: this one starts one timestamp past it.
            self.assertEqual(message["startVersion"], dict(start, ts=base64.b64encode(struct.pack("<Q", 1)).decode()))

        def unknown(text, _kind):
            self.assertNotIn(json.loads(text)["type"], protocol)

        for fault, check in (("malformed", not_json), ("version_gap", gap), ("unknown_type", unknown)):
            for kind, path in (("Transition", "library/items:counts"), ("ActionResponse", "library/files:fontUrls")):
                with self.subTest(fault=fault, answer=kind):
                    self.fakes.control("state", {"service": "deployment", "knobs": {path: {fault: True}}})
                    sync = self.connect()
                    if kind == "Transition":
                        sync.send({"type": "ModifyQuerySet", "baseVersion": 0, "newVersion": 1, "modifications": [counts]})
                        sync.query_set = 1
                    else:
                        sync.send({"type": "Action", "requestId": 0, "udfPath": path, "args": [{"ids": []}]})
                    check(sync.text(), kind)
                    # Connected still: other calls are answered, and once the knob is off, this one.
                    self.assertEqual(sync.run("Action", "library/files:previewUrls", {"ids": []})["result"], {})
                    self.fakes.control("state", {"service": "deployment", "knobs": {path: {}}})
                    if kind == "Transition":
                        again = sync.modify(dict(counts, queryId=1))
                        self.assertEqual(again["modifications"][0]["value"]["total"], library_seed.PUBLIC_ITEMS)
                    else:
                        self.assertEqual(sync.run("Action", path, {"ids": []})["result"], {})

        # Unanswered: the query is taken (its query set moves on) and never answered, not even when
        # a commit brings a transition; the connection answers the rest.
        self.fakes.control("state", {"service": "deployment", "knobs": {
            "library/items:counts": {"unanswered": True, "times": 1}, "library/files:fontUrls": {"unanswered": True}}})
        sync, _ = self.signed_in()
        taken = sync.modify(counts, {"type": "Add", "queryId": 1, "udfPath": "library/items:get", "args": [{"id": "item0001"}]})
        self.assertEqual((taken["endVersion"]["querySet"], [m["queryId"] for m in taken["modifications"]]), (1, [1]))
        sync.send({"type": "Action", "requestId": 0, "udfPath": "library/files:fontUrls", "args": [{"ids": []}]})
        liked = sync.run("Mutation", "library/likes:set", {"id": "item0001", "liked": True})
        self.assertEqual((liked["requestId"], liked["success"]), (1, True))
        reached = sync.receive("Transition")
        self.assertEqual([m["queryId"] for m in reached["modifications"]], [1])
        self.fakes.control("state", {"service": "deployment", "knobs": {"library/files:fontUrls": {}}})
        self.assertEqual(sync.run("Action", "library/files:fontUrls", {"ids": []})["requestId"], 2)
        answered = sync.modify(dict(counts, queryId=2))
        self.assertEqual([m["queryId"] for m in answered["modifications"]], [2])

    def test_storage_answers_as_an_object_store_does(self):
        """CORS headers only for a request that names its Origin, previews a browser may cache,
        and each file under its own type (a TIFF item's as image/tiff)."""
        sync, _ = self.signed_in()
        preview = sync.run("Action", "library/files:previewUrls", {"ids": ["item0003"]})["result"]["item0003"]
        scan = next(i for i in library_seed.seed()["items"] if i["title"] == library_seed.SCAN_TITLE)
        file = sync.run("Action", "library/files:downloadUrl", {"id": scan["id"]})["result"]["url"]

        def read(url, headers):
            with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=30) as answer:
                return answer.headers, answer.read()
        plain, data = read(preview, {})
        self.assertIsNone(plain["Access-Control-Allow-Origin"])
        self.assertIsNone(plain["Vary"])
        self.assertIn("max-age=", plain["Cache-Control"])
        asked, again = read(preview, {"Origin": "tessary://localhost"})
        self.assertEqual((asked["Access-Control-Allow-Origin"], asked["Vary"]), ("tessary://localhost", "Origin"))
        self.assertEqual(again, data)

        headers, data = read(file, {"Origin": "tessary://localhost"})
        self.assertEqual((headers["Content-Type"], len(data), data[:4]), ("image/tiff", scan["size"], b"II*\x00"))

    def test_uploads_go_to_signed_storage_with_the_tickets_headers(self):
        sync, _ = self.signed_in()
        data = library_seed.preview(library_seed.seed()["items"][3])
        ticket = sync.run("Action", "library/uploads:begin", {
            "kind": "image", "fileName": "sun.png", "size": len(data), "contentType": "image/png", "title": "Sun"})["result"]
        self.assertEqual((ticket["method"], sorted(ticket["headers"])), ("PUT", ["Content-Type", "X-Upload-Id"]))

        def put(headers):
            request = urllib.request.Request(ticket["url"], data=data, method="PUT", headers=headers)
            try:
                with urllib.request.urlopen(request, timeout=30) as answer:
                    return answer.status
            except urllib.error.HTTPError as error:
                return error.code
        self.assertEqual(put({"Content-Type": "image/png"}), 403)
        self.assertEqual(put(ticket["headers"]), 200)
        self.assertEqual(self.fakes.records("storage-put"), [
            {"key": self.fakes.records("storage-put")[0]["key"], "bytes": len(data),
             "headers": {name.lower(): value for name, value in ticket["headers"].items()}}])
        item = sync.run("Action", "library/uploads:finish", {"uploadId": ticket["uploadId"]})["result"]
        self.assertEqual((item["title"], item["visibility"], item["mine"], item["size"]), ("Sun", "private", True, len(data)))

        preview = sync.run("Action", "library/files:previewUrls", {"ids": [item["id"]]})["result"][item["id"]]
        with urllib.request.urlopen(preview, timeout=30) as answer:
            self.assertEqual(answer.read(), data)
        for address in (preview.replace("signature=", "signature=0"), None):
            if address is None:
                self.fakes.control("state", {"service": "storage", "expire": True})
                address = preview
            with self.subTest(address=address), self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(address, timeout=30)
            self.assertEqual(refused.exception.code, 403)


if __name__ == "__main__":
    unittest.main()
