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
