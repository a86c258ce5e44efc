"""The maker's download host: the signed tool catalog of each channel and the tool packages.

GET /tessary/tools/<channel>/catalog.json(.sig) and GET /packages/<name> answer the files under
<state>/download/. At start the service makes two minisign key pairs without passwords, one that
signs catalogs and one that signs tool packages (nothing outlives the fakes' state folder).

Control (POST /_fake/state with "service": "download" and one of):
  {"keys": true}
      -> {"catalog_pubkey": Base64 of the public-key file, "tools_pubkey": the same,
          "tools_secret_key": path of the package-signing secret key}
  {"package": {"name": "l-1.0.0.tar.gz", "folder": "/abs/folder", "signed": "" }}
      signs the folder's file manifest and packs it (scripts/package-tool)
      -> {"url": ..., "sha256": ..., "size": ...}
  {"catalog": {...document...}, "channel": "dev"}
      writes catalog.json and its signature (Base64 of the minisign file, trusted comment
      "tessary catalog"); "unsigned": true writes no signature, "text" instead of "catalog"
      stores those exact bytes
"""

import base64
import json
import pathlib
import subprocess

from fakes import Response, HERE

PACKAGE_TOOL = HERE.parent.parent / "scripts" / "package-tool"


def register(app):
    root = (app.state_dir / "download").resolve()
    keys = root / "keys"
    keys.mkdir(parents=True, exist_ok=True)
    for name in ("catalog", "tools"):
        if not (keys / f"{name}.pub").exists():
            subprocess.run(["minisign", "-G", "-W", "-p", str(keys / f"{name}.pub"), "-s",
                            str(keys / f"{name}.key")], check=True, stdout=subprocess.DEVNULL,
                           stdin=subprocess.DEVNULL)

    def pub(name):
        return base64.b64encode((keys / f"{name}.pub").read_bytes()).decode()

    def serve(request):
        target = (root / request.path.lstrip("/")).resolve()
        if root not in target.parents or keys in target.parents or not target.is_file():
            return Response.text("not found", 404)
        return Response(file=str(target))

    def control(value):
        if value.get("reset"):
            return {}
        if value.get("keys"):
            return {"catalog_pubkey": pub("catalog"), "tools_pubkey": pub("tools"),
                    "tools_secret_key": str(keys / "tools.key")}
        if "package" in value:
            p = value["package"]
            out = root / "packages" / p["name"]
            out.parent.mkdir(parents=True, exist_ok=True)
            made = subprocess.run([str(PACKAGE_TOOL), "--key", str(keys / "tools.key"), "--out", str(out),
                                   "--signed", p.get("signed", ""), p["folder"]],
                                  check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            info = json.loads(made.stdout)
            return {"url": f"{app.base}/packages/{p['name']}", **info}
        if "catalog" in value or "text" in value:
            folder = root / "tessary" / "tools" / value["channel"]
            folder.mkdir(parents=True, exist_ok=True)
            text = value["text"] if "text" in value else json.dumps(value["catalog"], indent=1)
            (folder / "catalog.json").write_text(text)
            sig = folder / "catalog.json.sig"
            if sig.exists():
                sig.unlink()
            if not value.get("unsigned"):
                raw = folder / "catalog.json.minisig"
                subprocess.run(["minisign", "-S", "-s", str(keys / "catalog.key"), "-t", "tessary catalog",
                                "-m", str(folder / "catalog.json"), "-x", str(raw)],
                               check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                sig.write_text(base64.b64encode(raw.read_bytes()).decode())
                raw.unlink()
            return {"url": f"{app.base}/tessary/tools/{value['channel']}/catalog.json"}
        return {"error": "unknown control"}

    app.route("GET", "/tessary/", serve, prefix=True)
    app.route("GET", "/packages/", serve, prefix=True)
    app.control("download", control)
