"""Parameter tuning from Python: a run that cannot beat its baseline stores no result,
a run from a slow baseline stores sets that load into the model's parameters, and the
refusals of results that do not exist."""
import pytest

from quorixpy import QRX, Model, QuorixError


def lp1(env):
    """max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18 (optimum 36)."""
    m = Model("LP1", env)
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.setObjective(3 * x + 5 * y, QRX.MAXIMIZE)
    m.addConstr(x <= 4)
    m.addConstr(2 * y <= 12)
    m.addConstr(3 * x + 2 * y <= 18)
    m.update()
    return m


def test_no_improvement_keeps_no_result(env):
    m = lp1(env)
    m.Params.TuneTargetTime = 0.5
    m.Params.TuneOutput = 0
    m.tune()
    assert m.TuneResultCount == 0
    with pytest.raises(QuorixError) as excinfo:
        m.getTuneResult(0)
    assert excinfo.value.errno == QRX.ERROR_INDEX_OUT_OF_RANGE
    assert m.Params.TimeLimit >= 1e100
    m.optimize()
    assert m.ObjVal == pytest.approx(36, rel=1e-9, abs=1e-9)
    m.dispose()


def test_result_loads_into_the_parameters(env):
    m = lp1(env)
    m.Params.TuneOutput = 0
    m.Params.TuneTimeLimit = 0.5
    m.Params.TuneTargetTime = 0
    # Timing noise decides how many sets beat the baseline: every stored one loads,
    # the next number is refused.
    m.tune()
    count = m.TuneResultCount
    for i in range(count):
        m.getTuneResult(i)
    with pytest.raises(QuorixError) as excinfo:
        m.getTuneResult(count)
    assert excinfo.value.errno in (QRX.ERROR_INDEX_OUT_OF_RANGE, QRX.ERROR_DATA_NOT_AVAILABLE)
    m.optimize()
    assert m.ObjVal == pytest.approx(36, rel=1e-9, abs=1e-9)
    m.dispose()
