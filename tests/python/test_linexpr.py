import math

import pytest

import quorixpy
from quorixpy import LinExpr, QuadExpr, TempConstr, Var
from exprkit import chain, linear, quadratic

x, y, z = Var(None, 0), Var(None, 1), Var(None, 2)
INF, NAN = math.inf, math.nan


@pytest.mark.parametrize("name", ["LinExpr", "QuadExpr"])
def test_expression_types_are_native_and_closed(name):
    cls = getattr(quorixpy, name)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "quorixpy")
    assert cls.__bases__ == (object,) and cls.__doc__ is None
    expr = cls()
    # No instance dictionary, no weak references, no fields visible from Python.
    with pytest.raises(AttributeError):
        expr.anything = 1
    with pytest.raises(TypeError):
        __import__("weakref").ref(expr)
    assert not hasattr(expr, "_coeffs")
    # Unhashable, and true even when empty.
    with pytest.raises(TypeError):
        hash(expr)
    assert bool(expr) and str(expr) == repr(expr)

    class Derived(cls):
        pass

    assert isinstance(Derived(), cls)


# Constructor forms: (arguments, constant, terms).
FORMS = [
    ((), 0.0, []),
    ((None,), 0.0, []),
    ((5,), 5.0, []),
    ((INF,), INF, []),
    ((x,), 0.0, [(1.0, x)]),
    ((2, x), 0.0, [(2.0, x)]),
    (([(1, x), (2, y)],), 0.0, [(1.0, x), (2.0, y)]),
    (([1, 2], [x, y]), 0.0, [(1.0, x), (2.0, y)]),
    (((p for p in [(3, z), (4, x, "ignored")]),), 0.0, [(3.0, z), (4.0, x)]),
    (([],), 0.0, []),
    (([], []), 0.0, []),
    ((LinExpr([(2, y)], None) + 4,), 4.0, [(2.0, y)]),
]


@pytest.mark.parametrize("case", range(len(FORMS)))
def test_constructor_forms(case):
    args, constant, terms = FORMS[case]
    e = LinExpr(*args)
    assert linear(e) == (constant, terms)
    assert all(type(c) is float for c, _ in linear(e)[1])


def test_keyword_arguments_and_a_nan_coefficient_on_one_handle():
    assert linear(LinExpr(arg1=2, arg2=y)) == (0.0, [(2.0, y)])
    assert math.isnan(LinExpr(NAN, x).getCoeff(0))


@pytest.mark.parametrize("args,message", [
    (([1, 2], [x]), "Linear expression arguments of different length"),
    (([(1, 2)],), "Second tuple member should be a Var"),
    (([(NAN, 2)],), "Second tuple member should be a Var"),
    (([1], [3]), "Second argument should be a list of Var"),
    (([(INF, x)],), "Coefficient is Nan or Inf"),
    (([1, -INF], [x, y]), "Coefficient is Nan or Inf"),
    (([NAN], [3]), "Coefficient is Nan or Inf"),
    ((NAN,), "Constant is Nan"),
])
def test_constructor_refusals(args, message):
    with pytest.raises(quorixpy.QuorixError) as e:
        LinExpr(*args)
    assert (e.value.errno, e.value.message) == (10003, message)


@pytest.mark.parametrize("args", [
    ([1], (v for v in [x])),         # the two-list form needs lengths
    (QuadExpr(),),                    # neither a number nor a handle nor an iterable
    ([("a", x)],),                    # the NaN test refuses a text
    (1, x, 2),                        # three arguments
])
def test_constructor_interpreter_errors(args):
    with pytest.raises(TypeError):
        LinExpr(*args)


def test_add_and_scale():
    e = LinExpr([(1, x)], None) + 2
    e.add(e)
    assert linear(e) == (4.0, [(1.0, x), (1.0, x)])
    e = LinExpr()
    e.add(x, 2)
    e.add(3, 2)
    e.add(y, mult=-1)
    assert linear(e) == (6.0, [(2.0, x), (-1.0, y)])
    f = chained(250)
    before = linear(chained(250))
    e = LinExpr()
    e.add(f, 2)
    assert e.getConstant() == 2 * before[0]
    assert [(c, v) for c, v in linear(e)[1]] == [(2 * c, v) for c, v in before[1]]
    assert chain(f)[1] is not None and linear(f) == before
    e = LinExpr()
    e.addTerms(3, x)
    e.addTerms([1, 2], (v for v in [y, z]))
    e.addTerms([], [])
    assert linear(e) == (0.0, [(3.0, x), (1.0, y), (2.0, z)])
    e._mul(0)
    assert linear(e) == (0.0, [(0.0, x), (0.0, y), (0.0, z)])


@pytest.mark.parametrize("call,message", [
    (lambda e: e.add(x * y), "Unsupported type (<class 'quorixpy.QuadExpr'>) for LinExpr "
                             "addition argument"),
    (lambda e: e.add(x, NAN), "Coefficient is Nan or Inf"),
    (lambda e: e.addTerms(INF, x), "Coefficient is Nan or Inf"),
    (lambda e: e.addTerms([1.0], []), "Array lengths don't match"),
    (lambda e: e.addTerms(2.0, [x]), "Unrecognized arguments"),
    (lambda e: e.addTerms([1.0, 2.0], [x, 5]), "Second argument should be a list of Var"),
    (lambda e: e.addTerms(["a"], [x]), "First argument should be a list of floats"),
    (lambda e: e.addTerms([1.0, INF], [x, y]), "Coefficient is Nan or Inf"),
    (lambda e: e._mul("a"), "Invalid argument to LinExpr multiplication"),
    (lambda e: e._mul(INF), "Multiplier is Nan or Inf"),
    (lambda e: e.addConstant(NAN), "Constant is Nan"),
])
def test_refused_building_leaves_the_expression_unchanged(call, message):
    e = chained(230)
    before = linear(chained(230))
    with pytest.raises(quorixpy.QuorixError) as err:
        call(e)
    assert (err.value.errno, err.value.message) == (10003, message)
    assert linear(e) == before


HANDLES = [Var(None, k) for k in range(1000)]


def chained(n):
    """e = e + v over the first n handles from LinExpr(), plus a constant 1.5."""
    e = LinExpr()
    for v in HANDLES[:n]:
        e = e + v
    return e + 1.5


def test_sums_with_plus_build_a_chain_and_keep_their_order():
    e = LinExpr()
    handles = HANDLES
    for k, v in enumerate(handles, 1):
        e = e + v
        own, node = chain(e)
        if k % 200 == 0:
            assert own == 0 and node is not None
        assert own == k % 200
    assert e.size() == 1000 and chain(e) == (1000, None)
    assert [e.getVar(k) for k in range(1000)] == handles
    assert {e.getCoeff(k) for k in range(1000)} == {1.0}
    # In-place sums never chain.
    f = LinExpr()
    for v in handles:
        f += v
    assert chain(f) == (1000, None)


@pytest.mark.parametrize("change", [
    lambda e: e.addConstant(1), lambda e: e.remove(0), lambda e: e.clear(),
    lambda e: e.__iadd__(z), lambda e: e._mul(2), lambda e: e.add(e)])
@pytest.mark.parametrize("make", [lambda: chained(450), lambda: LinExpr([(1, x), (2, y)]) + 3])
def test_copies_are_independent(make, change):
    reference = linear(make())
    for changed_one in ("copy", "source"):
        source = make()
        copy = source.copy() if changed_one == "copy" else LinExpr(source)
        change(copy if changed_one == "copy" else source)
        assert linear(source if changed_one == "copy" else copy) == reference


@pytest.mark.parametrize("terms,merged", [
    ([(1.0, x), (2.0, y), (-1.0, x)], [(2.0, y)]),
    ([(1.0, x), (0.0, y), (3.0, x)], [(4.0, x)]),
    ([(1.0, x), (1.0, Var(None, 0))], [(2.0, x)]),
])
def test_normalize(terms, merged):
    e = LinExpr(terms) + 2
    assert e.size() == len(terms)
    e._normalize()
    assert linear(e) == (2.0, merged)


@pytest.mark.parametrize("which,left", [
    (x, [(2.0, y)]),
    (0, [(2.0, y), (3.0, x)]),
    (-1, [(1.0, x), (2.0, y)]),
    ("a", [(1.0, x), (2.0, y), (3.0, x)]),
    (1.0, [(1.0, x), (2.0, y), (3.0, x)]),
    (Var(None, 0), [(2.0, y)]),
    (Var(None, 9), [(1.0, x), (2.0, y), (3.0, x)]),
], ids=["x", "0", "-1", "text", "float", "twin", "absent"])
def test_remove(which, left):
    e = LinExpr([(1.0, x), (2.0, y), (3.0, x)])
    e.remove(which)
    assert linear(e) == (0.0, left)


def test_remove_out_of_range_and_queries():
    e = LinExpr([(1.0, x), (2.0, y), (3.0, z)])
    with pytest.raises(IndexError):
        e.remove(7)
    assert e.size() == 3 and e.getCoeff(-1) == 3.0 and e.getVar(-1) is z
    with pytest.raises(IndexError):
        e.getVar(3)
    with pytest.raises(TypeError):
        e.getCoeff(i=0)
    e.clear()
    assert linear(e) == (0.0, [])


def test_printed_forms(named):
    _, (nx, ny, nz) = named
    cases = [
        (LinExpr(), "0.0"),
        (LinExpr(5), "5.0"),
        (LinExpr([(1.0, nx), (-2.0, ny)]) + 3, "3.0 + x + -2.0 y"),
        (LinExpr([(2.0, nx), (1.0, ny)]), "2.0 x + y"),
        (LinExpr([(1.0, nx), (-1.0, ny), (0.0, nz)]), "x + -1.0 y + 0.0 z"),
        (nx + Var(None, -1) + Var(named[0].capsule, -2),
         "x + <quorix.Var *Awaiting Model Update*> + <quorix.Var *Removed*>"),
        (LinExpr([(1.0, Var(named[0].capsule, -4))]), "<quorix.Var y (Removed)>"),
    ]
    for e, text in cases:
        assert e._asprettystring() == text
        assert repr(e) == "<quorix.LinExpr: " + text + ">"


def test_value_in_a_solved_model(named):
    m, (nx, ny, nz) = named
    e = 2 * nx + 3 * ny - nz + 1
    m.optimize()
    assert e.getValue() == pytest.approx(2 * 1 + 3 * 2 - 0 + 1, rel=1e-9, abs=1e-9)
    # Without terms no variable is read.
    assert LinExpr(4).getValue() == 4.0


e0 = LinExpr([(1.0, x), (2.0, y)]) + 3


# Operators: (operation, type, constant, terms) for linear results.
OPERATIONS = [
    (lambda: 5 + e0, 8.0, [(1.0, x), (2.0, y)]),
    (lambda: e0 + 5, 8.0, [(1.0, x), (2.0, y)]),
    (lambda: e0.__radd__(5), 8.0, [(1.0, x), (2.0, y)]),
    (lambda: 5 - e0, 2.0, [(-1.0, x), (-2.0, y)]),
    (lambda: e0.__rsub__(5), 2.0, [(-1.0, x), (-2.0, y)]),
    (lambda: e0 - 5, -2.0, [(1.0, x), (2.0, y)]),
    (lambda: e0 - e0, 0.0, [(1.0, x), (2.0, y), (-1.0, x), (-2.0, y)]),
    (lambda: e0 * 0, 0.0, [(0.0, x), (0.0, y)]),
    (lambda: e0 * 1, 3.0, [(1.0, x), (2.0, y)]),
    (lambda: 1 * e0, 3.0, [(1.0, x), (2.0, y)]),
    (lambda: 2 * e0, 6.0, [(2.0, x), (4.0, y)]),
    (lambda: e0 * 2, 6.0, [(2.0, x), (4.0, y)]),
    (lambda: e0.__rmul__(2), 6.0, [(2.0, x), (4.0, y)]),
    (lambda: -e0, -3.0, [(-1.0, x), (-2.0, y)]),
    (lambda: e0 / 4, 0.75, [(0.25, x), (0.5, y)]),
    (lambda: e0 / INF, 0.0, [(0.0, x), (0.0, y)]),
    (lambda: LinExpr(3.0) * x, 0.0, [(3.0, x)]),
    (lambda: x * LinExpr(3.0), 0.0, [(3.0, x)]),
    (lambda: LinExpr(3.0) ** 2, 9.0, []),
    (lambda: e0 + x, 3.0, [(1.0, x), (2.0, y), (1.0, x)]),
    (lambda: x + e0, 3.0, [(1.0, x), (1.0, x), (2.0, y)]),
]


@pytest.mark.parametrize("case", range(len(OPERATIONS)))
def test_linear_operators(case):
    op, constant, terms = OPERATIONS[case]
    result = op()
    assert type(result) is LinExpr and result is not e0
    assert linear(result) == (constant, terms)
    assert linear(e0) == (3.0, [(1.0, x), (2.0, y)])


def test_products_are_quadratic():
    for result in [e0 * x, x * e0, e0 * e0, e0 ** 2, e0 ** 2.0]:
        assert type(result) is QuadExpr
    assert quadratic(e0 ** 2) == quadratic(e0 * e0)
    assert linear((e0 ** 2).getLinExpr()) == linear((e0 * e0).getLinExpr())


@pytest.mark.parametrize("op,kind,errno,message", [
    (lambda: e0 / 0, ZeroDivisionError, None, "float division"),
    (lambda: e0 / x, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: e0 / e0, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: 3 / e0, quorixpy.QuorixError, 10003, "Divisor must be a constant"),
    (lambda: e0 != None, quorixpy.QuorixError, 0, "Inequality constraints not supported"),
    (lambda: e0 != 1, quorixpy.QuorixError, 0, "Inequality constraints not supported"),
    (lambda: e0 < 1, NotImplementedError, None, ""),
    (lambda: e0 > 1, NotImplementedError, None, ""),
    (lambda: e0 ** 3, TypeError, None, None),
    (lambda: e0 ** 1, TypeError, None, None),
    (lambda: pow(e0, 2, 5), TypeError, None, None),
    (lambda: e0 * "a", quorixpy.QuorixError, 10003, "Invalid argument to LinExpr multiplication"),
    (lambda: e0 * NAN, quorixpy.QuorixError, 10003, "Multiplier is Nan or Inf"),
    (lambda: e0 + "a", quorixpy.QuorixError, 10003,
     "Unsupported type (<class 'str'>) for LinExpr addition argument"),
    (lambda: +e0, TypeError, None, None),
    (lambda: e0 // 2, TypeError, None, None),
])
def test_refused_operators(op, kind, errno, message):
    with pytest.raises(kind) as e:
        op()
    if errno is not None:
        assert (e.value.errno, e.value.message) == (errno, message)
    elif message is not None:
        assert str(e.value) == message
    assert linear(e0) == (3.0, [(1.0, x), (2.0, y)])


def test_in_place_operators():
    e = LinExpr(e0)
    same = e
    e *= 2
    e += x
    e -= y
    assert e is same
    assert linear(e) == (6.0, [(2.0, x), (4.0, y), (1.0, x), (-1.0, y)])
    with pytest.raises(quorixpy.QuorixError, match="Unsupported type"):
        e += "a"
    assert e is same and e.size() == 4
    e *= x
    assert type(e) is QuadExpr
    f = LinExpr(e0)
    f += y * z
    assert type(f) is QuadExpr and linear(f.getLinExpr()) == linear(e0)
    g = LinExpr(e0)
    g -= y * z
    assert type(g) is QuadExpr and quadratic(g) == [(-1.0, y, z)]


def test_comparisons():
    f = LinExpr(x)
    for tc, sense, rhs in [(e0 <= 5, "<", 5), (e0 >= 5, ">", 5), (e0 == 5, "=", 5),
                           (1 <= e0, ">", 1), (5 >= e0, "<", 5), (e0 == f, "=", f)]:
        assert type(tc) is TempConstr
        assert tc._lhs is e0 and tc._sense == sense and tc._rhs is rhs
    assert (e0 == None) is False


def test_matrix_operands_are_handed_over():
    class Matrix(quorixpy.MLinExpr):
        def __radd__(self, other):
            return ("matrix", other)

    m = Matrix()
    assert e0 + m == ("matrix", e0)
    e = LinExpr(x)
    e += m
    assert e[0] == "matrix" and linear(e[1]) == (0.0, [(1.0, x)])
    with pytest.raises(quorixpy.QuorixError, match="Unsupported type"):
        f = LinExpr(x)
        f -= m


@pytest.mark.parametrize("cls,methods", [
    (LinExpr, ["_asprettystring", "_flatten", "_normalize", "add", "addConstant", "addTerms",
               "_mul", "size", "getConstant", "getCoeff", "getVar", "getValue", "remove",
               "clear", "copy"]),
    (QuadExpr, ["_flatten", "_normalize", "add", "addConstant", "addTerms", "_mul", "size",
                "getLinExpr", "getCoeff", "getVar1", "getVar2", "getValue", "remove", "clear",
                "copy"]),
], ids=["LinExpr", "QuadExpr"])
def test_method_tables(cls, methods):
    own = [name for name in vars(cls) if not name.startswith("__")]
    assert own == methods
    for name in methods:
        assert bool(getattr(cls, name).__doc__) == (not name.startswith("_")), name
    # One-argument methods take no keyword.
    with pytest.raises(TypeError):
        cls().addConstant(constant=1)
