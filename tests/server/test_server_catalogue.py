"""Tables of interface operations, each run on a model of the compute server and on the
same model built locally: equal results, or the same error code. The C table
(tests/server/catalogue_calls.cpp) holds a row for each routine a client sends; the
Python table the operations whose natural caller is Python."""
import json
import os
import subprocess

import pytest

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import QRX, Env, QuorixError  # noqa: E402

from conftest import BUILD, CLIENT_PASSWORD, ROOT  # noqa: E402

CATALOGUE = BUILD / "server" / "server_catalogue"


def build(env):
    """A small MIP with a quadratic constraint, a SOS, a general constraint and a
    piecewise-linear objective, every row named."""
    m = quorixpy.Model("cat", env=env)
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=3, vtype=QRX.INTEGER, name="y")
    z = m.addVar(ub=5, name="z")
    w = m.addVar(ub=10, name="w")
    m.addConstr(x + 2 * y + z <= 9, name="c0")
    m.addConstr(x - y >= -2, name="c1")
    m.addQConstr(x * x + z * z <= 20, name="q0")
    m.addSOS(QRX.SOS_TYPE1, [x, z], [1, 2])
    m.addGenConstrMax(w, [x, z], name="g0")
    m.setPWLObj(z, [0, 2, 5], [0, -1, -1.5])
    m.setObjective(-x - 2 * y + 0.1 * w, QRX.MINIMIZE)
    m.update()
    return m


def solved(env):
    m = build(env)
    m.optimize()
    return m


def r(v, nd=6):
    return round(v, nd) if isinstance(v, float) else v


OPERATIONS = {
    "counts": lambda env: [build(env).getAttr(a) for a in ("NumVars", "NumConstrs", "NumQConstrs", "NumSOS",
                                                             "NumGenConstrs", "NumNZs", "NumIntVars")],
    "solve": lambda env: (lambda m: (m.Status, r(m.ObjVal), [r(v.X) for v in m.getVars()]))(solved(env)),
    "coefficient": lambda env: (lambda m: m.getCoeff(m.getConstrByName("c0"), m.getVarByName("y")))(build(env)),
    "row": lambda env: (lambda m: str(m.getRow(m.getConstrByName("c1"))))(build(env)),
    "column": lambda env: (lambda m: (m.getCol(m.getVarByName("x")).size()))(build(env)),
    "names": lambda env: (lambda m: (m.getVarByName("z").index, m.getConstrByName("c1").index,
                                     m.getVarByName("nope")))(build(env)),
    "qconstr": lambda env: (lambda m: str(m.getQCRow(m.getQConstrs()[0])))(build(env)),
    "sos": lambda env: (lambda t: (t[0], [v.VarName for v in t[1]], t[2]))(
        (lambda m: m.getSOS(m.getSOSs()[0]))(build(env))),
    "genconstr": lambda env: (lambda m: (lambda g: (g[0].VarName, [v.VarName for v in g[1]], g[2]))(
        m.getGenConstrMax(m.getGenConstrs()[0])))(build(env)),
    "pwl": lambda env: (lambda m: m.getPWLObj(m.getVarByName("z")))(build(env)),
    "relax": lambda env: (lambda m: (m.optimize(), m.Status, r(m.ObjVal)))(build(env).relax())[1:],
    "copy": lambda env: (lambda m: (m.optimize(), m.Status, r(m.ObjVal)))(build(env).copy())[1:],
    "fixed": lambda env: (lambda m: (m.optimize(), m.Status, r(m.ObjVal)))(solved(env).fixed())[1:],
    "presolve": lambda env: (lambda m: (m.NumVars, m.NumConstrs))(build(env).presolve()),
    "json solution": lambda env: json.loads(solved(env).getJSONSolution())["SolutionInfo"]["Status"],
    "reset": lambda env: (lambda m: (m.reset(), m.getAttr("Status"))[1])(solved(env)),
    "attribute arrays": lambda env: (lambda m: [r(v) for v in m.getAttr("UB", m.getVars())] +
                                     [c for c in m.getAttr("Sense", m.getConstrs())])(build(env)),
    "unknown attribute": lambda env: build(env).getAttr("NoSuchAttr"),
    "x before a solve": lambda env: build(env).getVars()[0].X,
}


def feasrelax(env):
    m = build(env)
    m.addConstr(m.getVarByName("x") >= 5, name="bad")
    m.feasRelaxS(0, False, True, True)
    m.optimize()
    return m.Status, r(m.ObjVal)


def iis(env):
    m = quorixpy.Model("inf", env=env)
    a = m.addVar(name="a")
    b = m.addVar(name="b")
    m.addConstr(a + b >= 5, name="r0")
    m.addConstr(a <= 1, name="r1")
    m.addConstr(b <= 1, name="r2")
    m.addConstr(a - b <= 3, name="r3")
    m.computeIIS()
    return [c.IISConstr for c in m.getConstrs()]


P0033 = str(ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz")


def multiobjective(env):
    """p0033 with a second, lower-priority objective: the count of chosen variables."""
    m = quorixpy.read(P0033, env=env)
    x = m.getVars()
    m.setObjectiveN(m.getObjective(), 0, priority=2, name="cost")
    m.setObjectiveN(quorixpy.quicksum(x), 1, priority=1, name="count")
    return m


def in_callback(action, with_objective=True, lazy=False):
    """action(model) from the solve's callback at its first incumbent: the solve's
    status (and objective, where the request leaves it settled). With lazy, the job
    waits at each solution for the callback's answer, which the request goes before."""
    def run(env):
        m = multiobjective(env)
        m.Params.Presolve = 0
        if lazy:
            m.Params.LazyConstraints = 1
        done = []

        def cb(model, where):
            if where == QRX.Callback.MIPSOL and not done:
                done.append(where)
                action(model)
        m.optimize(cb)
        return (m.Status, r(m.ObjVal)) if with_objective else m.Status
    return run


OPERATIONS["feasibility relaxation"] = feasrelax
OPERATIONS["IIS"] = iis
# A request from a remote callback reaches the solve a little later than a local one:
# where that could change the objective, only the status is compared. (Stopping one
# objective is left out: where the stage stands when the request lands decides the
# final status.)
OPERATIONS["proceed in a callback"] = in_callback(lambda m: m.cbProceed())
# p0033 may be solved before a request from a callback that does not hold the job lands:
# the terminate is sent from one that does.
OPERATIONS["terminate in a callback"] = in_callback(lambda m: m.terminate(), False, lazy=True)


def outcome(fn, env):
    try:
        return ("ok", fn(env))
    except QuorixError as e:
        return ("error", e.errno)
    except AttributeError as e:
        return ("attribute error", str(e))


@pytest.fixture(scope="module")
def envs(cluster):
    local = Env(params={"OutputFlag": 0, "Threads": 1})
    try:
        remote = Env(params={"ComputeServer": cluster.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0,
                             "Threads": 1})
    except QuorixError as e:
        local.dispose()
        pytest.skip("no job process in this build (%s)" % e)
    yield local, remote
    remote.dispose()
    local.dispose()


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_remote_equals_local(envs, no_proxy, name):
    local, remote = envs
    assert outcome(OPERATIONS[name], remote) == outcome(OPERATIONS[name], local)


def test_write_files_equal(envs, no_proxy, tmp_path):
    local, remote = envs
    out = {}
    for tag, env in (("local", local), ("remote", remote)):
        m = solved(env)
        for suffix in (".lp", ".mps", ".sol", ".json", ".attr"):
            p = tmp_path / (tag + suffix)
            m.write(str(p))
            out.setdefault(suffix, []).append(p.read_bytes())
    for suffix, (a, b) in out.items():
        if suffix == ".json":  # the solve's run time differs
            a, b = (json.loads(t) for t in (a, b))
            for d in (a, b):
                d["SolutionInfo"].pop("Runtime", None)
                d["SolutionInfo"].pop("Work", None)
        assert a == b, suffix


def catalogue_rows():
    if not CATALOGUE.exists():
        return []
    return subprocess.run([str(CATALOGUE), "--rows"], capture_output=True, text=True, check=True).stdout.splitlines()


# Rows where a remote model cannot answer as a local one, (local, remote), and why.
REMOTE_DIFFERS = {
    # Tuning results stay on the server (the routine that would read them back answers
    # 10024): a remote model has no results to apply, a local one an empty set.
    "36 tuning result": ("tune result=10006", "tune result=10005"),
}


@pytest.fixture(scope="module")
def c_tables(cluster, tmp_path_factory):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and not k.startswith("QRX_")}
    out = {}
    # One directory for both runs: file names appear in messages.
    d = tmp_path_factory.mktemp("catalogue")
    for tag, url in (("local", ""), ("remote", cluster.url)):
        r = subprocess.run([str(CATALOGUE), str(d), url], input=CLIENT_PASSWORD + "\n" if url else "",
                           capture_output=True, text=True, timeout=600, env=env)
        # Only a build without the job role may skip; a remote start that fails on a
        # full build is a fault like any other.
        if url and r.stderr.startswith("start:") and b"this build has no job process" in cluster.logs():
            pytest.skip("no job process in this build (%s)" % r.stderr.strip())
        assert r.returncode == 0, r.stderr
        out[tag] = dict(line.split("\t", 1) for line in r.stdout.splitlines())
    return out


@pytest.mark.skipif(not CATALOGUE.exists(), reason="server_catalogue is not built")
@pytest.mark.parametrize("row", catalogue_rows())
def test_c_interface_remote_equals_local(c_tables, row):
    got = (c_tables["local"][row], c_tables["remote"][row])
    if row in REMOTE_DIFFERS:
        assert got == REMOTE_DIFFERS[row]
    else:
        assert got[1] == got[0]
