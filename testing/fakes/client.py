"""Starting the fakes from a Python test, and talking to their control routes.

    with Fakes(["files"]) as fakes:
        fakes.knobs("/files/a.tar.gz", stall_after=100)
        urllib.request.urlopen(fakes.base + "/files/a.tar.gz", context=fakes.ssl_context())
"""

import json
import pathlib
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent


class Fakes:
    def __init__(self, services, http=False, state=None):
        self.services = services
        self.http = http
        self.state = pathlib.Path(state) if state else None
        self.owns_state = state is None
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if self.state is None:
            self.state = pathlib.Path(tempfile.mkdtemp(prefix="tessary-fakes-"))
        command = [sys.executable, str(HERE / "fakes.py"), "--state", str(self.state),
                   "--services", ",".join(self.services)]
        if self.http:
            command.append("--http")
        # In a session of their own: a terminal's Ctrl+C reaches the program that started them,
        # which stops them after what uses them.
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, start_new_session=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the fakes did not start (exit {self.proc.wait()})")
        ready = json.loads(line)
        self.base, self.port, self.ca = ready["base"], ready["port"], ready.get("ca")
        return self

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc = None
        if self.owns_state and self.state:
            shutil.rmtree(self.state, ignore_errors=True)

    def ssl_context(self):
        return ssl.create_default_context(cafile=self.ca) if self.ca else None

    def control(self, name, value=None):
        data = None if value is None else json.dumps(value).encode()
        request = urllib.request.Request(f"{self.base}/_fake/{name}", data=data,
                                         method="POST" if data is not None else "GET")
        with urllib.request.urlopen(request, context=self.ssl_context(), timeout=30) as answer:
            return json.loads(answer.read() or b"null")

    def knobs(self, path, **knobs):
        return self.control("knobs", {"path": path, **knobs})

    def requests(self):
        return self.control("requests")

    def records(self, kind):
        return self.control(f"records?kind={kind}")

    def reset(self):
        return self.control("reset", {})
