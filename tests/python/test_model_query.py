"""Model queries (rows, columns, coefficients, objective, quadratic parts, SOS), adding
quadratic and SOS constraints, and the printed reports."""

import math

import numpy
import pytest

from quorixpy import QRX, Column, Env, LinExpr, Model, QuadExpr, QuorixError, SOS, read

INF = math.inf


@pytest.fixture
def xyz(model):
    """Variables x, y, z with objective 2x - z + 5 and rows c0: x + 2y <= 3,
    c1: 2x - y >= 1 (stored as written) and the empty row c2."""
    x = model.addVar(obj=2.0, name="x")
    y = model.addVar(name="y")
    z = model.addVar(obj=-1.0, name="z")
    c0 = model.addConstr(x + 2 * y <= 3, name="c0")
    c1 = model.addConstr(2 * x - y >= 1, name="c1")
    c2 = model.addConstr(LinExpr() <= 0, name="c2")
    model.ObjCon = 5.0
    model.update()
    return model, (x, y, z), (c0, c1, c2)


def linterms(expr):
    return [(expr.getCoeff(i), expr.getVar(i)) for i in range(expr.size())]


def quadterms(expr):
    return [(expr.getCoeff(i), expr.getVar1(i), expr.getVar2(i)) for i in range(expr.size())]


def refused(call, errno, text):
    with pytest.raises(QuorixError) as excinfo:
        call()
    assert (excinfo.value.errno, excinfo.value.message) == (errno, text)


# ---------------------------------------------------------------- rows, columns, coefficients

def test_rows_and_columns_round_trip(xyz):
    m, (x, y, z), (c0, c1, c2) = xyz
    assert linterms(m.getRow(c0)) == [(1.0, x), (2.0, y)]
    assert linterms(m.getRow(c1)) == [(2.0, x), (-1.0, y)]
    assert m.getRow(c0).getConstant() == 0.0
    assert linterms(m.getRow(c2)) == []
    assert [(c0.Sense, c0.RHS), (c1.Sense, c1.RHS)] == [("<", 3.0), (">", 1.0)]
    col = m.getCol(x)
    assert isinstance(col, Column)
    assert [(col.getCoeff(i), col.getConstr(i)) for i in range(col.size())] == \
        [(1.0, c0), (2.0, c1)]
    assert m.getCol(z).size() == 0
    assert m.getCoeff(c0, y) == 2.0 and m.getCoeff(c0, z) == 0.0


def test_chgcoeff_shows_after_update(xyz):
    m, (x, y, z), (c0, c1, c2) = xyz
    m.chgCoeff(c0, y, 5)
    m.chgCoeff(c2, z, 1.5)
    assert m.getCoeff(c0, y) == 2.0
    m.update()
    assert m.getCoeff(c0, y) == 5.0
    assert linterms(m.getRow(c2)) == [(1.5, z)]
    with pytest.raises(QuorixError) as excinfo:
        m.chgCoeff(c0, y, float("nan"))
    assert excinfo.value.errno == QRX.ERROR_INVALID_ARGUMENT
    with pytest.raises(TypeError):
        m.chgCoeff(c0, y, "2")


def test_elements_awaiting_update_and_of_other_models(xyz, env):
    m, (x, y, z), (c0, c1, c2) = xyz
    w = m.addVar(name="w")
    c3 = m.addConstr(x <= 1, name="c3")
    q = m.addQConstr(x * x <= 1)
    s = m.addSOS(QRX.SOS_TYPE1, [x, y])
    refused(lambda: m.getRow(c3), 0, "Constraint not in model")
    refused(lambda: m.getCol(w), 20001, "Variable not in model")
    refused(lambda: m.getCoeff(c0, w), 20001, "Variable not in model")
    refused(lambda: m.getCoeff(c3, x), 20001, "Constraint not in model")
    assert m.Params.UpdateMode == 1
    m.chgCoeff(c0, w, 1.5)  # its future index is known under update mode 1
    refused(lambda: m.getSOS(s), 20001, "SOS not in model")
    refused(lambda: m.getQCRow(q), 0, "Quadratic constraint not in model")
    other = Model("other", env)
    u = other.addVar()
    d = other.addConstr(u <= 1)
    other.update()
    refused(lambda: m.chgCoeff(d, x, 1.0), 20001, "Constraint not in model")
    refused(lambda: m.chgCoeff(c0, u, 1.0), 20001, "Variable not in model")
    other.dispose()
    m.update()
    assert linterms(m.getRow(c3)) == [(1.0, x)] and m.getCoeff(c0, w) == 1.5
    assert m.getSOS(s)[0] == 1


# ---------------------------------------------------------------- objective and Q

def test_linear_and_constant_objective(xyz, model):
    m, (x, y, z), cs = xyz
    obj = m.getObjective()
    assert isinstance(obj, LinExpr)
    assert obj.getConstant() == 5.0 and linterms(obj) == [(2.0, x), (-1.0, z)]
    empty = Model("e", m._uenv)
    empty.ObjCon = 3.0
    empty.update()
    obj = empty.getObjective()
    assert isinstance(obj, LinExpr) and obj.size() == 0 and obj.getConstant() == 3.0
    empty.dispose()


def test_quadratic_objective_and_q(xyz):
    m, (x, y, z), cs = xyz
    m.setObjective(2 * x - z + 5 + x * x + 3 * x * y + 2 * z * z)
    m.update()
    obj = m.getObjective()
    assert isinstance(obj, QuadExpr)
    lin = obj.getLinExpr()
    assert lin.getConstant() == 5.0 and linterms(lin) == [(2.0, x), (-1.0, z)]
    assert all(any(v is u for u in (x, y, z)) for t in quadterms(obj) for v in t[1:])
    point = {x: 1.5, y: -2.0, z: 0.5}
    value = lin.getConstant() + sum(c * point[v] for c, v in linterms(lin)) + \
        sum(c * point[v1] * point[v2] for c, v1, v2 in quadterms(obj))
    # 3 - 0.5 + 5 + 2.25 - 9 + 0.5
    assert value == pytest.approx(1.25, rel=1e-12)
    q = m.getQ()
    assert q.shape == (3, 3)
    dense = q.toarray()
    # x^T Q x with Q + Q^T the Hessian of x^2 + 3xy + 2z^2.
    assert numpy.array_equal(dense + dense.T, [[2, 3, 0], [3, 0, 0], [0, 0, 4]])


def test_objective_by_number_restores_objnumber(xyz):
    m, (x, y, z), cs = xyz
    m.Params.ObjNumber = 0
    with pytest.raises(AttributeError, match="It isn't a multi-objective model"):
        m.getObjective(0)
    assert m.Params.ObjNumber == 0
    with pytest.raises(QuorixError):
        m.getObjective(-1)
    assert m.Params.ObjNumber == 0
    assert isinstance(m.getObjective(), LinExpr)



def test_numbered_objectives_carry_no_quadratic_part_past_zero(xyz):
    m, (x, y, z), cs = xyz
    m.setObjective(2 * x + x * x)
    m.NumObj = 2
    m.Params.ObjNumber = 1
    m.setAttr("ObjN", [x, y, z], [0, 4, 0])
    m.ObjNCon = 2.0
    m.update()
    first = m.getObjective(1)
    assert isinstance(first, LinExpr) and first.getConstant() == 2.0
    assert linterms(first) == [(4.0, y)] and m.Params.ObjNumber == 1
    m.Params.ObjNumber = 0
    zeroth = m.getObjective(0)
    assert isinstance(zeroth, QuadExpr) and linterms(zeroth.getLinExpr()) == [(2.0, x)]
    assert [(c, v1 is x, v2 is x) for c, v1, v2 in quadterms(zeroth)] == [(1.0, True, True)]
    assert m.Params.ObjNumber == 0


# ---------------------------------------------------------------- quadratic constraints and SOS

def test_addqconstr_forms_and_qcrow(xyz):
    m, (x, y, z), cs = xyz
    q0 = m.addQConstr(3 * z + x * x + 2 * x * y <= 4)
    q1 = m.addQConstr(x * x + y * y <= 1, "q1")
    q2 = m.addQConstr(x * x + y * y, "<", 1, "q2")
    q3 = m.addQConstr(y * y == 2, name="q3")
    lin = m.addQConstr(x + y <= 1)
    t, f = m.addQConstr(True, name="t"), m.addQConstr(False, name="f")
    refused(lambda: m.addQConstr(None), QRX.ERROR_INVALID_ARGUMENT,
            "Invalid None value for lhs when calling Model.addQConstr")
    m.update()
    assert m.NumQConstrs == 4 and m.NumConstrs == 6
    assert m.getAttr("QCName", [q0, q1, q2]) == ["", "q1", "q2"]
    assert (q2.QCSense, q2.QCRHS, q3.QCSense) == ("<", 1.0, "=")
    assert [(t.RHS, t.Sense), (f.RHS, f.Sense)] == [(0.0, "<"), (-1.0, "<")]
    assert linterms(m.getRow(lin)) == [(1.0, x), (1.0, y)]
    row = m.getQCRow(q0)
    assert row.getLinExpr().getConstant() == 0.0
    assert linterms(row.getLinExpr()) == [(3.0, z)]
    assert sorted((c, v1.VarName, v2.VarName) for c, v1, v2 in quadterms(row)) == \
        [(1.0, "x", "x"), (2.0, "x", "y")]
    assert m.getQCRow(q1).getLinExpr().size() == 0


def test_addsos_and_getsos(xyz, env):
    m, (x, y, z), cs = xyz
    s1 = m.addSOS(QRX.SOS_TYPE1, [x, y, z])
    s2 = m.addSOS(QRX.SOS_TYPE2, [x, y, z], [3, 1, 2])
    assert isinstance(s1, SOS) and s1.__cindex__() == -1
    refused(lambda: m.addSOS(1, [x, y, z], [1, 2]), 0,
            "Length of weight list differs from length of variable list")
    with pytest.raises(QuorixError) as excinfo:
        m.addSOS(3, [x, y])
    assert excinfo.value.errno == QRX.ERROR_INVALID_ARGUMENT
    other = Model("other", env)
    u = other.addVar()
    other.update()
    refused(lambda: m.addSOS(1, [x, u]), 20001, "Variable not in model")
    other.dispose()
    m.update()
    assert m.NumSOS == 2
    assert m.getSOS(s1) == (1, [x, y, z], [1.0, 2.0, 3.0])
    kind, members, weights = m.getSOS(s2)
    assert kind == 2 and all(any(v is u for u in (x, y, z)) for v in members)
    assert sorted(zip((v.VarName for v in members), weights)) == \
        [("x", 3.0), ("y", 1.0), ("z", 2.0)]
    with pytest.raises(QuorixError) as excinfo:
        m.addSOS(1, [x, x])
    assert excinfo.value.errno == 10018


# ---------------------------------------------------------------- reports

@pytest.fixture
def loud(capsys):
    """An environment whose log reaches the standard output, read through capsys."""
    e = Env()
    capsys.readouterr()
    yield e
    e.dispose()


def lines(capsys):
    return capsys.readouterr().out.split("\n")[:-1]


def test_display_lists_the_model_and_one_constraint(loud, capsys):
    m = Model("d", loud)
    a = m.addVar(obj=1.0, name="a")
    f = m.addVar(lb=-INF, obj=2.0, name="f")
    m.addVar(lb=3, ub=3, name="k")
    m.addVar(lb=-1, ub=5, name="r")
    m.addVar(lb=2, name="h")
    m.addVar(ub=10, vtype=QRX.INTEGER, name="n")
    m.addVar(vtype=QRX.INTEGER, name="g")
    m.addVar(vtype=QRX.BINARY, name="b")
    m.addVar(lb=1, vtype=QRX.BINARY, name="bb")
    c0 = m.addConstr(a + f <= 4, name="c0")
    c1 = m.addConstr(a - f == 1, name="c1")
    c2 = m.addConstr(a >= 0.5, name="c2")
    m.ModelSense = QRX.MAXIMIZE
    m.update()
    capsys.readouterr()
    m.display()
    assert lines(capsys) == [
        "Maximize", repr(a + 2 * f), "Subject To",
        "c0: " + repr(a + f) + " <= 4", "c1: " + repr(a - f) + " = 1",
        "c2: " + repr(LinExpr(a)) + " >= 0.5",
        "Bounds", "  f free", "  k = 3", "  -1 <= r <= 5", "  2 <= h <= 1e+100",
        "  0 <= n <= 10", "  bb = 1",
        "Binaries", "['b', 'bb']", "General Integers", "['n', 'g']"]
    # The integer variable's rounded lower bound is 0.0, not -0.0.
    assert math.copysign(1.0, m.getVarByName("n").LB) == 1.0
    assert m.display(c1) is None and lines(capsys) == ["c1: " + repr(a - f) + " = 1"]
    m.display(a)
    assert lines(capsys) == []
    m.dispose()


def test_display_of_an_empty_model_and_a_quadratic_row(loud, capsys):
    m = Model("", loud)
    capsys.readouterr()
    m.display()
    assert lines(capsys) == ["Minimize", repr(LinExpr()), "Subject To"]
    x = m.addVar(name="x")
    q = m.addQConstr(x * x == 2, "q")
    m.update()
    capsys.readouterr()
    m.display(q)
    assert lines(capsys) == ["q: " + repr(m.getQCRow(q)) + " = 2"]
    m.dispose()


def test_printstats_named_and_unnamed(loud, capsys):
    m = Model("stats", loud)
    x = m.addVar(ub=10, obj=1.0, name="x")
    b = m.addVar(vtype=QRX.BINARY, obj=2.0, name="b")
    i = m.addVar(lb=-3, ub=5, vtype=QRX.INTEGER, name="i")
    m.addConstr(x + 2 * b + 4 * i <= 8)
    m.addQConstr(x * x + i * i <= 9)
    m.addSOS(QRX.SOS_TYPE1, [x, i])
    m.update()
    m.addVar(name="pending")
    capsys.readouterr()
    assert m.printStats() is None
    assert lines(capsys) == [
        "", "Statistics for model stats:",
        "  Linear constraint matrix    : 1 Constrs, 3 Vars, 3 NZs",
        "  Variable types              : 1 Continuous,", "2 Integer (1 Binary)",
        "  SOS constraints             : 1",
        "  Quadratic constraints       : 1 Constrs, 2 NZs",
        "  Matrix coefficient range    : [ 1, 4 ]",
        "  Objective coefficient range : [ 1, 2 ]",
        "  Variable bound range        : [ 1, 10 ]",
        "  RHS coefficient range       : [ 8, 8 ]"]
    m.dispose()
    m = Model("", loud)
    m.addVar(vtype=QRX.INTEGER)
    m.update()
    capsys.readouterr()
    m.printStats()
    out = lines(capsys)
    assert out[:5] == ["", "Statistics for model Unnamed:",
                       "  Linear constraint matrix    : 0 Constrs, 1 Vars, 0 NZs",
                       "  Variable types              : 0 Continuous,", "1 Integer"]
    assert len(out) == 9 and out[5].startswith("  Matrix coefficient range    : [ ")
    m.dispose()


def test_printattr_tables(loud, capsys):
    m = Model("attrs", loud)
    m.addVar(lb=1, ub=2, name="x1")
    m.addVar(name="x2")
    m.addVar(ub=7, name="y")
    m.update()
    capsys.readouterr()
    m.printAttr("NumVars")
    assert lines(capsys) == ["", "     NumVars ", "-" * 12, "           3 "]
    m.printAttr(["LB", "UB"], "x*")
    assert lines(capsys) == ["", "    Variable           LB           UB ", "-" * 38,
                             "          x1            1            2 ",
                             "          x2            0          inf "]
    m.printAttr("LB")
    assert lines(capsys) == ["", "    Variable           LB ", "-" * 25,
                             "          x1            1 "]
    m.printAttr(("VarName", "ModelName")[:1], "y")
    assert lines(capsys) == ["", "    Variable      VarName ", "-" * 25,
                             "           y            y "]
    refused(lambda: m.printAttr(["LB", "RHS"]), 0, "Attribute types are not compatible")
    refused(lambda: m.printAttr(5), 0, "Invalid argument")
    assert lines(capsys) == []
    m.dispose()


def test_printquality_before_and_after_an_lp_solve(loud, capsys):
    m = Model("", loud)
    x = m.addVar(obj=1.0, name="x")
    y = m.addVar(obj=2.0, name="y")
    m.addConstr(x + y >= 2, name="c")
    m.update()
    capsys.readouterr()
    refused(m.printQuality, 0, "No solution information available")
    assert lines(capsys) == ["", "Solution quality statistics for model Unnamed :"]
    m.optimize()
    assert m.Status == QRX.OPTIMAL
    capsys.readouterr()
    m.printQuality()
    zero = "0.00000000e+00"
    out = lines(capsys)
    assert out[:5] == ["", "Solution quality statistics for model Unnamed :",
                       "  Maximum violation (unscaled/scaled):",
                       "    Bound           : %s / %s" % (zero, zero),
                       "    Constraint      : %s / %s" % (zero, zero)]
    assert out[5:] in ([], ["    Dual            : %s / %s" % (zero, zero)])
    m.dispose()


def test_printquality_after_a_knapsack_mip(loud, capsys):
    m = Model("k", loud)
    w = [6, 4, 5, 8, 8, 9]
    v = [5, 12, 4, 10, 3, 6]
    x = [m.addVar(vtype=QRX.BINARY, obj=v[j]) for j in range(6)]
    m.ModelSense = -1
    m.addConstr(sum(w[j] * x[j] for j in range(6)) <= 13)
    m.optimize()
    assert m.ObjVal == 22
    capsys.readouterr()
    m.printQuality()
    out = lines(capsys)
    assert "    Integrality : 0.00000000e+00" in out
    assert "    Constraint  : 0.00000000e+00" in out
    m.dispose()


def test_lookups_of_sos_qconstrs_and_genconstrs(model):
    x = [model.addVar(ub=1.0) for _ in range(3)]
    model.addSOS(QRX.SOS_TYPE1, x[:2], [1, 2])
    model.addSOS(QRX.SOS_TYPE2, x, [1, 2, 3])
    model.addQConstr(x[0] * x[0] <= 1)
    model.update()
    assert model._Model__getSOS(0) is model.getSOSs()[0]
    assert model._Model__getSOS(-1) is model.getSOSs()[1]
    assert model._Model__getQConstr(0) is model.getQConstrs()[0]
    assert model._Model__getQConstr(-1) is model.getQConstrs()[0]
    # No general constraints: index 0 is already past the end.
    for lookup, end in ((model._Model__getSOS, 2), (model._Model__getQConstr, 1),
                        (model._Model__getGenConstr, 0)):
        with pytest.raises(IndexError):
            lookup(end)


def test_genconstr_lookups_of_a_read_model(tmp_path):
    f = tmp_path / "gc.lp"
    f.write_text("Minimize\n y\nSubject To\n c: x1 + x2 >= 1\n"
                 "General Constraints\n g0: y = MAX ( x1 , x2 )\n g1: z = ABS ( x1 )\nEnd\n")
    env = Env(params={"OutputFlag": 0})
    m = read(str(f), env)
    gcs = m.getGenConstrs()
    assert len(gcs) == 2
    assert m._Model__getGenConstr(0) is gcs[0]
    assert m._Model__getGenConstr(-1) is gcs[1]
    with pytest.raises(IndexError):
        m._Model__getGenConstr(2)
    m.dispose()
    env.dispose()


def test_printquality_of_a_mip_without_solution(loud, capsys):
    m = Model("mip", loud)
    m.addVar(vtype=QRX.INTEGER)
    m.update()
    capsys.readouterr()
    refused(m.printQuality, 0, "No solution information available")
    assert lines(capsys) == ["", "Solution quality statistics for model mip :"]
    m.dispose()
