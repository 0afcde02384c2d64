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
