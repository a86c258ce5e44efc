"""Static files: GET /files/<path> answers the file <state>/files/<path>."""

import pathlib

from fakes import Response


def register(app):
    root = (app.state_dir / "files").resolve()
    root.mkdir(parents=True, exist_ok=True)

    def serve(request):
        target = (root / request.path[len("/files/"):]).resolve()
        if root not in target.parents or not target.is_file():
            return Response.text("not found", 404)
        return Response(file=str(target))

    app.route("GET", "/files/", serve, prefix=True)
    app.route("HEAD", "/files/", serve, prefix=True)
