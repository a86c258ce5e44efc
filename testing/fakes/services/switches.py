"""The account backend's query of feature switches, as the page calls it over HTTP:

    POST /api/query    {"path": "featureSwitches:forPrefixes", "args": {"prefixes": [...]},
                        "format": "json"}
        200 {"status": "success", "value": {id: true/false, ...}, "logLines": []}, the switches
            set through the control whose id is one of the prefixes followed by "."
        400 {"status": "error", "errorMessage": ...} for another function or a bad body
    OPTIONS /api/query the browser's preflight

The page calls from its own origin (tessary://localhost), so every answer allows the origin
that the request names. Records kind "switch-queries": {"prefixes", "authorized"} (whether a
bearer token came; never the token).

Control (POST /_fake/state {"service": "switches", ...}):
    {"switches": {id: bool, ...}}   the backend's values from now on (default: none)
"""

import threading

from fakes import Response, allow_origin, preflight

PATH = "/api/query"
QUERY = "featureSwitches:forPrefixes"


def register(app):
    lock = threading.Lock()
    switches = {}

    def error(request, message):
        return allow_origin(request, Response.json({"status": "error", "errorMessage": message}, 400))

    def query(request):
        try:
            body = request.json()
        except ValueError:
            return error(request, "the body is not JSON")
        if not isinstance(body, dict) or body.get("path") != QUERY:
            return error(request, "no such query")
        prefixes = (body.get("args") or {}).get("prefixes")
        if not isinstance(prefixes, list) or not all(isinstance(p, str) for p in prefixes):
            return error(request, "prefixes must be a list of texts")
        authorized = (request.headers.get("Authorization") or "").startswith("Bearer ")
        app.record("switch-queries", {"prefixes": prefixes, "authorized": authorized})
        with lock:
            value = {key: on for key, on in switches.items()
                     if any(key.startswith(prefix + ".") for prefix in prefixes)}
        return allow_origin(request, Response.json({"status": "success", "value": value, "logLines": []}))

    def control(value):
        with lock:
            if value.get("reset"):
                switches.clear()
            if "switches" in value:
                switches.clear()
                switches.update({str(k): bool(v) for k, v in value["switches"].items()})
            return {"switches": dict(switches)}

    app.route("OPTIONS", PATH, lambda request: preflight(request, "POST"))
    app.route("POST", PATH, query)
    app.control("switches", control)
