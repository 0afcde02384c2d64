"""Worker jobs of distributed solves on the cluster: the worker password, each session
job's cluster token (admitting only that job's workers, while it runs, never kept in
clear), the compute server as first worker of a remote model, and workers ending with
their parent."""
import hashlib
import json
import os
import pathlib
import re
import signal

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import Env, QuorixError, read  # noqa: E402

from conftest import CLIENT_PASSWORD, CLUSTER_TOKEN, ROOT, Cluster, wait_for  # noqa: E402

P0033 = str(ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz")
WORKER_PASSWORD = "wpw-Rr8-Kc31-ttb"


def redis_do(cluster, *args):
    r = cluster.redis()
    try:
        return r.cmd(*args)
    finally:
        r.close()


def clear_failures(cluster):
    r = cluster.redis()
    for k in r.cmd("KEYS", "qrx:fail:*"):
        r.cmd("DEL", k)
    r.close()


def request_job(cluster, password, parent=None):
    """A raw job request as a worker (with parentID) or a client sends it: (status, reply)."""
    spec = {"capacity": 0, "priority": 0, "hostname": "h", "username": "u", "pid": 1}
    if parent is not None:
        spec["parentID"] = parent
    status, hdrs, body = cluster.request("POST", "/api/v1/cluster/jobs", json.dumps(spec),
                                         {"X-QUORIX-CSPASSWORD": password, "Content-Type": "application/json"})
    reply = json.loads(body) if body else {}
    if status == 201:
        reply["sid"] = hdrs["X-Quorix-Cssessionid"]
    return status, reply


def kill_job(cluster, reply):
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % reply["jobId"], None,
                    {"X-QUORIX-CSSESSIONID": reply["sid"]})


def job_pid(job):
    """The process of a job, found by its command line."""
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"--job-id" in argv and job.encode() in argv and b"job" in argv:
            return int(proc.name)
    return None


def gone(pid):
    p = pathlib.Path("/proc/%d/stat" % pid)
    try:
        return "Z" in p.read_text().split(")")[1][:3]
    except OSError:
        return True


class Session:
    """A remote environment with its job id and job process."""

    def __init__(self, cluster, **params):
        before = set(redis_do(cluster, "KEYS", "qrx:job:*"))
        p = {"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0}
        p.update(params)
        self.env = Env(params=p)
        (key,) = set(redis_do(cluster, "KEYS", "qrx:job:*")) - before
        self.job = key.decode().split(":")[-1]
        # Between fork and exec the job process still shows its node's command line.
        assert wait_for(lambda: job_pid(self.job), 10)
        self.pid = job_pid(self.job)

    def dispose(self):
        try:
            self.env.dispose()
        except QuorixError:
            pass


def cluster_token(pid, optional=False):
    """The cluster token a job process holds in its environment, read from its memory
    (it is nowhere else to be read); where the memory cannot be read, skips the test, or
    with optional gives None."""
    pattern = re.compile(rb"QRX_CLUSTER_PASSWORD=([0-9a-f]{64})\0")
    try:
        maps = pathlib.Path("/proc/%d/maps" % pid).read_text().splitlines()
        with open("/proc/%d/mem" % pid, "rb", 0) as mem:
            for line in maps:
                f = line.split()
                if not f[1].startswith("rw") or (len(f) > 5 and f[5] != "[heap]"):
                    continue
                lo, hi = (int(x, 16) for x in f[0].split("-"))
                if hi - lo > (256 << 20):
                    continue
                mem.seek(lo)
                found = pattern.search(mem.read(hi - lo))
                if found:
                    return found.group(1).decode()
    except OSError as e:
        if optional:
            return None
        pytest.skip("job memory not readable here: %s" % e)
    pytest.fail("no cluster token in the job process")


def digest(token):
    return hashlib.blake2b(token.encode(), digest_size=32).hexdigest()


@pytest.fixture
def needs_jobs(cluster, no_proxy):
    try:
        Env(params={"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0}).dispose()
    except QuorixError:
        pytest.skip("this build has no job process")


def distributed_p0033(cluster, password, log):
    """p0033 with two distributed jobs on the cluster's workers: the model, or the error."""
    env = Env(params={"WorkerPool": cluster.url, "WorkerPassword": password, "LogFile": str(log),
                      "OutputFlag": 1, "LogToConsole": 0})
    try:
        m = read(P0033, env=env)
        m.Params.DistributedMIPJobs = 2
        try:
            m.optimize()
        except QuorixError as e:
            return e
        return m.ObjVal
    finally:
        env.dispose()


def test_wrong_worker_password_leaves_no_worker(cluster, no_proxy, tmp_path):
    log = tmp_path / "dist.log"
    try:
        err = distributed_p0033(cluster, "not-it", log)
        assert isinstance(err, QuorixError) and err.errno == 10030
        assert "No distributed workers available" in str(err)
        assert "Unable to start worker - Authentication failed\n" in log.read_text()
    finally:
        clear_failures(cluster)


def test_worker_password_replaces_the_client_password_for_workers(cluster, needs_jobs, tmp_path):
    def expect(status, password, parent):
        st, reply = request_job(cluster, password, parent)
        if st == 201:
            kill_job(cluster, reply)
        assert st == status, (password[:4], parent, reply)

    try:
        # No worker password: workers use the client password.
        expect(201, CLIENT_PASSWORD, "h-u-1")
        cluster.admin(["passwd", "worker"], WORKER_PASSWORD)
        stored = redis_do(cluster, "HGET", "qrx:auth:worker", "pw")
        assert stored.startswith(b"$argon2id$") and WORKER_PASSWORD.encode() not in stored
        expect(201, WORKER_PASSWORD, "h-u-1")
        expect(401, CLIENT_PASSWORD, "h-u-1")
        # Clients keep their own password, and the worker password is not one.
        expect(201, CLIENT_PASSWORD, None)
        expect(401, WORKER_PASSWORD, None)
        # The same through the library's distributed MIP.
        assert distributed_p0033(cluster, WORKER_PASSWORD, tmp_path / "w.log") == pytest.approx(3089, rel=1e-9)
        assert "Distributed MIP job count: 2\n" in (tmp_path / "w.log").read_text()
        err = distributed_p0033(cluster, CLIENT_PASSWORD, tmp_path / "c.log")
        assert isinstance(err, QuorixError) and err.errno == 10030
        assert "Unable to start worker - Authentication failed\n" in (tmp_path / "c.log").read_text()
    finally:
        redis_do(cluster, "DEL", "qrx:auth:worker")
        clear_failures(cluster)


def test_cluster_token_admits_only_its_jobs_workers_while_it_runs(cluster, needs_jobs):
    parent, other = Session(cluster), Session(cluster)
    try:
        token = cluster_token(parent.pid)
        assert token != cluster_token(other.pid)
        st, worker = request_job(cluster, token, parent.job)
        assert st == 201, worker
        key = "qrx:job:" + worker["jobId"]
        assert redis_do(cluster, "HGET", key, "parent") == parent.job.encode()
        assert worker["jobId"].encode() in redis_do(cluster, "SMEMBERS", "qrx:workers:" + parent.job)
        kill_job(cluster, worker)
        assert wait_for(lambda: worker["jobId"].encode() not in
                        redis_do(cluster, "SMEMBERS", "qrx:workers:" + parent.job), 10)
        clear_failures(cluster)
        for parent_id in (None, other.job, "h-u-1"):
            assert request_job(cluster, token, parent_id)[0] == 401, parent_id
        # A refused token counts as a failed login, once per account however often it comes
        # again: as the client password (no parent), as a worker of a job, and as the
        # worker (or client) password of a program's workers, which is one of the two.
        assert redis_do(cluster, "HGET", "qrx:fail:addr:127.0.0.1", "n") == b"2"
        parent.dispose()
        assert wait_for(lambda: redis_do(cluster, "EXISTS", "qrx:job:" + parent.job) == 0, 20)
        assert request_job(cluster, token, parent.job)[0] == 401
    finally:
        parent.dispose()
        other.dispose()
        clear_failures(cluster)


@pytest.mark.parametrize("end", ["freed", "killed"])
def test_workers_end_with_their_parent(cluster, needs_jobs, end):
    parent = Session(cluster)
    try:
        token = cluster_token(parent.pid)
        workers = []
        for _ in range(2):
            st, reply = request_job(cluster, token, parent.job)
            assert st == 201, reply
            workers.append(reply["jobId"])
        assert wait_for(lambda: all(job_pid(w) for w in workers), 20)
        pids = [job_pid(w) for w in workers]
        if end == "freed":
            parent.env.dispose()
        else:
            os.kill(parent.pid, signal.SIGKILL)
        assert wait_for(lambda: all(redis_do(cluster, "EXISTS", "qrx:job:" + w) == 0 for w in workers), 20)
        assert wait_for(lambda: all(gone(p) for p in pids), 20)
        assert redis_do(cluster, "EXISTS", "qrx:workers:" + parent.job) == 0
        # The token of a job whose process died admits nothing.
        assert request_job(cluster, token, parent.job)[0] == 401
    finally:
        parent.dispose()
        clear_failures(cluster)


def test_workers_end_with_a_parent_lost_with_its_node(no_proxy):
    # One slot per node: the worker runs on the other node than its parent.
    c = Cluster(nodes=2, slots=1)
    stopped = None
    try:
        parent = Session(c)
        parent_node = redis_do(c, "HGET", "qrx:job:" + parent.job, "node").decode()
        token = cluster_token(parent.pid)
        st, worker = request_job(c, token, parent.job)
        assert st == 201, worker
        key = "qrx:job:" + worker["jobId"]
        assert wait_for(lambda: redis_do(c, "HGET", key, "state") == b"running", 20)
        assert redis_do(c, "HGET", key, "node").decode() != parent_node
        assert wait_for(lambda: job_pid(worker["jobId"]), 10)
        pid = job_pid(worker["jobId"])
        stopped = c.procs[parent_node]
        stopped.send_signal(signal.SIGSTOP)
        assert wait_for(lambda: redis_do(c, "HGET", "qrx:job:" + parent.job, "state") == b"lost", 30)
        assert wait_for(lambda: redis_do(c, "EXISTS", key) == 0, 10)
        assert wait_for(lambda: gone(pid), 10)
        assert request_job(c, token, parent.job)[0] == 401
    finally:
        if stopped:
            stopped.send_signal(signal.SIGCONT)
        c.stop()


def test_no_cluster_token_in_clear(cluster, needs_jobs):
    parent = Session(cluster)
    try:
        token = cluster_token(parent.pid)
        assert redis_do(cluster, "HGET", "qrx:job:" + parent.job, "ctok") == digest(token).encode()
        r = cluster.redis()
        places = {"redis": r.dump_all(), "logs": cluster.logs()}
        r.close()
        for pid in [p.pid for n, p in cluster.procs.items() if n != "redis"] + cluster.job_pids():
            places["argv %d" % pid] = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes()
            places["environ %d" % pid] = pathlib.Path("/proc/%d/environ" % pid).read_bytes()
        for where, blob in places.items():
            assert token.encode() not in blob, where
    finally:
        parent.dispose()


@pytest.mark.parametrize("param,line", [("DistributedMIPJobs", "Distributed MIP job count: 2\n"),
                                        ("ConcurrentJobs", "Concurrent MIP job count: 2\n")])
def test_remote_model_takes_the_first_job_itself(cluster, needs_jobs, tmp_path, param, line):
    log = tmp_path / "client.log"
    session = Session(cluster, LogFile=str(log), OutputFlag=1, LogToConsole=0)
    try:
        token = cluster_token(session.pid, optional=True)
        m = read(P0033, env=session.env)
        m.setParam(param, 2)
        m.optimize()
        text = log.read_text()
        assert "Using Compute Server as first worker\n" in text
        assert line in text
        # The job's log reaches the client; its token does not.
        assert token is None or token not in text
        assert m.Status == 2
        assert m.ObjVal == pytest.approx(3089, rel=1e-9, abs=1e-9)
    finally:
        session.dispose()


def test_locked_out_address_still_admits_cluster_tokens(cluster, needs_jobs):
    # Every job process of a node shares its address: another job's failures there must
    # not lock a valid token out.
    parent = Session(cluster)
    try:
        token = cluster_token(parent.pid)
        assert request_job(cluster, "not-it", parent.job)[0] == 401
        for k in redis_do(cluster, "KEYS", "qrx:fail:a*"):
            redis_do(cluster, "HSET", k, "n", "1000", "until", str(2 ** 52))
        st, worker = request_job(cluster, token, parent.job)
        assert st == 201, worker
        kill_job(cluster, worker)
        assert request_job(cluster, "not-it", parent.job)[0] == 429
        assert request_job(cluster, CLIENT_PASSWORD, parent.job)[0] == 429
    finally:
        parent.dispose()
        clear_failures(cluster)


def test_workers_link_only_to_a_running_session_job(cluster, needs_jobs):
    # A parent that never runs, or a batch job, has no token to give its workers, and a
    # password does not stand in for a job's token: no worker is made, none is linked.
    fakes = {"queuedparent": ["state", "queued"], "claimedparent": ["state", "claimed"],
             "batchparent": ["state", "running", "kind", "batch"]}
    try:
        for name, fields in fakes.items():
            redis_do(cluster, "HSET", "qrx:job:" + name, *fields)
            st, worker = request_job(cluster, CLIENT_PASSWORD, name)
            assert st == 401, (name, worker)
            assert redis_do(cluster, "EXISTS", "qrx:workers:" + name) == 0, name
    finally:
        for name in fakes:
            redis_do(cluster, "DEL", "qrx:job:" + name, "qrx:workers:" + name)
        clear_failures(cluster)


def test_kill_reports_workers_it_could_not_end_and_the_node_ends_them_later(cluster, needs_jobs):
    parent = Session(cluster)
    workers_key = "qrx:workers:" + parent.job
    try:
        token = cluster_token(parent.pid)
        st, worker = request_job(cluster, token, parent.job)
        assert st == 201, worker
        wkey = "qrx:job:" + worker["jobId"]
        # The list unreadable for a while: ending the workers fails in the store.
        redis_do(cluster, "RENAME", workers_key, "qrx:test:kept")
        redis_do(cluster, "SET", workers_key, "unreadable")
        st, _, body = cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % parent.job, None,
                                      {"X-Quorix-Cluster-Token": CLUSTER_TOKEN})
        assert st == 503, body
        assert wait_for(lambda: redis_do(cluster, "EXISTS", "qrx:job:" + parent.job) == 0, 20)
        assert redis_do(cluster, "EXISTS", wkey) == 1
        # Once the store answers again, the parent's node ends them.
        redis_do(cluster, "RENAME", "qrx:test:kept", workers_key)
        assert wait_for(lambda: redis_do(cluster, "EXISTS", wkey) == 0, 20)
        assert redis_do(cluster, "EXISTS", workers_key) == 0
    finally:
        redis_do(cluster, "DEL", "qrx:test:kept")
        parent.dispose()
        clear_failures(cluster)


def test_job_reaches_the_manager_with_a_relative_manager_cafile(no_proxy, tmp_path, monkeypatch):
    # The node runs in the cluster's folder, its job processes each in their own: the
    # certificate path they are handed must not depend on the folder.
    c = Cluster(nodes=0, tls=True)
    try:
        c.node_args += ["--manager-cafile", c.cert.name]
        c.start_node("node1")
        assert wait_for(lambda: redis_do(c, "EXISTS", "qrx:node:node1") == 1, 20)
        monkeypatch.setenv("QRX_CAFILE", str(c.cert))
        try:
            Env(params={"ComputeServer": c.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0}).dispose()
        except QuorixError:
            pytest.skip("this build has no job process")
        log = tmp_path / "client.log"
        session = Session(c, LogFile=str(log), OutputFlag=1, LogToConsole=0)
        try:
            m = read(P0033, env=session.env)
            m.Params.DistributedMIPJobs = 2
            m.optimize()
            assert "Distributed MIP job count: 2\n" in log.read_text()
            assert m.ObjVal == pytest.approx(3089, rel=1e-9, abs=1e-9)
        finally:
            session.dispose()
    finally:
        c.stop()
