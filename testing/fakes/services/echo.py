"""Echo: any method on /echo answers what the request was, as JSON:
{"method": ..., "path": ..., "query": ..., "headers": {lower-case name: value}, "body": text}."""

from fakes import Response


def register(app):
    def echo(request):
        return Response.json({
            "method": request.method,
            "path": request.path,
            "query": {k: v[0] for k, v in request.query.items()},
            "headers": {k.lower(): v for k, v in request.headers.items()},
            "body": request.body.decode("utf-8", "replace"),
        })

    app.route("*", "/echo", echo, prefix=True)
