# Small models with general constraints (and one MIP with a piecewise-linear objective),
# solved; the optima are worked out by hand.
import math

import pytest

import quorixpy
from quorixpy import QRX, Model


def max_of_x_y_3(m):
    # z = max(x, y, 3) with x >= 4: the least z is x = 4.
    x, y, z = m.addVar(lb=4, ub=10), m.addVar(ub=10), m.addVar(ub=100)
    m.addConstr(z == quorixpy.max_(x, y, 3))
    m.setObjective(z)


def max_of_integer_x_y_1(m):
    # z = max(x, y, 1) with x integer and x + y >= 2.5: x = 1, y = 1.5 gives 1.5 (x = 0
    # or 2 leaves 2.5 or 2).
    x, y, z = m.addVar(ub=10, vtype="I"), m.addVar(ub=10), m.addVar(ub=100)
    m.addConstr(z == quorixpy.max_(x, y, 1))
    m.addConstr(x + y >= 2.5)
    m.setObjective(z)


def min_of_x_y_5(m):
    # z = min(x, y, 5) with y <= 2: the largest z is 2.
    x, y, z = m.addVar(ub=7), m.addVar(ub=2), m.addVar(lb=-100, ub=100)
    m.addGenConstrMin(z, [x, y], 5)
    m.setObjective(z, QRX.MAXIMIZE)


def pwl_lowest(m):
    # y through (0, 1.5), (1, 0), (2, 3) on 0 <= x <= 2: lowest at the middle point.
    x, y = m.addVar(ub=2), m.addVar(lb=-10)
    m.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3])
    m.setObjective(y)


def pwl_highest(m):
    x, y = m.addVar(ub=2), m.addVar(lb=-10)
    m.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3])
    m.setObjective(y, QRX.MAXIMIZE)


def abs_with_indicators(m):
    # b = 1 forces x >= 1 (|x| at least 1, cost 1 + 0.5); b = 0 forces x <= -2 (cost 2).
    x, y, b = m.addVar(lb=-3, ub=2), m.addVar(), m.addVar(vtype="B")
    m.addConstr(y == quorixpy.abs_(x))
    m.addConstr((b == 1) >> (x >= 1))
    m.addGenConstrIndicator(b, 0, x, "<", -2)
    m.setObjective(y + 0.5 * b)


def and_or(m):
    # One of a, c at 1 gives 1 + 0.5; both give 2 - 3 + 0.5; none 0.
    a, c, z, w = (m.addVar(vtype="B") for _ in range(4))
    m.addConstr(z == quorixpy.and_(a, c))
    m.addGenConstrOr(w, [a, c])
    m.setObjective(a + c - 3 * z + 0.5 * w, QRX.MAXIMIZE)


def norm_1(m):
    # x >= 1, y >= 2: the least |x| + |y| is 3.
    x, y, z = m.addVar(lb=1, ub=5), m.addVar(lb=2, ub=5), m.addVar(ub=100)
    m.addConstr(z == quorixpy.norm([x, y], 1))
    m.setObjective(z)


def norm_inf(m):
    # x - y >= 6: max(|x|, |y|) is least at x = 3, y = -3.
    v = m.addMVar(2, lb=-5, ub=5)
    z = m.addVar(ub=100)
    m.update()
    m.addGenConstrNorm(z, v, QRX.INFINITY)
    m.addConstr(v[0] - v[1] >= 6)
    m.setObjective(z)


def pwl_objective_integer(m):
    # Costs f(x) through (0, 2), (1, 0), (3, 4) with x integer, and y, over x + y >= 2.5:
    # x = 1 costs 0 + 1.5; x = 0, 2, 3 cost 2 + 2.5, 2 + 0.5, 4 + 0.
    x, y = m.addVar(ub=3, vtype="I"), m.addVar(ub=3)
    m.addConstr(x + y >= 2.5)
    m.setPWLObj(x, [0, 1, 3], [2, 0, 4])
    m.setPWLObj(y, [0, 3], [0, 3])


# Presolve 0 still translates the general constraints and converts a piecewise-linear
# objective of a MIP (with no reductions around them).
# MIPGap 0: the default gap may stop at a heuristic point within 1e-4 of the optimum.
@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("build, optimum", [
    (max_of_x_y_3, 4.0), (max_of_integer_x_y_1, 1.5), (min_of_x_y_5, 2.0), (pwl_lowest, 0.0),
    (pwl_highest, 3.0), (abs_with_indicators, 1.5), (and_or, 1.5), (norm_1, 3.0), (norm_inf, 3.0),
    (pwl_objective_integer, 1.5),
])
def test_optimum(env, build, optimum, presolve):
    m = Model("solve", env)
    build(m)
    m.Params.Presolve = presolve
    m.Params.MIPGap = 0
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, abs=1e-6)
    m.dispose()


# z = max(x0, b, s) beside a semi-continuous s in {0} or [2, 6] and an indicator that b
# cannot meet (b = 1 would need x0 = -8), so b = 0 and its indicator slack is free: with
# x0 + x2 >= 6/5 - x5/5 and x0 + x2 + s <= 2, s = 0, and the least cost is at x0 = 0,
# x2 = 2, x5 = -4/3. Without heuristics the root's symmetry step once read the free slack's
# infinite bound as a number and called the model infeasible.
@pytest.mark.parametrize("presolve", [-1, 0])
def test_max_beside_semicontinuous_and_unmet_indicator(env, presolve):
    m = Model("orbit", env)
    x0, s, x2 = m.addVar(ub=5), m.addVar(lb=2, ub=6, vtype="S"), m.addVar(ub=2)
    b, x4, x5 = m.addVar(vtype="B"), m.addVar(ub=6, vtype="I"), m.addVar(lb=-3, ub=-1)
    z = m.addVar(lb=-100, ub=100)
    m.setObjective(5 * x0 - 3 * s - x2 + 5 * b + 2 * x4 + x5 - z)
    m.addConstr(2 * x4 + 3 * x5 + 3 * x0 - 2 * x2 + 2 * b >= -8)
    m.addConstr(-5 * x0 + x5 - 5 * x2 <= -6)
    m.addConstr(x2 + s + x0 <= 2)
    m.addGenConstrIndicator(b, 1, -x0 == 8)
    m.addConstr(z == quorixpy.max_(x0, b, s))
    m.Params.Presolve = presolve
    m.Params.Heuristics = 0
    m.Params.MIPGap = 0
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(-10 / 3, abs=1e-6)
    m.dispose()


# A semi-continuous or semi-integer x in {0} or [-3, -1] (the presolve holds it negated)
# as an operand, resultant or PWL / function variable: every constraint must act on x,
# not on -x. Heuristics 0: a heuristic on the unpresolved model may find the optimum by
# itself and hide a wrong presolved model.
def neg_max(m, x):
    # z = max(x, -2.5) is least at x <= -2.5.
    z = m.addVar(lb=-20, ub=20)
    m.addGenConstrMax(z, [x], -2.5)
    m.setObjective(z)


def neg_min(m, x):
    # x != 0: z = min(x, 0.5) is largest at x = -1.
    z = m.addVar(lb=-20, ub=20)
    m.addGenConstrMin(z, [x], 0.5)
    m.addConstr(x <= -0.5)
    m.setObjective(z, QRX.MAXIMIZE)


def neg_abs_resultant(m, x):
    # x = |w| >= 0 leaves x = 0, so w = 0.
    w = m.addVar(lb=-2, ub=2)
    m.addGenConstrAbs(x, w)
    m.setObjective(w, QRX.MAXIMIZE)


def neg_norm_resultant(m, x):
    # x = |w1| + |w2| >= 0 leaves x = 0.
    w = m.addVars(2, lb=-2, ub=2)
    m.addGenConstrNorm(x, [w[0], w[1]], 1)
    m.setObjective(w[0] + w[1], QRX.MAXIMIZE)


def neg_indicator(m, x):
    b = m.addVar(vtype="B")
    m.addGenConstrIndicator(b, 1, x, "<", -2)
    m.addConstr(b == 1)
    m.setObjective(x, QRX.MAXIMIZE)


def neg_pwl_x(m, x):
    # y through (-3, 1), (-1, 3), (1, 0): largest at x = -1.
    y = m.addVar(lb=-20, ub=20)
    m.addGenConstrPWL(x, y, [-3, -1, 1], [1, 3, 0])
    m.setObjective(y, QRX.MAXIMIZE)


def neg_pwl_y(m, x):
    # x = w - 3 on 0 <= w <= 2: largest at w = 2.
    w = m.addVar(ub=2)
    m.addGenConstrPWL(w, x, [0, 2], [-3, -1])
    m.setObjective(x, QRX.MAXIMIZE)


def neg_poly_linear(m, x):
    # x != 0: y = 2x + 1 is largest at x = -1.
    y = m.addVar(lb=-20, ub=20)
    m.addGenConstrPoly(x, y, [2, 1])
    m.addConstr(x <= -0.5)
    m.setObjective(y, QRX.MAXIMIZE)


def neg_poly(m, x):
    # y = x^2 - x is largest at the breakpoint x = -3.
    y = m.addVar(lb=-20, ub=20)
    m.addGenConstrPoly(x, y, [1, -1, 0])
    m.setObjective(y, QRX.MAXIMIZE)


def neg_exp(m, x):
    # y = exp(x) is least at the breakpoint x = -3.
    y = m.addVar(lb=-20, ub=20)
    m.addGenConstrExp(x, y)
    m.setObjective(y)


@pytest.mark.parametrize("presolve", [-1, 0])
@pytest.mark.parametrize("vtype", ["S", "N"])
@pytest.mark.parametrize("build, optimum", [
    (neg_max, -2.5), (neg_min, -1.0), (neg_abs_resultant, 0.0), (neg_norm_resultant, 0.0),
    (neg_indicator, -2.0), (neg_pwl_x, 3.0), (neg_pwl_y, -1.0), (neg_poly_linear, -1.0),
    (neg_poly, 12.0), (neg_exp, math.exp(-3)),
])
def test_negative_semicontinuous_operand(env, build, optimum, vtype, presolve):
    m = Model("negsemi", env)
    x = m.addVar(lb=-3, ub=-1, vtype=vtype, name="x")
    build(m, x)
    m.Params.Presolve = presolve
    m.Params.Heuristics = 0
    m.Params.MIPGap = 0
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, abs=1e-6)
    m.dispose()
