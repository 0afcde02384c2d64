"""LPs with convex piecewise-linear objective terms solved by the simplex, checked against
hand-worked optima and against the expanded LP (one bounded column per segment)."""
import random

import pytest

import quorixpy as qp
from quorixpy import QRX


def _model(method, quad=0):
    m = qp.Model("pwl")
    m.Params.OutputFlag = 0
    # Definite infeasible or unbounded answers to compare.
    m.Params.DualReductions = 0
    m.Params.Method = method
    m.Params.Quad = quad
    return m


@pytest.mark.parametrize("method", [0, 1, -1])
def test_hand_worked_kink(method):
    # f(x) = x on [0, 1], 3x - 2 on [1, 2]; x >= 1.5 puts x on the second piece: f = 2.5.
    m = _model(method)
    x = m.addVar(lb=0, ub=2, name="x")
    m.addConstr(x >= 1.5)
    m.setPWLObj(x, [0, 1, 2], [0, 1, 4])
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(2.5, rel=1e-9, abs=1e-9)
    assert x.X == pytest.approx(1.5, rel=1e-9, abs=1e-9)
    assert x.Obj == 0.0
    # On the second piece the reduced cost is its slope less the row's dual: 3 - 3.
    assert x.RC == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("method", [0, 1])
def test_fixed_variable_constant(method):
    m = _model(method)
    y = m.addVar(lb=1, ub=1, name="y")
    m.setPWLObj(y, [0, 2], [5, 9])
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(7.0, rel=1e-9)
    assert m.ObjCon == 0.0
    assert y.X == pytest.approx(1.0)


@pytest.mark.parametrize("method", [0, 1])
def test_interior_minimum_and_vbasis(method):
    # |x - 1| + |x - 3| on [-10, 10] with x free of rows: any x in [1, 3] gives 2; a
    # second variable z with f(z) = max(-z, 2z) and z + x >= 5 pushes x to 3 + ... worked:
    # minimise |x-1| + |x-3| + g(z), z >= 5 - x, g(z) = 2z for z >= 0: x = 5 - z, best z = 0
    # would need x = 5 costing 4 + 2 = 6; z = 2, x = 3 costs 2 + 4 = 6; x in [3, 5] costs
    # (2x - 4) + 2(5 - x) = 6 as well, so the optimum is 6.
    m = _model(method)
    x = m.addVar(lb=-10, ub=10, name="x")
    z = m.addVar(lb=-10, ub=10, name="z")
    m.addConstr(x + z >= 5)
    m.setPWLObj(x, [-10, 1, 3, 10], [20, 2, 2, 16])
    m.setPWLObj(z, [-10, 0, 10], [10, 0, 20])
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(6.0, rel=1e-9)
    assert x.X + z.X >= 5 - 1e-9


@pytest.mark.parametrize("method", [0, 1])
@pytest.mark.parametrize("cap,opt,xopt", [(None, 0.0, 3.0), (2.0, 1.0, 2.0), (-4.0, 12.0, -4.0)])
def test_free_column(method, cap, opt, xopt):
    # x free with f(x) = |x - 3| (points on both sides, end pieces extended); y >= 0 costs
    # 1 and x + y >= 1. Without a cap x = 3; x <= 2 gives f = 1; x <= -4 needs y = 5 and
    # f = 7: 12.
    m = _model(method)
    x = m.addVar(lb=-QRX.INFINITY, ub=QRX.INFINITY, name="x")
    y = m.addVar(lb=0, ub=10, obj=1.0, name="y")
    m.addConstr(x + y >= 1)
    if cap is not None:
        m.addConstr(x <= cap)
    m.setPWLObj(x, [-1, 3, 5], [4, 0, 2])
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(opt, rel=1e-9, abs=1e-9)
    assert x.X == pytest.approx(xopt, rel=1e-9, abs=1e-9)


def test_iteration_limit():
    m = _build(5, True, 0)
    m.Params.IterationLimit = 0
    m.optimize()
    assert m.Status == QRX.ITERATION_LIMIT
    assert m.IterCount == 0


def test_infeasible_and_unbounded():
    m = _model(0)
    x = m.addVar(lb=0, ub=2, name="x")
    m.addConstr(x >= 3)
    m.setPWLObj(x, [0, 1, 2], [0, 1, 4])
    m.optimize()
    assert m.Status in (QRX.INFEASIBLE, QRX.INF_OR_UNBD)
    m = _model(0)
    x = m.addVar(lb=0, ub=QRX.INFINITY, name="x")
    # Convex, with a falling last piece that runs on without end.
    m.setPWLObj(x, [0, 1, 2], [0, -1, -1.5])
    m.optimize()
    assert m.Status in (QRX.UNBOUNDED, QRX.INF_OR_UNBD)


# ---------------------------------------------------------------- random convex terms

def _convex_points(rng, lo, hi):
    """2..6 segments between lo and hi with increasing slopes."""
    nseg = rng.randint(2, 6)
    xs = sorted(rng.uniform(lo, hi) for _ in range(nseg - 1))
    xs = [lo] + xs + [hi]
    slopes = sorted(rng.uniform(-5, 5) for _ in range(nseg))
    ys = [rng.uniform(-3, 3)]
    for k in range(nseg):
        ys.append(ys[-1] + slopes[k] * (xs[k + 1] - xs[k]))
    return xs, ys


def _build(seed, pwl, method, quad=0):
    """The same random model in piecewise-linear form (pwl True) or expanded: every
    term becomes one column per segment with the segment's slope, summed into x."""
    rng = random.Random(seed)
    n, mrows = rng.randint(3, 8), rng.randint(2, 6)
    m = _model(method, quad)
    xs, terms = [], []
    for j in range(n):
        kind = rng.random()
        lb = rng.uniform(-5, 0)
        ub = rng.uniform(1, 6)
        if kind < 0.2:
            lb = -QRX.INFINITY
        elif kind < 0.4:
            ub = QRX.INFINITY
        xs.append(m.addVar(lb=lb, ub=ub, obj=rng.uniform(-1, 1), name=f"x{j}"))
        if rng.random() < 0.6:
            # Breakpoints inside or outside the bounds: the term extends its end pieces.
            px, py = _convex_points(rng, rng.uniform(-6, 0), rng.uniform(0.5, 7))
            terms.append((j, px, py))
    for i in range(mrows):
        cols = rng.sample(range(n), rng.randint(1, n))
        expr = qp.quicksum(rng.uniform(-3, 3) * xs[c] for c in cols)
        sense = rng.choice(["<", ">", "="])
        rhs = rng.uniform(-4, 4)
        if sense == "<":
            m.addConstr(expr <= rhs + 6)
        elif sense == ">":
            m.addConstr(expr >= rhs - 6)
        else:
            m.addConstr(expr == rhs * 0.1)
    if pwl:
        for j, px, py in terms:
            xs[j].Obj = 0.0
            m.setPWLObj(xs[j], px, py)
    else:
        _expand(m, xs, terms)
    return m


def _expand(m, xs, terms):
    """x = a + (columns right of a) - (columns left of a), one column per piece of the
    term (the end pieces extended to the bounds), cost the piece's slope; a is the lower
    bound, else the upper bound, else 0. Convexity fills the columns in order."""
    inf = QRX.INFINITY
    m.update()
    const = 0.0
    for j, px, py in terms:
        v = xs[j]
        v.Obj = 0.0
        lb, ub = v.LB, v.UB
        nseg = len(px) - 1
        slopes = [(py[k + 1] - py[k]) / (px[k + 1] - px[k]) for k in range(nseg)]
        cuts = [-inf] + list(px[1:-1]) + [inf]

        def f(t):
            k = 0
            while k < nseg - 1 and t > px[k + 1]:
                k += 1
            return py[k] + slopes[k] * (t - px[k])

        a = lb if lb > -inf else (ub if ub < inf else 0.0)
        const += f(a)
        parts = []
        for k in range(nseg):
            p, q = max(cuts[k], lb), min(cuts[k + 1], ub)
            if q <= p:
                continue
            if q > a:
                lo = max(p, a)
                parts.append(m.addVar(lb=0, ub=q - lo if q < inf else inf, obj=slopes[k]))
            if p < a:
                hi = min(q, a)
                d = m.addVar(lb=0, ub=hi - p if p > -inf else inf, obj=-slopes[k])
                parts.append(-1.0 * d)
        m.addConstr(v == a + qp.quicksum(parts))
    m.ObjCon = const


SEEDS = list(range(12))


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("method", [0, 1])
def test_random_against_expanded(seed, method):
    ref = _build(seed, False, 0)
    ref.optimize()
    m = _build(seed, True, method)
    m.optimize()
    assert m.Status == ref.Status
    if ref.Status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("seed", SEEDS[:3])
def test_random_quad(seed):
    ref = _build(seed, False, 0)
    ref.optimize()
    m = _build(seed, True, 0, quad=1)
    m.optimize()
    assert m.Status == ref.Status
    if ref.Status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-9, abs=1e-9)


# ---------------------------------------------------------------- netlib with terms

def _netlib(name, pwl, method, quad, env_params):
    path = str(_DATA / "netlib" / f"{name}.mps.gz")
    m = qp.read(path)
    m.Params.OutputFlag = 0
    m.Params.Method = method
    m.Params.Quad = quad
    m.Params.DualReductions = 0
    m.update()
    vs = m.getVars()
    terms = []
    # Every seventh column with a finite lower bound gets a convex term whose first piece
    # is its own cost: breakpoints at lb + 1 and lb + 4, slopes rising by 1 and by 3.
    for j in range(0, len(vs), 7):
        v = vs[j]
        if v.LB <= -QRX.INFINITY:
            continue
        c, lb = v.Obj, v.LB
        px = [lb, lb + 1, lb + 4, lb + 5]
        py = [0.0, c, c + 3 * (c + 1), c + 3 * (c + 1) + (c + 4)]
        terms.append((j, px, py))
    if pwl:
        for j, px, py in terms:
            m.setPWLObj(vs[j], px, py)
    else:
        _expand(m, vs, terms)
    return m


import pathlib  # noqa: E402

_DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


@pytest.mark.parametrize("name", ["afiro", "kb2", "recipe"])
@pytest.mark.parametrize("method,quad", [(0, 0), (1, 0), (0, 1)])
def test_netlib_with_terms(name, method, quad):
    ref = _netlib(name, False, 0, 0, None)
    ref.optimize()
    assert ref.Status == QRX.OPTIMAL
    m = _netlib(name, True, method, quad, None)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-9, abs=1e-9)


# ---------------------------------------------------------------- warm start

def test_bound_change_warm_start():
    m = _build(3, True, 0)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    cold_iters = m.IterCount
    v = m.getVars()[0]
    v.UB = v.X + 0.5 if v.X < v.UB else v.UB
    v.LB = max(v.LB, v.X - 0.25) if v.LB > -QRX.INFINITY else v.X - 0.25
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    ref = _build(3, True, 0)
    ref.update()
    rv = ref.getVars()[0]
    rv.UB, rv.LB = v.UB, v.LB
    ref.optimize()
    assert m.ObjVal == pytest.approx(ref.ObjVal, rel=1e-9, abs=1e-9)
    assert m.IterCount < ref.IterCount
    assert cold_iters > 0
