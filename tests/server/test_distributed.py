"""Distributed runs whose workers are jobs of the test cluster: the client names the
manager as its WorkerPool, each worker is a job process on a node, and the run frees
its workers when it ends."""
import pathlib

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import QRX, Env, QuorixError, read  # noqa: E402

from conftest import CLIENT_PASSWORD, ROOT, Cluster, wait_for  # noqa: E402

DATA = ROOT / "tests" / "data"


def model_path(name):
    kind = "netlib" if name == "afiro" else "miplib"
    return str(DATA / kind / ("%s.mps.gz" % name))


def optimum(name):
    for line in (DATA / "optima.tsv").read_text().splitlines():
        f = line.split("\t")
        if len(f) > 5 and f[1] == name:
            return float(f[5])
    raise KeyError(name)


def job_keys(cluster):
    r = cluster.redis()
    try:
        return set(k.decode() for k in r.cmd("KEYS", "qrx:job:*"))
    finally:
        r.close()


def job_field(cluster, key, field):
    r = cluster.redis()
    try:
        v = r.cmd("HGET", key, field)
        return v.decode() if v is not None else None
    finally:
        r.close()


def idle(cluster):
    """No job in Redis, none queued, no job process on any node."""
    r = cluster.redis()
    try:
        queued = r.cmd("ZCARD", "qrx:queue")
    finally:
        r.close()
    return not job_keys(cluster) and not queued and not cluster.job_pids()


def needs_job_process(cluster):
    try:
        Env(params={"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0}).dispose()
    except QuorixError:
        pytest.skip("this build has no job process")


class Run:
    """A model of tests/data whose workers come from the cluster, logging to a file."""

    def __init__(self, cluster, tmp_path, name, **params):
        self.log_path = tmp_path / ("%s.log" % name)
        p = {"WorkerPool": cluster.url, "WorkerPassword": CLIENT_PASSWORD, "LogFile": str(self.log_path),
             "LogToConsole": 0, "Threads": 1}
        p.update(params)
        self.env = Env(params=p)
        self.model = read(model_path(name), env=self.env)

    def log(self):
        return self.log_path.read_text()

    def close(self):
        self.model.dispose()
        self.env.dispose()


@pytest.fixture
def quiet_cluster(cluster, no_proxy):
    """The session's cluster with every slot free before and after the test."""
    needs_job_process(cluster)
    assert wait_for(lambda: idle(cluster), 30), "the cluster still runs jobs of an earlier test"
    yield cluster
    assert wait_for(lambda: idle(cluster), 30), "workers outlived their run: %s" % sorted(job_keys(cluster))


@pytest.mark.parametrize("name, params, line", [
    ("p0033", {"DistributedMIPJobs": 2}, "Distributed MIP job count: 2"),
    ("egout", {"ConcurrentJobs": 2}, "Concurrent MIP job count: 2"),
    ("afiro", {"ConcurrentJobs": 2}, "Distributed concurrent optimizer job count: 2"),
    # A ramp-up of two nodes leaves the search to the worker phase: the best instance's
    # search model, nodes, cuts and pseudocosts travel through the cluster.
    ("stein27", {"DistributedMIPJobs": 2, "QUOR_PAR_RAMPUPNODES": 2, "Presolve": -1, "MIPGap": 1e-6},
     "Ramp-up phase complete - continuing with instance"),
], ids=["distributed MIP", "concurrent MIP", "concurrent LP", "worker phase"])
def test_distributed_run_on_cluster_workers(quiet_cluster, tmp_path, name, params, line):
    run = Run(quiet_cluster, tmp_path, name, **params)
    try:
        run.model.optimize()
        assert run.model.Status == QRX.OPTIMAL, run.log()
        assert run.model.ObjVal == pytest.approx(optimum(name), rel=1e-6, abs=1e-6)
        log = run.log()
        assert line in log
        assert log.count("Started distributed worker on %s/n/" % quiet_cluster.url) == 2, log
    finally:
        run.close()


def test_job_count_limited_by_free_slots(quiet_cluster, tmp_path):
    c = quiet_cluster
    # Another session holds one of the four slots.
    hold = Env(params={"ComputeServer": c.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0})
    try:
        run = Run(c, tmp_path, "p0033", DistributedMIPJobs=4)
        try:
            run.model.optimize()
            log = run.log()
            assert run.model.ObjVal == pytest.approx(3089)
            assert "Unable to start distributed worker" in log
            assert "Distributed MIP job count: 3" in log
            # Three workers on two nodes: one node has two.
            assert "NOTE: some servers received more than one job (e.g., '%s/n/node" % c.url in log
            assert "Job count limited by machine availability" in log
        finally:
            run.close()
        # The request that found no slot was withdrawn: only the holding session is left.
        assert wait_for(lambda: len(job_keys(c)) == 1, 30), sorted(job_keys(c))
    finally:
        hold.dispose()


def first_worker_node(cluster):
    """The node of job 0 (the first worker requested), once both workers run."""
    r = cluster.redis()
    try:
        jobs = [(int(r.cmd("HGET", k, "score")), r.cmd("HGET", k, "node")) for k in r.cmd("KEYS", "qrx:job:*")]
    finally:
        r.close()
    if len(jobs) < 2 or any(node is None for _, node in jobs):
        return None
    assert sorted(node for _, node in jobs) == [b"node1", b"node2"]
    return min(jobs)[1].decode()


@pytest.mark.parametrize("late", [False, True], ids=["while both search", "after the other job finished"])
def test_worker_node_killed_in_concurrent_mode(no_proxy, tmp_path, late):
    # One slot per node, so the two workers run on different nodes.
    c = Cluster(nodes=2, slots=1)
    try:
        needs_job_process(c)
        if late:
            # Job 0 searches for long, job 1 finishes in about a second: job 0's node goes
            # before that, and its loss is noticed only when the run ends.
            run = Run(c, tmp_path, "vpm2", ConcurrentJobs=2)
            slow = run.model.getConcurrentEnv(0)
            slow.setParam("Presolve", 0)
            slow.setParam("Cuts", 0)
            run.model.getConcurrentEnv(1)
        else:
            # vpm2 without presolve and with one cut pass runs for seconds on each worker.
            run = Run(c, tmp_path, "vpm2", ConcurrentJobs=2, Presolve=0, CutPasses=1)
        killed = []

        def cb(model, where):
            # The master's MIP callback comes from its watch over the running jobs.
            if where == QRX.Callback.MIP and not killed:
                node = first_worker_node(c)
                if node:
                    c.procs[node].kill()
                    killed.append(node)

        try:
            run.model.optimize(cb)
            log = run.log()
            assert killed, log
            assert "NOTE: some servers received more than one job" not in log
            assert "Warning: lost contact with worker 0 - job count now 1" in log
            assert "Warning: one or more worker jobs were lost" in log
            assert run.model.Status == QRX.OPTIMAL, log
            assert run.model.ObjVal == pytest.approx(optimum("vpm2"), rel=1e-6)
        finally:
            run.close()
        # The lost worker's record is gone with its node; the other worker ended with the run.
        assert wait_for(lambda: idle(c), 30), sorted(job_keys(c))
        # The node comes back and serves again.
        c.procs[killed[0]].wait()
        c.respawn(killed[0])
        r = c.redis()
        try:
            assert wait_for(lambda: len(r.cmd("KEYS", "qrx:node:*")) == 2, 15)
        finally:
            r.close()
        again = Run(c, tmp_path, "p0033", DistributedMIPJobs=2)
        try:
            again.model.optimize()
            assert again.model.ObjVal == pytest.approx(3089)
            assert again.log().count("Started distributed worker") == 2
        finally:
            again.close()
    finally:
        c.stop()


def test_worker_node_killed_in_distributed_mode(no_proxy, tmp_path):
    c = Cluster(nodes=2, slots=1)
    try:
        needs_job_process(c)
        # Without presolve and cuts vpm2's ramp-up runs for seconds; a lost job ends it.
        run = Run(c, tmp_path, "vpm2", DistributedMIPJobs=2, Presolve=0, Cuts=0)
        killed = []

        def cb(model, where):
            if where == QRX.Callback.MIP and not killed:
                node = first_worker_node(c)
                if node:
                    c.procs[node].kill()
                    killed.append(node)

        try:
            with pytest.raises(QuorixError):
                run.model.optimize(cb)
            log = run.log()
            assert killed, log
            assert "Lost contact with worker - exiting" in log
            assert "Ramp-up phase complete" not in log
        finally:
            run.close()
        assert wait_for(lambda: idle(c), 30), sorted(job_keys(c))
    finally:
        c.stop()


def covering_lp(env):
    """An LP on which dual simplex takes well under a second and barrier many seconds."""
    import random
    rnd = random.Random(5)
    m = quorixpy.Model("cover", env=env)
    x = [m.addVar(obj=rnd.random()) for _ in range(6000)]
    for _ in range(3000):
        m.addConstr(quorixpy.quicksum(rnd.uniform(1, 10) * x[j] for j in rnd.sample(range(6000), 40)) >=
                    rnd.uniform(10, 100))
    return m


def test_concurrent_lp_worker_node_killed_while_another_job_wins(no_proxy, tmp_path):
    c = Cluster(nodes=2, slots=1)
    try:
        needs_job_process(c)
        local = Env(params={"OutputFlag": 0, "Method": 1})
        ref = covering_lp(local)
        ref.optimize()
        log_path = tmp_path / "cover.log"
        env = Env(params={"WorkerPool": c.url, "WorkerPassword": CLIENT_PASSWORD, "LogFile": str(log_path),
                          "LogToConsole": 0, "ConcurrentJobs": 2})
        m = covering_lp(env)
        killed = []

        def cb(model, where):
            # Job 0 runs barrier, job 1 dual simplex: job 0's node goes at the first watch,
            # job 1 wins, and job 0's loss shows only when the jobs are stopped.
            if where == QRX.Callback.POLLING and not killed:
                node = first_worker_node(c)
                if node:
                    c.procs[node].kill()
                    killed.append(node)

        try:
            m.optimize(cb)
            log = log_path.read_text()
            assert killed, log
            assert "Solved with dual simplex" in log
            assert m.Status == QRX.OPTIMAL
            assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-9)
        finally:
            m.dispose()
            env.dispose()
            ref.dispose()
            local.dispose()
        assert wait_for(lambda: idle(c), 30), sorted(job_keys(c))
    finally:
        c.stop()
