"""Accepted MIP starts stay incumbents, models on a tolerance edge are never called
infeasible, and the phase-I solve of a minimal feasibility relaxation runs within the
user's limits. The models are the phase-II models of minimal relaxations: their
"feasobj" row holds the penalty exactly at its phase-I optimum."""
import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, milp

import quorixpy as qp
from quorixpy import QRX


def read_start(path):
    values = {}
    for line in path.read_text().splitlines():
        if line and not line.startswith("#"):
            name, value = line.split()
            values[name] = float(value)
    return values


def start_objective(m, start):
    """The objective at the start, summed here from the file's values."""
    return m.ObjCon + sum(v.Obj * start[v.VarName] for v in m.getVars())


def load(data_dir, env, name, with_start, **params):
    m = qp.read(str(data_dir / (name + ".mps")), env)
    m.Params.OutputFlag = 0
    for k, v in params.items():
        setattr(m.Params, k, v)
    start = read_start(data_dir / (name + ".mst"))
    if with_start:
        m.read(str(data_dir / (name + ".mst")))
    return m, start


@pytest.mark.parametrize("params", [dict(), dict(Presolve=0), dict(Threads=1)])
def test_accepted_start_on_a_tolerance_edge_stays_the_incumbent(data_dir, env, params):
    # The start meets every row within FeasibilityTol and its binaries within
    # IntFeasTol (one at 5e-7); exactly integral binaries cannot meet "feasobj", so the
    # search's reductions prove its own model infeasible. The start still stands: its
    # objective, summed from the file, is -29.7857.
    m, start = load(data_dir, env, "mip_start_accepted_then_infeasible", True, **params)
    m.optimize()
    expected = start_objective(m, start)
    assert expected == pytest.approx(-29.785714285714, abs=1e-9)
    assert m.Status == QRX.OPTIMAL
    assert m.SolCount >= 1
    assert m.ObjVal <= expected + 1e-6 * (1 + abs(expected))
    assert m.MaxVio <= 2e-6


@pytest.mark.parametrize("with_start", [True, False])
@pytest.mark.parametrize("params", [dict(), dict(Threads=1), dict(Presolve=0)])
def test_miqcp_on_a_tolerance_edge_is_not_called_infeasible(data_dir, env, with_start, params):
    # Feasible, with optimum 10.4722 (an independent global solver, at x0 = 4, x3 = 0);
    # the start's objective, summed from the file, is 10.4737. Its quadratic row has no
    # interior, so node relaxations end up to 1e-4 away from it: such a node proves
    # nothing. The point is found with the integers fixed; without presolve (whose
    # removal of the fixed columns makes that solve accurate) the search may stop short
    # of it, SUBOPTIMAL, but never calls the model infeasible nor loses the start.
    m, start = load(data_dir, env, "miqcp_start_accepted_then_infeasible", with_start, **params)
    m.optimize()
    if with_start:
        assert start_objective(m, start) == pytest.approx(10.473684210526, abs=1e-9)
        assert m.SolCount >= 1
        assert m.ObjVal <= start_objective(m, start) + 1e-9
    if params.get("Presolve") == 0:
        assert m.Status in (QRX.OPTIMAL, QRX.SUBOPTIMAL)
    else:
        assert m.Status == QRX.OPTIMAL
        assert m.ObjVal == pytest.approx(10.4722, rel=1e-4)
    if m.SolCount:
        assert m.ObjVal >= 10.4722 * (1 - 1e-4)
        assert m.MaxVio <= 1e-5


# ---------------------------------------------------------------- minimal relaxation

HANG_ROWS = [  # the rows of feasrelax_minrelax_phase1_hang.lp over x0..x6
    ([0, 0, 0, -4, 0, 0, -4], "=", 10),
    ([0, 1, 0, 0, 0, 0, 0], "<", 5),
    ([-5, 0, 3, -2, 0, -1, -1], "<", -2),
    ([0, 0, 0, 4, 0, -5, 0], ">", 5),
    ([0, 0, -4, 0, 0, 4, 0], "=", 5),
    ([-5, 2, 3, -2, 0, -1, -1], ">", 9),
]
HANG_BOUNDS = [(-2, 10), (-np.inf, 10), (0, 4), (-5, 10), (-2, np.inf), (-np.inf, 1), (0, 4)]
HANG_OBJ = [1, -2, -2, 2, 2, 1, 2]
HANG_INTEGER = [1, 1, 1, 0, 1, 1, 0]


def hang_by_highs(limit=None):
    """The relaxation written out for HiGHS: columns x, then one violation per finite
    bound and per relaxable row side, each at penalty 1. Without limit: the least total
    violation; with it: the least objective whose violation stays within it."""
    n = 7
    cols, rows, lo, hi = n, [], [], []
    viol = []

    def add(entries, l, h):
        rows.append(entries)
        lo.append(l)
        hi.append(h)

    for j, (l, u) in enumerate(HANG_BOUNDS):
        if l > -np.inf:
            add({j: 1, cols: 1}, l, np.inf)
            viol.append(cols)
            cols += 1
        if u < np.inf:
            add({j: 1, cols: -1}, -np.inf, u)
            viol.append(cols)
            cols += 1
    for a, s, r in HANG_ROWS:
        entries = {j: v for j, v in enumerate(a) if v}
        if s in ">=":
            entries[cols] = 1
            viol.append(cols)
            cols += 1
        if s in "<=":
            entries[cols] = -1
            viol.append(cols)
            cols += 1
        add(entries, r if s in ">=" else -np.inf, r if s in "<=" else np.inf)
    dense = np.zeros((len(rows), cols))
    for i, entries in enumerate(rows):
        for j, v in entries.items():
            dense[i, j] = v
    c = np.zeros(cols)
    if limit is None:
        c[viol] = 1
    else:
        c[:n] = HANG_OBJ
        row = np.zeros(cols)
        row[viol] = 1
        dense = np.vstack([dense, row])
        lo.append(-np.inf)
        hi.append(limit)
    bl = [-np.inf] * n + [0] * (cols - n)
    integ = HANG_INTEGER + [0] * (cols - n)
    r = milp(c, constraints=LinearConstraint(dense, lo, hi), bounds=Bounds(bl, np.inf), integrality=integ)
    assert r.status == 0
    return r.fun


def test_minimal_relaxation_phase_one_returns_within_limits(data_dir, env):
    # Its phase I once spun for ever in a sub-MIP of the rounding heuristic, TimeLimit
    # unheeded. Both phases are checked against HiGHS on the relaxation written out.
    m = qp.read(str(data_dir / "feasrelax_minrelax_phase1_hang.lp"), env)
    m.Params.OutputFlag = 0
    m.Params.TimeLimit = 20
    phase1 = m.feasRelaxS(0, True, True, True)
    assert phase1 == pytest.approx(hang_by_highs(), rel=1e-6, abs=1e-6)
    assert phase1 == pytest.approx(6.5, abs=1e-6)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(hang_by_highs(limit=phase1), rel=1e-6, abs=1e-6)


def test_minimal_relaxation_phase_one_honours_a_time_limit(data_dir, env):
    # A phase I stopped by its limit is not optimal: the model stays the phase-I model
    # and the phase-I objective reads -1.
    m = qp.read(str(data_dir / "feasrelax_minrelax_phase1_hang.lp"), env)
    m.Params.OutputFlag = 0
    m.Params.TimeLimit = 0
    assert m.feasRelaxS(0, True, True, True) == -1.0
    assert m.Status == QRX.TIME_LIMIT
    assert m.getConstrByName("feasobj") is None
