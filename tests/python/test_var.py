import math

import pytest

import quorixpy
from quorixpy import LinExpr, QuadExpr, TempConstr, Var
from modelkit import LibModel

AWAITING = "Variable has not yet been added to the model"
REMOVED = "Variable was removed from the model"


@pytest.fixture
def model(library, env_handle):
    """Ten columns x0..x9, min sum x with x >= 1 each, not yet solved."""
    m = LibModel(library, env_handle)
    for k in range(10):
        m.add_var("x%d" % k, obj=1.0, lb=1.0)
    m.update()
    return m


def terms(expr):
    """(constant, [(coefficient, column code)]) of a linear expression."""
    return expr.getConstant(), [(expr.getCoeff(i), expr.getVar(i)._colno)
                                for i in range(expr.size())]


# code -> (index, repr, hash or its error, _safename flags) on the ten-column model.
CODES = [
    (4, 4, "<quorix.Var x4>", 4, (False, False)),
    (10, 10, "<quorix.Var *Awaiting Model Update*>", AWAITING, (True, False)),
    (-1, -1, "<quorix.Var *Awaiting Model Update*>", AWAITING, (True, False)),
    (-2, -2, "<quorix.Var *Removed*>", REMOVED, (False, True)),
    (-7, 4, "<quorix.Var x4 (Removed)>", REMOVED, (True, True)),
]


@pytest.mark.parametrize("code,index,text,hashed,flags", CODES)
def test_index_codes_on_a_library_model(model, code, index, text, hashed, flags):
    assert model.count("NumVars") == 10
    x = Var(model.capsule, code)
    assert x.index == index and x.__cindex__() == index
    assert repr(x) == text
    if isinstance(hashed, str):
        with pytest.raises(quorixpy.QuorixError) as e:
            hash(x)
        assert (e.value.errno, e.value.message) == (0, hashed)
    else:
        assert hash(x) == hashed == x.index
    assert x._safename()[1:] == flags


@pytest.mark.parametrize("code,index,text", [
    # Without a model the column count reads as 0, so every code >= 0 awaits an update.
    (0, 0, "<quorix.Var *Awaiting Model Update*>"),
    (3, 3, "<quorix.Var *Awaiting Model Update*>"),
    (-1, -1, "<quorix.Var *Awaiting Model Update*>"),
    (-2, -2, "<quorix.Var *Removed*>"),
])
def test_index_codes_without_a_model(code, index, text):
    x = Var(None, code)
    assert x.__numcols__() == 0
    assert (x.index, repr(x)) == (index, text)
    # The handle of a disposed model has no model to hash into.
    with pytest.raises(quorixpy.QuorixError) as e:
        hash(x)
    assert (e.value.errno, e.value.message) == (0, "Model has already been freed")


def test_printed_value_after_a_solve(model, monkeypatch):
    model.optimize()
    assert model.count("SolCount") == 1
    assert repr(Var(model.capsule, 3)) == "<quorix.Var x3 (value 1.0)>"
    assert repr(Var(model.capsule, -6)) == "<quorix.Var x3 (Removed)>"
    # A value that cannot be read leaves the value part out, and nothing is raised.
    reader = vars(quorixpy)["__getattr"]

    def no_values(obj, name):
        if name == "X":
            raise quorixpy.QuorixError(10005, "Unable to retrieve attribute 'X'")
        return reader(obj, name)

    monkeypatch.setitem(vars(quorixpy), "__getattr", no_values)
    assert repr(Var(model.capsule, 3)) == "<quorix.Var x3>"


def test_handles_follow_the_library_reader(model):
    x = Var(model.capsule, -7)
    assert x.LB == 1.0 and x.getAttr("VarName") == "x4"
    with pytest.raises(quorixpy.QuorixError) as e:
        Var(model.capsule, -2).X
    assert (e.value.errno, e.value.message) == (0, "Var was removed from the model")


def test_attribute_routing(monkeypatch):
    calls = []
    monkeypatch.setitem(vars(quorixpy), "__getattr",
                        lambda obj, name: calls.append(("get", obj, name)) or 7.5)
    monkeypatch.setitem(vars(quorixpy), "__setattr",
                        lambda obj, name, value: calls.append(("set", obj, name, value)) or 1)
    monkeypatch.setitem(vars(quorixpy), "__prefetchattr",
                        lambda obj, name: calls.append(("prefetch", obj, name)) or 1)
    x = Var(None, 0)
    assert x.LB == 7.5 and x.getAttr("x") == 7.5
    x.UB = 0
    assert x.setAttr("Obj", 2) is None and x.prefetchAttr("X") is None
    assert calls == [("get", x, "LB"), ("get", x, "x"), ("set", x, "UB", 0),
                     ("set", x, "Obj", 2), ("prefetch", x, "X")]
    # Names with a leading underscore stay on the handle; a property wins on reading.
    del calls[:]
    x._tag = "t"
    x._typename = "other"
    assert calls == [] and x._tag == "t" and x._typename == "Var"
    assert list(vars(x)) == ["_cmodel", "_colno", "_tag", "_typename"]
    with pytest.raises(IndexError):
        setattr(x, "", 1)


def test_dir_lists_the_library_attributes(monkeypatch):
    asked = []
    monkeypatch.setitem(vars(quorixpy), "__attrlist",
                        lambda cmodel, kind: asked.append((cmodel, kind)) or ["X", "LB", "X"])
    names = dir(Var(None, 2))
    assert asked == [(None, 1)]
    assert names == sorted(set(names))
    assert {"X", "LB", "_cmodel", "_colno", "sameAs", "__hash__"} <= set(names)


def test_same_as(library):
    capsule, other = library.capsule(1), library.capsule(1)
    x = Var(capsule, 3)
    assert x.sameAs(Var(capsule, 3))
    assert not x.sameAs(Var(capsule, 4))
    assert not x.sameAs(Var(other, 3))
    assert not x.sameAs(LinExpr(x))
    tagged = Var(capsule, 3)
    tagged._tag = 1
    assert not x.sameAs(tagged) and not tagged.sameAs(x)
    # A disposed model leaves (None, -1) on all its handles: they all match.
    assert Var(None, -1).sameAs(Var(None, -1))


def test_constructor_arguments(library):
    capsule = library.capsule(1)
    x = Var(cmodel=capsule, colno=3)
    assert vars(x) == {"_cmodel": capsule, "_colno": 3}
    for args in [(capsule,), (capsule, 3, 4)]:
        with pytest.raises(TypeError):
            Var(*args)


x, y, z = Var(None, 0), Var(None, 1), Var(None, 2)


# Operations whose result is a linear expression: (operation, constant, terms).
LINEAR = [
    (lambda: x + y, 0.0, [(1.0, 0), (1.0, 1)]),
    (lambda: 2 * x, 0.0, [(2.0, 0)]),
    (lambda: x * 2, 0.0, [(2.0, 0)]),
    (lambda: x * 2.5, 0.0, [(2.5, 0)]),
    (lambda: x * "3", 0.0, [(3.0, 0)]),
    (lambda: x / 4, 0.0, [(0.25, 0)]),
    (lambda: x / "2", 0.0, [(0.5, 0)]),
    (lambda: -x, 0.0, [(-1.0, 0)]),
    (lambda: x + 3, 3.0, [(1.0, 0)]),
    (lambda: 3 + x, 3.0, [(1.0, 0)]),
    (lambda: x - y, 0.0, [(1.0, 0), (-1.0, 1)]),
    (lambda: 5 - x, 5.0, [(-1.0, 0)]),
    (lambda: x - 5, -5.0, [(1.0, 0)]),
    (lambda: sum([x, y]), 0.0, [(1.0, 0), (1.0, 1)]),
    (lambda: 2 * x + y - 3, -3.0, [(2.0, 0), (1.0, 1)]),
    (lambda: x + LinExpr([(2, y)]), 0.0, [(1.0, 0), (2.0, 1)]),
    (lambda: x * LinExpr(3.0), 0.0, [(3.0, 0)]),
]


@pytest.mark.parametrize("case", range(len(LINEAR)))
def test_linear_operators(case):
    op, constant, expected = LINEAR[case]
    result = op()
    assert type(result) is LinExpr
    assert terms(result) == (constant, expected)
    assert vars(x) == {"_cmodel": None, "_colno": 0}


def test_operators_follow_subclasses_and_replaced_methods(monkeypatch):
    # The operators must keep doing what the methods say when a subclass overrides a
    # reflected method, and when a method of the class itself is replaced.
    class Sub(Var):
        def __rmul__(self, other):
            return ("sub", other)

        def __le__(self, other):
            return "sub <="

    s = Sub(None, 3)
    assert 2 * s == ("sub", 2) and x * s == ("sub", x)
    assert terms(s * 2) == (0.0, [(2.0, 3)]) and type(s * x) is QuadExpr
    assert (s <= 1) == "sub <=" and (1 >= s) == "sub <=" and type(x <= s) is TempConstr
    monkeypatch.setattr(Var, "__mul__", lambda self, other: ("mul", other))
    monkeypatch.setattr(Var, "__ge__", lambda self, other: "ge")
    assert x * 2 == ("mul", 2) and terms(2 * x) == (0.0, [(2.0, 0)])
    assert (x >= 1) == "ge" and (1 <= x) == "ge" and type(x <= 1) is TempConstr
    monkeypatch.undo()
    assert terms(x * 2) == (0.0, [(2.0, 0)]) and type(x >= 1) is TempConstr


def test_products_and_powers_are_quadratic():
    for result in [x * y, x ** 2, x ** 2.0, x * (y + 1)]:
        assert type(result) is QuadExpr
    q = x * (y + 1)
    assert [(q.getCoeff(0), q.getVar1(0)._colno, q.getVar2(0)._colno)] == [(1.0, 0, 1)]
    assert terms(q.getLinExpr()) == (0.0, [(1.0, 0)])
    square = x ** 2
    assert square.getVar1(0) is x and square.getVar2(0) is x


def test_quadratic_operands_are_handed_over():
    q = y * z
    for result, linear in [(x + q, [(1.0, 0)]), (x - q, [(1.0, 0)])]:
        assert type(result) is QuadExpr
        assert terms(result.getLinExpr()) == (0.0, linear)
    assert (x - q).getCoeff(0) == -1.0 and (x + q).getCoeff(0) == 1.0


def test_in_place_operators_rebind_to_a_new_expression():
    t = x
    t += 1
    assert type(t) is LinExpr and terms(t) == (1.0, [(1.0, 0)])
    t = x
    t -= y
    assert terms(t) == (0.0, [(1.0, 0), (-1.0, 1)])
    t = x
    t *= 3
    assert terms(t) == (0.0, [(3.0, 0)])
    t = x
    t *= y
    assert type(t) is QuadExpr
    assert vars(x) == {"_cmodel": None, "_colno": 0}


@pytest.mark.parametrize("op,sense,rhs", [
    (lambda: x <= 3, "<", 3),
    (lambda: x >= y, ">", y),
    (lambda: x == 3, "=", 3),
    (lambda: 3 <= x, ">", 3),
    (lambda: 3 >= x, "<", 3),
    (lambda: 3 == x, "=", 3),
    (lambda: x <= None, "<", None),
    (lambda: x >= None, ">", None),
], ids=range(8))
def test_comparisons_build_temporary_constraints(op, sense, rhs):
    tc = op()
    assert type(tc) is TempConstr
    assert (tc._sense, tc._rhs) == (sense, rhs)
    assert terms(tc._lhs) == (0.0, [(1.0, 0)])


def test_equality_forms():
    assert (x == None) is False and (x != None) is True
    ranged = x == [1, 2]
    assert ranged._sense == "=" and ranged._rhs == [1, 2]
    assert (x == y)._rhs is y
    # Membership tests compare: identity first, then a constraint with no truth value.
    assert x in [x]
    with pytest.raises(quorixpy.QuorixError, match="Constraint has no bool value"):
        x in [y]


@pytest.mark.parametrize("op,kind,errno,message", [
    (lambda: x != 3, quorixpy.QuorixError, 0, "Inequality constraints not supported"),
    (lambda: x != y, quorixpy.QuorixError, 0, "Inequality constraints not supported"),
    (lambda: x / 0, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: x / 0.0, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: x / -0.0, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: x / y, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: x / None, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: x * None, quorixpy.QuorixError, 10003, "Invalid argument to LinExpr multiplication"),
    (lambda: 1 / x, TypeError, None, None),
    (lambda: x ** 3, TypeError, None, None),
    (lambda: x ** 1, TypeError, None, None),
    (lambda: x ** y, TypeError, None, None),
    (lambda: pow(x, 2, 5), TypeError, None, None),
    (lambda: x < 1, TypeError, None, None),
    (lambda: x > y, TypeError, None, None),
    (lambda: +x, TypeError, None, None),
])
def test_refused_operations(op, kind, errno, message):
    with pytest.raises(kind) as e:
        op()
    if errno is not None:
        assert (e.value.errno, e.value.message) == (errno, message)
    assert vars(x) == {"_cmodel": None, "_colno": 0}


def test_division_by_infinity_and_nan():
    assert terms(x / math.inf) == (0.0, [(0.0, 0)])
    with pytest.raises(quorixpy.QuorixError, match="Multiplier is Nan or Inf"):
        x / math.nan
