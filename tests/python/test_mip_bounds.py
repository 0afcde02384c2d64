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


def _semi_alone(m, vtype):
    # x in {0} u [1, inf) at cost -1 and nothing else: unbounded.
    m.addVar(lb=1, ub=QRX.INFINITY, obj=-1, vtype=vtype)


def _semi_in_contradicting_rows(m, vtype):
    # The rows 2s + u/2 - 2v <= 4 and >= 5 contradict; z alone has an improving ray.
    s = m.addVar(lb=0.5, ub=QRX.INFINITY, obj=1, vtype=vtype)
    u = m.addVar(lb=2, ub=4, obj=3)
    v = m.addVar(ub=2, obj=-2)
    m.addVar(obj=-1)
    m.addConstr(2 * s + 0.5 * u - 2 * v <= 4)
    m.addConstr(2 * s + 0.5 * u - 2 * v >= 5)


def _sos1_open(m, vtype):
    # SOS1 on two columns that each go to infinity on their own: unbounded.
    x = m.addVar(ub=QRX.INFINITY, obj=-1, vtype=vtype)
    w = m.addVar(ub=QRX.INFINITY, obj=-1, vtype=vtype)
    m.addSOS(QRX.SOS_TYPE1, [x, w], [1, 2])


def _sos1_stops_the_ray(m, vtype):
    # min -y, y <= x, SOS1 on x, y: the relaxation's ray (1, 1) leaves the set; optimum 0.
    x = m.addVar(ub=QRX.INFINITY, vtype=vtype)
    y = m.addVar(ub=QRX.INFINITY, obj=-1, vtype=vtype)
    m.addConstr(y <= x)
    m.addSOS(QRX.SOS_TYPE1, [x, y], [1, 2])


UNBOUNDED = (QRX.UNBOUNDED, QRX.INF_OR_UNBD)
INFEASIBLE = (QRX.INFEASIBLE, QRX.INF_OR_UNBD)


# Semi-continuous and semi-integer columns with an infinite upper bound reach the search
# as SOS1 pairs with an indicator, and an SOS constraint may stop the relaxation's ray:
# an unbounded relaxation alone decides nothing there. Without presolve the search ran
# past its TimeLimit, or ended SUBOPTIMAL without a solution.
@pytest.mark.parametrize("sense", [1, -1])
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("build,vtype,statuses", [
    (_semi_alone, "S", UNBOUNDED),
    (_semi_alone, "N", UNBOUNDED),
    (_semi_in_contradicting_rows, "S", INFEASIBLE),
    (_semi_in_contradicting_rows, "N", INFEASIBLE),
    (_sos1_open, "C", UNBOUNDED),
    (_sos1_stops_the_ray, "C", (QRX.OPTIMAL,)),
], ids=["semicont-alone", "semiint-alone", "semicont-rows", "semiint-rows", "sos1-open", "sos1-stops-ray"])
def test_unbounded_relaxation_beside_semi_columns_and_sos(build, vtype, statuses, presolve, sense):
    m = qp.Model()
    m.Params.OutputFlag = 0
    m.Params.Presolve = presolve
    m.Params.TimeLimit = 2
    build(m, vtype)
    if sense < 0:
        # The mirror: the search minimises -obj, and the ray must fall in its terms.
        m.update()
        for v in m.getVars():
            v.Obj = -v.Obj
        m.ModelSense = -1
    m.optimize()
    assert m.Status in statuses
    if m.Status == QRX.OPTIMAL:
        assert m.ObjVal == pytest.approx(0.0)
