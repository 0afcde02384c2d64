"""Multiple objectives and piecewise-linear objectives of a Model: what reaches the
library, read back through the objective attributes, and the refusals that leave the
model unchanged."""
import math

import pytest

from quorixpy import QRX, LinExpr, Model, QuadExpr, QuorixError


@pytest.fixture
def xyz(env):
    m = Model("objs", env)
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    z = m.addVar(name="z")
    m.update()
    yield m, x, y, z
    m.dispose()


def objective(m, k):
    """(coefficients, constant, priority, weight, abstol, reltol, name) of objective k."""
    m.Params.ObjNumber = k
    return (m.getAttr("ObjN", m.getVars()), m.ObjNCon, m.ObjNPriority, m.ObjNWeight,
            m.ObjNAbsTol, m.ObjNRelTol, m.ObjNName)


# ---------------------------------------------------------------- setObjectiveN

def test_objectives_read_back_with_their_settings(xyz):
    m, x, y, z = xyz
    m.setObjectiveN(x + 2 * y + 3, 0)
    m.update()
    assert m.NumObj == 1
    assert objective(m, 0) == ([1.0, 2.0, 0.0], 3.0, 0, 1.0, 1e-6, 0.0, "")

    # A number beyond the count makes room; repeated terms are summed.
    m.setObjectiveN(LinExpr([1.0, 4.0, -1.0], [z, z, x]), 3, priority=2, weight=-0.5,
                    abstol=0.1, reltol=0.01, name="late")
    m.update()
    assert m.NumObj == 4
    assert objective(m, 3) == ([-1.0, 0.0, 5.0], 0.0, 2, -0.5, 0.1, 0.01, "late")
    assert objective(m, 0)[0] == [1.0, 2.0, 0.0]

    # A bare number or variable is an expression too.
    m.setObjectiveN(7, 1)
    m.setObjectiveN(y, 2, name=b"just y")
    m.update()
    assert objective(m, 1)[:2] == ([0.0, 0.0, 0.0], 7.0)
    assert objective(m, 2)[0] == [0.0, 1.0, 0.0] and m.ObjNName == "just y"


@pytest.mark.parametrize("make, errno, text", [
    (lambda x, other: x * x, -1, "Objective must be linear for multi-objective model"),
    (lambda x, other: QuadExpr(x), -1, "Objective must be linear for multi-objective model"),
    (lambda x, other: "x", -1, "Unable to convert argument to an expression"),
    (lambda x, other: x + other, QRX.ERROR_NOT_IN_MODEL, "Variable not in model"),
], ids=["quadratic", "quadexpr-without-squares", "text", "foreign-variable"])
def test_refused_expressions_change_nothing(xyz, env, make, errno, text):
    m, x, y, z = xyz
    other = Model("other", env)
    ov = other.addVar()
    other.update()
    m.setObjectiveN(z, 0)
    with pytest.raises(QuorixError) as excinfo:
        m.setObjectiveN(make(x, ov), 0)
    assert (excinfo.value.errno, excinfo.value.message) == (errno, text)
    m.update()
    assert m.getAttr("ObjN", m.getVars()) == [0.0, 0.0, 1.0]
    other.dispose()


def test_argument_refusals_leave_the_objectives_alone(xyz):
    m, x, y, z = xyz
    m.setObjectiveN(x, 0)
    m.Params.UpdateMode = 0
    pending = m.addVar(name="pending")
    with pytest.raises(QuorixError) as excinfo:
        m.setObjectiveN(x + pending, 0)
    assert (excinfo.value.errno, excinfo.value.message) == (20001, "Variable not in model")
    # The name is converted after the terms are checked, before anything is sent.
    with pytest.raises(AttributeError):
        m.setObjectiveN(y, 0, name=None)
    with pytest.raises(TypeError):
        m.setObjectiveN(y, 0, priority="high")
    m.update()
    assert m.NumVars == 4 and objective(m, 0)[0] == [1.0, 0.0, 0.0, 0.0]
    # The library's own refusals (a failed call drops the model's pending changes).
    with pytest.raises(QuorixError) as excinfo:
        m.setObjectiveN(y, -1)
    assert (excinfo.value.errno, excinfo.value.message) == (
        10003, "Objective index must be non-negative")
    with pytest.raises(QuorixError) as excinfo:
        m.setObjectiveN(x * 1.0 + math.nan * y, 0)
    assert excinfo.value.errno == 10003
    m.update()
    assert m.NumObj == 1 and objective(m, 0)[0] == [1.0, 0.0, 0.0, 0.0]


# ---------------------------------------------------------------- piecewise-linear

def test_breakpoints_belong_to_the_model_after_update(xyz):
    m, x, y, z = xyz
    m.setPWLObj(x, [0, 1, 2], (0, 1.0, 4))
    assert m.getPWLObj(x) == []  # still queued
    m.update()
    assert m.getPWLObj(x) == [(0.0, 0.0), (1.0, 1.0), (2.0, 4.0)]
    assert all(type(a) is float and type(b) is float for a, b in m.getPWLObj(x))
    # Empty lists keep the points; new points replace them.
    m.setPWLObj(x, [], [])
    m.update()
    assert len(m.getPWLObj(x)) == 3
    m.setPWLObj(x, [-1, 1], [1, 1])
    m.update()
    assert m.getPWLObj(x) == [(-1.0, 1.0), (1.0, 1.0)]
    assert m.getPWLObj(y) == []


def test_breakpoint_refusals(xyz, env):
    m, x, y, z = xyz
    m.setPWLObj(y, [0, 1], [0, 1])
    m.update()
    other = Model("other", env)
    ov = [other.addVar() for _ in range(3)]
    other.update()
    cases = [
        (lambda: m.setPWLObj("x", [0], [0]), -1, "First argument must be a Var"),
        (lambda: m.getPWLObj(1), -1, "First argument must be a Var"),
        (lambda: m.setPWLObj(x, [0, 1, 2], [0, 1]), -1,
         "Arguments x and y must have the same length"),
        # y of this model sits at index 1, like ov[1]: it must not receive the points.
        (lambda: m.setPWLObj(ov[1], [0, 1], [5, 5]), 20001, "Variable not in model"),
    ]
    for call, errno, text in cases:
        with pytest.raises(QuorixError) as excinfo:
            call()
        assert (excinfo.value.errno, excinfo.value.message) == (errno, text)
    with pytest.raises(QuorixError) as excinfo:
        m.setPWLObj(x, [0, math.nan], [0, 1])
    assert excinfo.value.errno == 10003
    with pytest.raises(TypeError):
        m.setPWLObj(x, [0, "one"], [0, 1])
    m.update()
    assert m.getPWLObj(y) == [(0.0, 0.0), (1.0, 1.0)] and m.getPWLObj(x) == []
    other.dispose()


def test_breakpoints_of_variables_not_yet_or_no_longer_in_the_model(xyz):
    m, x, y, z = xyz
    late = m.addVar(name="late")
    with pytest.raises(QuorixError) as excinfo:
        m.getPWLObj(late)
    assert (excinfo.value.errno, excinfo.value.message) == (20001, "Variable not in model")
    m.remove(z)
    m.update()
    with pytest.raises(QuorixError) as excinfo:
        m.setPWLObj(z, [0], [0])
    assert excinfo.value.errno == 10006
    with pytest.raises(QuorixError) as excinfo:
        m.getPWLObj(z)
    assert excinfo.value.errno == 20001


def test_convex_piecewise_objective_is_minimised(env):
    # min f(x), f through (0,0), (1,1), (2,4), x >= 1.5: f(1.5) = 1 + 3 * 0.5 = 2.5.
    m = Model("pwl", env)
    x = m.addVar(lb=1.5, ub=2.0, name="x")
    m.setPWLObj(x, [0, 1, 2], [0, 1, 4])
    try:
        m.optimize()
    except QuorixError as e:
        if e.errno == QRX.ERROR_NOT_SUPPORTED:
            pytest.skip("piecewise-linear objectives are not solved in this build")
        raise
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(2.5, rel=1e-9, abs=1e-9)
    assert x.X == pytest.approx(1.5, rel=1e-9, abs=1e-9)
    m.dispose()
