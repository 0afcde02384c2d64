"""Batches through the manager: the library's batch interface (Python and C) against a
real cluster, the manager's refusals of bad input, and batches that outlive a restart of
the manager and Redis or the loss of the node that ran them."""
import gzip
import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import Batch, Env, QuorixError, read  # noqa: E402

from conftest import CLUSTER_TOKEN, ROOT, SERVER_BIN, USER_PASSWORD, Cluster, split_model, wait_for  # noqa: E402

P0033 = str(ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz")
BOB_PASSWORD = "bpw-Zr8-Kd31-qqa"
# Test caps of the module's cluster: one stored object, one batch's inflated input.
UPLOAD_CAP = 64 * 1024
INPUT_CAP = 1024 * 1024


def batch_env(cluster, user="alice", password=USER_PASSWORD, **params):
    p = {"CSManager": cluster.url, "Username": user, "ServerPassword": password, "CSBatchMode": 1, "OutputFlag": 0}
    p.update(params)
    return Env(params=p)


def tagged_p0033(env):
    m = read(P0033, env)
    for v in m.getVars():
        v.VTag = v.VarName
    return m


def wait_status(batch, want, timeout=60):
    def reached():
        batch.update()
        return batch.BatchStatus == want
    assert wait_for(reached, timeout, 0.2), "batch status %d, wanted %d" % (batch.BatchStatus, want)


def batch_record(cluster, batch_id):
    r = cluster.redis()
    try:
        flat = r.cmd("HGETALL", "qrx:batch:" + batch_id)
    finally:
        r.close()
    return {flat[i].decode(): flat[i + 1].decode() for i in range(0, len(flat), 2)}


def comparable(text):
    """A JSON solution without the fields that time a solve."""
    doc = json.loads(text)
    for key in ("Runtime", "Work"):
        doc["SolutionInfo"].pop(key, None)
    return doc


def login(cluster, user="alice", password=USER_PASSWORD):
    status, headers, _ = cluster.request("POST", "/api/v1/auth/login",
                                         json.dumps({"username": user, "password": password}),
                                         {"Content-Type": "application/json"})
    assert status == 200
    return {k.lower(): v for k, v in headers.items()}["x-quorix-jwt"]


class Rest:
    """The manager's batch routes, raw, with a user's token."""

    def __init__(self, cluster, token):
        self.c = cluster
        self.h = {"X-Quorix-Jwt": token, "Content-Type": "application/json"}

    def call(self, method, path, body=None, expect=None):
        data = json.dumps(body) if isinstance(body, dict) else body
        status, _, out = self.c.request(method, path, data, self.h)
        if expect is not None:
            assert status == expect, (status, out)
        return status, (json.loads(out) if out[:1] == b"{" else out)

    def new_batch(self):
        return self.call("POST", "/api/v1/batches", {"priority": 0, "hostname": "h", "pid": 1}, 201)[1]["id"]

    def put_object(self, batch, name, data, attach=True):
        sid = self.call("POST", "/api/v1/storage/objects",
                        {"container": "batches/" + batch, "name": name, "shared": False, "system": True}, 201)[1]["id"]
        status, _ = self.call("PUT", "/api/v1/storage/objects/%s/content" % sid, data)
        if status == 204 and attach:
            self.call("POST", "/api/v1/batches/%s/objects" % batch, {"storeId": sid, "name": name}, 204)
        return sid, status

    def run(self, mps_bytes, timeout=60):
        """A batch of one model file, submitted and waited for: its description."""
        b = self.new_batch()
        self.put_object(b, "m.mps.gz", mps_bytes)
        self.call("POST", "/api/v1/batches/%s/processing" % b, "", 204)
        desc = {}

        def ended():
            nonlocal desc
            desc = self.call("GET", "/api/v1/batches/" + b, expect=200)[1]
            return desc["status"] >= 3
        assert wait_for(ended, timeout, 0.2)
        return desc


@pytest.fixture(scope="module")
def bcluster():
    c = Cluster(nodes=2, manager_args=["--batch-upload-cap", str(UPLOAD_CAP)],
                node_args=["--batch-input-cap", str(INPUT_CAP)])
    c.admin(["user", "add", "bob"], BOB_PASSWORD)
    yield c
    c.stop()


def test_batch_lifecycle(no_proxy, tmp_path, monkeypatch):
    """No node at first: submitted batches wait in status 2; a queued one aborted reads 3
    and, retried, completes; results equal a local solve and the stored object; after a
    discard they are gone."""
    monkeypatch.chdir(tmp_path)
    c = Cluster(nodes=0)
    try:
        env = batch_env(c)
        m = tagged_p0033(env)
        first, second = m.optimizeBatch(), m.optimizeBatch()
        b, queued = Batch(first, env), Batch(second, env)
        assert (b.BatchStatus, b.BatchID) == (2, first)
        queued.abort()
        assert queued.BatchStatus == 2  # cached until the next update
        queued.update()
        assert queued.BatchStatus == 3
        c.start_node("node1")
        wait_status(b, 5)
        assert b.BatchErrorCode == 0
        queued.retry()
        wait_status(queued, 5)

        local_env = Env(params={"OutputFlag": 0, "Threads": 1})
        local = tagged_p0033(local_env)
        local.optimize()
        remote = comparable(b.getJSONSolution())
        assert remote["SolutionInfo"]["ObjVal"] == pytest.approx(3089, rel=1e-9)
        assert remote == comparable(local.getJSONSolution())
        assert remote["Vars"] and all(v["VTag"][0].startswith("C") for v in remote["Vars"])

        b.writeJSONSolution("s.json.gz")
        stored = c.dir / "objects" / batch_record(c, first)["result"]
        assert pathlib.Path("s.json.gz").read_bytes() == stored.read_bytes()
        assert json.loads(gzip.decompress(stored.read_bytes())) == json.loads(b.getJSONSolution())

        b.discard()
        with pytest.raises(QuorixError) as e:
            b.getJSONSolution()
        assert (e.value.errno, str(e.value)) == (10003, "Batch optimization results unavailable")
        assert not stored.exists()
        assert batch_record(c, first)["discarded"] == "1"
        # The other batch's objects are still there.
        assert json.loads(queued.getJSONSolution())["SolutionInfo"]["ObjVal"] == pytest.approx(3089, rel=1e-9)
        for x in (b, queued):
            x.dispose()
        env.dispose()
    finally:
        c.stop()


def test_c_interface(bcluster, no_proxy, tmp_path):
    import ctypes
    lib = ctypes.CDLL(str(pathlib.Path(quorixpy.__file__).resolve().parent / ".libs" / "libquorix95.so"))
    vp, ip = ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)
    lib.QRXemptyenv.argtypes = [ctypes.POINTER(vp)]
    lib.QRXsetstrparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p]
    lib.QRXsetintparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
    lib.QRXstartenv.argtypes = [vp]
    lib.QRXreadmodel.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(vp)]
    lib.QRXgetintattr.argtypes = [vp, ctypes.c_char_p, ip]
    lib.QRXsetstrattrelement.argtypes = [vp, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]
    lib.QRXoptimizebatch.argtypes = [vp, ctypes.c_char_p]
    lib.QRXgetbatch.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(vp)]
    lib.QRXupdatebatch.argtypes = [vp]
    lib.QRXgetbatchintattr.argtypes = [vp, ctypes.c_char_p, ip]
    lib.QRXgetbatchjsonsolution.argtypes = [vp, ctypes.POINTER(ctypes.c_char_p)]
    lib.QRXwritebatchjsonsolution.argtypes = [vp, ctypes.c_char_p]
    lib.QRXfreebatch.argtypes = [vp]
    lib.QRXfreemodel.argtypes = [vp]
    lib.QRXfreeenv.argtypes = [vp]
    lib.QRXgeterrormsg.argtypes = [vp]
    lib.QRXgeterrormsg.restype = ctypes.c_char_p

    env, model, batch = vp(), vp(), vp()
    assert lib.QRXemptyenv(ctypes.byref(env)) == 0
    for k, v in (("CSManager", bcluster.url), ("Username", "alice"), ("ServerPassword", USER_PASSWORD)):
        assert lib.QRXsetstrparam(env, k.encode(), v.encode()) == 0
    assert lib.QRXsetintparam(env, b"CSBatchMode", 1) == 0
    assert lib.QRXsetintparam(env, b"OutputFlag", 0) == 0
    assert lib.QRXstartenv(env) == 0, lib.QRXgeterrormsg(env)
    try:
        assert lib.QRXreadmodel(env, P0033.encode(), ctypes.byref(model)) == 0
        n = ctypes.c_int()
        lib.QRXgetintattr(model, b"NumVars", ctypes.byref(n))
        for j in range(n.value):
            assert lib.QRXsetstrattrelement(model, b"VTag", j, b"x%d" % j) == 0
        bid = ctypes.create_string_buffer(600)
        assert lib.QRXoptimizebatch(model, bid) == 0, lib.QRXgeterrormsg(env)
        assert lib.QRXgetbatch(env, bid.value, ctypes.byref(batch)) == 0
        status = ctypes.c_int()

        def done():
            assert lib.QRXupdatebatch(batch) == 0
            assert lib.QRXgetbatchintattr(batch, b"BatchStatus", ctypes.byref(status)) == 0
            return status.value == 5
        assert wait_for(done, 60, 0.2)
        text = ctypes.c_char_p()
        assert lib.QRXgetbatchjsonsolution(batch, ctypes.byref(text)) == 0
        doc = json.loads(text.value)
        assert doc["SolutionInfo"]["ObjVal"] == pytest.approx(3089, rel=1e-9)
        assert {v["VTag"][0] for v in doc["Vars"]} <= {"x%d" % j for j in range(n.value)}
        out = tmp_path / "s.json.gz"
        assert lib.QRXwritebatchjsonsolution(batch, str(out).encode()) == 0
        assert json.loads(gzip.decompress(out.read_bytes())) == doc
    finally:
        lib.QRXfreebatch(batch)
        lib.QRXfreemodel(model)
        lib.QRXfreeenv(env)


def test_other_users_and_odd_ids_find_nothing(bcluster, no_proxy):
    alice = batch_env(bcluster)
    bid = tagged_p0033(alice).optimizeBatch()
    bob = batch_env(bcluster, user="bob", password=BOB_PASSWORD)
    with pytest.raises(QuorixError) as e:
        Batch(bid, bob)
    assert (e.value.errno, str(e.value)) == (10003, "batchID %s, not found in server, status 0" % bid)
    with pytest.raises(QuorixError) as e:
        Batch("../x?y=1", alice)
    assert e.value.errno == 10003 and "not found in server" in str(e.value)
    # The same requests raw: 404 with a JSON message, for a foreign id as for a path trick.
    rest = Rest(bcluster, login(bcluster, "bob", BOB_PASSWORD))
    for path in ("/api/v1/batches/" + bid, "/api/v1/batches/..%2Fx%3Fy%3D1", "/api/v1/batches/../x"):
        status, body = rest.call("GET", path)
        assert status == 404 and "message" in body
    for what in ("processing", "content"):
        assert rest.call("DELETE", "/api/v1/batches/%s/%s" % (bid, what))[0] == 404
    assert Batch(bid, alice).BatchStatus in (2, 5)


def test_objects_stay_in_their_batch(bcluster):
    rest = Rest(bcluster, login(bcluster))
    mps = pathlib.Path(P0033).read_bytes()
    one, other = rest.new_batch(), rest.new_batch()
    sid, status = rest.put_object(one, "a.mps.gz", mps, attach=False)
    assert status == 204
    # Another batch's object, the user's own or not, cannot be attached.
    assert rest.call("POST", "/api/v1/batches/%s/objects" % other, {"storeId": sid, "name": "a.mps.gz"})[0] == 404
    bob = Rest(bcluster, login(bcluster, "bob", BOB_PASSWORD))
    assert bob.call("GET", "/api/v1/storage/objects/%s/content" % sid)[0] == 404
    # Names and containers outside the rules are refused before anything is stored.
    for container, name, status in (("batches/" + one, "../a.mps.gz", 400), ("batches/" + one, "a.lp.gz", 400),
                                    ("batches/" + one, "x" * 250 + ".mps.gz", 400),
                                    ("batches/" + other + "/..", "a.mps.gz", 404), ("models", "a.mps.gz", 404)):
        assert rest.call("POST", "/api/v1/storage/objects", {"container": container, "name": name})[0] == status
    status, body = rest.call("GET", "/api/v1/storage/objects/%s/content" % sid)
    assert status == 200 and body == mps
    # A body announced past the cap is refused before it is read, and its object dropped.
    big, status = rest.put_object(one, "big.mps.gz", b"z" * (UPLOAD_CAP + 1))
    assert status == 413
    r = bcluster.redis()
    assert r.cmd("EXISTS", "qrx:object:" + big) == 0
    r.close()
    files = sorted(p.name for p in (bcluster.dir / "objects").iterdir())
    assert sid in files and all(len(f) == 32 for f in files)


def local_read_error(path):
    """The code and message of the library reading the file here."""
    import ctypes
    lib = ctypes.CDLL(str(pathlib.Path(quorixpy.__file__).resolve().parent / ".libs" / "libquorix95.so"))
    vp = ctypes.c_void_p
    lib.QRXemptyenv.argtypes = [ctypes.POINTER(vp)]
    lib.QRXsetintparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
    lib.QRXstartenv.argtypes = [vp]
    lib.QRXreadmodel.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(vp)]
    lib.QRXgeterrormsg.argtypes = [vp]
    lib.QRXgeterrormsg.restype = ctypes.c_char_p
    lib.QRXfreeenv.argtypes = [vp]
    env, model = vp(), vp()
    assert lib.QRXemptyenv(ctypes.byref(env)) == 0
    lib.QRXsetintparam(env, b"OutputFlag", 0)
    assert lib.QRXstartenv(env) == 0
    rc = lib.QRXreadmodel(env, str(path).encode(), ctypes.byref(model))
    text = lib.QRXgeterrormsg(env).decode()
    lib.QRXfreeenv(env)
    assert rc != 0
    return rc, text


def test_unreadable_model_and_gzip_bomb_fail_the_batch(bcluster, tmp_path):
    rest = Rest(bcluster, login(bcluster))
    bad = tmp_path / "bad.mps"
    bad.write_text("NAME bad\nROWS\n N obj\nCOLUMNS\n x obj 1 y\n")
    desc = rest.run(gzip.compress(bad.read_bytes()))
    assert (desc["status"], desc["errorCode"], desc["errorMsg"]) == (4,) + local_read_error(bad)
    # Not gzip at all: the library's file-read code.
    desc = rest.run(b"NAME plain\n")
    assert (desc["status"], desc["errorCode"], desc["errorMsg"]) == (4, 10012, "Unable to read batch input 'm.mps.gz'")
    # Far more than the node inflates for one batch, from a small upload.
    bomb = gzip.compress(b"\0" * (8 * INPUT_CAP), 9)
    assert len(bomb) < UPLOAD_CAP
    desc = rest.run(bomb)
    assert (desc["status"], desc["errorCode"], desc["errorMsg"]) == (4, 10012, "Batch input exceeds the size limit")
    assert not any((bcluster.dir / "jobs").iterdir())


def test_upload_past_the_cap_discards_the_batch(bcluster, no_proxy):
    env = batch_env(bcluster)
    m = quorixpy.Model(env=env)
    import random
    rnd = random.Random(7)
    xs = [m.addVar(ub=rnd.random(), name="v%08d_%d" % (rnd.randrange(10 ** 8), j)) for j in range(6000)]
    m.addConstr(quorixpy.quicksum(xs) <= 3)
    xs[0].VTag = "x0"
    r = bcluster.redis()
    before = set(r.cmd("KEYS", "qrx:batch:*"))
    with pytest.raises(QuorixError) as e:
        m.optimizeBatch()
    assert e.value.errno == 10030
    made = [k.decode() for k in set(r.cmd("KEYS", "qrx:batch:*")) - before]
    r.close()
    assert len(made) == 1
    record = batch_record(bcluster, made[0].split(":")[2])
    assert record["discarded"] == "1"
    assert not [p for p in (bcluster.dir / "objects").iterdir() if p.name.endswith(".part")]


def test_quota_refuses_and_drops_the_object(no_proxy):
    c = Cluster(nodes=0, manager_args=["--batch-user-quota", str(3 << 20)])
    try:
        rest = Rest(c, login(c))
        b = rest.new_batch()
        first, status = rest.put_object(b, "a.mps.gz", os.urandom(2 << 20))
        assert status == 204
        second, status = rest.put_object(b, "b.mps.gz", os.urandom(2 << 20))
        assert status == 413
        assert sorted(p.name for p in (c.dir / "objects").iterdir()) == [first]
        r = c.redis()
        assert r.cmd("EXISTS", "qrx:object:" + second) == 0
        assert int(r.cmd("GET", "qrx:usage:alice")) == 2 << 20
        # What is left of the quota can still be used, to the byte.
        third, status = rest.put_object(b, "c.mps.gz", os.urandom(1 << 20))
        assert status == 204
        assert int(r.cmd("GET", "qrx:usage:alice")) == 3 << 20
        # An upload cut short by a crash of the manager leaves its reservation on its object.
        cut = rest.call("POST", "/api/v1/storage/objects", {"container": "batches/" + b, "name": "d.mps.gz"},
                        201)[1]["id"]
        r.cmd("HSET", "qrx:object:" + cut, "reserved", str(1 << 20))
        r.cmd("INCRBY", "qrx:usage:alice", str(1 << 20))
        r.close()
        # A discard gives the bytes back.
        rest.call("DELETE", "/api/v1/batches/%s/content" % b, expect=204)
        r = c.redis()
        assert int(r.cmd("GET", "qrx:usage:alice")) == 0
        r.close()
        assert not any((c.dir / "objects").iterdir())
    finally:
        c.stop()


def test_wrong_api_secret(bcluster, no_proxy):
    out = bcluster.admin(["apikey", "create", "alice"])
    access = out.split("Access ID: ")[1].split()[0]
    env = Env(params={"CSManager": bcluster.url, "CSAPIAccessID": access, "CSAPISecret": "not-the-secret",
                      "CSBatchMode": 1, "OutputFlag": 0})
    with pytest.raises(QuorixError) as e:
        tagged_p0033(env).optimizeBatch()
    assert (e.value.errno, str(e.value)) == (10032, "Authentication failed")
    secret = out.split("Secret key: ")[1].split()[0]
    env = Env(params={"CSManager": bcluster.url, "CSAPIAccessID": access, "CSAPISecret": secret,
                      "CSBatchMode": 1, "OutputFlag": 0})
    wait_status(Batch(tagged_p0033(env).optimizeBatch(), env), 5)


def kill9(cluster, name):
    p = cluster.procs[name]
    p.send_signal(signal.SIGKILL)
    p.wait()


def test_batches_outlive_a_restart_of_manager_and_redis(no_proxy):
    c = Cluster(nodes=0)
    try:
        env = batch_env(c)
        m = tagged_p0033(env)
        ids = [m.optimizeBatch() for _ in range(3)]
        env.dispose()
        kill9(c, "manager")
        kill9(c, "redis")
        c._spawn("redis", ["redis-server", str(c.dir / "redis.conf")])
        assert wait_for(c._redis_up), "Redis did not come back"
        c._spawn("manager", c.manager_argv)
        assert wait_for(lambda: c.status("GET", "/api/v1/ping") == 200)
        c.start_node("node1")
        c.start_node("node2")
        env = batch_env(c)
        for bid in ids:
            b = Batch(bid, env)
            wait_status(b, 5)
            assert json.loads(b.getJSONSolution())["SolutionInfo"]["ObjVal"] == pytest.approx(3089, rel=1e-9)
    finally:
        c.stop()


def test_node_lost_mid_batch(no_proxy):
    c = Cluster(nodes=0)
    try:
        c.start_node("node1")
        r = c.redis()
        assert wait_for(lambda: len(r.cmd("KEYS", "qrx:node:*")) == 1)
        env = batch_env(c)
        bid = split_model(env).optimizeBatch()

        def running_on_node1():
            job = batch_record(c, bid).get("job")
            return job and r.cmd("HGET", "qrx:job:" + job, "state") == b"running" and \
                r.cmd("HGET", "qrx:job:" + job, "node") == b"node1"
        assert wait_for(running_on_node1, 20)
        c.start_node("node2")
        assert wait_for(lambda: len(r.cmd("KEYS", "qrx:node:*")) == 2)
        time.sleep(1)
        kill9(c, "node1")
        b = Batch(bid, env)
        wait_status(b, 5, timeout=60)
        record = batch_record(c, bid)
        assert (record["node"], record["attempt"]) == ("node2", "2")
        desc = Rest(c, login(c)).call("GET", "/api/v1/batches/" + bid, expect=200)[1]
        assert (desc["jobs"][0]["node"], desc["jobs"][0]["attempt"]) == ("node2", 2)
        r.close()
    finally:
        c.stop()


def test_abort_ends_a_running_batch(bcluster, no_proxy):
    env = batch_env(bcluster)
    b = Batch(split_model(env).optimizeBatch(), env)
    r = bcluster.redis()
    job = batch_record(bcluster, b.BatchID)["job"]
    assert wait_for(lambda: r.cmd("HGET", "qrx:job:" + job, "state") == b"running", 20)
    assert wait_for(lambda: bcluster.job_pids(), 10)
    b.abort()
    b.update()
    assert b.BatchStatus == 3
    assert r.cmd("EXISTS", "qrx:job:" + job) == 0
    r.close()
    assert wait_for(lambda: not bcluster.job_pids(), 10), "the aborted batch's process lives on"
    assert wait_for(lambda: not any((bcluster.dir / "jobs").iterdir()), 10)
    with pytest.raises(QuorixError) as e:
        b.getJSONSolution()
    assert e.value.errno == 10003


def test_results_and_records_expire(no_proxy):
    """The manager's upkeep (run at its start): a result older than 7 days is dropped and
    the batch reads discarded; a record older than 30 days goes with its objects."""
    c = Cluster(nodes=0)
    try:
        rest = Rest(c, login(c))
        old, done = rest.new_batch(), rest.new_batch()
        old_sid, _ = rest.put_object(old, "a.mps.gz", b"x" * 100)
        result_sid, _ = rest.put_object(done, "b.mps.gz", b"y" * 50)
        day = 86400
        r = c.redis()
        r.cmd("HSET", "qrx:batch:" + old, "status", "3", "finished", str(int(time.time()) - 31 * day))
        r.cmd("HSET", "qrx:batch:" + done, "status", "5", "result", result_sid,
              "finished", str(int(time.time()) - 8 * day))
        c.procs["manager"].send_signal(signal.SIGTERM)
        c.procs["manager"].wait()
        c._spawn("manager", c.manager_argv)
        assert wait_for(lambda: c.status("GET", "/api/v1/ping") == 200)
        assert wait_for(lambda: r.cmd("EXISTS", "qrx:batch:" + old) == 0, 15)
        assert wait_for(lambda: r.cmd("HGET", "qrx:batch:" + done, "discarded") == b"1", 15)
        assert r.cmd("EXISTS", "qrx:object:" + old_sid, "qrx:object:" + result_sid) == 0
        assert int(r.cmd("GET", "qrx:usage:alice")) == 0
        r.close()
        assert not any((c.dir / "objects").iterdir())
        assert rest.call("GET", "/api/v1/batches/" + old)[0] == 404
        assert rest.call("GET", "/api/v1/batches/" + done, expect=200)[1]["discarded"] is True
    finally:
        c.stop()


def test_a_lost_nodes_batch_runs_again_until_its_third_attempt(bcluster):
    """Batch jobs as a node that vanished left them: the first attempt runs again on a
    live node; past the third the batch fails."""
    rest = Rest(bcluster, login(bcluster))
    r = bcluster.redis()
    # A node whose heartbeat stops at once.
    r.cmd("HSET", "qrx:node:ghost", "url", "http://127.0.0.1:9", "slots", "2", "free", "0")
    r.cmd("EXPIRE", "qrx:node:ghost", "2")
    batches = {}
    for attempt in (1, 3):
        b = rest.new_batch()
        rest.put_object(b, "p.mps.gz", pathlib.Path(P0033).read_bytes())
        job = os.urandom(16).hex()
        r.cmd("HSET", "qrx:job:" + job, "kind", "batch", "batch", b, "state", "running", "attempt", str(attempt),
              "node", "ghost", "priority", "0", "score", "1")
        r.cmd("HSET", "qrx:batch:" + b, "status", "2", "job", job)
        batches[attempt] = b
    r.close()

    def desc(b):
        return rest.call("GET", "/api/v1/batches/" + b, expect=200)[1]
    assert wait_for(lambda: desc(batches[1])["status"] == 5, 30)
    assert desc(batches[1])["jobs"][0]["attempt"] == 2
    assert wait_for(lambda: desc(batches[3])["status"] == 4, 30)
    d = desc(batches[3])
    assert (d["errorCode"], d["errorMsg"]) == (10022, "Compute Server node lost")


def test_session_routes_cannot_end_a_batch_job(bcluster, no_proxy):
    from conftest import CLIENT_PASSWORD
    env = batch_env(bcluster)
    b = Batch(split_model(env).optimizeBatch(), env)
    job = batch_record(bcluster, b.BatchID)["job"]
    status = bcluster.status("DELETE", "/api/v1/cluster/jobs/%s/processing" % job,
                             headers={"X-Quorix-Cspassword": CLIENT_PASSWORD})
    assert status == 404
    b.update()
    assert b.BatchStatus == 2
    b.abort()


def test_result_waits_for_a_manager_that_comes_back(no_proxy):
    c = Cluster(nodes=1)
    try:
        env = batch_env(c)
        m = split_model(env)
        m.Params.TimeLimit = 2
        bid = m.optimizeBatch()
        env.dispose()
        r = c.redis()
        assert wait_for(lambda: r.cmd("HGET", "qrx:job:" + batch_record(c, bid)["job"], "state") == b"running", 20)
        r.close()
        assert wait_for(c.job_pids, 20)  # inputs fetched, solving
        kill9(c, "manager")
        log = c.dir / "node1.log"
        assert wait_for(lambda: b"delivery of the result failed" in log.read_bytes(), 30), log.read_text()
        c._spawn("manager", c.manager_argv)
        assert wait_for(lambda: c.status("GET", "/api/v1/ping") == 200)
        env = batch_env(c)
        b = Batch(bid, env)
        wait_status(b, 5)
        assert json.loads(b.getJSONSolution())["SolutionInfo"]["Status"] == 9  # the time limit
    finally:
        c.stop()


def test_a_long_error_message_still_reads(bcluster, no_proxy):
    """The description's error text fits the client's field, escapes included."""
    rest = Rest(bcluster, login(bcluster))
    bid = rest.new_batch()
    r = bcluster.redis()
    r.cmd("HSET", "qrx:batch:" + bid, "status", "4", "errorCode", "10012", "errorMsg", "bad \"row\"\n" * 80)
    r.close()
    b = Batch(bid, batch_env(bcluster))
    assert (b.BatchStatus, b.BatchErrorCode) == (4, 10012)
    assert b.BatchErrorMessage.startswith("bad \"row\"\nbad") and len(b.BatchErrorMessage) < 512


def test_batch_over_https(no_proxy, monkeypatch):
    """Inputs and result travel between node and manager over HTTPS, verified."""
    c = Cluster(nodes=0, tls=True)
    try:
        c.node_args += ["--manager-cafile", str(c.cert)]
        c.start_node("node1")
        monkeypatch.setenv("QRX_CAFILE", str(c.cert))
        env = batch_env(c)
        b = Batch(tagged_p0033(env).optimizeBatch(), env)
        wait_status(b, 5)
        assert json.loads(b.getJSONSolution())["SolutionInfo"]["ObjVal"] == pytest.approx(3089, rel=1e-9)
    finally:
        c.stop()


def test_bodies_reach_disk_only_through_admitted_routes(no_proxy):
    """Near misses of the upload and delivery routes get no disk sink: another user's
    object being uploaded is neither written nor dropped. Wrong cluster tokens count as
    failed logins: past the limit the right token is refused too, so refusals tell nothing."""
    c = Cluster(nodes=0, manager_args=["--batch-upload-cap", str(16 * 1024)])
    try:
        c.admin(["user", "add", "bob"], BOB_PASSWORD)
        alice = Rest(c, login(c))
        bob = Rest(c, login(c, "bob", BOB_PASSWORD))
        b = alice.new_batch()
        sid = alice.call("POST", "/api/v1/storage/objects", {"container": "batches/" + b, "name": "a.mps.gz"},
                         201)[1]["id"]
        for path in ("/api/x/storage/objects/%s/content" % sid, "/internal/x/batches/%s/result" % b,
                     "/api/v1/storage/objects/%s/content/" % sid):
            assert bob.call("PUT", path, b"z" * (32 * 1024))[0] == 404
        r = c.redis()
        assert r.cmd("HGET", "qrx:object:" + sid, "state") == b"new"
        r.close()
        assert not any((c.dir / "objects").iterdir())
        assert alice.call("PUT", "/api/v1/storage/objects/%s/content" % sid, b"x" * 10)[0] == 204

        result = "/internal/v1/batches/%s/result?job=%s&attempt=1&node=n" % (b, "0" * 32)
        statuses = [c.status("PUT", result, body=b"r", headers={"X-Quorix-Cluster-Token": "guess-%d" % i})
                    for i in range(11)]
        assert statuses[0] == 401 and statuses[-1] == 429
        assert c.status("PUT", result, body=b"r", headers={"X-Quorix-Cluster-Token": CLUSTER_TOKEN}) == 429
    finally:
        c.stop()


def test_upkeep_mends_cut_short_uploads_and_orphaned_jobs(no_proxy):
    """An upload cut short by a crash (its partial file idle for hours, its reservation
    held) takes a new upload after the upkeep; a batch in processing whose job record is
    gone is queued again under a new job id, so no holder of the old one can match it."""
    c = Cluster(nodes=0)
    try:
        rest = Rest(c, login(c))
        b = rest.new_batch()
        sid = rest.call("POST", "/api/v1/storage/objects", {"container": "batches/" + b, "name": "a.mps.gz"},
                        201)[1]["id"]
        part = c.dir / "objects" / (sid + ".part")
        part.write_bytes(b"x" * 1000)
        old = time.time() - 2 * 3600
        os.utime(part, (old, old))
        r = c.redis()
        r.cmd("HSET", "qrx:object:" + sid, "reserved", str(1 << 20))
        r.cmd("SET", "qrx:usage:alice", str(1 << 20))
        content = "/api/v1/storage/objects/%s/content" % sid
        assert rest.call("PUT", content, b"y")[0] == 409
        orphan, lost = rest.new_batch(), os.urandom(16).hex()
        r.cmd("HSET", "qrx:batch:" + orphan, "status", "2", "job", lost)
        c.procs["manager"].send_signal(signal.SIGTERM)
        c.procs["manager"].wait()
        c._spawn("manager", c.manager_argv)
        assert wait_for(lambda: c.status("GET", "/api/v1/ping") == 200)
        assert wait_for(lambda: not part.exists(), 15)
        assert int(r.cmd("GET", "qrx:usage:alice")) == 0
        assert rest.call("PUT", content, b"y" * 10)[0] == 204
        assert int(r.cmd("GET", "qrx:usage:alice")) == 10
        job = r.cmd("HGET", "qrx:batch:" + orphan, "job").decode()
        assert job != lost and r.cmd("HGET", "qrx:job:" + job, "batch") == orphan.encode()
        assert r.cmd("ZSCORE", "qrx:queue", job) is not None
        r.close()
    finally:
        c.stop()


@pytest.mark.parametrize("args, message", [
    ([], "A node needs --manager-url"),
    (["--manager-url", "ftp://127.0.0.1:1"], "A node needs --manager-url"),
    (["--manager-url", "http://127.0.0.1:1", "--manager-cafile", "ca.pem"], "must be https://"),
    (["--manager-url", "http://127.0.0.1:1", "--tls-cert", "c.pem", "--tls-key", "k.pem"], "must be https://"),
])
def test_node_refuses_a_manager_url_that_would_expose_the_token(tmp_path, args, message):
    p = subprocess.run([str(SERVER_BIN), "--role", "node", "--data-dir", str(tmp_path)] + args,
                       capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert p.returncode != 0 and message in p.stdout + p.stderr


def test_a_job_taken_again_by_the_same_node_runs_beside_its_old_run(no_proxy):
    """A node that stalled past the reaper claims its own requeued batch job again before
    the old run noticed: each run keeps its own directory, the old one ends, the node
    lives on and the new attempt completes."""
    c = Cluster(nodes=1, slots=2)
    try:
        env = batch_env(c)
        b = Batch(split_model(env).optimizeBatch(), env)
        r = c.redis()
        job = batch_record(c, b.BatchID)["job"]
        key = "qrx:job:" + job
        assert wait_for(lambda: r.cmd("HGET", key, "state") == b"running", 20)
        assert wait_for(lambda: c.job_pids(), 10)
        r.cmd("HSET", key, "state", "queued")
        r.cmd("ZADD", "qrx:queue", "1", job)
        assert wait_for(lambda: r.cmd("HMGET", key, "attempt", "state") == [b"2", b"running"], 10)
        jobs = c.dir / "jobs"
        assert wait_for(lambda: sorted(p.name for p in jobs.iterdir()) == [job + "-2"], 10)
        wait_status(b, 5, 60)
        d = Rest(c, login(c)).call("GET", "/api/v1/batches/" + b.BatchID, expect=200)[1]
        assert d["jobs"][0]["attempt"] == 2
        time.sleep(1)
        assert c.procs["node1"].poll() is None
        r.close()
    finally:
        c.stop()
