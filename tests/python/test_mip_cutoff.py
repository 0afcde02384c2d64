"""The objective cutoff on MIPs, whichever road settles the model: a solve that finds
nothing better than Cutoff ends CUTOFF with no solution, on a model presolve removes
entirely as on one it searches, and a loaded start that does not beat the cutoff
is no answer either."""
import pytest

import quorixpy as qp
from quorixpy import QRX


def _model(sense, cutoff, start, presolve):
    # min x + 2y + z  s.t.  x + y >= 1, x + y + 3z >= 2.5, x, y binary, z in {0..5}.
    # By hand: z >= 1 whenever x + y <= 2 and 3z >= 2.5 - (x + y) >= 0.5, so z = 1, and
    # x = 1, y = 0 is cheapest: optimum 2. Maximising the negated objective gives -2.
    m = qp.Model()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    x = m.addVar(vtype=QRX.BINARY)
    y = m.addVar(vtype=QRX.BINARY)
    z = m.addVar(vtype=QRX.INTEGER, ub=5)
    m.addConstr(x + y >= 1)
    m.addConstr(x + y + 3 * z >= 2.5)
    m.setObjective(sense * (x + 2 * y + z), QRX.MINIMIZE if sense == 1 else QRX.MAXIMIZE)
    m.Params.Cutoff = cutoff
    if start:
        # Feasible, objective 4: never better than the cutoffs below that refuse 2.
        x.Start, y.Start, z.Start = 0, 1, 2
    return m


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("start", [False, True])
@pytest.mark.parametrize("sense,cutoff,status,obj", [
    (1, 0.5, QRX.CUTOFF, None),     # optimum 2 does not beat 0.5
    (1, 10.0, QRX.OPTIMAL, 2.0),
    (-1, -0.5, QRX.CUTOFF, None),   # maximising: -2 does not beat -0.5
    (-1, -10.0, QRX.OPTIMAL, -2.0),
])
def test_cutoff_settles_mips(presolve, start, sense, cutoff, status, obj):
    m = _model(sense, cutoff, start, presolve)
    m.optimize()
    assert m.Status == status
    if obj is None:
        assert m.SolCount == 0
    else:
        assert m.ObjVal == pytest.approx(obj, rel=1e-9, abs=1e-9)
