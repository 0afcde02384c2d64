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
