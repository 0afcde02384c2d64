"""Convex MIQCPs solved end to end: both relaxation roads (the QCP relaxation by the
barrier, MIQCPMethod 0, and outer approximation, MIQCPMethod 1) against optima worked
by hand and against enumeration of small seeded models."""
import itertools
import math
import random

import pytest

from quorixpy import QRX, Env, Model, QuorixError, quicksum, read

METHODS = [-1, 0, 1]


def disc(env, form):
    """max x + y; x^2 + y^2 <= 2; x integer in [-2, 2], y free. x = 1, y = 1 gives 2;
    x = 0 or x = -1 give at most sqrt(2) and sqrt(1) - 1, x = +-2 is infeasible."""
    m = Model("disc", env)
    m.Params.OutputFlag = 0
    m.Params.PreMIQCPForm = form
    x = m.addVar(lb=-2, ub=2, vtype=QRX.INTEGER, name="x")
    y = m.addVar(lb=-QRX.INFINITY, name="y")
    m.setObjective(x + y, QRX.MAXIMIZE)
    m.addQConstr(x * x + y * y <= 2, "disc")
    return m, x, y


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("form", [-1, 0, 1, 2])
def test_disc_with_one_integer(env, form, method):
    m, x, y = disc(env, form)
    m.Params.MIQCPMethod = method
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(2.0, abs=1e-5)
    assert x.X == pytest.approx(1.0, abs=1e-6)
    assert y.X == pytest.approx(1.0, abs=1e-3)
    assert x.X ** 2 + y.X ** 2 <= 2 + 1e-5
    m.dispose()


@pytest.mark.parametrize("method", METHODS)
def test_sum_of_squares_ball(env, method):
    """max x1 + ... + x4; sum of squares <= 10; integers in [0, 3]: 2, 2, 1, 1 (squares
    sum to 10) gives 6; a sum of 7 has squares at least 4 + 4 + 4 + 1 = 13 (the most even
    split), so 6 is optimal."""
    m = Model("ball", env)
    m.Params.OutputFlag = 0
    m.Params.MIQCPMethod = method
    xs = m.addVars(4, ub=3, vtype=QRX.INTEGER, name="x")
    m.setObjective(quicksum(xs.values()), QRX.MAXIMIZE)
    m.addQConstr(quicksum(v * v for v in xs.values()) <= 10, "ball")
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(6.0, abs=1e-6)
    assert sum(v.X ** 2 for v in xs.values()) <= 10 + 1e-5
    m.dispose()


def enumerate_optimum(c, centers, radii, lb, ub, d, e):
    """Brute force over the integer columns of min c'x + d*z + e*y with
    sum_j (x_j - a_kj)^2 (+ y^2 in the first ball) <= r_k, z >= |x_1 - x_2| by two
    rows, y free: for fixed x the best y is -sign(e) * sqrt(r_1 - s_1(x)). None when no
    point is feasible."""
    best = None
    for x in itertools.product(*[range(lb[j], ub[j] + 1) for j in range(len(c))]):
        s = [sum((x[j] - a[j]) ** 2 for j in range(len(c))) for a in centers]
        if any(sk > r + 1e-9 for sk, r in zip(s, radii)):
            continue
        val = sum(cj * xj for cj, xj in zip(c, x)) + d * abs(x[0] - x[1]) - abs(e) * math.sqrt(radii[0] - s[0])
        if best is None or val < best - 1e-12:
            best = val
    return best


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("seed", range(12))
def test_seeded_balls_match_enumeration(env, seed, method):
    rng = random.Random(seed)
    n = 3
    c = [rng.randint(-5, 5) for _ in range(n)]
    lb = [rng.randint(-3, 0) for _ in range(n)]
    ub = [rng.randint(1, 3) for _ in range(n)]
    centers = [[rng.uniform(-1.5, 1.5) for _ in range(n)] for _ in range(2)]
    radii = [rng.uniform(2.0, 6.0) for _ in range(2)]
    d = rng.randint(0, 3)
    e = rng.choice([-2, -1, 1, 2])
    expected = enumerate_optimum(c, centers, radii, lb, ub, d, e)
    m = Model("balls", env)
    m.Params.OutputFlag = 0
    m.Params.MIQCPMethod = method
    m.Params.MIPGap = 0
    x = [m.addVar(lb=lb[j], ub=ub[j], vtype=QRX.INTEGER) for j in range(n)]
    z = m.addVar()
    y = m.addVar(lb=-QRX.INFINITY)
    m.setObjective(quicksum(c[j] * x[j] for j in range(n)) + d * z + e * y)
    m.addConstr(z >= x[0] - x[1])
    m.addConstr(z >= x[1] - x[0])
    for k, (a, r) in enumerate(zip(centers, radii)):
        ball = quicksum((x[j] - a[j]) * (x[j] - a[j]) for j in range(n))
        m.addQConstr((ball + y * y if k == 0 else ball) <= r)
    m.optimize()
    assert expected is not None
    assert m.Status == QRX.OPTIMAL
    # Points may use the feasibility tolerance on the quadratic rows.
    assert m.ObjVal == pytest.approx(expected, rel=1e-5, abs=1e-5)
    for k, (a, r) in enumerate(zip(centers, radii)):
        s = sum((x[j].X - a[j]) ** 2 for j in range(n)) + (y.X ** 2 if k == 0 else 0.0)
        assert s <= r + 1e-5
    m.dispose()


@pytest.mark.parametrize("method", METHODS)
def test_infeasible_miqcp(env, method):
    """x, y integer in [-3, 3] with x^2 + y^2 <= 0.5 leave only (0, 0), which x + y >= 1
    cuts off."""
    m = Model("none", env)
    m.Params.OutputFlag = 0
    m.Params.MIQCPMethod = method
    x = m.addVar(lb=-3, ub=3, vtype=QRX.INTEGER)
    y = m.addVar(lb=-3, ub=3, vtype=QRX.INTEGER)
    m.setObjective(x - y)
    m.addConstr(x + y >= 1)
    m.addQConstr(x * x + y * y <= 0.5)
    m.optimize()
    assert m.Status in (QRX.INFEASIBLE, QRX.INF_OR_UNBD)
    assert m.SolCount == 0
    m.dispose()


@pytest.mark.parametrize("sense,code", [(">", 10020), ("=", 10021)])
def test_nonconvex_constraint_stays_refused(env, sense, code):
    """x^2 + y^2 >= 1 is not convex (10020) and x^2 + y^2 = 1 is a quadratic equality
    (10021): without NonConvex 2 the solve refuses them."""
    m = Model("ring", env)
    m.Params.OutputFlag = 0
    x = m.addVar(ub=2)
    y = m.addVar(ub=2)
    z = m.addVar(ub=1, vtype=QRX.INTEGER)
    m.setObjective(x + y + z)
    q = x * x + y * y
    m.addQConstr(q >= 1 if sense == ">" else q == 1)
    m.addConstr(x + z <= 3)
    with pytest.raises(QuorixError) as excinfo:
        m.optimize()
    assert excinfo.value.errno == code
    m.dispose()


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("limit", [None, 1])
def test_start_that_breaks_the_quadratic_row_is_not_taken(env, method, limit):
    """On the disc model the start x = 2, y = 2 (objective 4, above the optimum 2) breaks
    x^2 + y^2 <= 2 by 6. It must not be loaded: neither the search nor a SolutionLimit
    of 1, which ends the solve on the loaded starts, may answer with it. The answer is
    a point of the disc (the optimum 2 at (1, 1) when the search runs to the end)."""
    m, x, y = disc(env, -1)
    m.Params.MIQCPMethod = method
    if limit is not None:
        m.Params.SolutionLimit = limit
    x.Start = 2
    y.Start = 2
    m.optimize()
    assert m.SolCount >= 1
    assert x.X ** 2 + y.X ** 2 <= 2 + 1e-5
    if limit is None:
        assert m.Status == QRX.OPTIMAL
        assert m.ObjVal == pytest.approx(2.0, abs=1e-5)
    else:
        assert m.Status in (QRX.SOLUTION_LIMIT, QRX.OPTIMAL)
    m.dispose()


def fixed_integer_optimum(env, path, boxes):
    """The least objective, over every assignment of the integer columns in boxes (name:
    (lo, hi)), of the continuous model with them fixed; None when none is feasible."""
    best = None
    names = list(boxes)
    for z in itertools.product(*[range(lo, hi + 1) for lo, hi in boxes.values()]):
        f = read(path, env)
        for name, v in zip(names, z):
            var = f.getVarByName(name)
            var.LB = var.UB = v
            var.VType = QRX.CONTINUOUS
        f.optimize()
        if f.Status == QRX.OPTIMAL and (best is None or f.ObjVal < best):
            best = f.ObjVal
        f.dispose()
    return best


@pytest.mark.parametrize("params", [{}, {"VarBranch": 3}, {"Threads": 1}], ids=["default", "strong", "onethread"])
def test_strong_branching_stays_off_quadratic_relaxations(env, data_dir, params):
    """A convex MIQCP whose relaxation holds its quadratic row. Strong branching runs the
    simplex, which would read the row without its square: the up children of both
    candidates then look infeasible, their side is fixed away, and the optimum (at the
    integers 3, 0, 2) is lost for a worse point."""
    path = str(data_dir / "miqcp_convex_strong_branching.lp")
    best = fixed_integer_optimum(env, path, {"x0": (-1, 3), "x1": (-1, 0), "x2": (0, 2)})
    assert best == pytest.approx(-19.0 / 9.0, abs=1e-6)
    m = read(path, env)
    m.Params.MIPGap = 0
    for k, v in params.items():
        m.setParam(k, v)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    m.dispose()


@pytest.mark.parametrize("threads", [1, 0])
def test_better_near_copy_of_the_incumbent_is_taken(env, data_dir, threads):
    """Node relaxations with the quadratic row (MIQCPMethod 0): a heuristic's point at
    the optimal integers comes first, then the node's own optimum 0.26% better and within
    0.001 of it in every column, but with a violation of 2e-9 against the heuristic's 0.
    Refused as a near copy, the node closed on its bound and the worse point came back as
    optimal."""
    path = str(data_dir / "miqcp_convex_near_copy.lp")
    best = fixed_integer_optimum(env, path, {"x0": (-2, 2), "x1": (-2, 1)})
    m = read(path, env)
    m.Params.MIPGap = 0
    m.Params.MIQCPMethod = 0
    m.Params.Threads = threads
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    m.dispose()


def test_thin_infeasible_node_is_closed(env, data_dir):
    """At x0 = 1 the continuous QCP misses feasibility by a few thousandths. The barrier's
    duals then grow so slowly that the ray test never sees a certificate: the relaxation
    ran to the iteration limit, and the MIQCP ended "sub-optimal" with an unsolved node."""
    path = str(data_dir / "miqcp_convex_thin_infeasible_node.lp")
    node = read(path, env)
    x0 = node.getVarByName("x0")
    x0.LB = x0.UB = 1
    x0.VType = QRX.CONTINUOUS
    node.Params.Method = 2
    node.optimize()
    assert node.Status == QRX.INFEASIBLE
    assert node.BarIterCount < 100
    node.dispose()
    best = fixed_integer_optimum(env, path, {"x0": (0, 2)})
    m = read(path, env)
    m.Params.MIPGap = 0
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    m.dispose()


def test_stalled_barrier_point_within_its_tolerance_is_optimal(env, data_dir):
    """x1 + x2 = 4.5 with the quadratic row tight at the optimum x1 = 1.75 (9.5). The cone
    loop reaches residuals near 1e-9 and a gap near 4e-8 by iteration 20, short of its own
    tighter target, and then drifts until its step fails: the best point meets
    BarQCPConvTol, and it ended "sub-optimal", so an MIQCP's reference solve with its
    integer fixed there counted as failed."""
    m = read(str(data_dir / "qcp_stall_within_tolerance.lp"), env)
    m.Params.Method = 2
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(9.5, abs=1e-5)
    assert m.MaxVio <= m.Params.FeasibilityTol
    m.dispose()


@pytest.mark.parametrize("predual", [-1, 1])
@pytest.mark.parametrize("sense", [QRX.MAXIMIZE, QRX.MINIMIZE])
def test_dual_qcp_in_either_sense(env, predual, sense):
    """max 2 x0 + x1, x0^2 + 2 x1 <= 25, x0 >= 0, -4 <= x1 <= -1: x1 = -1, x0 = sqrt(27).
    The dual of a maximisation minimises, and its duals were mapped back with the signs
    of a maximising dual: PreDual 1 gave (-5.196, -7), outside both bounds, as optimal."""
    m = Model("dualqcp", env)
    x0 = m.addVar()
    x1 = m.addVar(lb=-4, ub=-1)
    m.addQConstr(x0 * x0 + 2 * x1 <= 25)
    s = 1 if sense == QRX.MAXIMIZE else -1
    m.setObjective(s * (2 * x0 + x1), sense)
    m.Params.PreDual = predual
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(s * (2 * math.sqrt(27) - 1), abs=1e-6)
    assert x0.X == pytest.approx(math.sqrt(27), abs=1e-5)
    assert x1.X == pytest.approx(-1, abs=1e-5)
    m.dispose()


@pytest.mark.parametrize("threads", [1, 2])
def test_barrier_breakdown_far_from_feasible_tries_the_phase_one(env, threads):
    """The disc 2 x0^2 - x0 + x1^2 <= 2 keeps x0 + x1 near 2, the row asks 3 or more: as
    the duals grow, the cone loop's step fails on two threads before its ray test sees the
    ray, and the solve ended NUMERIC."""
    m = Model("disc", env)
    x0 = m.addVar(lb=-QRX.INFINITY)
    x1 = m.addVar(lb=-QRX.INFINITY)
    x2 = m.addVar(ub=10)
    m.addConstr(-x0 - x1 + x2 <= -3)
    m.addQConstr(2 * x0 * x0 + x1 * x1 - x0 <= 2)
    m.Params.Threads = threads
    m.optimize()
    assert m.Status == QRX.INFEASIBLE
    m.dispose()


@pytest.mark.parametrize("presolve", [0, -1])
@pytest.mark.parametrize("vtype", ["C", "I"])
@pytest.mark.parametrize("rhs,status", [(-1.0, QRX.INFEASIBLE), (1.0, QRX.OPTIMAL)])
def test_a_quadratic_constraint_left_without_terms_holds_on_its_own(presolve, vtype, rhs, status):
    # y^2 <= 4 loses its only column; with QCRHS rhs it reads 0 <= rhs. Without presolve
    # such a row was dropped unread, and 0 <= -1 came back optimal at x = 0.
    m = Model(env=Env(params={"OutputFlag": 0}))
    m.Params.Presolve = presolve
    x = m.addVar(ub=3, obj=1, vtype=vtype, name="x")
    y = m.addVar(lb=-2, ub=2, name="y")
    q = m.addQConstr(y * y <= 4, "empty")
    m.update()
    m.remove(y)
    m.update()
    q.QCRHS = rhs
    m.addQConstr(x * x <= 9, "ball")
    m.optimize()
    assert m.Status == status
    if status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(0.0, abs=1e-6)


def unbounded_qcp(m):
    """min 5 x2 over two rows and 5 x3^2 <= 29: d = (2, 0, -1, 0) keeps both rows and the
    quadratic one (x3 stays) and lowers the objective by 5 per unit."""
    x0 = m.addVar(name="x0")
    x1 = m.addVar(lb=1, ub=4, name="x1")
    x2 = m.addVar(lb=-QRX.INFINITY, ub=2, name="x2")
    x3 = m.addVar(lb=-3, ub=4, name="x3")
    m.addConstr(-x0 - 4 * x1 - 4 * x2 >= 25.5)
    m.addConstr(2 * x0 + 4 * x2 >= -28.25)
    m.addQConstr(5 * x3 * x3 <= 29)
    m.setObjective(5 * x2, QRX.MINIMIZE)


def unbounded_qp(m):
    """min x2 - 4 x4 + x1^2, x >= 0: d = (1.1875, 0, 0, 0.109375, 1, 0) changes the rows by
    (0, 0, -2.075, 0) and lowers the objective by 4 per unit."""
    x = [m.addVar(name="x%d" % j) for j in range(6)]
    m.addConstr(2.25 * x[2] - 5 * x[5] <= -7)
    m.addConstr(3 * x[0] + 4 * x[3] - 4 * x[4] >= -3)
    m.addConstr(-2 * x[0] - x[2] + 2.75 * x[3] + 3 * x[5] <= 7)
    m.addConstr(-4 * x[0] + 4.75 * x[4] >= 2)
    m.setObjective(x[2] - 4 * x[4] + x[1] * x[1], QRX.MINIMIZE)


@pytest.mark.parametrize("presolve", [-1, 2])
@pytest.mark.parametrize("build", [unbounded_qcp, unbounded_qp])
def test_unbounded_quadratic_model_is_not_cut_by_dual_bounds(env, build, presolve):
    # The dual of an unbounded model is empty; its bound propagation ran off, made every
    # row an equality and cut the ray, so the presolved model came back optimal.
    m = Model(env=env)
    m.Params.Presolve = presolve
    build(m)
    m.optimize()
    assert m.Status in (QRX.UNBOUNDED, QRX.INF_OR_UNBD)
    m.dispose()
