"""The loopback test server of the C remote tests (tests/c/remote/loopback_server.py),
driven from Python: plain http on 127.0.0.1, answers scripted per route, and the log of
every request it saw."""
import json
import pathlib
import subprocess
import sys

SERVER = pathlib.Path(__file__).resolve().parent.parent / "c" / "remote" / "loopback_server.py"


class Loopback:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(SERVER)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.url = "http://127.0.0.1:%d" % self.port

    def send(self, cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def script(self, method, path, query, answers):
        assert self.send({"cmd": "script", "method": method, "path": path, "query": query,
                          "answers": answers}) == {"ok": True}

    def echo(self, lib):
        """Echo-solve mode: unscripted routine calls are served by the library at lib."""
        assert self.send({"cmd": "echo", "lib": str(lib)}) == {"ok": True}

    def log(self):
        return self.send({"cmd": "log"})["log"]

    def stop(self):
        self.proc.stdin.write(json.dumps({"cmd": "stop"}) + "\n")
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
