"""The bound attributes of MIP results in either objective sense, whichever road
ends the solve."""
import pytest

import quorixpy as qp
from quorixpy import QRX


# 2x + 2y = 3 has no integer point. An infeasible model's bound is the infinity no
# solution can pass (min: +inf, max: -inf), the same whether presolve or the search
# proves it.
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("sense", [1, -1])
def test_infeasible_mip_bound_in_its_sense(sense, presolve):
    m = qp.Model()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    x = m.addVar(vtype=QRX.INTEGER, ub=10)
    y = m.addVar(vtype=QRX.INTEGER, ub=10)
    m.addConstr(2 * x + 2 * y == 3)
    m.setObjective(x + y, QRX.MINIMIZE if sense == 1 else QRX.MAXIMIZE)
    m.optimize()
    assert m.Status == QRX.INFEASIBLE
    closed = sense * float("inf")
    assert (m.ObjBound, m.ObjBoundC, m.PoolObjBound) == (closed, closed, closed)


# p0033's objective is integral, so its rounded bound may pass the relaxation's; the
# unrounded ObjBoundC of a concurrent run is the instances' own, not the rounded one.
@pytest.mark.parametrize("sense", [1, -1])
def test_concurrent_mip_keeps_the_unrounded_bound(data_dir, sense):
    m = qp.read(str(data_dir / "miplib" / "p0033.mps.gz"))
    m.Params.OutputFlag = 0
    m.Params.Threads = 2
    m.Params.Presolve = 0
    m.Params.ConcurrentMIP = 2
    if sense < 0:
        for v in m.getVars():
            v.Obj = -v.Obj
        m.ModelSense = -1
    m.optimize(lambda model, w: model.terminate() if w == QRX.Callback.MIPNODE else None)
    assert m.Status == QRX.INTERRUPTED and m.SolCount > 0
    assert m.ObjBound == round(m.ObjBound)
    assert sense * m.ObjBoundC < sense * m.ObjBound <= sense * m.ObjVal


def _changed_integer(case):
    env = qp.Env(params={"OutputFlag": 0, "Threads": 1})
    m = qp.Model(env=env)
    m.Params.MIPGap = 0
    if case == "fractional-lb":
        # max 2a - 2f, 4a - 2f + 4z <= 5.25, f free; z >= -1.25 integer means z >= -1.
        m.ModelSense = -1
        a = m.addVar(obj=2.0)
        f = m.addVar(lb=-QRX.INFINITY, obj=-2.0)
        z = m.addVar(vtype="I")
        m.addLConstr(4 * a - 2 * f + 4 * z, "<", 5.25)
        m.update()
        z.LB = -1.25
        return m, 9.25
    if case == "fixed-fractional-widened":
        # z made at 2.5 (rounded to an empty range), then LB 1: z in {1, 2}, min -3.5z.
        z = m.addVar(lb=2.5, ub=2.5, obj=-3.5, vtype="I")
        w = m.addVar()
        m.addConstr(-3 * w == -8)
        m.optimize()
        assert m.Status == QRX.INFEASIBLE
        z.LB = 1.0
        return m, -7.0
    # max 2y, 4y - 5z <= 1.5, 2z <= 2.25: z made continuous, then binary.
    m.ModelSense = -1
    z = m.addVar()
    y = m.addVar(ub=6.25, obj=2.0)
    m.addConstr(4 * y - 5 * z <= 1.5)
    m.addConstr(2 * z <= 2.25)
    m.update()
    z.VType = "B"
    return m, 3.25


@pytest.mark.parametrize("presolve", [0, -1])
@pytest.mark.parametrize("case", ["fractional-lb", "fixed-fractional-widened", "binary-from-continuous"])
def test_integer_bounds_set_after_the_column_was_made(case, presolve):
    # Columns made integer get integral bounds; bounds or types changed later are kept as
    # set, and without presolve the search took them unrounded (4.625 for 9.25, say).
    m, optimum = _changed_integer(case)
    m.Params.Presolve = presolve
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum)


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("model,optimum", [
    # 1e6 b >= 2: b = 0 is within IntFeasTol of 2e-6 but breaks the row by 2.
    ("Minimize\n b\nSubject To\n r: 1000000 b >= 2\nBinaries\n b\nEnd\n", 1.0),
    (None, 2.0),
], ids=["one-row", "big-m-pairs"])
def test_a_row_with_a_large_coefficient_rounds_its_integer_bound_within_the_row(tmp_path, data_dir, model,
                                                                                  optimum, presolve):
    # Presolve turned a one-column row into the integer bound ceil(b/a - IntFeasTol),
    # which with a large coefficient left a point that breaks the row: 0 for 1, with
    # the solver's own "max constraint violation" warning.
    if model is None:
        path = str(data_dir / "mip_bigm_singletons.lp")
    else:
        path = str(tmp_path / "row.lp")
        with open(path, "w") as f:
            f.write(model)
    m = qp.read(path)
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum)
    assert m.MaxVio <= 1e-6
