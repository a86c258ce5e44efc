"""The maker's account site and account backend, as far as the hub's sign-in reads them.

Account site
    GET  /account/desktop-auth?state&port&protocol=2&challenge&app
         The hand-off page. It signs the user in at once and sends the browser back to
         http://127.0.0.1:<port>/callback with a one-time code bound to the challenge and the
         unchanged state, or with an error (see `control`). Records kind "handoff" (the query).

Account backend
    POST /desktop/auth/exchange   {"app","client","code","verifier"}
         200 {"token","expiresAt","userId"}; 400 for a body that is not such an object; 401
         {"error": code} for an unknown, used or expired code, another app or client, or a
         verifier whose S256 is not the code's challenge. Records kind "exchange" (the body).
    GET  /client/auth/convex/token        Authorization: Bearer <session token>
         200 {"token": a three-part access token whose middle part is unpadded URL-safe Base64
         of {"sub","iat","exp","email"?,"name"?}}, or 401 when the session is unknown or ended.
         The backend's deployment (deployment.py) accepts only access tokens made here, through
         app.shared["account"]["verify"](token) -> (claims, None) or (None, why refused).
    POST /client/auth/sign-out            Authorization: Bearer <session token>
         Ends the session; 200 {} whatever it was. Records kind "sign-out" (the token).

Control (POST /_fake/state {"service": "account", ...}), every key optional:
    handoff            "code" (default), or "error": the callback carries "error" (below)
    error, error_description, callback_state
                       what an error callback carries; callback_state replaces the state in
                       any callback (a mismatch); null leaves a key out
    exchange_error     answer every exchange 401 with this code
    session_ttl_ms     a session's life (default one day)
    access_ttl_s       an access token's life in seconds (default 3600); null: no "exp"
    email, name        the account's details in access tokens; null leaves them out
    user_id            the account id (default "user-1")
    add_session        {"token", "userId"}: a session the backend accepts from now on
    end_sessions       true: every session ends (the next token request answers 401)
    expire_access_tokens true: every access token made so far has expired
    reset              forget codes and sessions and restore the defaults
The answer is {"sessions": [live session tokens]}.

The per-path knobs of the fakes (status, delay_ms, times, ...) apply to every route here, and
/_fake/requests counts the requests of each.
"""

import base64
import hashlib
import json
import secrets
import threading
import time
import urllib.parse

from fakes import Response

DEFAULTS = {
    "handoff": "code",
    "error": "access_denied",
    "error_description": None,
    "callback_state": None,
    "exchange_error": None,
    "session_ttl_ms": 24 * 3600 * 1000,
    "access_ttl_s": 3600,
    "email": "ann@example.com",
    "name": "Ann Example",
    "user_id": "user-1",
}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def s256(verifier):
    return b64url(hashlib.sha256(verifier.encode("ascii")).digest())


def register(app):
    lock = threading.Lock()
    settings = dict(DEFAULTS)
    codes = {}      # code -> {"challenge", "app", "used", "expires"}
    sessions = {}   # session token -> user id
    issued = {}     # access token -> its claims

    def control(value):
        with lock:
            if value.get("reset"):
                settings.clear()
                settings.update(DEFAULTS)
                codes.clear()
                sessions.clear()
                issued.clear()
            for key in DEFAULTS:
                if key in value:
                    settings[key] = value[key]
            if "add_session" in value:
                sessions[value["add_session"]["token"]] = value["add_session"]["userId"]
            if value.get("end_sessions"):
                sessions.clear()
            if value.get("expire_access_tokens"):
                for claims in issued.values():
                    claims["exp"] = min(claims.get("exp", 0), int(time.time()) - 1)
            return {"sessions": sorted(sessions)}

    def verify(token):
        """The claims of an access token made here and not expired, or the reason why not."""
        with lock:
            claims = issued.get(token)
            claims = dict(claims) if claims is not None else None
        if claims is None:
            return None, "Could not verify the token: it was not issued by this deployment's auth provider"
        if "exp" in claims and claims["exp"] <= time.time():
            return None, "Could not verify the token: it has expired"
        return claims, None

    def handoff(request):
        query = {name: request.arg(name) for name in ("state", "port", "protocol", "challenge", "app")}
        app.record("handoff", query)
        if query["protocol"] != "2" or not query["port"] or not query["state"] or not query["challenge"]:
            return Response.text("bad hand-off", 400)
        with lock:
            pairs = []
            if settings["handoff"] == "error":
                pairs.append(("error", settings["error"]))
                if settings["error_description"] is not None:
                    pairs.append(("error_description", settings["error_description"]))
            else:
                code = secrets.token_urlsafe(24)
                codes[code] = {"challenge": query["challenge"], "app": query["app"], "used": False,
                               "expires": time.time() + 600}
                pairs.append(("code", code))
            state = settings["callback_state"] if settings["callback_state"] is not None else query["state"]
            pairs.append(("state", state))
        target = f"http://127.0.0.1:{int(query['port'])}/callback?{urllib.parse.urlencode(pairs)}"
        return Response(302, b"", {"Location": target}, "text/plain")

    def refuse(code):
        return Response.json({"error": code}, 401)

    def exchange(request):
        try:
            body = request.json()
        except ValueError:
            body = None
        if not isinstance(body, dict) or not all(isinstance(body.get(k), str) for k in
                                                 ("app", "client", "code", "verifier")):
            return Response.json({"error": "invalid_request"}, 400)
        app.record("exchange", body)
        with lock:
            if settings["exchange_error"]:
                return refuse(settings["exchange_error"])
            grant = codes.get(body["code"])
            if grant is None:
                return refuse("invalid_code")
            if grant["used"]:
                return refuse("code_already_used")
            if grant["expires"] < time.time():
                return refuse("code_expired")
            if body["app"] != grant["app"]:
                return refuse("app_mismatch")
            if body["client"] != "desktop":
                return refuse("client_mismatch")
            if s256(body["verifier"]) != grant["challenge"]:
                return refuse("invalid_verifier")
            grant["used"] = True
            token = "session-" + secrets.token_urlsafe(24)
            sessions[token] = settings["user_id"]
            answer = {"token": token, "expiresAt": int(time.time() * 1000) + settings["session_ttl_ms"],
                      "userId": settings["user_id"]}
        return Response.json(answer)

    def bearer(request):
        header = request.headers.get("Authorization") or ""
        return header[len("Bearer "):] if header.startswith("Bearer ") else None

    def access_token(request):
        token = bearer(request)
        with lock:
            user = sessions.get(token)
            if user is None:
                return Response.json({"error": "unauthenticated"}, 401)
            issued_at = int(time.time())
            claims = {"sub": user, "iat": issued_at}
            if settings["access_ttl_s"] is not None:
                claims["exp"] = issued_at + settings["access_ttl_s"]
            for key in ("email", "name"):
                if settings[key] is not None:
                    claims[key] = settings[key]
            header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
            payload = b64url(json.dumps(claims).encode())
            token = f"{header}.{payload}.{b64url(secrets.token_bytes(16))}"
            issued[token] = claims
        return Response.json({"token": token})

    def sign_out(request):
        token = bearer(request)
        app.record("sign-out", token)
        with lock:
            sessions.pop(token, None)
        return Response.json({})

    app.route("GET", "/account/desktop-auth", handoff)
    app.route("POST", "/desktop/auth/exchange", exchange)
    app.route("GET", "/client/auth/convex/token", access_token)
    app.route("POST", "/client/auth/sign-out", sign_out)
    app.control("account", control)
    app.shared["account"] = {"verify": verify}
