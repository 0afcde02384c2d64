"""Nonconvex quadratic models solved to global optimality with NonConvex 2: a
nonconvex objective moved into a constraint over a new column, bilinear and square
terms rewritten with product columns, and the search branching on violated products.
Every optimum below is worked by hand (or by enumeration over the integers) in its
case's docstring; without NonConvex 2 each model is refused with its code."""
import math

import pytest

from quorixpy import QRX, Model, QuorixError, read


def bilinear_objective(m):
    """min p r; p + r = 1; p, r in [-2, 2]. With r = 1 - p the objective is p - p^2,
    concave, so its minimum is at an end of p in [-1, 2]: -2 at p = -1 or p = 2."""
    p = m.addVar(lb=-2, ub=2, name="p")
    r = m.addVar(lb=-2, ub=2, name="r")
    m.setObjective(p * r)
    m.addConstr(p + r == 1)
    return -2.0, lambda: abs(p.X + r.X - 1)


def bilinear_equality(m):
    """min x + 2y; x y = 8; x, y in [1, 10]. With y = 8/x: x + 16/x, least at x = 4
    (y = 2 inside the box): 8."""
    x = m.addVar(lb=1, ub=10, name="x")
    y = m.addVar(lb=1, ub=10, name="y")
    m.setObjective(x + 2 * y)
    m.addQConstr(x * y == 8)
    return 8.0, lambda: abs(x.X * y.X - 8)


def nonconvex_constraint(m):
    """min x + y; x^2 + y^2 >= 4; x, y in [0, 3]. x + y >= sqrt(x^2 + y^2) >= 2 on the
    nonnegative quadrant, with equality at (2, 0): 2."""
    x = m.addVar(ub=3, name="x")
    y = m.addVar(ub=3, name="y")
    m.setObjective(x + y)
    m.addQConstr(x * x + y * y >= 4)
    return 2.0, lambda: max(0.0, 4 - x.X ** 2 - y.X ** 2)


def concave_box(m):
    """min -(x - 1)^2 - (y - 2)^2; x + y <= 4; x, y in [0, 3]. A concave function is
    least at a vertex; the vertices (0,0), (3,0), (3,1), (1,3), (0,3) give -5, -8, -5,
    -2, -2: -8 at (3, 0)."""
    x = m.addVar(ub=3, name="x")
    y = m.addVar(ub=3, name="y")
    m.setObjective(-(x - 1) * (x - 1) - (y - 2) * (y - 2))
    m.addConstr(x + y <= 4)
    return -8.0, lambda: max(0.0, x.X + y.X - 4)


def integer_product_objective(m):
    """max x y; x + 2y <= 7; x, y integers in [0, 7]. Enumerated: 6 at (3, 2) (also
    (4, 1) gives 4, (5, 1) 5, (1, 3) 3)."""
    x = m.addVar(ub=7, vtype=QRX.INTEGER, name="x")
    y = m.addVar(ub=7, vtype=QRX.INTEGER, name="y")
    m.setObjective(x * y, QRX.MAXIMIZE)
    m.addConstr(x + 2 * y <= 7)
    best = max(a * b for a in range(8) for b in range(8) if a + 2 * b <= 7)
    return float(best), lambda: max(0.0, x.X + 2 * y.X - 7)


def nonconvex_miqcp(m):
    """min -x - y; x y <= 3; x integer in [0, 5], y in [0, 5]. For each x the best y is
    min(5, 3/x): x = 0..5 give -5, -4, -3.5, -4, -4.75, -5.6: -5.6 at x = 5."""
    x = m.addVar(ub=5, vtype=QRX.INTEGER, name="x")
    y = m.addVar(ub=5, name="y")
    m.setObjective(-x - y)
    m.addQConstr(x * y <= 3)
    best = min(-a - min(5.0, 3.0 / a if a else 5.0) for a in range(6))
    return best, lambda: max(0.0, x.X * y.X - 3)


CASES = [
    (bilinear_objective, 10020),
    (bilinear_equality, 10021),
    (nonconvex_constraint, 10020),
    (concave_box, 10020),
    (integer_product_objective, 10020),
    (nonconvex_miqcp, 10020),
]


# With Presolve 0 the models still reach the search through the presolve's closing,
# which moves a nonconvex objective into a constraint.
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("build", [c[0] for c in CASES], ids=[c[0].__name__ for c in CASES])
def test_global_optimum(env, build, presolve):
    m = Model(build.__name__, env)
    m.Params.NonConvex = 2
    m.Params.Presolve = presolve
    m.Params.MIPGap = 1e-6
    opt, violation = build(m)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(opt, abs=1e-6)
    assert violation() <= 1e-6
    assert m.MaxVio <= 1e-6
    m.dispose()


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("nonconvex", [-1, 0])
@pytest.mark.parametrize("build,code", CASES, ids=[c[0].__name__ for c in CASES])
def test_refused_without_nonconvex_2(env, build, code, nonconvex, presolve):
    m = Model(build.__name__, env)
    m.Params.NonConvex = nonconvex
    m.Params.Presolve = presolve
    build(m)
    with pytest.raises(QuorixError) as excinfo:
        m.optimize()
    assert excinfo.value.errno == code
    # The texts of the two codes: "Q not PSD" (objective, constraint or matrix wording)
    # and "Quadratic equality constraints are non-convex.", each with the hint.
    text = str(excinfo.value)
    assert text.endswith("Set NonConvex parameter to 2 to solve model.")
    assert ("Quadratic equality constraints are non-convex." in text) == (code == 10021)
    m.dispose()


@pytest.mark.parametrize("w_first", [False, True], ids=["x-first", "w-first"])
@pytest.mark.parametrize("rows", [False, True], ids=["bounds", "rows"])
def test_nonconvex_objective_settled_by_presolve_either_way(env, rows, w_first):
    """max 2x^2 - x + 2w^2; x in [1, 10], w integer in [-10, -3], the outer bounds as
    bounds or as rows. The objective rises with x and falls with w on the whole box, so
    presolve fixes both and nothing nonconvex is left: 190 + 200 = 390 whichever the
    form. With the bounds as rows, a component of presolve solved alone refused the
    still nonconvex square with 10020 before the reductions that settle it."""
    m = Model("settled", env)
    m.Params.MIPGap = 0
    inf = QRX.INFINITY
    cols = {}
    for name in ("wx" if w_first else "xw"):
        if name == "x":
            cols[name] = m.addVar(lb=1, ub=inf if rows else 10, name="x")
        else:
            cols[name] = m.addVar(lb=-inf if rows else -10, ub=-3, vtype=QRX.INTEGER, name="w")
    x, w = cols["x"], cols["w"]
    if rows:
        m.addConstr(x <= 10)
        m.addConstr(w >= -10)
    m.setObjective(2 * x * x - x + 2 * w * w, QRX.MAXIMIZE)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(390.0, abs=1e-6)
    assert (x.X, w.X) == pytest.approx((10.0, -10.0), abs=1e-6)
    m.dispose()


@pytest.mark.parametrize("params", [{}, {"DualReductions": 0}, {"Presolve": 0}],
                         ids=["default", "nodual", "nopresolve"])
def test_concave_univariate_row_left_by_fixing_holds(env, data_dir, params):
    """min -x; 3y - x^2 - y^2 <= -1.6; y >= 0.4; x, y in [-1, 3]. x = 3 gives
    3y - y^2 - 9 <= -5.75 < -1.6 for every y, so the optimum is -3. Once presolve fixes
    x at 3 the row is -y^2 + 3y <= 7.4, concave without a real root: it always holds."""
    m = read(str(data_dir / "qcp_nonconvex2_dualred_infeasible.lp"), env)
    m.Params.NonConvex = 2
    for k, v in params.items():
        m.setParam(k, v)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(-3.0, abs=1e-6)
    m.dispose()


def test_optimal_point_meets_quadratic_row(env, data_dir):
    """min 2 x1 + 2 x2 over c0: -3x1 - 3x2 - x0^2 - x1^2 - x2^2 <= -0.713,
    c1: -2x0 - 3x1 + 3x2 <= -1.997, c2: x1 + 3x2 <= -0.349, x0 in [-2, 1], x1 in [0, 1],
    x2 in [-1, 1]. Worked by hand: x2 = -1 (its least value; c2 then holds), and x1 is the
    least value for which some x0 meets c0 with c1's x0 >= -(1.003 + 3x1)/2, i.e.
    x0^2 >= 2.713 - 3x1 - x1^2. At x0 = -(1.003 + 3x1)/2 (|x0| > 1 beats x0 = 1) this is
    13x1^2 + 18.018x1 - 9.845991 = 0, so the optimum is 2 x1 - 2 (-1.1610210)."""
    m = read(str(data_dir / "qcp_nonconvex2_optimal_violates_qc.lp"), env)
    m.Params.NonConvex = 2
    m.Params.MIPGap = 1e-6
    x1 = (-18.018 + math.sqrt(18.018 ** 2 + 4 * 13 * 9.845991)) / 26
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(2 * x1 - 2, abs=1e-6)
    assert m.MaxVio <= m.Params.FeasibilityTol
    m.dispose()




# Small integer models from tests/data, each with its optimum by enumeration over the
# integer box: (file, box, objective, feasibility, maximise, optimum, parameter sets).
# Every set runs with NonConvex 2; each case names the fault it once showed.
def _restart_feasible(x):
    quad = x[0] * x[2] + 2 * x[2] * x[4] + x[1] * x[2]
    return (-x[0] - x[1] + x[2] - 3 * x[3] + 4 * x[4] <= 9 and -3 * x[0] + x[1] + 2 * x[2] + x[3] + x[4] + quad == -1
            and 4 * x[0] - 5 * x[1] - x[2] - 5 * x[3] + x[4] >= 5)


ENUMERATED = {
    # The search restarts after its root: the restart model must keep the three product
    # constraints presolve makes of the quadratic equality, or a point that breaks it by
    # 1 (objective 0) comes back as optimal.
    "restart": ("miqcp_nonconvex_restart_products.lp", [(-3, -1), (-2, 1), (0, 3), (-3, -1), (-1, 0)],
                lambda x: -3 * x[0] - x[2] + x[3] - 3 * x[4], _restart_feasible, False, 1,
                [{"Threads": 1}, {"Threads": 0}]),
    # Without presolve the product envelopes are rows the relaxation rewrites for its
    # bounds: the duals of the rewritten rows must not bound the slacks of the model's
    # rows, or the root cuts off the optimum (4 comes back).
    "envelope-slack": ("miqcp_nonconvex_envelope_slack.lp", [(-3, 2), (0, 3), (-2, 3), (-3, -2)],
                       lambda x: 2 * x[1] + 2 * x[2] - 5 * x[3] + 3 * x[1] * x[3] - x[2] * x[3] + 2 * x[2] * x[2],
                       lambda x: (-5 * x[0] + 2 * x[1] + x[2] - 5 * x[3] + x[1] * x[2] + 3 * x[3] * x[3]
                                  - x[2] * x[2] == 41 and 4 * x[0] - x[1] - 3 * x[2] + x[3] <= -13),
                       False, 2, [{"Presolve": -1}, {"Presolve": 0}]),
    # max -3 x0 - 3 x1 + 3 x0^2 + 2 x0 x1 - 3 x1^2, x0 binary: convex only once the
    # binary's square moves into its linear term. Presolve must make that move, or the
    # search's relaxation, which knows no binaries, refuses the objective.
    "binary-square": ("miqcp_nonconvex_binary_square_objective.lp", [(0, 1), (-3, 1)],
                      lambda x: -3 * x[0] - 3 * x[1] + 3 * x[0] * x[0] + 2 * x[0] * x[1] - 3 * x[1] * x[1],
                      lambda x: (-5 * x[0] + 2 * x[1] + x[0] * x[0] - x[1] * x[1] - 2 * x[0] * x[1] <= -2
                                 and 4 * x[0] - 3 * x[1] - x[0] * x[1] <= 16
                                 and -x[0] - 3 * x[1] + 2 * x[0] * x[1] + 2 * x[0] * x[0] <= 4),
                      True, 0, [{}]),
    # Arguments from the linear rows alone must not miss what a product constraint
    # links: the dominance of a branching child (no row locks x2 upwards, a product
    # does) and, in the presolved form with product columns, the blocks of the root
    # solution fixed as finished (z <= x2^2 has no row through x2). Without the care
    # the search ends infeasible or at 1.
    "dominance": ("miqcp_nonconvex_dominated_child.lp", [(-2, 1), (0, 4), (-1, 1)],
                  lambda x: x[0] + x[1] + 4 * x[2] - x[2] * x[2] + 3 * x[0] * x[1] - x[0] * x[2],
                  lambda x: -3 * x[0] - 3 * x[1] + x[0] * x[1] + 3 * x[1] * x[2] + 2 * x[0] * x[0] == -3,
                  False, -5, [{"Cuts": 0, "Threads": t} for t in (1, 0)] +
                  [{"Heuristics": 0, "Threads": t} for t in (1, 0)]),
    "blocks": ("miqcp_nonconvex_product_blocks.lp", [(-2, 1), (0, 4), (-1, 1)],
               lambda x: x[0] + x[1] + 4 * x[2] - x[2] * x[2] + 3 * x[0] * x[1] - x[0] * x[2],
               lambda x: -3 * x[0] - 3 * x[1] + x[0] * x[1] + 3 * x[1] * x[2] + 2 * x[0] * x[0] == -3,
               False, -5, [{"Threads": 1}, {"Threads": 0}]),
    # Without cuts, the final root relaxation's moves within its cone of directions
    # prove rows tight; a product's envelope row there is the relaxation's rewrite, and
    # binding the model row's slack made the model infeasible.
    "cone-moves": ("miqcp_nonconvex_cone_moves.lp", [(0, 1), (-1, 4), (-1, 1)],
                   lambda x: -x[0] - 2 * x[0] * x[1] - 5 * x[2] * x[2],
                   lambda x: 4 * x[0] + x[1] + 2 * x[2] + 2 * x[1] * x[2] == 4,
                   False, -1, [{"Cuts": 0, "Threads": 1}, {"Cuts": 0, "Threads": 0}]),
    # With heuristics off, the root's relaxed sub-MIP combined two of its rows (a cut
    # scaled by 1/sqrt(5) among them) and read the sum's cliques with an integer column
    # within [0, 1] out of order: the cliques and the cuts lifted on them, handed back to
    # the search, cut off every solution, and the model came back infeasible.
    "row-pairs": ("miqcp_nonconvex_row_pairs.lp", [(0, 3), (-1, 1), (0, 4), (-1, 1)],
                  lambda x: 2 * x[0] + x[1] - 5 * x[2] - x[0] * x[3] + 2 * x[1] * x[2] - 2 * x[1] * x[1],
                  lambda x: (x[0] + 4 * x[1] - x[2] + x[3] - x[2] * x[3] >= 1 and -x[0] - 3 * x[2] - x[3] >= -3
                             and x[0] + 2 * x[1] - 3 * x[2] + 4 * x[3] + 3 * x[0] * x[2] + 3 * x[1] * x[2]
                             + 2 * x[0] * x[3] >= 3),
                  False, -1, [{"Heuristics": 0, "Threads": t} for t in (1, 0)]),
    # The products of the quadratic equality all hold the binary x1, so presolve writes
    # it as one linear row for each value of x1. At x1 = 1 the row holds nowhere in x0's
    # bounds; its activity limits then came out empty, and the row for x1 = 0 got a
    # big-M of 1e100 that later reductions turned into the point (-1, 0), reported as
    # optimal with a violation of 1. No point is feasible.
    "binary-split": ("miqcp_nonconvex_binary_split_infeasible.lp", [(-2, -1), (0, 2)],
                     lambda x: -x[0] - x[1] - 2 * x[0] * x[0],
                     lambda x: -x[0] - x[1] <= 1 and x[0] - 3 * x[1] - 2 * x[0] * x[1] + x[1] * x[1] == -2,
                     True, None, [{}, {"PreQLinearize": 1}]),
    # Nodes that fix every factor of the product constraints: the simplex leaves the
    # fixed columns within its tolerance of their values, and the product's error,
    # weighted by the rows of its column, passed the tolerance with no branch left to
    # make. The node was set aside, and the search ended "sub-optimal" (the only
    # feasible point of the first model unfound).
    "fixed-products": ("miqcp_nonconvex_fixed_products.lp", [(-3, 0), (-2, 1), (-2, 1), (-3, -2)],
                       lambda x: -3 * x[1] - x[2] - x[3] + x[2] * x[3],
                       lambda x: (-x[0] + 4 * x[1] - 3 * x[2] + x[3] + x[2] * x[2] - x[0] * x[2] <= 0
                                  and -5 * x[0] + x[1] + 4 * x[2] + 4 * x[3] - x[2] * x[2] - 2 * x[0] * x[1]
                                  - x[2] * x[3] == -25 and 2 * x[0] + 2 * x[1] - x[2] + 4 * x[3] <= -12),
                       False, 14, [{"Presolve": 0, "Heuristics": 0, "Threads": t} for t in (1, 0)]),
    "fixed-factors": ("miqcp_nonconvex_fixed_factors.lp", [(-2, 3), (-3, 1), (0, 5), (-2, 1)],
                      lambda x: 2 * x[0] - 5 * x[1] - 5 * x[3] - 3 * x[1] * x[1] + 2 * x[0] * x[1] - x[1] * x[2],
                      lambda x: (x[0] + x[1] + x[2] + 3 * x[2] * x[2] - x[0] * x[3] == 19
                                 and x[0] - 5 * x[1] - 5 * x[2] - 5 * x[3] - x[3] * x[3] + 3 * x[1] * x[3]
                                 - 3 * x[0] * x[3] <= 44),
                      False, 3, [{"MIPGap": 0, "MIPGapAbs": 0, "Threads": t} for t in (1, 4)]),
}


@pytest.mark.parametrize("case", list(ENUMERATED))
def test_enumerated_optimum(env, data_dir, case):
    import itertools
    name, box, objective, feasible, maximise, optimum, settings = ENUMERATED[case]
    values = [objective(x) for x in itertools.product(*[range(lo, up + 1) for lo, up in box]) if feasible(x)]
    best = None if not values else max(values) if maximise else min(values)
    assert best == optimum
    for params in settings:
        m = read(str(data_dir / name), env)
        m.Params.NonConvex = 2
        for k, v in params.items():
            m.setParam(k, v)
        m.optimize()
        if best is None:
            assert m.Status == QRX.INFEASIBLE, params
            m.dispose()
            continue
        assert m.Status == QRX.OPTIMAL, params
        assert m.ObjVal == pytest.approx(best, abs=1e-6), params
        assert m.MaxVio <= m.Params.FeasibilityTol, params
        m.dispose()
