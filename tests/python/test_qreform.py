"""Quadratic parts of MIPs rewritten at the end of presolve: products with a binary
factor linearized (PreQLinearize), nonconvex constraints refused without NonConvex 2
and rewritten with product columns with it, and nonconvex objectives over small
integers expanded into binaries. Optima are worked by hand or by enumeration."""
import itertools

import pytest

from quorixpy import QRX, Model, QuorixError


def product_model(env, prelin):
    """min -y - z; x y + z <= 5; x binary, y in [0, 10], z integer in [0, 3].
    x = 0 leaves y = 10, z = 3 (-13); x = 1 needs y <= 5 - z, at best -5."""
    m = Model("prod", env)
    m.Params.OutputFlag = 0
    m.Params.PreQLinearize = prelin
    x = m.addVar(vtype=QRX.BINARY, name="x")
    y = m.addVar(ub=10, name="y")
    z = m.addVar(ub=3, vtype=QRX.INTEGER, name="z")
    m.setObjective(-y - z)
    m.addQConstr(x * y + z <= 5, "prod")
    m.update()
    return m


def test_linearized_product_leaves_no_quadratic_constraint(env):
    m = product_model(env, 1)
    m.Params.Presolve = -1
    p = m.presolve()
    assert p.NumQConstrs == 0
    p.dispose()
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(-13, abs=1e-6)
    x, y, z = m.getVars()
    assert x.X * y.X + z.X <= 5 + 1e-6
    m.dispose()


@pytest.mark.parametrize("rhs", [5, 12, 0.5])
def test_linearized_product_optimum_by_enumeration(env, rhs):
    """The same with the right-hand side varied and x forced to 1: min -y - z with
    y + z <= rhs, y <= 10, z in {0..3}."""
    m = product_model(env, 1)
    x, y, z = m.getVars()
    x.LB = 1
    m.getQConstrs()[0].QCRHS = rhs
    m.optimize()
    best = min(-min(10.0, max(rhs - zz, 0.0)) - zz for zz in range(4) if zz <= rhs)
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    assert x.X * y.X + z.X <= rhs + 1e-6
    m.dispose()


def ring(env, sense, nonconvex):
    """min x + y + z; x^2 + y^2 >= 1 (or = 1); x + z <= 3; x, y in [0, 2], z integer
    in [0, 1]. z = 0 and a point of the circle nearest the origin's corner: x + y is
    smallest at (1, 0) or (0, 1), which gives 1."""
    m = Model("ring", env)
    m.Params.OutputFlag = 0
    m.Params.NonConvex = nonconvex
    x = m.addVar(ub=2, name="x")
    y = m.addVar(ub=2, name="y")
    z = m.addVar(ub=1, vtype=QRX.INTEGER, name="z")
    m.setObjective(x + y + z)
    q = x * x + y * y
    m.addQConstr(q >= 1 if sense == ">" else q == 1, "ring")
    m.addConstr(x + z <= 3)
    m.update()
    return m


@pytest.mark.parametrize("sense,code,text", [(">", 10020, "positive semi-definite"),
                                             ("=", 10021, "")])
def test_nonconvex_ring_refused_with_message(env, sense, code, text):
    m = ring(env, sense, -1)
    with pytest.raises(QuorixError) as excinfo:
        m.optimize()
    assert excinfo.value.errno == code
    assert text in str(excinfo.value)
    m.dispose()


@pytest.mark.parametrize("sense", [">", "="])
def test_nonconvex_ring_rewritten_with_product_columns(env, sense):
    """With NonConvex 2 each square gets a product column z_j tied to x_j^2 by a
    bilinear constraint (a quadratic one in the presolved copy) and the ring becomes a
    linear row over the product columns."""
    m = ring(env, sense, 2)
    m.Params.Presolve = -1
    p = m.presolve()
    assert p.NumVars > 2
    assert p.NumQConstrs >= 2
    for qc in p.getQConstrs():
        row = p.getQCRow(qc)
        assert row.size() == 1  # one square per tie
        assert row.getVar1(0).sameAs(row.getVar2(0))
        assert row.getLinExpr().size() == 1
    p.dispose()
    m.dispose()


@pytest.mark.parametrize("sense", [">", "="])
def test_nonconvex_ring_solved(env, sense):
    """The search over the product columns and their ties reaches 1 (worked in ring());
    the point meets the user's ring within the search's tolerance."""
    m = ring(env, sense, 2)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(1.0, abs=1e-4)
    x, y, z = m.getVars()
    assert x.X ** 2 + y.X ** 2 >= 1 - 1e-4
    if sense == "=":
        assert x.X ** 2 + y.X ** 2 <= 1 + 1e-4
    m.dispose()


@pytest.mark.parametrize("lb,ub,sense", [(-1, 2, QRX.MINIMIZE), (3, 5, QRX.MINIMIZE), (0, 3, QRX.MAXIMIZE),
                                         (-4, -2, QRX.MAXIMIZE)])
def test_nonconvex_integer_objective_expanded(env, lb, ub, sense):
    """-x^2 + x + y over x integer in [lb, ub], y in [0, 5] with x + y >= lb + 0.5
    (minimised), or x^2 - 3x - y with x + y <= ub + 1 (maximised): nonconvex, so the
    presolve expands x into binaries; the optimum is enumerated over x."""
    m = Model("expand", env)
    m.Params.OutputFlag = 0
    x = m.addVar(lb=lb, ub=ub, vtype=QRX.INTEGER, name="x")
    y = m.addVar(ub=5, name="y")
    if sense == QRX.MINIMIZE:
        m.setObjective(-x * x + x + y, sense)
        m.addConstr(x + y >= lb + 0.5)
        best = min(-v * v + v + max(0.0, lb + 0.5 - v) for v in range(lb, ub + 1))
    else:
        m.setObjective(x * x - 3 * x - y, sense)
        m.addConstr(x + y <= ub + 1)
        best = max(v * v - 3 * v for v in range(lb, ub + 1))  # y = 0 is best
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(best, abs=1e-6)
    assert x.X == pytest.approx(round(x.X), abs=1e-6)
    m.dispose()


def test_seeded_binary_products_match_enumeration(env):
    """Products of binaries with bounded columns in a constraint and the objective
    (PreQLinearize 1): random small models against enumeration of the binaries, the
    continuous part then being a box LP worked directly."""
    import random
    rng = random.Random(110)
    for _ in range(6):
        m = Model("rand", env)
        m.Params.OutputFlag = 0
        m.Params.PreQLinearize = 1
        b = [m.addVar(vtype=QRX.BINARY) for _ in range(3)]
        c = [rng.choice([-3, -2, -1, 1, 2]) for _ in range(3)]
        u = [rng.choice([2, 4, 7]) for _ in range(3)]
        y = [m.addVar(ub=u[i]) for i in range(3)]
        cap = rng.choice([3, 6, 9])
        m.addQConstr(sum(b[i] * y[i] for i in range(3)) <= cap)
        m.setObjective(sum(c[i] * b[i] for i in range(3)) - sum(y))
        m.optimize()
        best = None
        for bits in itertools.product([0, 1], repeat=3):
            # y_i free up to u_i where b_i = 0; the b_i = 1 ones share cap.
            room = cap
            val = sum(c[i] * bits[i] for i in range(3))
            val -= sum(u[i] for i in range(3) if not bits[i])
            val -= min(room, sum(u[i] for i in range(3) if bits[i]))
            best = val if best is None else min(best, val)
        assert m.Status == QRX.OPTIMAL
        assert m.ObjVal == pytest.approx(best, abs=1e-6)
        m.dispose()


def test_rotated_cone_split(env):
    """max x1 + ... + x5 + z; x1^2 + ... + x5^2 - y t <= 0; x in [0, 2], y in [0, 2],
    t in [0, 3], z binary: five squares and one product of nonnegative columns become
    five rotated cones sqrt(6) x_k^2 <= w_k y and the row sum w_k - sqrt(6) t <= 0.
    The optimum puts y t = 6 and x_k = sqrt(6 / 5): sqrt(30) + 1."""
    m = Model("rot", env)
    m.Params.OutputFlag = 0
    x = [m.addVar(ub=2, name="x%d" % k) for k in range(5)]
    y = m.addVar(ub=2, name="y")
    t = m.addVar(ub=3, name="t")
    z = m.addVar(vtype=QRX.BINARY, name="z")
    m.setObjective(sum(x) + z, QRX.MAXIMIZE)
    m.addQConstr(sum(v * v for v in x) - y * t <= 0)
    m.update()
    p = m.presolve()
    assert p.NumQConstrs == 5
    for qc in p.getQConstrs():
        row = p.getQCRow(qc)
        assert row.size() == 2
        squares = [row.getVar1(k).sameAs(row.getVar2(k)) for k in range(2)]
        assert sorted(squares) == [False, True]  # one square, one product
    p.dispose()
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(30 ** 0.5 + 1, rel=1e-5)
    m.dispose()


def binary_product_miqp(env, prelin, log):
    """min 3 b0 b1 - 4 b1 b2 + 2 b0 b3 - 5 b2 b3 + b0 - 2 b1 + y with
    y >= 2 - b0 - b2 - b3, b0 + b1 + b2 + b3 <= 3, b binary, y in [0, 5]: products of
    binaries only, convex once the binary diagonals are shifted (b^2 = b)."""
    m = Model("binprod", env)
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.Params.PreQLinearize = prelin
    b = [m.addVar(vtype=QRX.BINARY) for _ in range(4)]
    y = m.addVar(ub=5)
    m.setObjective(3 * b[0] * b[1] - 4 * b[1] * b[2] + 2 * b[0] * b[3] - 5 * b[2] * b[3] + b[0] - 2 * b[1] + y)
    m.addConstr(y + b[0] + b[2] + b[3] >= 2)
    m.addConstr(b[0] + b[1] + b[2] + b[3] <= 3)
    m.update()
    return m


def test_automatic_linearization_makes_a_milp(env, tmp_path):
    """The optimum enumerated over the binaries, y = max(0, 2 - b0 - b2 - b3).
    PreQLinearize -1 turns the objective into columns and rows at the end of presolve:
    the presolved model is a MILP and the log shows no quadratic objective terms, where
    PreQLinearize 0 keeps them (a convex MIQP after the binary shifts). Both reach the
    enumerated optimum."""
    best = None
    for b0, b1, b2, b3 in itertools.product([0, 1], repeat=4):
        if b0 + b1 + b2 + b3 > 3:
            continue
        v = 3 * b0 * b1 - 4 * b1 * b2 + 2 * b0 * b3 - 5 * b2 * b3 + b0 - 2 * b1 + max(0, 2 - b0 - b2 - b3)
        best = v if best is None else min(best, v)
    logs = {}
    for prelin in (-1, 0):
        log = tmp_path / ("prelin%d.log" % prelin)
        m = binary_product_miqp(env, prelin, log)
        m.optimize()
        assert m.Status == QRX.OPTIMAL
        assert m.ObjVal == pytest.approx(best, abs=1e-6)
        logs[prelin] = [l for l in log.read_text().splitlines() if l.startswith("Presolved")]
        if prelin == -1:
            p = m.presolve()
            assert p.NumQNZs == 0 and p.NumQConstrs == 0 and p.IsMIP == 1
            p.dispose()
        m.dispose()
    assert logs[-1] and not any("quadratic" in l for l in logs[-1])
    assert any("quadratic objective terms" in l for l in logs[0])


@pytest.mark.parametrize("prelin", [-1, 1, 2])
def test_linearization_shows_in_the_presolve_summary(env, tmp_path, prelin):
    """The summary counts the rows and columns of the linearization: the model of 2
    rows and 5 columns grows by them to the presolved MILP the log then shows, with
    no quadratic objective terms left."""
    import re
    log = tmp_path / "lin.log"
    m = binary_product_miqp(env, prelin, log)
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    m.dispose()
    text = log.read_text()
    added = re.search(r"^Presolve added (\d+) rows and (\d+) columns$", text, re.M)
    shown = re.search(r"^Presolved: (\d+) rows, (\d+) columns", text, re.M)
    assert added and shown
    rows, cols = int(added.group(1)), int(added.group(2))
    assert rows > 0 and cols > 0
    assert (2 + rows, 5 + cols) == (int(shown.group(1)), int(shown.group(2)))
    assert "Presolved model has" not in text
