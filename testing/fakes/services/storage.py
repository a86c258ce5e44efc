"""Object storage: files behind signed addresses that expire, as the library's backend hands them
out (previews, fonts, downloads, exported bundles) and as it takes uploads.

    GET  /storage/<key>?expires=<unix ms>&signature=<hex>   the object (HEAD alike)
    PUT  /storage/<key>?expires=<unix ms>&signature=<hex>   stores the body as the object
    OPTIONS /storage/<key>                                  the browser's preflight

A signature is an HMAC-SHA256, with a key made at start, of the method, the key, the expiry and,
for an upload, the request headers that the address was made for (their names in lower case, in
byte order): an upload must carry exactly those values. A bad or missing signature answers 403
"SignatureDoesNotMatch", an address past its expiry 403 "AccessDenied: Request has expired",
a missing object 404 "NoSuchKey" (each as a small XML error document, as object stores answer).
The page reads from its own origin, so every answer allows the origin that the request names.

Records kind "storage-put": {"key", "headers" (the signed ones as sent), "bytes"} for every
upload that was stored.

Offered to the other services (app.shared["storage"]):
    sign(key, method="GET", headers=None) -> the signed address
    sign_expiring(...) -> (the signed address, its expiry in unix ms)
    has(key) -> whether the object is there
    put(key, data, content_type) / put_lazy(key, make, content_type)   store an object (`make`
        is called on the first read)
    get(key) -> (bytes, content type) or None
    delete(key)

Control (POST /_fake/state {"service": "storage", ...}):
    {"ttl_ms": N}      how long the addresses made from now on live (default an hour)
    {"expire": true}   every address made so far has expired
    {"reset": true}    forget the uploads (objects that services put stay) and the settings
The answer is {"objects": number of objects}.
"""

import hashlib
import hmac
import secrets
import threading
import time
import urllib.parse

from fakes import Response, allow_origin, preflight

PREFIX = "/storage/"
DEFAULT_TTL_MS = 60 * 60 * 1000
# The largest upload the store takes.
MAX_UPLOAD = 80 * 1024 * 1024


def now_ms():
    return int(time.time() * 1000)


def error(status, code, message):
    body = (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code>'
            f"<Message>{message}</Message></Error>")
    return Response.text(body, status, "application/xml")


def register(app):
    lock = threading.Lock()
    secret = secrets.token_bytes(32)
    objects = {}              # key -> {"data": bytes or None, "make": callable, "type": text}
    uploaded = set()          # keys stored by uploads (forgotten at reset)
    settings = {"ttl_ms": DEFAULT_TTL_MS, "not_before": 0}

    def signature(method, key, expires, headers):
        signed = "\n".join(f"{name.lower()}:{value}" for name, value in sorted(
            (name.lower(), value) for name, value in (headers or {}).items()))
        text = f"{method}\n{key}\n{expires}\n{signed}"
        return hmac.new(secret, text.encode("utf-8"), hashlib.sha256).hexdigest()

    def sign_expiring(key, method="GET", headers=None):
        with lock:
            expires = now_ms() + settings["ttl_ms"]
        query = {"expires": str(expires), "signature": signature(method, key, expires, headers)}
        if headers:
            query["headers"] = ",".join(sorted(name.lower() for name in headers))
        return f"{app.base}{PREFIX}{urllib.parse.quote(key)}?{urllib.parse.urlencode(query)}", expires

    def sign(key, method="GET", headers=None):
        return sign_expiring(key, method, headers)[0]

    def has(key):
        with lock:
            return key in objects

    def put(key, data, content_type):
        with lock:
            objects[key] = {"data": bytes(data), "make": None, "type": content_type}

    def put_lazy(key, make, content_type):
        with lock:
            objects[key] = {"data": None, "make": make, "type": content_type}

    def get(key):
        with lock:
            entry = objects.get(key)
        if entry is None:
            return None
        if entry["data"] is None:
            data = entry["make"]()
            with lock:
                entry["data"] = data
        return entry["data"], entry["type"]

    def delete(key):
        with lock:
            objects.pop(key, None)
            uploaded.discard(key)

    app.shared["storage"] = {"sign": sign, "sign_expiring": sign_expiring, "has": has, "put": put, "put_lazy": put_lazy,
                             "get": get, "delete": delete}

    def checked(request, method):
        """The object key when the address is signed for this request, else the error answer."""
        key = urllib.parse.unquote(request.path[len(PREFIX):])
        try:
            expires = int(request.arg("expires", ""))
        except ValueError:
            return None, error(403, "AccessDenied", "Query-string authentication requires the expires parameter")
        names = [name for name in (request.arg("headers") or "").split(",") if name]
        headers = {name: request.headers.get(name) or "" for name in names}
        expected = signature(method, key, expires, headers)
        if not hmac.compare_digest(expected, request.arg("signature") or ""):
            return None, error(403, "SignatureDoesNotMatch",
                               "The request signature we calculated does not match the signature you provided")
        with lock:
            not_before = settings["not_before"]
        if expires <= now_ms() or expires <= not_before:
            return None, error(403, "AccessDenied", "Request has expired")
        return (key, headers), None

    def read(request):
        found, refused = checked(request, "GET")
        if refused:
            return allow_origin(request, refused)
        answer = get(found[0])
        if answer is None:
            return allow_origin(request, error(404, "NoSuchKey", "The specified key does not exist."))
        data, content_type = answer
        return allow_origin(request, Response(200, data, {"Cache-Control": "private, max-age=600"}, content_type))

    def write(request):
        found, refused = checked(request, "PUT")
        if refused:
            return allow_origin(request, refused)
        key, headers = found
        if len(request.body) > MAX_UPLOAD:
            return allow_origin(request, error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size"))
        content_type = request.headers.get("Content-Type") or "application/octet-stream"
        with lock:
            objects[key] = {"data": request.body, "make": None, "type": content_type}
            uploaded.add(key)
        app.record("storage-put", {"key": key, "headers": headers, "bytes": len(request.body)})
        return allow_origin(request, Response(200, b"", {"ETag": '"' + hashlib.md5(request.body).hexdigest() + '"'}))

    def control(value):
        with lock:
            if value.get("reset"):
                for key in uploaded:
                    objects.pop(key, None)
                uploaded.clear()
                settings.update(ttl_ms=DEFAULT_TTL_MS, not_before=0)
            if "ttl_ms" in value:
                settings["ttl_ms"] = int(value["ttl_ms"])
            if value.get("expire"):
                settings["not_before"] = now_ms() + settings["ttl_ms"]
            return {"objects": len(objects)}

    app.route("GET", PREFIX, read, prefix=True)
    app.route("HEAD", PREFIX, read, prefix=True)
    app.route("PUT", PREFIX, write, prefix=True)
    app.route("OPTIONS", PREFIX, lambda request: preflight(request, "GET, HEAD, PUT"), prefix=True)
    app.control("storage", control)
