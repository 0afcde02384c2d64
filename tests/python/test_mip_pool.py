"""The MIP solution pool: PoolSolutions, PoolGap, PoolGapAbs and PoolSearchMode as
SolCount, Xn and PoolObjVal show them, and the MIPSOL callback's stream of improving
solutions.

K: max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6 s.t. 6x1 + 4x2 + 5x3 + 8x4 + 8x5 + 9x6 <= 13,
binaries. Its feasible points are enumerated here (the oracle); their values are the
fifteen distinct numbers 22, 18, 17, 16, 15, 14, 12, 10, 9, 7, 6, 5, 4, 3, 0.
M: max 3y1 + 2y2 + x s.t. x - 4y1 - y2 <= 0, y1 + y2 <= 1, y binary, x in [0, 10]:
points that differ only in x are the same solution, the better one stays."""
import itertools

import pytest
import quorixpy
from quorixpy import QRX, Env, Model

CB = QRX.Callback
K_OBJ = [5, 12, 4, 10, 3, 6]
K_ROW = [6, 4, 5, 8, 8, 9]
K_CAP = 13


def k_points():
    """Every feasible point of K with its value, best first."""
    pts = [p for p in itertools.product((0, 1), repeat=6)
           if sum(a * v for a, v in zip(K_ROW, p)) <= K_CAP]
    return sorted(((sum(c * v for c, v in zip(K_OBJ, p)), p) for p in pts), key=lambda t: -t[0])


K_VALUES = sorted({v for v, _ in k_points()}, reverse=True)


@pytest.fixture
def env(tmp_path):
    e = Env(params={"OutputFlag": 1, "LogToConsole": 0, "LogFile": str(tmp_path / "k.log")})
    yield e
    e.dispose()


def build_k(env, **params):
    m = Model("K", env)
    x = [m.addVar(vtype=QRX.BINARY, name=f"x{j + 1}") for j in range(6)]
    m.addConstr(quorixpy.quicksum(a * v for a, v in zip(K_ROW, x)) <= K_CAP)
    m.setObjective(quorixpy.quicksum(c * v for c, v in zip(K_OBJ, x)), QRX.MAXIMIZE)
    for name, value in params.items():
        m.setParam(name, value)
    return m, x


def pool(m, x):
    """(PoolObjVal, Xn) for every pool entry."""
    out = []
    for k in range(m.SolCount):
        m.setParam("SolutionNumber", k)
        out.append((m.PoolObjVal, tuple(round(v.Xn) for v in x)))
    return out


def check_pool_entries(entries):
    values = [v for v, _ in entries]
    assert values == sorted(set(values), reverse=True)  # strictly decreasing
    for value, p in entries:
        assert sum(a * v for a, v in zip(K_ROW, p)) <= K_CAP
        assert value == pytest.approx(sum(c * v for c, v in zip(K_OBJ, p)), abs=1e-9)


def test_k_default_pool(env):
    m, x = build_k(env)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(22)
    assert [round(v.X) for v in x] == [0, 1, 0, 1, 0, 0]
    entries = pool(m, x)
    assert 1 <= len(entries) <= 10
    assert entries[0] == (pytest.approx(22), (0, 1, 0, 1, 0, 0))
    check_pool_entries(entries)
    m.dispose()


@pytest.mark.parametrize("params, values", [
    ({"PoolSolutions": 3}, K_VALUES[:3]),
    ({"PoolSolutions": 2}, K_VALUES[:2]),
    ({"PoolSolutions": 20}, K_VALUES),
    ({"PoolSolutions": 20, "PoolGap": 0.25}, K_VALUES[:3]),
    ({"PoolSolutions": 20, "PoolGap": 1e100, "PoolGapAbs": 6.5}, K_VALUES[:4]),
], ids=["three", "two", "all", "gap", "gapabs"])
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("presolve", [-1, 0])
def test_k_systematic_pool(env, params, values, threads, presolve):
    m, x = build_k(env, PoolSearchMode=2, Threads=threads, Presolve=presolve, **params)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    entries = pool(m, x)
    assert [v for v, _ in entries] == pytest.approx(values)
    check_pool_entries(entries)
    best = {v: p for v, p in reversed(k_points())}
    if len(values) >= 3:
        # 18 and 17 are each reached by one point only.
        assert entries[1][1] == best[18] == (0, 1, 0, 0, 0, 1)
        assert entries[2][1] == best[17] == (1, 1, 0, 0, 0, 0)
    m.dispose()


def test_k_completion_log(env, tmp_path):
    m, x = build_k(env, PoolSearchMode=2, PoolSolutions=20)
    m.optimize()
    log = (tmp_path / "k.log").read_text()
    assert log.count("now completing solution pool...") == 1
    assert "Optimal solution found at node " in log
    after = log.split("now completing solution pool...", 1)[1]
    assert ("    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work\n"
            "             |                    |   Worst                   |\n") in after
    m.dispose()


@pytest.mark.parametrize("presolve", [-1, 0])
def test_m_points_differing_in_continuous_columns_are_one_solution(env, presolve):
    m = Model("M", env)
    y1, y2 = m.addVar(vtype=QRX.BINARY), m.addVar(vtype=QRX.BINARY)
    x = m.addVar(lb=0, ub=10)
    m.addConstr(x - 4 * y1 - y2 <= 0)
    m.addConstr(y1 + y2 <= 1)
    m.setObjective(3 * y1 + 2 * y2 + x, QRX.MAXIMIZE)
    m.setParam("PoolSearchMode", 2)
    m.setParam("PoolSolutions", 10)
    m.setParam("Presolve", presolve)
    m.optimize()
    assert m.SolCount == 3
    got = []
    for k in range(3):
        m.setParam("SolutionNumber", k)
        got.append((m.PoolObjVal, [y1.Xn, y2.Xn, x.Xn]))
    assert [v for v, _ in got] == pytest.approx([7, 3, 0])
    assert [p for _, p in got] == [pytest.approx(p, abs=1e-6) for p in ([1, 0, 4], [0, 1, 1], [0, 0, 0])]
    m.dispose()


@pytest.mark.parametrize("presolve", [-1, 0])
def test_mipsol_callback_sees_improving_solutions(env, presolve):
    m, x = build_k(env, Presolve=presolve, Heuristics=0)
    seen = []

    def cb(model, where):
        if where == CB.MIPSOL:
            seen.append((model.cbGet(CB.MIPSOL_OBJ), model.cbGetSolution(x)))

    m.optimize(cb)
    assert seen
    objs = [o for o, _ in seen]
    assert all(a < b for a, b in zip(objs, objs[1:]))
    assert objs[-1] == pytest.approx(22)
    for obj, v in seen:
        assert sum(a * b for a, b in zip(K_ROW, v)) <= K_CAP + 1e-6
        assert obj == pytest.approx(sum(a * b for a, b in zip(K_OBJ, v)))
    m.dispose()


@pytest.mark.parametrize("presolve", [-1, 0])
def test_tied_solutions_each_listed_once(env, presolve):
    """max 5a + 5b + 3c s.t. 2a + 2b + c + d <= 3, a + d <= 1, binaries: a and b are
    parallel with equal costs, so solutions tie in pairs; PoolSearchMode 2 lists every
    feasible point once, X is Xn 0."""
    obj, rows, caps = [5, 5, 3, 0], [[2, 2, 1, 1], [1, 0, 0, 1]], [3, 1]
    m = Model("T", env)
    v = [m.addVar(vtype=QRX.BINARY) for _ in obj]
    for r, c in zip(rows, caps):
        m.addConstr(quorixpy.quicksum(a * x for a, x in zip(r, v)) <= c)
    m.setObjective(quorixpy.quicksum(c * x for c, x in zip(obj, v)), QRX.MAXIMIZE)
    m.setParam("PoolSearchMode", 2)
    m.setParam("PoolSolutions", 100)
    m.setParam("Presolve", presolve)
    m.optimize()
    points = {p for p in itertools.product((0, 1), repeat=4)
              if all(sum(a * x for a, x in zip(r, p)) <= c for r, c in zip(rows, caps))}
    assert m.SolCount == len(points)
    x0 = tuple(round(x.X) for x in v)
    got = []
    for k in range(m.SolCount):
        m.setParam("SolutionNumber", k)
        p = tuple(round(x.Xn) for x in v)
        assert m.PoolObjVal == pytest.approx(sum(c * x for c, x in zip(obj, p)))
        got.append(p)
    assert got[0] == x0
    assert set(got) == points and len(got) == len(points)
    m.dispose()


@pytest.mark.parametrize("params", [{}, {"PreQLinearize": 0}, {"Presolve": 0}, {"Threads": 1}])
def test_nonconvex_products_pool_holds_each_point_once(env, params):
    """max 2x0 + x1 + 5x2 + 2x0x3 + 2x2x3 - x1x3 s.t. 5x0 + 3x1 + 5x3 >= 15, integers
    x0, x3 in [0, 1], x1 in [0, 4], x2 in [-1, 0]. The products become columns whose rows
    only bound them from one side: a copy of a point with a product column below its
    value is another vector of the search, with a worse objective. Such copies filled the
    pool, and the search ended with four of the eight best points."""
    m = Model("P", env)
    x0 = m.addVar(vtype=QRX.INTEGER, ub=1)
    x1 = m.addVar(vtype=QRX.INTEGER, ub=4)
    x2 = m.addVar(vtype=QRX.INTEGER, lb=-1, ub=0)
    x3 = m.addVar(vtype=QRX.INTEGER, ub=1)
    m.addConstr(5 * x0 + 3 * x1 + 5 * x3 >= 15)
    m.setObjective(2 * x0 + x1 + 5 * x2 + 2 * x0 * x3 + 2 * x2 * x3 - x1 * x3, QRX.MAXIMIZE)
    for k, v in dict({"NonConvex": 2, "PoolSearchMode": 2, "PoolSolutions": 8, "MIPGap": 0}, **params).items():
        m.setParam(k, v)
    m.optimize()

    def value(p):
        return 2 * p[0] + p[1] + 5 * p[2] + 2 * p[0] * p[3] + 2 * p[2] * p[3] - p[1] * p[3]
    points = [p for p in itertools.product((0, 1), range(5), (-1, 0), (0, 1)) if 5 * p[0] + 3 * p[1] + 5 * p[3] >= 15]
    best = sorted((value(p) for p in points), reverse=True)[:8]
    assert m.Status == QRX.OPTIMAL and m.SolCount == 8
    seen = set()
    for k in range(8):
        m.setParam("SolutionNumber", k)
        p = tuple(round(v.Xn) for v in (x0, x1, x2, x3))
        assert p in points and p not in seen
        seen.add(p)
        assert m.PoolObjVal == pytest.approx(value(p)) == pytest.approx(best[k])
    assert m.PoolObjBound == pytest.approx(best[-1])
    m.dispose()
