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


# A Cutoff at the optimum is met (a solution no worse than the cutoff counts, within its
# relative 1e-10); one just above keeps the optimum; one just below leaves none. With
# presolve the small model above is removed entirely, without it searched: both roads
# end alike.
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("sense", [1, -1])
@pytest.mark.parametrize("shift,status", [
    (0.0, QRX.OPTIMAL),
    (1e-6, QRX.OPTIMAL),
    (-1e-6, QRX.CUTOFF),
])
def test_cutoff_near_the_optimum(presolve, sense, shift, status):
    # Optimum 2 (-2 maximised); the shift moves the cutoff away from (+) or into (-) the
    # region of better objectives.
    m = _model(sense, sense * (2.0 + shift), False, presolve)
    m.optimize()
    assert m.Status == status
    if status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(sense * 2.0, abs=1e-9)
    else:
        assert m.SolCount == 0
        assert m.ObjBound == pytest.approx(sense * (2.0 + shift), abs=1e-9)


def _free_model(cutoff, presolve):
    # min -4a + 5b + c + 4d - 3 over a free integer a, integers b, d >= 0, a free
    # continuous c: 2b - 3c >= -2, b >= 3, c + d >= 1, 3a + 2b + c <= 11. Optimum 9 at
    # (1, 3, 1, 0); the relaxation's 7.67 has the free a in the last row.
    m = qp.Model()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.Params.Threads = 1
    a = m.addVar(lb=-QRX.INFINITY, vtype=QRX.INTEGER)
    b = m.addVar(vtype=QRX.INTEGER)
    c = m.addVar(lb=-QRX.INFINITY)
    d = m.addVar(vtype=QRX.INTEGER)
    m.addConstr(2 * b - 3 * c >= -2)
    m.addConstr(b >= 3)
    m.addConstr(c + d >= 1)
    m.addConstr(3 * a + 2 * b + c <= 11)
    m.setObjective(-4 * a + 5 * b + c + 4 * d - 3)
    m.Params.Cutoff = cutoff
    return m


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("cutoff,status", [(10.0, QRX.OPTIMAL), (9.0, QRX.OPTIMAL), (8.99, QRX.CUTOFF)])
def test_cutoff_over_free_columns(presolve, cutoff, status):
    # The cutoff's gap over the root relaxation bounds the rows through their duals: the
    # free column's infinite bound once entered that sum as a number and the bound
    # derived from it cut the optimum off.
    m = _free_model(cutoff, presolve)
    m.optimize()
    assert m.Status == status
    if status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(9.0, abs=1e-9)
    else:
        assert m.SolCount == 0
