"""Batch objects against the loopback server acting as a cluster manager (plain http on
127.0.0.1): opening by ID, the read-only attributes, the requests and their cached
values, JSON results, identifiers that stay one path segment, the submission of a
model, a refused oversized result and the interpreter lock released while waiting."""
import base64
import gzip
import json
import subprocess
import sys
import textwrap
import threading
import time
import zlib

import pytest

from quorixpy import Batch, Env, Model, QRX, QuorixError

from loopback import Loopback

DONE = {"id": "b1", "status": 5, "discarded": False, "jobs": [{"jobId": "j1", "output": {"storeId": "s9"}}]}


def _answer(description, repeat=20):
    return [{"status": 200, "repeat": repeat, "text": json.dumps(description)}]


@pytest.fixture
def manager(monkeypatch):
    for name in ("HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    s = Loopback()
    s.script("POST", "/api/v1/auth/login", "", [{"status": 200, "repeat": 5, "headers": {"X-Quorix-Jwt": "t"}}])
    yield s
    s.stop()


@pytest.fixture
def env(manager):
    e = Env("", params={"OutputFlag": 0, "CSManager": manager.url, "Username": "u", "ServerPassword": "p",
                        "CSBatchMode": 1})
    yield e
    e.dispose()


def test_attributes_names_and_lifecycle(manager, env):
    manager.script("GET", "/api/v1/batches/b1", "", _answer(DONE))
    manager.script("GET", "/api/v1/batches/12345", "", _answer(dict(DONE, id="12345")))
    b = Batch("b1", env)
    assert b.batchstatus == b.BatchStatus == b.Batch_Status == QRX.BATCH_COMPLETED
    assert b.BatchID == "b1" and b.BatchErrorCode == 0 and b.BatchErrorMessage == ""
    with pytest.raises(AttributeError, match=r"^Unknown attribute 'foo'$"):
        b.Foo
    with pytest.raises(AttributeError, match=r"^Attribute 'BatchStatus' cannot be set$"):
        b.BatchStatus = 3
    b._note = 3
    names = dir(b)
    assert names == sorted(names)
    for name in ("BatchErrorCode", "BatchErrorMessage", "BatchID", "BatchStatus", "_cbatch", "_note", "update"):
        assert name in names
    other = Batch(12345, env)
    assert other.BatchID == "12345" and other != b and b == Batch("b1", env) and b != "b1"
    assert repr(b) == "<quorixpy.Batch, ID b1>"
    with pytest.raises(KeyError):
        with other:
            raise KeyError("inside")
    assert repr(other) == "<quorixpy.Batch, invalid or closed state>"
    b.dispose()
    b.dispose()
    assert "BatchStatus" not in dir(b)
    with pytest.raises(QuorixError) as e:
        b.BatchStatus
    assert e.value.errno == 0 and e.value.message == "Batch has already been freed"
    for call in (b.update, b.abort, b.retry, b.discard, b.getJSONSolution, lambda: b.writeJSONSolution("x.json.gz")):
        with pytest.raises(QuorixError) as e:
            call()
        assert (e.value.errno, e.value.message) == (10003, "Failed to create batch request")


def test_requests_and_the_values_they_leave(manager, env):
    manager.script("GET", "/api/v1/batches/b1", "",
                   _answer(dict(DONE, status=2), 2) + _answer({"id": "b1", "status": 3}, 1)
                   + [{"status": 404, "text": "{}"}])
    for method, path, query in (("DELETE", "processing", ""), ("POST", "processing", "retry=true"),
                                ("DELETE", "content", "")):
        manager.script(method, "/api/v1/batches/b1/" + path, query, [{"status": 204}])
    b = Batch("b1", env)
    assert b.BatchStatus == QRX.BATCH_SUBMITTED
    b.abort()
    assert b.BatchStatus == QRX.BATCH_SUBMITTED  # cached until the next refresh
    b.update()
    b.retry()
    b.discard()
    with pytest.raises(QuorixError) as e:
        b.getJSONSolution()  # refreshes first: status 3
    assert (e.value.errno, e.value.message) == (10003, "Batch optimization results unavailable")
    assert b.BatchStatus == QRX.BATCH_ABORTED
    b.update()  # the manager no longer knows it
    assert b.BatchStatus == 0
    calls = [(r["method"], r["path"], r["query"]) for r in manager.log()[1:]]
    assert ("DELETE", "/api/v1/batches/b1/processing", "") in calls
    assert ("POST", "/api/v1/batches/b1/processing", "retry=true") in calls
    assert ("DELETE", "/api/v1/batches/b1/content", "") in calls
    b.dispose()


def test_json_result_as_text_and_as_file(manager, env, tmp_path):
    doc = json.dumps({"SolutionInfo": {"Status": 2, "ObjVal": 3.5}, "Vars": [{"VarName": "x", "X": 1}]})
    gz = gzip.compress(doc.encode())
    manager.script("GET", "/api/v1/batches/b1", "", _answer(DONE))
    manager.script("GET", "/api/v1/storage/objects/s9/content", "",
                   [{"status": 200, "repeat": 2, "b64": base64.b64encode(gz).decode()}])
    with Batch("b1", env) as b:
        assert b.getJSONSolution() == doc
        out = tmp_path / "r.json.gz"
        b.writeJSONSolution(str(out))
        assert out.read_bytes() == gz
        with pytest.raises(QuorixError) as e:
            b.writeJSONSolution(str(tmp_path / "r.json"))
        assert e.value.errno == 10003 and ".json.gz" in e.value.message
        assert not (tmp_path / "r.json").exists()


@pytest.mark.parametrize("ident, segment", [
    ("../x?y=1", "..%2Fx%3Fy%3D1"), ("a/b", "a%2Fb"), ("c#d", "c%23d"), ("e%f", "e%25f")])
def test_identifiers_stay_one_path_segment(manager, env, ident, segment):
    manager.script("GET", "/api/v1/batches/" + segment, "", _answer(dict(DONE, id=ident)))
    with Batch(ident, env) as b:
        assert b.BatchID == ident
    paths = [(r["path"], r["query"]) for r in manager.log()[1:]]
    assert paths == [("/api/v1/batches/" + segment, "")]


def test_optimize_batch_submits_the_model(manager, env):
    manager.script("POST", "/api/v1/batches", "", [{"status": 201, "text": json.dumps({"id": "b7"})}])
    manager.script("POST", "/api/v1/storage/objects", "",
                   [{"status": 201, "text": json.dumps({"id": "o%d" % k})} for k in range(3)])
    for k in range(3):
        manager.script("PUT", "/api/v1/storage/objects/o%d/content" % k, "", [{"status": 204}])
    manager.script("POST", "/api/v1/batches/b7/objects", "", [{"status": 204, "repeat": 3}])
    manager.script("POST", "/api/v1/batches/b7/processing", "", [{"status": 204}])
    m = Model("knap", env=env)
    x = m.addVar(vtype="B", name="x", obj=1)
    m.addConstr(x <= 1, "c")
    x.VTag = "x"
    assert m.optimizeBatch() == "b7"
    uploads = [r for r in manager.log() if r["method"] == "PUT"]
    assert len(uploads) == 3 and "ROWS" in uploads[0]["gunzip"]
    m.dispose()


def test_oversized_result_is_refused_within_the_memory_limit(manager, tmp_path):
    # 200 MB of zeros in a gzip of about 200 KB, made piece by piece; the environment
    # allows 0.1 GB.
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = b"0" * (1 << 20)
    gz = z.compress(b'{"x": "') + b"".join(z.compress(block) for _ in range(200)) + z.compress(b'"}') + z.flush()
    manager.script("GET", "/api/v1/batches/b1", "", _answer(DONE))
    manager.script("GET", "/api/v1/storage/objects/s9/content", "",
                   [{"status": 200, "b64": base64.b64encode(gz).decode()}])
    code = textwrap.dedent("""
        import sys
        from quorixpy import Batch, Env, QuorixError
        env = Env("", params={"OutputFlag": 0, "CSManager": sys.argv[1], "Username": "u",
                              "ServerPassword": "p", "CSBatchMode": 1, "MemLimit": 0.1})
        b = Batch("b1", env)
        try:
            b.getJSONSolution()
            print("returned")
        except QuorixError as e:
            print(e.errno)
        # The high-water mark of this process alone (not inherited across exec).
        with open("/proc/self/status") as f:
            print(next(int(l.split()[1]) // 1024 for l in f if l.startswith("VmHWM:")))
    """)
    out = subprocess.run([sys.executable, "-c", code, manager.url], capture_output=True, text=True, timeout=120,
                         env=dict(__import__("os").environ))
    lines = out.stdout.split()
    assert lines[0] == "10001", out.stdout + out.stderr
    assert int(lines[1]) < 180  # peak MB, well below the 200 MB result


def test_other_threads_run_while_the_manager_stalls(manager, env):
    manager.script("GET", "/api/v1/batches/b1", "", [{"status": 200, "delay": 1.0, "text": json.dumps(DONE)}])
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.05)

    t = threading.Thread(target=tick)
    t.start()
    try:
        b = Batch("b1", env)
    finally:
        stop.set()
        t.join()
    assert len(ticks) >= 10
    b.dispose()
