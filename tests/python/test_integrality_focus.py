"""IntegralityFocus: integer values that hold the rows only because they are not quite
integral are not taken.

The trickle flow, worked by hand: min -x + 1e4 y over x <= 1e6 y, x <= 5, y binary. The
relaxation takes y = x / 1e6, so y = 5e-6 (inside IntFeasTol 1e-5) carries x = 5 for
-4.95. Rounded, y = 0 leaves x - 1e6 y at 5. The true optimum is 0 (y = 0, x = 0;
y = 1 costs 9995). Presolve 0 keeps the big coefficient (presolve would tighten it to
5 and the trickle with it)."""
from quorixpy import Model

TRICKLE_TOL = 1e-6  # QUOR_PAR_TRICKLETOL's default


def solve(env, focus):
    m = Model("trickle", env)
    x = m.addVar(ub=5, name="x")
    y = m.addVar(vtype="B", name="y")
    m.addConstr(x <= 1e6 * y)
    m.setObjective(-x + 1e4 * y)
    m.Params.OutputFlag = 0
    m.Params.Presolve = 0
    m.Params.IntegralityFocus = focus
    m.optimize()
    result = m.ObjVal, x.X, y.X
    m.dispose()
    return result


def test_integrality_focus_takes_no_trickle_flow(env):
    # Without it the trickle is an integral point within IntFeasTol.
    obj, x, y = solve(env, 0)
    assert abs(y - round(y)) > TRICKLE_TOL and x > 1 and obj < -1
    # With it the search branches on y and proves the true optimum.
    obj, x, y = solve(env, 1)
    assert abs(y - round(y)) <= TRICKLE_TOL
    assert abs(obj) <= 1e-9 and abs(x) <= 1e-9
