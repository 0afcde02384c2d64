"""Equations over integer columns whose right-hand side lies off the lattice of their
coefficients: no integer point exists, yet over unbounded (or very wide) columns the
relaxation always has one more fractional point to branch on. The solve must prove the
model infeasible at once, with and without presolve; equations on their lattice, or with
a continuous column to take up the rest, keep their solutions."""
import pytest

import quorixpy as qp
from quorixpy import QRX

INF = QRX.INFINITY
WIDE = 1e9


def _solve(rows, cols, presolve, threads=1):
    """rows: (coefficients, rhs) equations; cols: (lb, ub, vtype); no objective: any
    integer point is optimal. A node limit turns an endless search into a failed check."""
    m = qp.Model()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.Params.Threads = threads
    m.Params.NodeLimit = 5000
    x = [m.addVar(lb=lb, ub=ub, vtype=t) for lb, ub, t in cols]
    for coefs, rhs in rows:
        m.addConstr(qp.quicksum(a * v for a, v in zip(coefs, x)) == rhs)
    m.optimize()
    return m


FREE_I = (-INF, INF, QRX.INTEGER)
WIDE_I = (-WIDE, WIDE, QRX.INTEGER)

INFEASIBLE = {
    "2x-2y=1 free": ([([2, -2], 1)], [FREE_I, FREE_I]),
    "3x+6y=2 wide": ([([3, 6], 2)], [WIDE_I, WIDE_I]),
    "0.5x+1.5y=0.25 free": ([([0.5, 1.5], 0.25)], [FREE_I, FREE_I]),
    # A fixed column folds into the right-hand side: 5*3 - 4(y + z) = 6 asks 4(y + z) = 9.
    "fixed column folded": ([([5, -4, -4], 6)], [(3, 3, QRX.INTEGER), (0, INF, QRX.INTEGER), (-4, -2, QRX.INTEGER)]),
    # The second row is the one off its lattice.
    "second row": ([([1, 1, 0], 4), ([0, 4, 6], 3)], [FREE_I, FREE_I, FREE_I]),
}

FEASIBLE = {
    "2x-2y=4 free": ([([2, -2], 4)], [FREE_I, FREE_I]),
    "3x+6y=9 wide": ([([3, 6], 9)], [WIDE_I, WIDE_I]),
    # A continuous column takes up the half: 2x - 2y + z = 1 with z in [0, 1].
    "continuous rest": ([([2, -2, 1], 1)], [FREE_I, FREE_I, (0, 1, QRX.CONTINUOUS)]),
    # Coefficients 2 and 3 have divisor 1: every integer right-hand side is reachable.
    "coprime": ([([2, 3], 1)], [(-50, 50, QRX.INTEGER), (-50, 50, QRX.INTEGER)]),
}


@pytest.mark.parametrize("presolve", [0, -1])
@pytest.mark.parametrize("name", sorted(INFEASIBLE))
def test_off_lattice_equations_are_infeasible(name, presolve):
    rows, cols = INFEASIBLE[name]
    m = _solve(rows, cols, presolve)
    assert m.Status == QRX.INFEASIBLE, f"{name}: status {m.Status} after {m.NodeCount} nodes"
    assert m.NodeCount <= 1
    assert m.SolCount == 0


@pytest.mark.parametrize("presolve", [0, -1])
@pytest.mark.parametrize("name", sorted(FEASIBLE))
def test_lattice_equations_keep_their_solutions(name, presolve):
    rows, cols = FEASIBLE[name]
    m = _solve(rows, cols, presolve)
    assert m.Status == QRX.OPTIMAL, m.Status
    x = [v.X for v in m.getVars()]
    for (lb, ub, t), v in zip(cols, x):
        assert lb - 1e-6 <= v <= ub + 1e-6
        if t == QRX.INTEGER:
            assert v == pytest.approx(round(v), abs=1e-6)
    for coefs, rhs in rows:
        assert sum(a * v for a, v in zip(coefs, x)) == pytest.approx(rhs, abs=1e-6)
