import pytest

import quorixpy
from quorixpy import LinExpr, TempConstr, Var
from modelkit import LibModel

x, y, b = Var(None, 0), Var(None, 1), Var(None, 2)
BOOL_ERROR = 'Constraint has no bool value (are you trying "lb <= expr <= ub"?)'
COMPARISON_ERROR = "Constraint comparison not implemented"


def test_holds_what_it_is_given():
    tc = TempConstr(1, "=", 2)
    assert vars(tc) == {"_lhs": 1, "_sense": "=", "_rhs": 2}
    tc = TempConstr(lhs=LinExpr(), sense=quorixpy.QRX.LESS_EQUAL, rhs=3)
    assert list(vars(tc)) == ["_lhs", "_sense", "_rhs"]
    with pytest.raises(TypeError):
        TempConstr(1, "=")


def test_printed_forms(library, env_handle):
    m = LibModel(library, env_handle)
    for name in ["x", "y", "b"]:
        m.add_var(name)
    m.update()
    nx, ny, nb = (Var(m.capsule, k) for k in range(3))
    assert repr(nx <= 3) == "<quorix.TempConstr: <quorix.LinExpr: x> <= 3>"
    assert repr(nx >= ny) == "<quorix.TempConstr: <quorix.LinExpr: x> >= <quorix.Var y>>"
    assert repr(2 * nx == 3) == "<quorix.TempConstr: <quorix.LinExpr: 2.0 x> == 3>"
    indicator = (nb == 1) >> (nx + ny <= 2)
    assert repr(indicator) == ("<quorix.TempConstr: <quorix.TempConstr: <quorix.LinExpr: b> == 1>"
                               " == <quorix.TempConstr: <quorix.LinExpr: x + y> <= 2>>")
    assert str(TempConstr(1, "?", [1, 2])) == "<quorix.TempConstr: 1 == [1, 2]>"


def test_indicator_form():
    trigger, consequent = b == 1, x + y <= 2
    tc = trigger >> consequent
    assert tc._lhs is trigger and tc._sense == "I" and tc._rhs is consequent
    assert (trigger >> 5)._rhs == 5
    with pytest.raises(TypeError):
        x >> (y <= 1)


@pytest.mark.parametrize("op,message", [
    (lambda: bool(x <= 1), BOOL_ERROR),
    (lambda: not (x <= 1), BOOL_ERROR),
    (lambda: 1 <= x <= 2, BOOL_ERROR),
    (lambda: x == y == 1, BOOL_ERROR),
    (lambda: (x <= 1).__nonzero__(), BOOL_ERROR),
    (lambda: 2 >= (x <= 1), COMPARISON_ERROR),
    (lambda: (x <= 3) <= 4, COMPARISON_ERROR),
    (lambda: (x <= 3) >= y, COMPARISON_ERROR),
], ids=range(8))
def test_refusals(op, message):
    with pytest.raises(quorixpy.QuorixError) as e:
        op()
    assert (e.value.errno, e.value.message) == (0, message)


def test_identity_equality_and_hashing():
    t, u = x <= 1, x <= 1
    assert (t == t) is True and (t == u) is False
    assert {t: 1, u: 2}[t] == 1
    with pytest.raises(TypeError):
        t < u
