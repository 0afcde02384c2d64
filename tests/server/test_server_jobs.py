"""Clients of the library against the server: credentials refused with the library's
codes, queueing on a busy node, remote solves equal to local ones, a job process killed
mid-optimize, HTTPS, and job files kept inside the job directory."""
import glob
import json
import os
import pathlib
import signal
import threading
import time

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import Env, QuorixError, read  # noqa: E402

from conftest import CLIENT_PASSWORD, ROOT, Cluster, wait_for  # noqa: E402

NETLIB = sorted(glob.glob(str(ROOT / "tests" / "data" / "netlib" / "*.mps.gz")))
SMALL_NETLIB = [m for m in NETLIB if os.path.getsize(m) < 20000]
P0033 = str(ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz")


def remote_env(cluster, password=CLIENT_PASSWORD, **params):
    p = {"ComputeServer": cluster.url, "ServerPassword": password, "OutputFlag": 0}
    p.update(params)
    return Env(params=p)


def job_keys(cluster):
    r = cluster.redis()
    keys = r.cmd("KEYS", "qrx:job:*")
    r.close()
    return keys


def clear_failures(cluster):
    r = cluster.redis()
    for k in r.cmd("KEYS", "qrx:fail:*"):
        r.cmd("DEL", k)
    r.close()


def has_job_process(cluster):
    """True when this build's nodes can run a job (the job process is linked in)."""
    return b"this build has no job process" not in cluster.logs()


def test_wrong_password_then_too_many(cluster, no_proxy):
    clear_failures(cluster)
    for i in range(10):
        with pytest.raises(QuorixError) as e:
            remote_env(cluster, password="wrong%d" % i)
        assert e.value.errno == 10032
        assert "Authentication failed" in str(e.value)
    with pytest.raises(QuorixError) as e:
        remote_env(cluster, password=CLIENT_PASSWORD)
    assert e.value.errno == 10030
    clear_failures(cluster)


@pytest.fixture
def needs_jobs(cluster):
    if not has_job_process_probe(cluster):
        pytest.skip("this build has no job process")


def has_job_process_probe(cluster):
    try:
        e = remote_env(cluster)
    except QuorixError:
        return False
    e.dispose()
    return True


def solve_stats(m):
    m.optimize()
    out = {"Status": m.Status, "IterCount": m.IterCount}
    if m.Status == 2:
        out["ObjVal"] = m.ObjVal
        out["VBasis"] = list(m.getAttr("VBasis", m.getVars()))
        out["CBasis"] = list(m.getAttr("CBasis", m.getConstrs()))
    return out


class CClient:
    """The C interface through ctypes: one solve's Status, ObjVal, IterCount and bases."""

    def __init__(self):
        import ctypes
        self.c = ctypes
        lib = ctypes.CDLL(str(pathlib.Path(quorixpy.__file__).resolve().parent / ".libs" / "libquorix95.so"))
        vp, ip = ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)
        lib.QRXemptyenv.argtypes = [ctypes.POINTER(vp)]
        lib.QRXsetstrparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p]
        lib.QRXsetintparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        lib.QRXstartenv.argtypes = [vp]
        lib.QRXreadmodel.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(vp)]
        lib.QRXoptimize.argtypes = [vp]
        lib.QRXoptimizeasync.argtypes = [vp]
        lib.QRXsync.argtypes = [vp]
        lib.QRXgetintattr.argtypes = [vp, ctypes.c_char_p, ip]
        lib.QRXgetdblattr.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
        lib.QRXgetintattrarray.argtypes = [vp, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ip]
        lib.QRXfreemodel.argtypes = [vp]
        lib.QRXfreeenv.argtypes = [vp]
        lib.QRXfreeenv.restype = None
        self.lib = lib

    def env(self, strparams, intparams):
        env = self.c.c_void_p()
        assert self.lib.QRXemptyenv(self.c.byref(env)) == 0
        for k, v in strparams.items():
            assert self.lib.QRXsetstrparam(env, k.encode(), v.encode()) == 0
        for k, v in intparams.items():
            assert self.lib.QRXsetintparam(env, k.encode(), v) == 0
        assert self.lib.QRXstartenv(env) == 0
        return env

    def read(self, env, path):
        model = self.c.c_void_p()
        assert self.lib.QRXreadmodel(env, path.encode(), self.c.byref(model)) == 0
        return model

    def intattr(self, model, name):
        v = self.c.c_int()
        assert self.lib.QRXgetintattr(model, name.encode(), self.c.byref(v)) == 0
        return v.value

    def solve(self, env, path):
        c, lib = self.c, self.lib
        model = self.read(env, path)
        assert lib.QRXoptimize(model) == 0
        out = {"Status": self.intattr(model, "Status")}
        d = c.c_double()
        assert lib.QRXgetdblattr(model, b"IterCount", c.byref(d)) == 0
        out["IterCount"] = d.value
        if out["Status"] == 2:
            assert lib.QRXgetdblattr(model, b"ObjVal", c.byref(d)) == 0
            out["ObjVal"] = d.value
            for name, count in (("VBasis", "NumVars"), ("CBasis", "NumConstrs")):
                n = self.intattr(model, count)
                arr = (c.c_int * n)()
                assert lib.QRXgetintattrarray(model, name.encode(), 0, n, arr) == 0
                out[name] = list(arr)
        lib.QRXfreemodel(model)
        return out


@pytest.mark.parametrize("client", ["python", "c"])
@pytest.mark.parametrize("path", NETLIB, ids=[os.path.basename(p).split(".")[0] for p in NETLIB])
def test_netlib_remote_equals_local(cluster, no_proxy, needs_jobs, path, client):
    if client == "python":
        local = Env(params={"OutputFlag": 0, "Threads": 1})
        remote = remote_env(cluster, Threads=1)
        try:
            want = solve_stats(read(path, env=local))
            mr = read(path, env=remote)
            assert solve_stats(mr) == want
            mr.dispose()
        finally:
            remote.dispose()
            local.dispose()
    else:
        cc = CClient()
        local = cc.env({}, {"OutputFlag": 0, "Threads": 1})
        remote = cc.env({"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD},
                        {"OutputFlag": 0, "Threads": 1})
        try:
            assert cc.solve(remote, path) == cc.solve(local, path)
        finally:
            cc.lib.QRXfreeenv(remote)
            cc.lib.QRXfreeenv(local)
    assert wait_for(lambda: not job_keys(cluster), 20)


def test_remote_mip_runs_the_local_search(cluster, no_proxy, needs_jobs):
    # bell5 takes 1,153 nodes and finds 10 solutions without a callback, 198 and 1 with a
    # do-nothing one (both local): a remote solve runs the search its client would, so it
    # takes a callback only when the client has one.
    bell5 = str(ROOT / "tests" / "data" / "miplib" / "bell5.mps.gz")

    def stats(env, callback):
        m = read(bell5, env=env)
        m.optimize(callback) if callback else m.optimize()
        out = (m.Status, m.NodeCount, m.SolCount, m.IterCount, m.ObjVal)
        m.dispose()
        return out

    local = Env(params={"OutputFlag": 0, "Threads": 1})
    remote = remote_env(cluster, Threads=1)
    try:
        for callback in (None, lambda model, where: None):
            assert stats(remote, callback) == stats(local, callback), callback
    finally:
        remote.dispose()
        local.dispose()


def test_model_built_in_python_writes_like_local(cluster, no_proxy, needs_jobs, tmp_path):
    out = {}
    for name, env in (("local", Env(params={"OutputFlag": 0})), ("remote", remote_env(cluster))):
        m = quorixpy.Model("m", env=env)
        x = m.addVar(ub=4, name="x")
        y = m.addVar(ub=3, name="y")
        m.addConstr(x + 2 * y <= 8, name="c0")
        m.setObjective(x + y, quorixpy.QRX.MAXIMIZE)
        m.optimize()
        path = tmp_path / ("%s.lp" % name)
        m.write(str(path))
        out[name] = (x.X, y.X, path.read_bytes())
        m.dispose()
        env.dispose()
    assert out["remote"] == out["local"]


def test_queue_on_a_one_slot_node(no_proxy):
    c = Cluster(nodes=1, slots=1)
    try:
        if not has_job_process_probe(c):
            pytest.skip("this build has no job process")
        first = remote_env(c)
        assert len(job_keys(c)) == 1
        with pytest.raises(QuorixError) as e:
            remote_env(c, CSQueueTimeout=0)
        assert e.value.errno == 10023 and "Request timed out" in str(e.value)
        assert len(job_keys(c)) == 1
        # The queue: higher CSPriority first, then arrival.
        queued = {}
        for name, prio in (("low", 0), ("high", 5)):
            spec = json.dumps({"capacity": 0, "priority": prio, "hostname": "h", "username": "u", "pid": 1})
            st, hdrs, body = c.request("POST", "/api/v1/cluster/jobs", spec,
                                       {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD, "Content-Type": "application/json"})
            assert st == 201
            queued[name] = (json.loads(body), hdrs["X-Quorix-Cssessionid"])
        assert queued["low"][0]["queueIndex"] == 0 and queued["high"][0]["queueIndex"] == 0
        st, _, body = c.request("GET", "/api/v1/cluster/jobs/%s/queue" % queued["low"][0]["jobId"], None,
                                {"X-QUORIX-CSSESSIONID": queued["low"][1]})
        assert st == 202 and json.loads(body) == {"queueIndex": 1}
        for info, sid in queued.values():
            assert c.status("DELETE", "/api/v1/cluster/jobs/%s/processing" % info["jobId"],
                            headers={"X-QUORIX-CSSESSIONID": sid}) == 200
        assert len(job_keys(c)) == 1
        # A client that waits without limit (its own process: the set-up holds the interpreter).
        waiter = start_client(c, "CSQueueTimeout", -1)
        time.sleep(3)
        assert waiter.poll() is None and len(job_keys(c)) == 2
        first.dispose()
        assert waiter.stdout.readline().strip() == "connected"
        waiter.stdin.write("\n")
        waiter.stdin.close()
        assert waiter.wait(30) == 0
    finally:
        c.stop()


def test_kill_9_of_a_job_process(cluster, no_proxy, needs_jobs):
    from quorixpy import QRX
    before = set(cluster.job_pids())
    victim = remote_env(cluster, Threads=1)
    mine = set(cluster.job_pids()) - before
    assert len(mine) == 1
    other = remote_env(cluster, Threads=1)
    try:
        # With lazy constraints the job waits for the client after each incumbent: the
        # callback holds it there until the process is killed, so the kill lands mid-optimize.
        mv = read(P0033, env=victim)
        mv.Params.LazyConstraints = 1
        mo = read(SMALL_NETLIB[0], env=other)
        in_callback, killed = threading.Event(), threading.Event()
        result = {}

        def hold(model, where):
            if where == QRX.Callback.MIPSOL and not killed.is_set():
                in_callback.set()
                killed.wait(60)

        def run():
            try:
                mv.optimize(hold)
                result["status"] = mv.Status
            except QuorixError as err:
                result["error"] = err

        t = threading.Thread(target=run)
        t.start()
        assert in_callback.wait(60)
        os.kill(mine.pop(), signal.SIGKILL)
        killed.set()
        t.join(60)
        assert not t.is_alive()
        assert result["error"].errno == 10030, result
        assert "Job process ended unexpectedly" in str(result["error"])
        # Later calls of the dead job fail; the other client goes on.
        with pytest.raises(QuorixError):
            mv.optimize()
        mo.optimize()
        assert mo.Status == 2
    finally:
        other.dispose()
        try:
            victim.dispose()
        except QuorixError:
            pass


CLIENT_SCRIPT = """
import sys
sys.path.insert(0, sys.argv[1])
from quorixpy import Env
env = Env(params={"ComputeServer": sys.argv[2], "ServerPassword": sys.stdin.readline().strip(),
                  sys.argv[3]: int(sys.argv[4]), "OutputFlag": 0})
print("connected", flush=True)
sys.stdin.readline()
env.dispose()
"""


def start_client(cluster, param, value):
    """A client in its own process, connected once it prints "connected"; a line on its
    standard input ends it."""
    import subprocess
    import sys
    from conftest import BUILD
    p = subprocess.Popen([sys.executable, "-c", CLIENT_SCRIPT, str(BUILD / "python"), cluster.url, param, str(value)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdin.write(CLIENT_PASSWORD + "\n")
    p.stdin.flush()
    return p


def process_alive(pid):
    """A process that exists and is not a zombie."""
    try:
        return "Z" not in pathlib.Path("/proc/%d/stat" % pid).read_text().split(")")[1][:3]
    except OSError:
        return False


def test_a_killed_clients_job_ends(cluster, no_proxy, needs_jobs):
    keys, pids = set(job_keys(cluster)), set(cluster.job_pids())
    p = start_client(cluster, "ServerTimeout", 5)
    assert p.stdout.readline().strip() == "connected"
    mine, my_pids = set(job_keys(cluster)) - keys, set(cluster.job_pids()) - pids
    assert len(mine) == 1 and len(my_pids) == 1
    p.kill()
    p.wait()
    killed = time.time()
    # Five seconds without a keep-alive, the node's two-second grace, and its next look
    # at its jobs.
    assert wait_for(lambda: not (set(job_keys(cluster)) & mine) and not any(map(process_alive, my_pids)), 10.5)
    # Not ended by the kill itself: the last keep-alive came at most half the time-out
    # before it, so the job outlives the kill by more than 7 - 2.5 seconds.
    assert time.time() - killed > 4.0


# 1 is the least time-out a client may ask for: its keep-alives then come every half
# second, and a busy machine must not cost it its job.
@pytest.mark.parametrize("timeout", [1, 2])
def test_a_live_idle_client_keeps_its_session(cluster, no_proxy, needs_jobs, timeout):
    env = remote_env(cluster, ServerTimeout=timeout)
    try:
        m = quorixpy.Model("idle", env=env)
        x = m.addVar(ub=3, name="x")
        m.setObjective(x, quorixpy.QRX.MAXIMIZE)
        m.optimize()
        # Three time-outs of silence from the caller: only the keep-alives keep the job.
        time.sleep(6)
        m.getVarByName("x").UB = 2
        m.optimize()
        assert (m.Status, m.ObjVal) == (2, 2.0)
    finally:
        env.dispose()


def test_https_with_cafile(no_proxy, tmp_path, monkeypatch):
    c = Cluster(nodes=1, slots=1, tls=True)
    try:
        monkeypatch.setenv("QRX_CAFILE", str(c.cert))
        log = tmp_path / "client.log"
        try:
            env = Env(params={"ComputeServer": c.url, "ServerPassword": CLIENT_PASSWORD, "LogFile": str(log),
                              "LogToConsole": 0})
            env.dispose()
        except QuorixError as e:
            if has_job_process(c):
                raise
            assert e.errno == 10022  # the set-up reached the job, which this build cannot run
        assert "Established HTTPS encrypted connection\n" in log.read_text()
    finally:
        c.stop()


def test_manager_login_and_api_key(cluster, no_proxy, needs_jobs):
    from conftest import USER_PASSWORD
    path = SMALL_NETLIB[0]
    want = solve_stats(read(path, env=Env(params={"OutputFlag": 0, "Threads": 1})))
    out = cluster.admin(["apikey", "create", "alice"])
    access = out.split("Access ID: ")[1].split()[0]
    secret = out.split("Secret key: ")[1].split()[0]
    for params in ({"Username": "alice", "ServerPassword": USER_PASSWORD},
                   {"CSAPIAccessID": access, "CSAPISecret": secret}):
        p = {"CSManager": cluster.url, "OutputFlag": 0, "Threads": 1}
        p.update(params)
        env = Env(params=p)
        m = read(path, env=env)
        assert solve_stats(m) == want
        m.dispose()
        env.dispose()
    with pytest.raises(QuorixError) as e:
        Env(params={"CSManager": cluster.url, "Username": "alice", "ServerPassword": "nope", "OutputFlag": 0})
    assert e.value.errno == 10032
    clear_failures(cluster)


def test_p0033_callbacks(cluster, no_proxy, needs_jobs):
    from quorixpy import QRX
    env = remote_env(cluster, Threads=1)
    try:
        # Incumbent values arrive with each MIPSOL and are a solution of the model.
        m = read(P0033, env=env)
        xs = m.getVars()
        seen = []

        def record(model, where):
            if where == QRX.Callback.MIPSOL:
                seen.append((model.cbGet(QRX.Callback.MIPSOL_OBJ), model.cbGetSolution(xs)))

        m.optimize(record)
        assert m.Status == 2 and seen
        obj = [v.Obj for v in xs]
        for val, sol in seen:
            assert val == pytest.approx(sum(c * x for c, x in zip(obj, sol)), rel=1e-9, abs=1e-6)
        best = m.ObjVal
        # A lazy constraint cutting off every incumbent with the first variable at 1.
        m2 = read(P0033, env=env)
        m2.Params.LazyConstraints = 1
        v2 = m2.getVars()

        def lazy(model, where):
            if where == QRX.Callback.MIPSOL and model.cbGetSolution(v2[0]) > 0.5:
                model.cbLazy(v2[0] <= 0)

        m2.optimize(lazy)
        if m2.Status == 2:
            assert m2.getVarByName(v2[0].VarName).X < 0.5 and m2.ObjVal >= best - 1e-6
        # Terminate at the first incumbent.
        m3 = read(P0033, env=env)
        m3.Params.Presolve = 0
        m3.optimize(lambda model, where: model.terminate() if where == QRX.Callback.MIPSOL else None)
        assert m3.Status == 11
    finally:
        env.dispose()


def test_a_basis_file_read_in_a_remote_callback_is_refused(cluster, no_proxy, needs_jobs, tmp_path):
    """The callback runs while the job holds the session: reading a basis file there is
    refused with 10017, not left waiting for the session."""
    from quorixpy import QRX
    bas = tmp_path / "p.bas"
    bas.write_text("NAME p0033\nENDATA\n")
    env = remote_env(cluster, Threads=1)
    m = read(P0033, env=env)
    codes = []

    def cb(model, where):
        if where == QRX.Callback.MIPSOL and not codes:
            try:
                model.read(str(bas))
                codes.append(0)
            except QuorixError as e:
                codes.append(e.errno)

    t = threading.Thread(target=m.optimize, args=(cb,), daemon=True)
    t.start()
    t.join(60)
    assert not t.is_alive(), "the callback's read waited for the session"
    assert codes == [10017] and m.Status == 2
    env.dispose()


def test_c_optimize_async(cluster, no_proxy, needs_jobs):
    cc = CClient()
    env = cc.env({"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD}, {"OutputFlag": 0})
    model = cc.read(env, [m for m in NETLIB if "25fv47" in m or "pilot4" in m][0])
    assert cc.lib.QRXoptimizeasync(model) == 0
    assert cc.intattr(model, "Status") == 14
    assert cc.lib.QRXsync(model) == 0
    assert cc.intattr(model, "Status") == 2
    cc.lib.QRXfreemodel(model)
    cc.lib.QRXfreeenv(env)


def test_log_file_stays_in_the_job_directory(cluster, no_proxy, needs_jobs, tmp_path, monkeypatch):
    work = tmp_path / "a" / "b"
    work.mkdir(parents=True)
    monkeypatch.chdir(work)
    before = set(job_keys(cluster))
    env = remote_env(cluster, OutputFlag=1, LogToConsole=0)
    try:
        jid = (set(job_keys(cluster)) - before).pop().decode().split(":")[-1]
        env.setParam("LogFile", "../x")
        m = read(SMALL_NETLIB[0], env=env)
        m.optimize()
        (jobdir,) = (pathlib.Path(cluster.dir) / "jobs").glob(jid + ".*")
        # Whatever the job wrote under that name is inside its own directory.
        found = [p for p in pathlib.Path(cluster.dir).rglob("x")]
        assert all(jobdir in p.parents for p in found), found
        assert not (pathlib.Path(cluster.dir) / "jobs" / "x").exists()
        m.dispose()
    finally:
        env.dispose()
