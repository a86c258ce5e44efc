#!/usr/bin/env python3
"""Loopback stand-ins for the maker's services, in one program.

Each service is a module in `services/` with a `register(app)` function that adds its routes. A
route answers a `Response`, or None to drop the connection without an answer.
The server listens on 127.0.0.1 only, over HTTPS with a certificate made at start (trusted by
nobody but the tests that read `ca`), or over plain HTTP with --http.

When ready it prints one JSON line on standard output:
    {"base": "https://127.0.0.1:PORT", "ca": "/state/ca.pem", "port": PORT}

Every response passes through the knobs set for its path (see `Knobs`), so a test can make any
route answer late, stall, lie about its length or send wrong bytes. The control routes under
/_fake/ are plain JSON:
    POST /_fake/knobs     {"path": "/x", "status": 404, ...}   set the knobs of one path
    POST /_fake/release   {"path": "/x"}                        let the held requests of a path go on
    POST /_fake/reset                                           forget knobs, counts and records
    GET  /_fake/requests                                        {"/x": 2, ...} requests per path
    GET  /_fake/records?kind=K                                  what a service recorded (bodies)
    POST /_fake/state     {"service": "...", ...}               handed to that service's `control`

Python's standard library only, plus the `openssl` program for the certificate.
"""

import argparse
import importlib
import json
import os
import pathlib
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import websocket  # noqa: E402


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path          # without the query
        self.query = query        # dict of lists, as urllib.parse.parse_qs gives
        self.headers = headers    # email.message.Message: case-insensitive get()
        self.body = body          # bytes

    def json(self):
        return json.loads(self.body.decode("utf-8")) if self.body else None

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default


class Response:
    """A status, headers and a body of bytes (or a file path streamed from disk); or, made by
    `upgrade`, the switch of the connection to a WebSocket that a service then speaks."""

    def __init__(self, status=200, body=b"", headers=None, content_type="application/octet-stream",
                 file=None):
        self.status = status
        self.headers = dict(headers or {})
        self.headers.setdefault("Content-Type", content_type)
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.file = file
        self.talk = None

    @staticmethod
    def upgrade(talk):
        """Switches the connection to a WebSocket and calls `talk(connection)` (a
        websocket.Connection) on the request's thread; the connection ends when it returns. A
        request that asks for no WebSocket gets 400."""
        response = Response(101)
        response.talk = talk
        return response

    @staticmethod
    def json(value, status=200, headers=None):
        return Response(status, json.dumps(value).encode("utf-8"), headers,
                        "application/json")

    @staticmethod
    def text(text, status=200, content_type="text/plain; charset=utf-8", headers=None):
        return Response(status, text.encode("utf-8"), headers, content_type)

    def length(self):
        return os.path.getsize(self.file) if self.file else len(self.body)

    def chunks(self, size=64 * 1024):
        if self.file:
            with open(self.file, "rb") as f:
                while True:
                    piece = f.read(size)
                    if not piece:
                        return
                    yield piece
        else:
            for i in range(0, len(self.body), size):
                yield self.body[i:i + size]


class Knobs:
    """How one path misbehaves. Every field is optional:
    status       answer this status (with an empty body) instead of the route's answer
    delay_ms     wait before the headers
    stall_after  send this many body bytes, then stop sending (the connection stays open)
    length_delta announce Content-Length + delta (the body is sent unchanged)
    no_length    send no Content-Length (the body ends when the connection closes)
    flip_byte    xor 0xFF into the body byte at this offset
    extra_bytes  append this many bytes of "x" beyond the announced length
    endless      after the body, send "x" without end until the client goes away or the fakes
                 stop (with no_length, or with a length_delta that announces more than is sent)
    rate_bps     send at most this many bytes per second
    redirect     answer a redirect to this address (status 302 unless `status` is given)
    hold         wait before the headers until POST /_fake/release {"path": ...} (or until the
                 fakes stop); the request is counted when it arrives, so a test can see it wait.
                 Over plain HTTP a client that closes the connection meanwhile is seen: the
                 path is recorded under kind "left" and nothing is sent
    drop         close the connection without an answer, before the route sees the request (a
                 service that cannot be reached); the request is counted
    times        apply the knobs to this many requests only, then forget them
    """

    FIELDS = ("status", "delay_ms", "stall_after", "length_delta", "no_length", "flip_byte",
              "extra_bytes", "endless", "rate_bps", "redirect", "hold", "drop", "times")


def take_knobs(table, key):
    """The knobs set in `table` for `key` ({} when none), counting down their "times": the last
    time forgets them. The caller holds the table's lock."""
    knobs = table.get(key)
    if not knobs:
        return {}
    if "times" in knobs:
        knobs["times"] -= 1
        if knobs["times"] <= 0:
            del table[key]
    return dict(knobs)


def allow_origin(request, response):
    """Lets the page of the origin that the request names read the answer (the hub's page calls
    from its own origin, tessary://localhost)."""
    origin = request.headers.get("Origin")
    if origin:
        response.headers["Access-Control-Allow-Origin"] = origin
        response.headers["Vary"] = "Origin"
    return response


def preflight(request, methods):
    """The answer to a browser's preflight for these methods and the headers it asks for."""
    response = Response(204)
    response.headers["Access-Control-Allow-Methods"] = methods
    response.headers["Access-Control-Allow-Headers"] = request.headers.get(
        "Access-Control-Request-Headers", "content-type")
    response.headers["Access-Control-Max-Age"] = "600"
    return allow_origin(request, response)


class App:
    def __init__(self, state_dir, base):
        self.state_dir = pathlib.Path(state_dir)
        self.base = base
        self.lock = threading.Lock()
        self.routes = []          # (method, path, is_prefix, handler)
        self.controls = {}        # service name -> handler(dict) -> dict
        self.knobs = {}
        self.counts = {}
        self.records = {}         # kind -> [json-able values]
        self.stopping = threading.Event()
        self.releases = {}        # path -> Event that lets its held requests go on
        # What one service offers the others, by name (for example the account service's check
        # of its access tokens, or object storage's signed addresses).
        self.shared = {}

    # for services
    def route(self, method, path, handler, prefix=False):
        self.routes.append((method, path, prefix, handler))

    def control(self, service, handler):
        self.controls[service] = handler

    def record(self, kind, value):
        with self.lock:
            self.records.setdefault(kind, []).append(value)

    def find(self, method, path):
        best = None
        for m, p, prefix, handler in self.routes:
            if m != method and m != "*":
                continue
            if (prefix and path.startswith(p)) or path == p:
                if best is None or len(p) > len(best[0]):
                    best = (p, handler)
        return best[1] if best else None

    def knobs_for(self, path):
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            return take_knobs(self.knobs, path)


def make_certificate(state_dir):
    key, cert = state_dir / "key.pem", state_dir / "ca.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(cert),
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def handler_class(app):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "fakes"

        def log_message(self, fmt, *args):  # quiet: tests read what they need from /_fake/
            pass

        def do_GET(self):
            self.handle_any("GET")

        def do_POST(self):
            self.handle_any("POST")

        def do_PUT(self):
            self.handle_any("PUT")

        def do_DELETE(self):
            self.handle_any("DELETE")

        def do_HEAD(self):
            self.handle_any("HEAD")

        def do_OPTIONS(self):
            self.handle_any("OPTIONS")

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length else b""

        def handle_any(self, method):
            parts = urllib.parse.urlsplit(self.path)
            path = parts.path
            request = Request(method, path, urllib.parse.parse_qs(parts.query, keep_blank_values=True),
                              self.headers, self.read_body())
            if path.startswith("/_fake/"):
                return self.send(self.control(request), {})
            knobs = app.knobs_for(path)
            if knobs.get("drop"):
                self.close_connection = True
                return
            handler = app.find(method, path)
            try:
                response = handler(request) if handler else Response.text("not found", 404)
            except Exception as error:  # a fault in a fake must show in the test, not hang it
                response = Response.text(f"fake failed: {error!r}", 500)
            if response is None:  # the route drops the connection: a service that cannot be reached
                self.close_connection = True
                return
            if "redirect" in knobs:
                response = Response(knobs.get("status", 302), headers={"Location": knobs["redirect"]})
            elif "status" in knobs:
                response = Response(knobs["status"])
            if knobs.get("hold"):
                with app.lock:
                    release = app.releases.setdefault(path, threading.Event())
                    if app.stopping.is_set():
                        release.set()
                if not self.wait_unless_left(release):
                    app.record("left", path)
                    self.close_connection = True
                    return
            self.send(response, knobs)

        def wait_unless_left(self, release):
            """Waits for `release`; False when the client closes the connection first. Seen on
            plain HTTP only: over TLS a closing client's alert looks like data."""
            watch = not isinstance(self.connection, ssl.SSLSocket)
            while watch and not release.is_set():
                if select.select([self.connection], [], [], 0.05)[0]:
                    try:
                        if self.connection.recv(1, socket.MSG_PEEK) == b"":
                            return False
                    except OSError:
                        return False
                    watch = False  # the client sent more: only the release ends the wait
            release.wait()
            return True

        def control(self, request):
            name = request.path[len("/_fake/"):]
            if name == "knobs":
                value = request.json()
                path = value.pop("path")
                unknown = set(value) - set(Knobs.FIELDS)
                if unknown:
                    return Response.text(f"unknown knobs {sorted(unknown)}", 400)
                with app.lock:
                    if value:
                        app.knobs[path] = value
                    else:
                        app.knobs.pop(path, None)
                    if value.get("hold"):
                        app.releases[path] = threading.Event()
                return Response.json({})
            if name == "release":
                with app.lock:
                    release = app.releases.setdefault(request.json()["path"], threading.Event())
                release.set()
                return Response.json({})
            if name == "reset":
                with app.lock:
                    app.knobs.clear()
                    app.counts.clear()
                    app.records.clear()
                    for release in app.releases.values():
                        release.set()
                    app.releases.clear()
                for handler in app.controls.values():
                    handler({"reset": True})
                return Response.json({})
            if name == "requests":
                with app.lock:
                    return Response.json(dict(app.counts))
            if name == "records":
                with app.lock:
                    return Response.json(list(app.records.get(request.arg("kind"), [])))
            if name == "state":
                value = request.json()
                service = app.controls.get(value.pop("service", None))
                if service is None:
                    return Response.text("no such service", 404)
                try:
                    return Response.json(service(value) or {})
                except ValueError as refused:  # a control the service does not take
                    return Response.text(str(refused), 400)
            return Response.text("no such control", 404)

        def send(self, response, knobs):
            if knobs.get("delay_ms"):
                time.sleep(knobs["delay_ms"] / 1000)
            if response.talk is not None:
                return self.switch_to_websocket(response.talk)
            length = response.length()
            self.send_response(response.status)
            for name, value in response.headers.items():
                self.send_header(name, value)
            if knobs.get("no_length"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(length + knobs.get("length_delta", 0)))
            try:
                self.end_headers()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                # The client went away while the answer was held or delayed.
                self.close_connection = True
                return
            if self.command == "HEAD":
                return
            sent = 0
            stall = knobs.get("stall_after")
            flip = knobs.get("flip_byte")
            rate = knobs.get("rate_bps")
            started = time.monotonic()
            try:
                for piece in response.chunks():
                    if flip is not None and sent <= flip < sent + len(piece):
                        piece = bytearray(piece)
                        piece[flip - sent] ^= 0xFF
                        piece = bytes(piece)
                    if stall is not None and sent + len(piece) > stall:
                        piece = piece[:max(0, stall - sent)]
                    if rate:
                        wait = started + (sent + len(piece)) / rate - time.monotonic()
                        if wait > 0:
                            time.sleep(wait)
                    self.wfile.write(piece)
                    sent += len(piece)
                    if stall is not None and sent >= stall:
                        self.wfile.flush()
                        app.stopping.wait()  # hold the connection open until the fakes stop
                        return
                if knobs.get("extra_bytes"):
                    self.wfile.write(b"x" * knobs["extra_bytes"])
                if knobs.get("endless"):
                    self.close_connection = True
                    filler = b"x" * (64 * 1024)
                    while not app.stopping.is_set():
                        self.wfile.write(filler)
                if knobs.get("length_delta") or knobs.get("extra_bytes"):
                    self.close_connection = True
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

        def switch_to_websocket(self, talk):
            self.close_connection = True
            headers = websocket.accept(self.headers)
            if headers is None:
                return self.send(Response.text("a WebSocket upgrade was expected", 400), {})
            self.send_response(101)
            for name, value in headers.items():
                self.send_header(name, value)
            try:
                self.end_headers()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                return
            connection = websocket.Connection(self.rfile, self.connection)
            try:
                talk(connection)
            finally:
                connection.drop()

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True, help="folder for the certificate and services' files")
    parser.add_argument("--services", default="", help="comma-separated modules of services/ to load")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    args = parser.parse_args()

    state_dir = pathlib.Path(args.state).resolve()
    state_dir.mkdir(parents=True, exist_ok=True)
    app = App(state_dir, "")
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler_class(app))
    server.daemon_threads = True
    port = server.server_address[1]
    scheme = "http" if args.http else "https"
    app.base = f"{scheme}://127.0.0.1:{port}"
    ready = {"base": app.base, "port": port}
    if not args.http:
        key, cert = make_certificate(state_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        ready["ca"] = str(cert)

    for name in filter(None, args.services.split(",")):
        importlib.import_module(f"services.{name}").register(app)

    def stop(*_):
        app.stopping.set()
        with app.lock:
            for release in app.releases.values():
                release.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(json.dumps(ready, sort_keys=True), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
