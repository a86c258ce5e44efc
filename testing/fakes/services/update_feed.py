"""The hub's update feed and its package.

    GET /tessary/updates/stable/latest.json   the feed, as set through the control below
    GET /updates/package                      the package bytes

Control (POST /_fake/state {"service": "update_feed", ...}):
    {"feed": <JSON value or text>}        the feed document (a text is served as it is, for
                                          documents that are not JSON); null: answer 404
    {"package_file": "/path"}             the package served at /updates/package
The per-path knobs (no_length, rate_bps, status, flip_byte...) shape either answer; a wrong
signature is a feed whose "signature" does not match the package."""

import json

from fakes import Response

FEED = "/tessary/updates/stable/latest.json"
PACKAGE = "/updates/package"


def register(app):
    state = {"feed": None, "package_file": None}

    def feed(request):
        if state["feed"] is None:
            return Response.text("no feed", 404)
        if isinstance(state["feed"], str):
            return Response.text(state["feed"], content_type="application/json")
        return Response.json(state["feed"])

    def package(request):
        if not state["package_file"]:
            return Response.text("no package", 404)
        return Response(file=state["package_file"])

    def control(value):
        if value.get("reset"):
            state.update(feed=None, package_file=None)
            return {}
        for key in ("feed", "package_file"):
            if key in value:
                state[key] = value[key]
        return {"package": app.base + PACKAGE}

    app.route("GET", FEED, feed)
    app.route("GET", PACKAGE, package)
    app.control("update_feed", control)
