"""The crash-report service's envelope endpoint: POST /api/<project>/envelope/.

Every envelope is parsed (header line, then item header and payload pairs, each payload as long
as its header's "length" says or up to the next newline) and recorded under the kind
"envelopes" as {"project", "auth", "content_type", "header", "items": [{"header", "payload"}]},
payloads that are JSON decoded. An envelope that does not parse is answered 400 and recorded
under "bad-envelopes"."""

import json
import re

from fakes import Response

PATH = re.compile(r"^/api/(\d+)/envelope/$")


def parse(body):
    lines = body.split(b"\n", 1)
    header = json.loads(lines[0])
    rest = lines[1] if len(lines) > 1 else b""
    items = []
    while rest.strip():
        item_line, rest = rest.split(b"\n", 1)
        item = json.loads(item_line)
        if "length" in item:
            payload, rest = rest[:item["length"]], rest[item["length"]:]
            if rest.startswith(b"\n"):
                rest = rest[1:]
        else:
            parts = rest.split(b"\n", 1)
            payload, rest = parts[0], parts[1] if len(parts) > 1 else b""
        try:
            payload = json.loads(payload)
        except ValueError:
            payload = payload.decode("utf-8", "replace")
        items.append({"header": item, "payload": payload})
    return header, items


def register(app):
    def envelope(request):
        match = PATH.match(request.path)
        if not match:
            return Response.text("not found", 404)
        try:
            header, items = parse(request.body)
        except (ValueError, KeyError) as error:
            app.record("bad-envelopes", {"error": repr(error)})
            return Response.text("bad envelope", 400)
        app.record("envelopes", {
            "project": match.group(1),
            "auth": request.headers.get("X-Sentry-Auth"),
            "content_type": request.headers.get("Content-Type"),
            "header": header,
            "items": items,
        })
        return Response.json({"id": header.get("event_id")})

    app.route("POST", "/api/", envelope, prefix=True)
