"""Failures of the cluster's parts while clients work: a manager or Redis killed and
restarted mid-optimize (the solve goes on), a node killed or stopped mid-optimize (its
session is lost, answered by the manager, and the node comes back fenced), a final reply
kept for a collect that lost its relay, and many small jobs at once."""
import os
import pathlib
import signal
import struct
import threading
import time
import urllib.request

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import QRX, Env, QuorixError, read  # noqa: E402

import loadgen  # noqa: E402
from conftest import CLIENT_PASSWORD, CLUSTER_TOKEN, ROOT, Cluster, split_model, wait_for  # noqa: E402

DATA = ROOT / "tests" / "data"
P0033 = str(DATA / "miplib" / "p0033.mps.gz")
QIU = str(DATA / "miplib" / "qiu.mps.gz")
AFIRO = str(DATA / "netlib" / "afiro.mps.gz")
# tests/data/optima.tsv
P0033_OPT = 3089
QIU_OPT = -132.873137
AFIRO_OPT = -464.75314286

NODE_LOST = "Compute Server node lost"


def remote_env(cluster, **params):
    p = {"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0, "Threads": 1}
    p.update(params)
    return Env(params=p)


def keys(cluster, pattern):
    r = cluster.redis()
    try:
        return set(k.decode() for k in r.cmd("KEYS", pattern))
    finally:
        r.close()


def hget(cluster, key, field):
    r = cluster.redis()
    try:
        v = r.cmd("HGET", key, field)
        return v.decode() if v is not None else None
    finally:
        r.close()


def gone(pid):
    p = pathlib.Path("/proc/%d/stat" % pid)
    try:
        return p.read_text().split(")")[1].split()[0] == "Z"
    except OSError:
        return True


def needs_job_process(cluster):
    try:
        remote_env(cluster).dispose()
    except QuorixError:
        pytest.skip("this build has no job process")


class Session:
    """A remote environment with its job id, node and job process."""

    def __init__(self, cluster, **params):
        jobs_before, pids_before = keys(cluster, "qrx:job:*"), set(cluster.job_pids())
        self.env = remote_env(cluster, **params)
        (key,) = keys(cluster, "qrx:job:*") - jobs_before
        self.job = key.split(":")[-1]
        self.node = hget(cluster, key, "node")
        (self.pid,) = set(cluster.job_pids()) - pids_before


class Optimize:
    """An optimize on its own thread; with hold, the callback holds the first incumbent
    (under LazyConstraints the job then waits for the client) until release is set."""

    def __init__(self, model, hold=False):
        self.model, self.error, self.held = model, None, threading.Event()
        self.release = threading.Event()

        def cb(m, where):
            if hold and where == QRX.Callback.MIPSOL and not self.release.is_set():
                self.held.set()
                self.release.wait(60)

        def run():
            try:
                model.optimize(cb if hold else None)
            except QuorixError as e:
                self.error = e

        self.thread = threading.Thread(target=run)
        self.thread.start()

    def join(self, timeout=120):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the optimize did not return"


def test_manager_killed_and_restarted_during_an_optimize(no_proxy):
    c = Cluster(nodes=1, slots=1)
    try:
        needs_job_process(c)
        # qiu's search runs for seconds on one thread.
        env = remote_env(c, MIPGap=0)
        m = read(QIU, env=env)
        run = Optimize(m)
        time.sleep(1.0)
        assert run.thread.is_alive()
        c.procs["manager"].kill()
        c.procs["manager"].wait()
        time.sleep(2.0)
        c.respawn("manager")
        run.join()
        assert run.error is None, run.error
        assert m.Status == 2
        assert m.ObjVal == pytest.approx(QIU_OPT, rel=1e-6)
        m.dispose()
        # The session goes on through the new manager.
        m = read(P0033, env=env)
        m.optimize()
        assert m.ObjVal == pytest.approx(P0033_OPT, rel=1e-8)
        m.dispose()
        env.dispose()
        assert wait_for(lambda: not keys(c, "qrx:job:*"), 10)
    finally:
        c.stop()


def test_redis_killed_and_restarted_during_an_optimize(no_proxy):
    c = Cluster(nodes=1, slots=1)
    try:
        needs_job_process(c)
        s = Session(c, MIPGap=0)
        m = read(QIU, env=s.env)
        run = Optimize(m)
        time.sleep(1.0)
        assert run.thread.is_alive()
        c.procs["redis"].kill()
        c.procs["redis"].wait()
        # Longer than a node's entry lives: it expires while Redis is down.
        time.sleep(6.0)
        c.respawn("redis")
        run.join()
        assert run.error is None, run.error
        assert m.ObjVal == pytest.approx(QIU_OPT, rel=1e-6)
        # The append-only file kept the job; the node re-registered and was not taken for
        # lost once the reaper could judge it again.
        assert wait_for(lambda: keys(c, "qrx:node:*") == {"qrx:node:node1"}, 10)
        time.sleep(7.0)
        assert hget(c, "qrx:job:" + s.job, "state") == "running"
        assert not keys(c, "qrx:fence:*")
        m2 = read(AFIRO, env=s.env)
        m2.optimize()
        assert m2.ObjVal == pytest.approx(AFIRO_OPT, rel=1e-8)
        s.env.dispose()
    finally:
        c.stop()


QUEUED_CLIENT = r"""
import sys
sys.path.insert(0, sys.argv[1])
from quorixpy import Env, read
env = Env(params={"ComputeServer": sys.argv[2], "ServerPassword": sys.stdin.readline().strip(),
                  "OutputFlag": 0, "CSQueueTimeout": -1})
m = read(sys.argv[3], env=env)
m.optimize()
print(m.Status, m.ObjVal)
"""


@pytest.mark.parametrize("part", ["redis", "manager"])
def test_a_queued_client_waits_through_a_restart(no_proxy, part):
    import subprocess
    import sys
    from conftest import BUILD
    c = Cluster(nodes=1, slots=1)
    try:
        needs_job_process(c)
        holder = remote_env(c)  # takes the only slot
        p = subprocess.Popen([sys.executable, "-c", QUEUED_CLIENT, str(BUILD / "python"), c.url, P0033],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        p.stdin.write(CLIENT_PASSWORD + "\n")
        p.stdin.flush()
        r = c.redis()
        assert wait_for(lambda: r.cmd("ZCARD", "qrx:queue") == 1, 20)
        r.close()
        time.sleep(3.0)  # past the job request's own wait: the client polls the queue
        c.procs[part].kill()
        c.procs[part].wait()
        time.sleep(2.0)
        c.respawn(part)
        time.sleep(2.0)
        assert p.poll() is None, "the queued client gave up"
        # The slot comes free: the queued job runs, for its own client, to its answer.
        holder.dispose()
        out, _ = p.communicate(timeout=60)
        assert p.returncode == 0
        status, obj = out.split()
        assert status == "2" and float(obj) == pytest.approx(P0033_OPT, rel=1e-9)
    finally:
        c.stop()


def test_a_manager_started_before_redis_answers_waits_for_it():
    c = Cluster(nodes=0)
    try:
        for part in ("manager", "redis"):
            c.procs[part].kill()
            c.procs[part].wait()
        c.respawn("manager")
        time.sleep(1.5)
        assert c.procs["manager"].poll() is None, "the manager gave up on Redis"
        c.respawn("redis")
        assert wait_for(lambda: c.status("GET", "/api/v1/ping") == 200, 15)
        assert b"waiting for Redis" in (c.dir / "manager.log").read_bytes()
    finally:
        c.stop()


def raw_collect(cluster, node, job):
    """A collect sent straight to the node, as the manager relays it."""
    url = hget(cluster, "qrx:node:" + node, "url")
    req = urllib.request.Request("%s/api/v1/jobs/%s/worker?all=true" % (url, job),
                                 headers={"X-Quorix-Cluster-Token": CLUSTER_TOKEN})
    with urllib.request.urlopen(req, timeout=60) as resp:
        return resp.status, resp.read()


def test_a_final_reply_is_kept_until_the_next_call(cluster, no_proxy):
    needs_job_process(cluster)
    s = Session(cluster)
    try:
        m = read(AFIRO, env=s.env)
        m.optimize()
        # The client's collect took the final reply; as if its relay had been lost, the
        # next collect gets it again, and so does the one after (no call in between).
        for _ in range(2):
            t = time.time()
            status, body = raw_collect(cluster, s.node, s.job)
            assert time.time() - t < 5
            assert status == 200 and len(body) == 44
            routine, = struct.unpack(">I", body[8:12])
            value, = struct.unpack(">i", body[40:44])
            assert (routine, value) == (9, 0)
        assert m.ObjVal == pytest.approx(AFIRO_OPT, rel=1e-8)
        m.dispose()
    finally:
        s.env.dispose()


BIAS = 0x7fffffdc


def reply_routines(body):
    """Routine ids of the replies in a collected body (big-endian reply records)."""
    out, pos = [], 0
    while pos + 20 <= len(body):
        _, routine, nargs = struct.unpack(">QIQ", body[pos:pos + 20])
        pos += 20
        for _ in range(nargs - BIAS):
            size, = struct.unpack(">Q", body[pos:pos + 8])
            pos += 20 + size - 12
        out.append(routine)
    return out


class CuttingProxy:
    """A loopback HTTP/1.1 relay in front of the manager, in a process of its own (a call
    into the library holds the interpreter), that cuts its client off in the middle of
    chosen answers: the head and half the body go out, then both connections close.
    Modes: PASS; COLLECTS, the first delivery of each collected body that holds a solution
    message (1005) or an optimize's final reply (9); SYNC_ONCE, the next synchronous call."""
    PASS, COLLECTS, SYNC_ONCE = 0, 1, 2

    def __init__(self):
        import multiprocessing
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.mode = multiprocessing.Value("i", self.PASS)
        self.cuts = multiprocessing.Value("i", 0)
        self.proc = None

    def start(self, upstream_port):
        import multiprocessing
        self.proc = multiprocessing.get_context("fork").Process(target=self._run, args=(upstream_port,), daemon=True)
        self.proc.start()

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.join()
        self.sock.close()

    def _run(self, upstream):
        seen = set()
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._serve, args=(conn, upstream, seen), daemon=True).start()

    def _cut(self, method, path, head, body, seen):
        with self.mode.get_lock():
            mode = self.mode.value
            if mode == self.SYNC_ONCE and method == "PUT" and "sync=true" in path:
                self.mode.value = self.PASS
                return True
        if mode != self.COLLECTS or method != "GET" or "all=true" not in path or b" 200 " not in head[:16]:
            return False
        routines = reply_routines(body)
        if not (1005 in routines or 9 in routines) or body in seen:
            return False
        seen.add(body)
        return True

    @staticmethod
    def _message(f, conn=None):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = f.readline()
            if not line:
                return None, None
            # The proxy answers a client's wait for "100 Continue" itself.
            if conn and line.lower().startswith(b"expect:"):
                conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                continue
            head += line
        fields = dict(l.split(b":", 1) for l in head.split(b"\r\n")[1:] if b":" in l)
        fields = {k.strip().lower(): v.strip() for k, v in fields.items()}
        if b"content-length" in fields:
            return head, f.read(int(fields[b"content-length"]))
        return head, (b"" if conn or int(head.split()[1]) in (204, 304) else f.read())

    def _serve(self, conn, upstream, seen):
        import socket
        up = socket.create_connection(("127.0.0.1", upstream))
        cf, uf = conn.makefile("rb"), up.makefile("rb")
        try:
            while True:
                head, body = self._message(cf, conn)
                if head is None:
                    return
                up.sendall(head + body)
                rhead, rbody = self._message(uf)
                if rhead is None:
                    return
                method, path = head.split()[:2]
                if self._cut(method.decode(), path.decode(), rhead, rbody, seen):
                    with self.cuts.get_lock():
                        self.cuts.value += 1
                    conn.sendall(rhead + rbody[:len(rbody) // 2])
                    return
                conn.sendall(rhead + rbody)
        except OSError:
            pass
        finally:
            conn.close()
            up.close()


def test_a_client_cut_off_mid_reply_gets_its_replies_again(no_proxy):
    """Collects whose answers are cut off mid-body: the client's next collect gets the same
    replies again, so a solution message the job waits on (under LazyConstraints) is not
    lost, nothing is handed to the callback twice, and the final reply arrives. A cut
    synchronous call fails that call alone (10022): the session goes on."""
    proxy = CuttingProxy()
    c = Cluster(nodes=1, slots=2, manager_args=["--public-url", "http://127.0.0.1:%d" % proxy.port])
    proxy.start(c.port)

    def run(url):
        env = Env(params={"ComputeServer": url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0,
                          "Threads": 1, "LazyConstraints": 1})
        m = read(P0033, env=env)
        sols = []
        m.optimize(lambda mm, where: sols.append(mm.cbGet(QRX.Callback.MIPSOL_OBJ))
                   if where == QRX.Callback.MIPSOL else None)
        return env, m, sols

    try:
        needs_job_process(c)
        env, m, want = run(c.url)
        m.dispose()
        env.dispose()
        proxy.mode.value = CuttingProxy.COLLECTS
        done = {}
        t = threading.Thread(target=lambda: done.update(zip(("env", "m", "sols"), run(c.url))))
        t.start()
        t.join(120)
        assert not t.is_alive(), "the optimize did not return"
        assert proxy.cuts.value >= 2 and len(want) >= 2
        assert done["sols"] == want
        env, m = done["env"], done["m"]
        assert m.ObjVal == pytest.approx(P0033_OPT, rel=1e-8)
        # A synchronous call cut off mid-reply fails alone; the next ones get their own
        # replies, and the next job routine runs.
        proxy.mode.value = CuttingProxy.SYNC_ONCE
        with pytest.raises(QuorixError) as e:
            env.setParam("MIPGap", 0.25)
        assert e.value.errno == 10022
        env.setParam("MIPGap", 0.5)
        m2 = read(AFIRO, env=env)
        m2.optimize()
        assert m2.ObjVal == pytest.approx(AFIRO_OPT, rel=1e-8)
        m2.dispose()
        m.dispose()
        env.dispose()
    finally:
        proxy.close()
        c.stop()


def lose_node_mid_optimize(c, how):
    """A session on one node holds its job at the first incumbent; the node is killed or
    stopped, the hold released. Returns (session, optimize, model)."""
    s = Session(c)
    m = read(P0033, env=s.env)
    m.Params.LazyConstraints = 1
    run = Optimize(m, hold=True)
    assert run.held.wait(60)
    how(c.procs[s.node])
    run.release.set()
    return s, run, m


@pytest.mark.parametrize("restart", [False, True], ids=["gone", "restarted at once"])
def test_node_killed_mid_optimize(no_proxy, restart):
    c = Cluster(nodes=2, slots=1)
    try:
        needs_job_process(c)

        def kill(p):
            p.kill()
            p.wait()
            if restart:
                # Back under the same id before its entry expired: it releases what its
                # previous run held.
                name = [n for n, q in c.procs.items() if q is p][0]
                c.respawn(name)

        s, run, m = lose_node_mid_optimize(c, kill)
        run.join(60)
        assert run.error is not None and run.error.errno == 10030
        assert NODE_LOST in str(run.error)
        assert gone(s.pid)
        # Later calls: refused, and the session ends cleanly.
        with pytest.raises(QuorixError):
            m.optimize()
        s.env.dispose()
        assert wait_for(lambda: not keys(c, "qrx:job:*"), 10)
        # The other node goes on serving.
        env = remote_env(c)
        m2 = read(AFIRO, env=env)
        m2.optimize()
        assert m2.ObjVal == pytest.approx(AFIRO_OPT, rel=1e-8)
        env.dispose()
    finally:
        c.stop()


def test_node_stopped_for_8_seconds(no_proxy):
    c = Cluster(nodes=2, slots=1)
    try:
        needs_job_process(c)
        stopped = {}

        def stop(p):
            os.kill(p.pid, signal.SIGSTOP)
            stopped["pid"], stopped["at"] = p.pid, time.time()

        s, run, m = lose_node_mid_optimize(c, stop)
        time.sleep(max(0.0, 8.0 - (time.time() - stopped["at"])))
        os.kill(stopped["pid"], signal.SIGCONT)
        run.join(60)
        assert run.error is not None and run.error.errno == 10030
        assert NODE_LOST in str(run.error)
        # Back, the node finds itself fenced: it ends the job process and registers anew.
        assert wait_for(lambda: gone(s.pid), 10)
        assert wait_for(lambda: "qrx:node:" + s.node in keys(c, "qrx:node:*") and not keys(c, "qrx:fence:*"), 10)
        # No second result: the job stays lost to its client.
        with pytest.raises(QuorixError):
            m.optimize()
        s.env.dispose()
        assert wait_for(lambda: not keys(c, "qrx:job:*"), 10)
        # Two sessions on two one-slot nodes: the node that came back serves one of them.
        a, b = Session(c), Session(c)
        assert {a.node, b.node} == {"node1", "node2"}
        for x in (a, b):
            mx = read(AFIRO, env=x.env)
            mx.optimize()
            assert mx.ObjVal == pytest.approx(AFIRO_OPT, rel=1e-8)
            x.env.dispose()
    finally:
        c.stop()


def test_node_stopped_for_8_seconds_mid_batch(no_proxy):
    from conftest import USER_PASSWORD
    c = Cluster(nodes=1, slots=1)
    try:
        if c.status("POST", "/api/v1/batches", body=b"{}") == 404:
            pytest.skip("this build serves no batches")
        env = Env(params={"CSManager": c.url, "Username": "alice", "ServerPassword": USER_PASSWORD,
                          "CSBatchMode": 1, "OutputFlag": 0})
        bid = split_model(env).optimizeBatch()

        def job_of():
            return hget(c, "qrx:batch:" + bid, "job")
        assert wait_for(lambda: job_of() and hget(c, "qrx:job:" + job_of(), "state") == "running", 30)
        assert hget(c, "qrx:job:" + job_of(), "node") == "node1"
        c._spawn("node2", [a.replace("node1", "node2") for a in c.argv["node1"]])
        assert wait_for(lambda: "qrx:node:node2" in keys(c, "qrx:node:*"), 10)
        node1 = c.procs["node1"].pid
        os.kill(node1, signal.SIGSTOP)
        time.sleep(8)
        os.kill(node1, signal.SIGCONT)
        # Requeued while node1 stood still; node1, back, is fenced and registers anew.
        assert wait_for(lambda: "qrx:node:node1" in keys(c, "qrx:node:*") and not keys(c, "qrx:fence:*"), 15)
        b = quorixpy.Batch(bid, env)

        def done():
            b.update()
            return b.BatchStatus >= 3
        assert wait_for(done, 60, 0.2)
        assert b.BatchStatus == 5
        # One result, from the second attempt on the other node.
        assert (hget(c, "qrx:batch:" + bid, "node"), hget(c, "qrx:batch:" + bid, "attempt")) == ("node2", "2")
        env.dispose()
    finally:
        c.stop()


def test_many_small_jobs(no_proxy):
    c = Cluster(nodes=4, slots=2)
    try:
        needs_job_process(c)
        libpath = pathlib.Path(quorixpy.__file__).resolve().parent / ".libs" / "libquorix95.so"
        results, _ = loadgen.run(libpath, c.url, CLIENT_PASSWORD, jobs=200, threads=8)
        bad = [r for r in results if not (r and r["ok"])]
        assert not bad, bad[:3]
        assert wait_for(lambda: not keys(c, "qrx:job:*"), 20), keys(c, "qrx:job:*")
        assert not keys(c, "qrx:queue")
        assert wait_for(lambda: not c.job_pids(), 20)
    finally:
        c.stop()
