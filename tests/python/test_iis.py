"""Model.computeIIS: the IIS attributes of a small infeasible LP and MIP, read through
the module, and the IIS callback's counts."""
import pytest

import quorixpy
from quorixpy import QRX, Model, QuorixError


def inf2(env, vtype=QRX.CONTINUOUS):
    """x, y in [0, 2]; c0: x + y >= 5 (needs both upper bounds); c1: x - y <= 1."""
    m = Model("inf2", env)
    x = m.addVar(ub=2, vtype=vtype, name="x")
    y = m.addVar(ub=2, vtype=vtype, name="y")
    m.addConstr(x + y >= 5, "c0")
    m.addConstr(x - y <= 1, "c1")
    m.update()
    return m


@pytest.mark.parametrize("method", [-1, 1, 2])
@pytest.mark.parametrize("vtype", [QRX.CONTINUOUS, QRX.INTEGER])
def test_iis_attributes(env, method, vtype):
    m = inf2(env, vtype)
    m.Params.IISMethod = method
    m.computeIIS()
    assert m.IISMinimal == 1
    assert m.getAttr("IISConstr", m.getConstrs()) == [1, 0]
    assert m.getAttr("IISUB", m.getVars()) == [1, 1]
    assert m.getAttr("IISLB", m.getVars()) == [0, 0]
    m.dispose()


def test_feasible_model_and_stale_result(env):
    m = inf2(env)
    m.computeIIS()
    m.getVars()[0].UB = 3
    m.update()
    # The change dropped the result: the module reports the missing value.
    with pytest.raises(AttributeError, match="IISMinimal"):
        m.IISMinimal
    m.getConstrs()[0].RHS = 1
    m.update()
    with pytest.raises(QuorixError) as excinfo:
        m.computeIIS()
    assert excinfo.value.errno == QRX.ERROR_IIS_NOT_INFEASIBLE
    m.dispose()


def test_callback_reads_the_counts(env):
    m = inf2(env, QRX.INTEGER)
    seen = []

    def cb(model, where):
        if where == QRX.Callback.IIS:
            seen.append([model.cbGet(w) for w in (QRX.Callback.IIS_CONSTRMIN, QRX.Callback.IIS_CONSTRMAX,
                                                   QRX.Callback.IIS_BOUNDMIN, QRX.Callback.IIS_BOUNDMAX)])

    m.computeIIS(cb)
    assert seen and seen[-1] == [1, 1, 2, 2]
    m.dispose()


def test_quadratic_constraint_in_the_iis(env):
    """x^2 + y^2 <= 1 keeps x + y <= sqrt(2) < 2; the bounds and z play no part."""
    m = Model("q", env)
    x = m.addVar(lb=-10, ub=10)
    y = m.addVar(lb=-10, ub=10)
    z = m.addVar(ub=3)
    m.addQConstr(x * x + y * y <= 1, "disc")
    m.addConstr(x + y >= 2, "far")
    m.addConstr(z <= 2, "loose")
    m.computeIIS()
    assert m.IISMinimal == 1
    assert m.getAttr("IISQConstr", m.getQConstrs()) == [1]
    assert m.getAttr("IISConstr", m.getConstrs()) == [1, 0]
    assert m.getAttr("IISLB", m.getVars()) == [0, 0, 0]
    assert m.getAttr("IISUB", m.getVars()) == [0, 0, 0]
    m.dispose()


def binary_rows(m):
    """x binary, y <= 10: 3y + 2x <= -4 and 4y - x >= 7 leave no x in [0, 1]."""
    y = m.addVar(lb=-QRX.INFINITY, ub=10, name="y")
    x = m.addVar(vtype=QRX.BINARY, name="x")
    m.addConstr(3 * y + 2 * x <= -4, "r0")
    m.addConstr(4 * y - x >= 7, "r1")


def forced_binary(m):
    """-3x <= -7 asks a binary for 7/3; y >= 1 is forced in."""
    x = m.addVar(vtype=QRX.BINARY, name="x")
    y = m.addVar(ub=10, name="y")
    m.addConstr(-3 * x <= -7, "r")
    m.addConstr(y >= 1, "c").IISConstrForce = 1


def forced_crossing(m, vtype=QRX.CONTINUOUS, lb=6.0, ub=0.0):
    """The column's own bounds are infeasible; the only row, y >= 1, is forced in."""
    m.addVar(lb=lb, ub=ub, vtype=vtype, name="x")
    y = m.addVar(ub=10, name="y")
    m.addConstr(y >= 1, "c").IISConstrForce = 1


def semi_rows(m, vtype):
    """r3 leaves x1 only 0, and then r1 and r2 give x0 = -4 - x2 <= -6.5, below -2;
    a bound filter that ignores the value 0 of x1 dropped the lower bound of x0."""
    x0 = m.addVar(lb=-2, ub=10, name="x0")
    x1 = m.addVar(lb=2, ub=5, vtype=vtype, name="x1")
    x2 = m.addVar(lb=-QRX.INFINITY, ub=4, vtype=QRX.INTEGER, name="x2")
    x3 = m.addVar(vtype=QRX.BINARY, name="x3")
    m.addConstr(4 * x3 - 2 * x1 + 2 * x0 == 5, "r0")
    m.addConstr(-2 * x2 - 3 * x3 <= -8, "r1")
    m.addConstr(x2 + x0 - 3 * x1 == -4, "r2")
    m.addConstr(-x3 - 3 * x1 >= -3, "r3")
    m.addConstr(-3 * x3 + 2 * x2 + 4 * x1 + x0 >= -2, "r4")
    m.addConstr(x0 >= -7, "r5")


# (build, IISMethod, expected rows, lower bounds, upper bounds): the general IIS's filters
# keep a binary in [0, 1], keep bounds that are infeasible on their own beside a forced
# row, and let a semi-continuous column sit at 0.
GENERAL_CASES = {
    "binary-rows-m1": (binary_rows, 1, [1, 1], [0, 0], [0, 0]),
    "forced-binary-m1": (forced_binary, 1, [1, 1], [0, 0], [0, 0]),
    "forced-binary-m-1": (forced_binary, -1, [1, 1], [0, 0], [0, 0]),
    "forced-crossing": (forced_crossing, -1, [1], [1, 0], [1, 0]),
    "forced-empty-integer": (lambda m: forced_crossing(m, QRX.INTEGER, 0.25, 0.75), 1, [1], [1, 0], [1, 0]),
    "semi-integer": (lambda m: semi_rows(m, QRX.SEMIINT), 1, [0, 1, 1, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 0]),
    "semi-continuous": (lambda m: semi_rows(m, QRX.SEMICONT), 1, [0, 1, 1, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 0]),
}


@pytest.mark.parametrize("case", list(GENERAL_CASES))
def test_general_iis_filters(env, case):
    build, method, rows, lbs, ubs = GENERAL_CASES[case]
    m = Model(case, env)
    build(m)
    m.Params.IISMethod = method
    m.Params.Threads = 1
    m.computeIIS()
    assert m.IISMinimal == 1
    assert m.getAttr("IISConstr", m.getConstrs()) == rows
    assert m.getAttr("IISLB", m.getVars()) == lbs
    assert m.getAttr("IISUB", m.getVars()) == ubs
    m.dispose()


def test_undecided_feasibility_is_an_error(env):
    """An infeasible QCP (the disc keeps x0 + x1 near 2, the row asks 3) on which the cone
    loop broke down on several threads: a test solve that cannot decide feasibility fails
    the call (10014); it returned success without an IIS."""
    m = Model("q", env)
    x0 = m.addVar(lb=-QRX.INFINITY)
    x1 = m.addVar(lb=-QRX.INFINITY)
    x2 = m.addVar(ub=10)
    m.addConstr(-x0 - x1 + x2 <= -3, "c0")
    m.addQConstr(2 * x0 * x0 + x1 * x1 - x0 <= 2, "q0")
    try:
        m.computeIIS()
    except QuorixError as e:
        assert e.errno == QRX.ERROR_NUMERIC
    else:
        assert m.IISMinimal == 1 and m.getAttr("IISQConstr", m.getQConstrs()) == [1]
    m.dispose()
