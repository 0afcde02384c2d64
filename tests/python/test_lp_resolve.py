"""Re-solves of an LP after changes, and starts from a given basis."""
import pytest

import quorixpy
from quorixpy import QRX


def _model(method):
    m = quorixpy.Model("m", quorixpy.Env(params={"OutputFlag": 0}))
    m.Params.Method = method
    m.Params.Presolve = 0
    return m


@pytest.mark.parametrize("method", [0, 1, 2])
def test_a_free_column_that_made_the_lp_unbounded_gets_a_bound(method):
    # max x + y, y - x <= 4, 0 <= y <= 10, x free: unbounded. With x <= 7 the optimum is
    # 17 at (7, 10); the primal's kept work area once still moved x as a free column.
    m = _model(method)
    x = m.addVar(lb=-QRX.INFINITY, obj=1.0, name="x")
    y = m.addVar(ub=10, obj=1.0, name="y")
    m.addConstr(y - x <= 4)
    m.ModelSense = QRX.MAXIMIZE
    m.optimize()
    assert m.Status in (QRX.UNBOUNDED, QRX.INF_OR_UNBD)
    x.UB = 7
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(17.0)
    assert (x.X, y.X) == pytest.approx((7.0, 10.0))


@pytest.mark.parametrize("method", [0, 1, 2])
@pytest.mark.parametrize("rhs_change", [False, True], ids=["bound", "bound+rhs"])
def test_a_free_column_gets_a_lower_bound_with_other_changes(method, rhs_change):
    # min x, x free: unbounded; then x >= -5 (with a right-hand side change, the basis
    # goes along as a warm start instead of the kept work area).
    m = _model(method)
    x = m.addVar(lb=-QRX.INFINITY, obj=1.0, name="x")
    c = m.addConstr(0 * x <= 0, name="c0")
    m.optimize()
    x.LB = -5
    if rhs_change:
        c.RHS = 1
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert x.X == pytest.approx(-5.0)


@pytest.mark.parametrize("lb,ub", [(-5, QRX.INFINITY), (-5, 3), (2, 6), (-QRX.INFINITY, 4)])
@pytest.mark.parametrize("method", [0, 1])
def test_a_bounded_column_given_as_superbasic(method, lb, ub):
    # min x + y, x + y <= 5, 0 <= y <= 10, x in [lb, ub] with VBasis -3 (superbasic) in
    # the start: the primal took x for a free column and called the LP unbounded.
    m = _model(method)
    x = m.addVar(lb=lb, ub=ub, obj=1.0, name="x")
    y = m.addVar(ub=10, obj=1.0, name="y")
    c = m.addConstr(x + y <= 5, name="c")
    m.update()
    x.VBasis, y.VBasis, c.CBasis = -3, -1, 0
    m.optimize()
    if lb == -QRX.INFINITY:
        assert m.Status in (QRX.UNBOUNDED, QRX.INF_OR_UNBD)
        return
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(lb)
    assert (x.X, y.X) == pytest.approx((lb, 0.0))


def _crossover_model(build, crossover):
    m = _model(2)
    m.Params.Crossover = crossover
    return m, build(m)


def _constant_objective(m):
    # min 0 over -x0 - x2 <= 0, x0 - x1 - x2 <= 0, x1 >= 3.75, x0 free, x2 >= -4.
    x0 = m.addVar(lb=-QRX.INFINITY, name="x0")
    x1 = m.addVar(name="x1")
    x2 = m.addVar(lb=-4, name="x2")
    m.addConstr(-x0 - x2 <= 0)
    m.addConstr(x0 - x1 - x2 <= 0)
    m.addConstr(x1 >= 3.75)
    return [x0, x1, x2]


def _at_bound(m):
    # max 0 over -x0 + x1 <= -34, x0 >= 0, x1 free.
    x0 = m.addVar(name="x0")
    x1 = m.addVar(lb=-QRX.INFINITY, name="x1")
    m.addConstr(-x0 + x1 <= -34)
    m.ModelSense = QRX.MAXIMIZE
    return [x0, x1]


@pytest.mark.parametrize("crossover", [-1, 0, 1])
@pytest.mark.parametrize("build", [_constant_objective, _at_bound], ids=["constant-objective", "at-bound"])
def test_barrier_crossover_leaves_no_column_at_an_infinite_bound(build, crossover):
    # The barrier's pre-push moved a column no row limits onto its infinite bound: the
    # clean-up then started at the infinity marker and called a zero objective unbounded,
    # or a column resting on its bound came back superbasic.
    m, xs = _crossover_model(build, crossover)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(0.0)
    for v in xs:
        assert v.LB - 1e-6 <= v.X <= v.UB + 1e-6
    for c in m.getConstrs():
        act = m.getRow(c).getValue()
        assert (act <= c.RHS + 1e-6) if c.Sense == "<" else (act >= c.RHS - 1e-6)
    if crossover != 0:
        for v in xs:
            if v.VBasis == -3:
                assert v.LB == -QRX.INFINITY and v.UB == QRX.INFINITY


@pytest.mark.parametrize("method", [-1, 0, 1])
def test_an_upper_bound_set_below_the_lower_bound_makes_the_warm_lp_infeasible(method):
    m = _model(method)
    x = m.addVar(ub=4, obj=1.0, name="x")
    y = m.addVar(ub=4, obj=-1.0, name="y")
    m.addConstr(x + y <= 3)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    x.UB = -1
    m.optimize()
    assert m.Status == QRX.INFEASIBLE


@pytest.mark.parametrize("attr", ["Kappa", "KappaExact"])
def test_condition_measures_go_with_the_results_after_a_change(attr):
    m = _model(-1)
    x = m.addVar(obj=-1.0)
    y = m.addVar(obj=-2.0)
    m.addConstr(x + 3 * y <= 4)
    m.addConstr(2 * x + y <= 3)
    m.optimize()
    assert getattr(m, attr) >= 1.0
    x.UB = 0.5
    m.update()
    for name in ("ObjVal", attr):
        with pytest.raises(AttributeError, match=f"Unable to retrieve attribute '{name}'"):
            getattr(m, name)
