import pytest

import quorixpy
from quorixpy import (GenExpr, GenExprAbs, GenExprAnd, GenExprMax, GenExprMin, GenExprNorm,
                      GenExprOr, QuorixError, abs_, and_, max_, min_, norm, or_, tupledict,
                      tuplelist)

REFUSAL = ("General expressions can only be the right hand side part of an assignment to "
           "a single variable")

class Handle:
    """Stands for a variable: not iterable, so it is one argument of its own."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


X, Y, Z = Handle("x"), Handle("y"), Handle("z")


def broken_iterator():
    yield X
    yield Y
    raise RuntimeError("part-way")


@pytest.mark.parametrize("expr,text", [
    (abs_(5), "<quorix.GenExprAbs: (5)>"),
    (and_(X, [Y]), "<quorix.GenExprAnd: ([x, y])>"),
    (or_(), "<quorix.GenExprOr: ([])>"),
    (max_(1, 2), "<quorix.GenExprMax: ([1, 2]), constant=None>"),
    (min_(X, constant=3.5), "<quorix.GenExprMin: ([x]), constant=3.5>"),
    (norm([1], 2), "<quorix.GenExprNorm-2: ([1])>"),
    (norm((X, Y), 1.0), "<quorix.GenExprNorm-1.0: ((x, y))>"),
])
def test_printed_forms(expr, text):
    assert repr(expr) == text and str(expr) == text


def test_flattening():
    td = tupledict({(2, "b"): Handle("t2"), (1, "a"): Handle("t1")})
    td.setord([(1, "a"), (2, "b")])
    mixed = tupledict({1: Handle("m1"), (1, 2): Handle("m2")})
    it = broken_iterator()
    # (arguments, the flattened list)
    for args, expected in [
            ((X, [Y, Z], td), "[x, y, z, t1, t2]"),
            ((X, 3), "[x, 3]"),
            ((), "[]"),
            ((tuplelist([X, Y]), (v for v in [Z])), "[x, y, z]"),
            (("ab", {"k": 1}), "['a', 'b', 'k']"),
            ((mixed,), str([mixed])),          # the key list cannot be built
            ((it,), "[x, y, %r]" % it),        # what it gave, then the iterator itself
    ]:
        assert str(quorixpy._special_gcargs_concat(*args)) == expected, args
    expr = max_(X, [Y, Z], td, constant=1)
    assert type(expr) is GenExprMax and str(expr.argvars) == "[x, y, z, t1, t2]"
    assert expr.constant == 1 and max_(X, 3).constant is None
    assert and_().argvars == [] and and_("ab").argvars == ["a", "b"]
    vector = [X, Y]
    assert norm(vector, 2).argvars is vector and norm(td, 2).argvars is td
    assert abs_(vector).argvar is vector
    with pytest.raises(TypeError):
        quorixpy._special_gcargs_concat(X, key=1)


@pytest.mark.parametrize("compare", [
    lambda: max_(X, Y) == Z,
    lambda: max_(X, Y) != Z,
    lambda: 1 == max_(X, Y),
    lambda: "a" != min_(X),
    lambda: abs_(X) == abs_(X),
    lambda: norm([X], 2) == None,   # noqa: E711
])
def test_comparisons_refused(compare):
    with pytest.raises(QuorixError) as excinfo:
        compare()
    assert excinfo.value.errno == 10003
    assert excinfo.value.message == REFUSAL and str(excinfo.value) == REFUSAL


def test_unhashable_and_argument_errors():
    for expr in (max_(X), abs_(X), norm([X], 2)):
        with pytest.raises(TypeError):
            hash(expr)
        with pytest.raises(TypeError):
            {expr}
    for call in (lambda: abs_(), lambda: abs_(1, 2), lambda: abs_(argvar=1),
                 lambda: max_(X, const=1), lambda: min_(X, 2, lb=1), lambda: and_(X, a=1),
                 lambda: or_(b=1), lambda: norm([X]), lambda: GenExprMax([X])):
        with pytest.raises(TypeError):
            call()
    assert norm(which=2, argvars=[X]).which == 2


class StandInModel:
    """Records the general-constraint calls that _addAsConstr makes."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, method):
        def call(*args, **kwargs):
            self.calls.append((method, args, kwargs))
            return "handle %d" % len(self.calls)
        return call


@pytest.mark.parametrize("expr,call", [
    (GenExprMax([X], None), ("addGenConstrMax", (Z, [X], None, "c"))),
    (max_(X, Y, constant=2), ("addGenConstrMax", (Z, [X, Y], 2, "c"))),
    (min_(X), ("addGenConstrMin", (Z, [X], None, "c"))),
    (abs_(X), ("addGenConstrAbs", (Z, X, "c"))),
    (and_([X, Y]), ("addGenConstrAnd", (Z, [X, Y], "c"))),
    (or_(X), ("addGenConstrOr", (Z, [X], "c"))),
    (norm([X, Y], 2), ("addGenConstrNorm", (Z, [X, Y], 2, "c"))),
])
def test_add_as_constraint_calls_the_models_method(expr, call):
    model = StandInModel()
    assert expr._addAsConstr(model, Z, name="c") == "handle 1"
    assert model.calls == [call + ({},)]
    # The expression is unchanged: it can be added again.
    assert expr._addAsConstr(model, Z, "c") == "handle 2" and model.calls[1] == model.calls[0]


def test_model_refusals_propagate():
    class Refusing:
        def addGenConstrMax(self, *args):
            raise QuorixError(10003, "Variable not in model")

    with pytest.raises(QuorixError) as excinfo:
        max_(X)._addAsConstr(Refusing(), Z, "c")
    assert excinfo.value.message == "Variable not in model"


def test_assignment_to_a_variable_is_a_temporary_constraint():
    x, y, z = (quorixpy.Var(None, i) for i in range(3))
    constraint = z == max_(x, y)
    assert type(constraint) is quorixpy.TempConstr
    assert type(constraint._rhs) is GenExprMax and constraint._sense == "="
    argvars = constraint._rhs.argvars
    assert len(argvars) == 2 and argvars[0] is x and argvars[1] is y
    # The left side decides: written the other way round it is refused.
    with pytest.raises(QuorixError) as excinfo:
        max_(x, y) == z
    assert excinfo.value.errno == 10003
    assert type((2 * z == max_(x, y))._rhs) is GenExprMax


def test_names_and_shapes():
    assert quorixpy.all_ is and_ and quorixpy.any_ is or_
    assert GenExpr.__bases__ == (object,) and GenExpr.__doc__
    assert [name for name in vars(GenExpr) if not name.startswith("__") or
            name in ("__ne__", "__eq__")] == ["__ne__", "__eq__"]
    assert GenExpr.__hash__ is None
    for kind in (GenExprAbs, GenExprAnd, GenExprOr, GenExprMax, GenExprMin, GenExprNorm):
        assert kind.__bases__ == (GenExpr,) and kind.__doc__ is None
        assert kind.__module__ == "quorixpy" and kind.__qualname__ == kind.__name__
        assert [name for name in vars(kind) if name not in ("__module__", "__doc__")] == [
            "__init__", "__repr__", "_addAsConstr"]
    for function in (abs_, and_, or_, max_, min_, norm):
        assert function.__doc__ and "\n" not in function.__doc__.strip()
    assert quorixpy._special_gcargs_concat.__doc__ is None
