"""The clean-up of MIP solutions: with QUOR_PAR_MIPCLEANUP 2 the public MIPLIB models
keep an objective equal or better, a point feasible from the model data and integral,
and a bound no higher than without it; QUOR_PAR_REDUCEX 1 pushes large values of
zero-cost columns down without changing the objective."""
import pytest

import quorixpy
from quorixpy import QRX, Model

MIPLIB = ["blend2", "bell5", "egout", "flugpl", "p0033", "stein27", "vpm2"]


def solve(data_dir, env, name, cleanup):
    m = quorixpy.read(str(data_dir / "miplib" / (name + ".mps.gz")), env)
    m.Params.OutputFlag = 0
    m.Params.Threads = 1
    m.setParam("QUOR_PAR_MIPCLEANUP", cleanup)
    m.optimize()
    return m


def check_point(m):
    """X against the model's own rows, bounds and types, at FeasibilityTol."""
    tol = m.Params.FeasibilityTol
    x = {v.index: v.X for v in m.getVars()}
    for v in m.getVars():
        assert v.LB - tol <= v.X <= v.UB + tol, v.VarName
        if v.VType in (QRX.BINARY, QRX.INTEGER):
            assert v.X == pytest.approx(round(v.X), abs=m.Params.IntFeasTol), v.VarName
    for c in m.getConstrs():
        row = m.getRow(c)
        act = sum(row.getCoeff(k) * x[row.getVar(k).index] for k in range(row.size()))
        scale = max(1.0, abs(c.RHS))
        if c.Sense in ("<", "="):
            assert act <= c.RHS + tol * scale, c.ConstrName
        if c.Sense in (">", "="):
            assert act >= c.RHS - tol * scale, c.ConstrName


@pytest.mark.parametrize("name", MIPLIB)
def test_cleanup_keeps_miplib_solutions(data_dir, env, name):
    plain = solve(data_dir, env, name, 0)
    clean = solve(data_dir, env, name, 2)
    assert plain.Status == QRX.OPTIMAL and clean.Status == QRX.OPTIMAL
    sense = plain.ModelSense
    assert sense * clean.ObjVal <= sense * plain.ObjVal + 1e-9 * max(1.0, abs(plain.ObjVal))
    assert sense * clean.ObjBound <= sense * plain.ObjBound + 1e-9 * max(1.0, abs(plain.ObjBound))
    check_point(clean)
    plain.dispose()
    clean.dispose()


def reducible(env):
    """min y; u + v <= 1e7 y; u + 2 v >= 1e5; 2 u + v >= 1e5; y binary, u, v zero-cost
    in [0, 1e7]. Any u, v with the two lower rows force y = 1: the optimum is 1, and
    the start u = v = 5e6 is optimal. Pushing u to 0 leaves v = 1e5 (the third row)."""
    m = Model("reduce", env)
    m.Params.LogToConsole = 0
    y = m.addVar(vtype=QRX.BINARY, name="y")
    u = m.addVar(ub=1e7, name="u")
    v = m.addVar(ub=1e7, name="v")
    m.setObjective(y)
    m.addConstr(u + v - 1e7 * y <= 0)
    m.addConstr(u + 2 * v >= 1e5)
    m.addConstr(2 * u + v >= 1e5)
    y.Start, u.Start, v.Start = 1, 5e6, 5e6
    return m, u, v


def test_reducex_pushes_zero_cost_values_down(env, tmp_path):
    m, u, v = reducible(env)
    log = tmp_path / "reduce.log"
    m.Params.OutputFlag = 1
    m.Params.LogFile = str(log)
    m.setParam("QUOR_PAR_REDUCEX", 1)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(1.0, abs=1e-9)
    assert max(abs(u.X), abs(v.X)) <= 2.5e6  # the start and the postsolved point both reach 5e6
    assert u.X + 2 * v.X >= 1e5 - 1e-6 and 2 * u.X + v.X >= 1e5 - 1e-6
    text = log.read_text()
    assert "Max x value for zero objective variables reduced from" in text
    m.dispose()



def test_node_point_beyond_a_tightened_bound_is_solved_again(data_dir, env):
    """At the root, propagation tightens x0 to [0, 6], and the scaled simplex returns
    x0 = 6.0000125 on a vertex of an equation with a continuous column. That point was
    taken as integral at the bound; rounded it broke the equation, and unrounded it was
    installed, so the optimum came back with an integrality violation above IntFeasTol
    (and an objective the tolerance had bought)."""
    m = quorixpy.read(str(data_dir / "mip_node_point_beyond_bound.lp"), env)
    m.Params.OutputFlag = 0
    m.Params.Presolve = 0
    m.Params.Threads = 1
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.IntVio <= m.Params.IntFeasTol
    assert m.ObjVal == pytest.approx(-47.0857333, abs=1e-4)
    check_point(m)
    m.dispose()


def test_fixed_copy_that_is_a_mip_again_is_not_cleaned(env):
    """A non-convex piecewise-linear objective keeps its pieces' binaries in the clean-up's
    fixed copy, so that copy is a MIP too: cleaning its own point solved a fixed copy of
    its own, without end, and the process died of a stack overflow. The objective falls
    with slope -3.5 beyond y = 3.5, and the user cut leaves y free above."""
    m = Model("pwl", env)
    y = m.addVar(lb=-QRX.INFINITY, name="y")
    z = m.addVar(name="z")
    x1 = m.addVar(name="x1")
    m.addConstr(4 * y - z == -3, "c0")
    cut = m.addConstr(-4 * y - 0.25 * x1 <= 2.25, "c1")
    m.setPWLObj(y, [2.5, 3, 3.5], [-2.75, 0.25, -1.5])
    m.update()
    cut.Lazy = -1
    m.optimize()
    assert m.Status == QRX.UNBOUNDED
    y.UB = 10
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(-24.25)
    m.dispose()


def test_cleanup_moves_no_integer_column_off_its_value(env):
    """A heuristic's first point has x0 = -2e9, beyond the range the clean-up rounds; the
    repair sweep then moved x0 by the row's slack as if continuous, and SolutionLimit 1
    came back with x0 = -4.4. min -5 x0 + x0^2 - 6 x0 x1 + 9 x1^2, -5 x0 - x1 >= 22."""
    m = Model("huge", env)
    x0 = m.addVar(lb=-QRX.INFINITY, ub=3, vtype=QRX.INTEGER)
    x1 = m.addVar(vtype=QRX.INTEGER)
    m.addConstr(-5 * x0 - x1 >= 22)
    m.setObjective(-5 * x0 + x0 * x0 - 6 * x0 * x1 + 9 * x1 * x1)
    m.Params.SolutionLimit = 1
    m.Params.Threads = 1
    m.optimize()
    assert m.SolCount >= 1
    for v in (x0, x1):
        assert v.X == round(v.X)
    assert -5 * x0.X - x1.X >= 22
    m.dispose()
