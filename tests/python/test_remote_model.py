"""Models on a remote Env: netlib models read on an Env connected to the loopback test
server in its echo-solve mode (the server solves with this library through ctypes) reach
the optimum of a local solve, and their solution comes back in one routine 14. Calls that
wait on the server release the interpreter lock: another Python thread runs meanwhile, and
a stalled call ends with 10022 within the time-outs."""
import json
import threading
import time

import pytest

import quorixpy
from quorixpy import Env, QuorixError

from loopback import Loopback

NETLIB = ["25fv47", "afiro", "boeing1", "bore3d", "degen2", "e226", "kb2", "pilot4", "recipe"]
LIBRARY = quorixpy.__file__.rsplit("/", 1)[0] + "/.libs/libquorix95.so"


@pytest.fixture
def server(monkeypatch):
    for name in ("HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "QRX_TLS_INSECURE"):
        monkeypatch.delenv(name, raising=False)
    s = Loopback()
    one = lambda routine, values: [{"status": 200, "repeat": 20, "replies": [
        {"routine": routine, "args": [{"type": 1, "values": [v]} for v in values]}]}]
    s.script("POST", "/api/v1/cluster/jobs", "", [{
        "status": 201, "repeat": 5, "headers": {"X-Quorix-Cssessionid": "s1"},
        "text": json.dumps({"jobId": "j1", "queueIndex": -1, "address": s.url})}])
    s.script("PUT", "/api/v1/jobs/j1/worker", "cmd=66", one(66, [0, 4]))
    s.script("PUT", "/api/v1/jobs/j1/worker", "sync=true&cmd=67", one(67, [0]))
    s.echo(LIBRARY)
    yield s
    s.stop()


@pytest.mark.parametrize("name", NETLIB)
def test_remote_read_and_optimize_reach_the_local_optimum(server, data_dir, name):
    path = str(data_dir / "netlib" / (name + ".mps.gz"))
    with Env(params={"OutputFlag": 0}) as local_env:
        local = quorixpy.read(path, env=local_env)
        local.optimize()
        expected = local.ObjVal
        local.dispose()
    with Env(params={"ComputeServer": server.url, "OutputFlag": 0}) as env:
        m = quorixpy.read(path, env=env)
        m.optimize()
        assert m.ObjVal == pytest.approx(expected, rel=1e-9, abs=1e-9)
        x = m.getAttr("X", m.getVars())
        c = m.getAttr("Obj", m.getVars())
        assert sum(a * b for a, b in zip(c, x)) + m.ObjCon == pytest.approx(expected, rel=1e-6, abs=1e-6)
        m.dispose()
    calls = [r["call"]["routine"] for r in server.log() if "call" in r]
    assert calls.count(14) == 2  # X and Obj, each once, whole
    assert 3 in calls and 9 in calls and 5 in calls


WORKER = "/api/v1/jobs/j1/worker"


class Ticker:
    """Counts on a thread of its own while the test's thread waits in a library call."""

    def __init__(self):
        self.count = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            self.count += 1
            time.sleep(0.01)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def test_stalled_call_ends_with_network_error_while_other_threads_run(server, data_dir):
    path = str(data_dir / "netlib" / "afiro.mps.gz")
    with Env(params={"ComputeServer": server.url, "OutputFlag": 0, "ServerTimeout": 2}) as env:
        m = quorixpy.read(path, env=env)
        m.optimize()
        variables = m.getVars()
        # From here the server takes the prefetch and then drops every collect.
        server.script("PUT", WORKER, "cmd=73", [{"status": 200, "repeat": 5, "text": ""}])
        server.script("GET", WORKER, "all=true", [{"status": 200, "drop": True, "delay": 0.1, "repeat": 1000}])
        m.prefetchAttr("X")
        with Ticker() as ticker:
            start = time.monotonic()
            with pytest.raises(QuorixError) as excinfo:
                m.getAttr("X", variables)
            took = time.monotonic() - start
        assert excinfo.value.errno == 10022
        assert took < 30  # the server time-out (2 s) and the collect's own bound end it
        assert ticker.count >= 50  # the other thread ran through the stall
        m.dispose()


def test_slow_read_lets_other_threads_run(server, data_dir):
    path = str(data_dir / "netlib" / "afiro.mps.gz")
    server.script("PUT", WORKER, "sync=true&cmd=3", [{"status": 200, "delay": 1.5, "replies": [
        {"routine": 3, "args": [{"type": 1, "values": [v]} for v in (0, 91, 191)]}]}])
    with Env(params={"ComputeServer": server.url, "OutputFlag": 0}) as env:
        with Ticker() as ticker:
            m = quorixpy.read(path, env=env)
        assert ticker.count >= 50
        m.dispose()


def test_setting_a_parameter_lets_other_threads_run(server):
    # A parameter change may wait on the server (or on a running call's wait, whose
    # callback needs the interpreter): the setter runs without the interpreter lock.
    with Env(params={"ComputeServer": server.url, "OutputFlag": 0}) as env:
        server.script("PUT", WORKER, "sync=true&cmd=16", [{"status": 200, "delay": 1.5, "replies": [
            {"routine": 16, "args": [{"type": 1, "values": [0]}]}]}])
        with Ticker() as ticker:
            env.setParam("TimeLimit", 60.0)
        assert ticker.count >= 50
