"""WebSocket (RFC 6455) over an accepted HTTP/1.1 connection, for the fakes' services; and the
small client side that their tests use.

Server side: `accept(headers)` answers the headers of the 101 answer for a request that asks for
the upgrade (None when it does not), after which the service talks through `Connection`. Only
text messages are spoken; a binary message, an unmasked client frame or a message over the size
limit closes the connection with the close code the standard names for it.

Python's standard library only.
"""

import base64
import hashlib
import os
import socket
import struct
import threading
import urllib.parse

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# The largest message taken from a peer; a fake's clients send small JSON messages.
MAX_MESSAGE = 16 * 1024 * 1024

TEXT, BINARY, CLOSE, PING, PONG, CONTINUATION = 0x1, 0x2, 0x8, 0x9, 0xA, 0x0
CLOSE_NORMAL, CLOSE_PROTOCOL, CLOSE_UNSUPPORTED, CLOSE_TOO_BIG = 1000, 1002, 1003, 1009


def mask(payload, key):
    """The payload XOR the repeated 4-byte key (masking and unmasking alike)."""
    n = len(payload)
    if n == 0:
        return payload
    stream = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")


def accept_value(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode("ascii")).digest()).decode("ascii")


def accept(headers):
    """The headers of the "101 Switching Protocols" answer to an upgrade request, or None when
    the request is no WebSocket upgrade this side speaks."""
    upgrade = (headers.get("Upgrade") or "").lower()
    connection = [part.strip().lower() for part in (headers.get("Connection") or "").split(",")]
    key = headers.get("Sec-WebSocket-Key") or ""
    if upgrade != "websocket" or "upgrade" not in connection or headers.get("Sec-WebSocket-Version") != "13":
        return None
    try:
        if len(base64.b64decode(key, validate=True)) != 16:
            return None
    except ValueError:
        return None
    # No extension is taken up: every frame goes as it is.
    return {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Accept": accept_value(key)}


class Closed(Exception):
    """The connection ended: closed by either side, or dropped."""


class Connection:
    """One WebSocket connection. `receive` is for one reader thread; `send` and `close` may be
    called from any thread. `masked`: this side masks its frames (a client)."""

    def __init__(self, reader, sock, masked=False, owns_socket=False):
        self.reader = reader          # buffered reader of the socket
        self.sock = sock
        self.masked = masked
        self.owns_socket = owns_socket
        self.send_lock = threading.Lock()
        self.closed = False

    # ---- reading ------------------------------------------------------------------------------

    def _exactly(self, n):
        data = self.reader.read(n) if n else b""
        if len(data) != n:
            raise Closed("the connection ended")
        return data

    def _frame(self):
        first, second = self._exactly(2)
        fin, opcode = first & 0x80, first & 0x0F
        masked, length = second & 0x80, second & 0x7F
        if first & 0x70:
            self._fail(CLOSE_PROTOCOL, "no extension was agreed")
        if length == 126:
            length = struct.unpack("!H", self._exactly(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._exactly(8))[0]
        if bool(masked) == self.masked:
            self._fail(CLOSE_PROTOCOL, "frames from a client are masked, from a server not")
        if opcode >= CLOSE and (length > 125 or not fin):
            self._fail(CLOSE_PROTOCOL, "a control frame is short and whole")
        if length > MAX_MESSAGE:
            self._fail(CLOSE_TOO_BIG, "the message is too large")
        key = self._exactly(4) if masked else None
        payload = self._exactly(length)
        if key:
            payload = mask(payload, key)
        return bool(fin), opcode, payload

    def receive(self):
        """The next text message, or None once the connection has ended."""
        parts, size = [], 0
        try:
            while True:
                fin, opcode, payload = self._frame()
                if opcode == PING:
                    self._send(PONG, payload)
                    continue
                if opcode == PONG:
                    continue
                if opcode == CLOSE:
                    code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else CLOSE_NORMAL
                    self.close(code if code in (CLOSE_NORMAL, 1001) else CLOSE_NORMAL)
                    return None
                if opcode == BINARY or (opcode == CONTINUATION and not parts) or (opcode == TEXT and parts):
                    self._fail(CLOSE_UNSUPPORTED if opcode == BINARY else CLOSE_PROTOCOL, "text messages only")
                parts.append(payload)
                size += len(payload)
                if size > MAX_MESSAGE:
                    self._fail(CLOSE_TOO_BIG, "the message is too large")
                if fin:
                    try:
                        return b"".join(parts).decode("utf-8")
                    except UnicodeDecodeError:
                        self._fail(1007, "text is UTF-8")
        except (Closed, OSError, ValueError):
            self.drop()
            return None

    def _fail(self, code, reason):
        self.close(code, reason)
        raise Closed(reason)

    # ---- writing ------------------------------------------------------------------------------

    def _send(self, opcode, payload):
        header = bytearray([0x80 | opcode])
        mask_bit = 0x80 if self.masked else 0
        if len(payload) < 126:
            header.append(mask_bit | len(payload))
        elif len(payload) < 1 << 16:
            header.append(mask_bit | 126)
            header += struct.pack("!H", len(payload))
        else:
            header.append(mask_bit | 127)
            header += struct.pack("!Q", len(payload))
        if self.masked:
            key = os.urandom(4)
            header += key
            payload = mask(payload, key)
        with self.send_lock:
            if self.closed:
                raise Closed("the connection has ended")
            try:
                self.sock.sendall(bytes(header) + payload)
            except OSError as error:
                self.closed = True
                raise Closed(str(error)) from None

    def send(self, text):
        """Sends one text message; raises Closed once the connection has ended."""
        self._send(TEXT, text.encode("utf-8"))

    def close(self, code=CLOSE_NORMAL, reason=""):
        """Says goodbye with a close frame, then ends the connection."""
        try:
            self._send(CLOSE, struct.pack("!H", code) + reason.encode("utf-8")[:120])
        except Closed:
            pass
        self.drop()

    def drop(self):
        """Ends the connection without a word, as a lost network does."""
        with self.send_lock:
            self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        if self.owns_socket:
            self.reader.close()
            self.sock.close()


def connect(url, timeout=30):
    """A client connection to a ws:// address (tests only; no TLS)."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "ws":
        raise ValueError("ws:// addresses only")
    sock = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
    key = base64.b64encode(os.urandom(16)).decode("ascii")
    path = parts.path + (f"?{parts.query}" if parts.query else "")
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {parts.netloc}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                 .encode("ascii"))
    reader = sock.makefile("rb")
    status = reader.readline().decode("latin-1")
    headers = {}
    while True:
        line = reader.readline().decode("latin-1").strip()
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if " 101 " not in status or headers.get("sec-websocket-accept") != accept_value(key):
        reader.close()
        sock.close()
        raise ConnectionError(f"no WebSocket upgrade: {status.strip()}")
    return Connection(reader, sock, masked=True, owns_socket=True)
