import math

import pytest

import quorixpy
from quorixpy import QRX, GenConstr, Model, QuorixError, tupledict

NAN = float("nan")


@pytest.fixture
def vm(env):
    """A model with the numbered variables x, y, z, b (b binary); new variables wait
    for the next update."""
    m = Model("gc", env)
    m.Params.UpdateMode = 0
    x, y, z = m.addVar(name="x"), m.addVar(name="y"), m.addVar(name="z")
    b = m.addVar(vtype="B", name="b")
    m.update()
    yield m, x, y, z, b
    m.dispose()


def raised(call, *args, **kwargs):
    with pytest.raises(QuorixError) as excinfo:
        call(*args, **kwargs)
    return excinfo.value.errno, excinfo.value.message


class Surplus:
    """Reports one item fewer than its walk yields."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items) - 1

    def __iter__(self):
        return iter(self.items)


# ---------------------------------------------------------------- MAX and MIN

def test_max_and_min_fold_numbers_and_read_back(vm):
    m, x, y, z, b = vm
    g = m.addGenConstrMax(z, [x, 3, y, 7.5], 5, name="g")
    h = m.addGenConstrMin(z, [2, 4])
    k = m.addGenConstrMax(z, [x, "2.5"])
    assert [c._genconstrno for c in (g, h, k)] == [-1, -1, -1]
    assert m._Model__genconstrs == [g, h, k] and m.getGenConstrs() == []
    assert raised(m.getGenConstrMax, g) == (20001, "general constraint not in model")
    m.update()
    assert [c._genconstrno for c in (g, h, k)] == [0, 1, 2] and m.NumGenConstrs == 3
    resvar, args, constant = m.getGenConstrMax(g)
    assert resvar is z and len(args) == 2 and args[0] is x and args[1] is y
    assert type(constant) is float and constant == 7.5
    assert m.getGenConstrMin(h) == (z, [], 2.0)
    assert m.getGenConstrMax(k)[2] == 2.5
    assert g.GenConstrName == "g"
    assert raised(m.getGenConstrMin, g) == (
        10003, "General constraint has type 0, but called get method for type 1")
    assert raised(m.getGenConstrMax, GenConstr(m._cmodel, 7))[0] == 10006


def test_defaults_views_and_repeats(vm):
    m, x, y, z, b = vm
    td = tupledict({("a",): y, ("b",): x})
    gens = [m.addGenConstrMax(z, []), m.addGenConstrMin(z, ()),
            m.addGenConstrMax(z, td, name=None), m.addGenConstrMin(z, {x: 1, z: 2}),
            m.addGenConstrMax(z, [x, x, z, NAN], -3)]
    m.update()
    got = [m.getGenConstrMax(gens[0]), m.getGenConstrMin(gens[1]), m.getGenConstrMax(gens[2]),
           m.getGenConstrMin(gens[3]), m.getGenConstrMax(gens[4])]
    assert got[0] == (z, [], -1e100) and got[1] == (z, [], 1e100)
    assert got[2][1] == [y, x]
    assert got[3] == (z, [x, z], 1e100)   # a plain dict gives its keys
    assert got[4] == (z, [x, x, z], -3.0)   # a NaN item never replaces the constant


def test_nan_constant_is_refused_by_the_library(vm):
    m, x, y, z, b = vm
    assert raised(m.addGenConstrMin, z, [x], NAN) == (10003, "Double value is Nan.")
    assert m._Model__genconstrs == []


@pytest.mark.parametrize("kind", ["Max", "Min", "And", "Or", "Norm"])
def test_variable_list_errors(vm, env, kind):
    m, x, y, z, b = vm
    add = getattr(m, "addGenConstr" + kind)
    extra = (2,) if kind == "Norm" else ()
    other = Model("other", env)
    foreign = other.addVar()
    other.update()
    pending = m.addVar()
    with pytest.raises(TypeError):
        add(z, x, *extra)
    assert raised(add, z, [x, x + y], *extra) == (10003, "Invalid data in vars array")
    assert raised(add, z, Surplus([x, y, z]), *extra) == (10003, "Invalid data in vars array")
    for bad in (foreign, pending):
        assert raised(add, z, [x, bad], *extra) == (20001, "Variable not in model")
        assert raised(add, bad, [x], *extra) == (20001, "Variable not in model")
    if kind in ("Max", "Min"):
        with pytest.raises(TypeError):
            add(z, [x], "1")
    else:
        assert raised(add, z, [x, 1], *extra) == (10003, "Invalid data in vars array")
    assert m._Model__genconstrs == []
    other.dispose()


def test_abs_checks_both_variables(vm):
    m, x, y, z, b = vm
    pending = m.addVar()
    assert raised(m.addGenConstrAbs, pending, x) == (20001, "Variable not in model")
    assert raised(m.addGenConstrAbs, z, pending) == (20001, "Variable not in model")
    g = m.addGenConstrAbs(z, x, name="a")
    m.update()
    resvar, argvar = m.getGenConstrAbs(g)
    assert resvar is z and argvar is x and g.GenConstrName == "a"
    assert raised(m.getGenConstrMax, g) == (
        10003, "General constraint has type 2, but called get method for type 0")


# ---------------------------------------------------------------- AND, OR, NORM

def test_and_or_norm_read_back(vm):
    m, x, y, z, b = vm
    w = m.addMVar(3)
    m.update()
    a = m.addGenConstrAnd(b, [x, y])
    o = m.addGenConstrOr(b, [])
    n1 = m.addGenConstrNorm(z, w, 1)
    ninf = m.addGenConstrNorm(z, [x], math.inf)
    n0 = m.addGenConstrNorm(z, tupledict({1: y}), 0)
    m.update()
    assert m.getGenConstrAnd(a) == (b, [x, y])
    assert m.getGenConstrOr(o) == (b, [])
    res, args, which = m.getGenConstrNorm(n1)
    assert res is z and args == w.tolist() and which == 1.0
    assert m.getGenConstrNorm(ninf)[2] == math.inf and m.getGenConstrNorm(n0) == (z, [y], 0.0)
    assert raised(m.getGenConstrOr, a) == (
        10003, "General constraint has type 3, but called get method for type 4")


def test_norm_refusals(vm):
    m, x, y, z, b = vm
    grid = m.addMVar((2, 2))
    m.update()
    with pytest.raises(TypeError, match="Applicable only to 1-dim MVar"):
        m.addGenConstrNorm(z, grid, 2)
    with pytest.raises(TypeError):
        m.addGenConstrOr(z, m.addMVar(2))
    for which in (3, -1, NAN):
        assert raised(m.addGenConstrNorm, z, [x, y], which) == (
            10008, "Only 0, 1, 2, and INF norms supported")
    # The norm is converted last: a bad item is reported first.
    assert raised(m.addGenConstrNorm, z, [1], "2")[0] == 10003
    with pytest.raises(TypeError):
        m.addGenConstrNorm(z, [x], "2")
    assert m._Model__genconstrs == []


# ---------------------------------------------------------------- indicator

def test_indicator_forms_read_back(vm):
    m, x, y, z, b = vm
    one = m.addGenConstrIndicator(b, True, x + 2, "<", 5)
    two = m.addGenConstrIndicator(b, 1, x + 2 <= 5, name="two")
    merged = m.addGenConstrIndicator(b, 0, 2 * y - 1.5 * x + 3.0 * z + y == 4.5)
    empty = m.addGenConstrIndicator(b, False, x - x, ">", 1)
    number = m.addGenConstrIndicator(b, 1, 2, "=", 7)
    m.update()
    for g in (one, two):
        binvar, binval, expr, sense, rhs = m.getGenConstrIndicator(g)
        assert binvar is b and type(binval) is int and binval == 1
        assert expr.size() == 1 and expr.getVar(0) is x and expr.getCoeff(0) == 1.0
        assert (sense, rhs) == ("<", 3.0)
    binvar, binval, expr, sense, rhs = m.getGenConstrIndicator(merged)
    assert binval == 0 and (sense, rhs) == ("=", 4.5)
    assert [(expr.getVar(i), expr.getCoeff(i)) for i in range(expr.size())] == [
        (x, -1.5), (y, 3.0), (z, 3.0)]
    assert m.getGenConstrIndicator(empty)[2].size() == 0
    assert m.getGenConstrIndicator(empty)[3:] == (">", 1.0)
    assert m.getGenConstrIndicator(number)[2].size() == 0
    assert m.getGenConstrIndicator(number)[3:] == ("=", 5.0)


def test_indicator_refusals(vm):
    m, x, y, z, b = vm
    sense, lhs = "Invalid sense argument", "Invalid lhs argument"
    more_sense, more_rhs = "Additional sense argument provided", "Additional rhs argument provided"
    cases = [
        ((b, 1, x, "<=", 1), sense),
        ((b, 1, x, None, 1), sense),
        ((b, 1, x <= 1, "<", None), more_sense),
        ((b, 1, x <= 1, "<", 1), more_sense),
        ((b, 1, x <= 1, None, 1), more_rhs),
        ((b, 1, x * y, "<", 1), lhs),
        ((b, 1, [x], "<", 1), lhs),
        ((None, 1, None, "<", 1), lhs),   # reported before the indicator variable
        ((b, 1, x, "<", y), "Invalid rhs argument"),
    ]
    cases = [(args, text + " for general constraint of indicator type") for args, text in cases]
    for args, message in cases:
        assert raised(m.addGenConstrIndicator, *args) == (10003, message), args
    with pytest.raises(TypeError):
        m.addGenConstrIndicator(b, 1, x, "<", None)
    with pytest.raises(TypeError):
        m.addGenConstrIndicator(b, "1", x, "<", 1)
    pending = m.addVar()
    assert raised(m.addGenConstrIndicator, pending, 1, x <= 1) == (20001, "Variable not in model")
    assert raised(m.addGenConstrIndicator, b, 1, pending <= 1) == (20001, "Variable not in model")
    assert raised(m.addGenConstrIndicator, b, 2, x <= 1)[0] == 10008
    assert m._Model__genconstrs == []


# ---------------------------------------------------------------- PWL

def test_pwl_reads_back_points(vm):
    import numpy
    m, x, y, z, b = vm
    g = m.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3], "myPWLConstr")
    h = m.addGenConstrPWL(x, z, numpy.array([0.0, 1.0]), range(2))
    m.update()
    xvar, yvar, xpts, ypts = m.getGenConstrPWL(g)
    assert xvar is x and yvar is y and xpts == [0.0, 1.0, 2.0] and ypts == [1.5, 0.0, 3.0]
    assert all(type(v) is float for v in xpts + ypts)
    assert m.getGenConstrPWL(h) == (x, z, [0.0, 1.0], [0.0, 1.0])


@pytest.mark.parametrize("xpts, ypts, errno, message", [
    ([0, 1, 2], [0, 1], -1, "Arguments xpts and ypts must have the same length"),
    ([1], [1], 10003, "Less than 2 points for PWL constraint"),
    ([], [], 10003, "Less than 2 points for PWL constraint"),
    (None, None, 10003, "xpts is None"),
    ([0, 1], None, 10003, "ypts is None"),
    ([0, 2, 1], [0, 1, 2], 10003, "x values for PWL constraint aren't sorted"),
    ([1, 1], [0, 1], 10003, "all x values for PWL constraint differ less than 1E-6"),
    ([0, 1], [0, NAN], 10003, "Element 1 of a double array is Nan."),
])
def test_pwl_refusals(vm, xpts, ypts, errno, message):
    m, x, y, z, b = vm
    assert raised(m.addGenConstrPWL, x, y, xpts, ypts) == (errno, message)
    assert m._Model__genconstrs == []


def test_pwl_argument_types(vm):
    m, x, y, z, b = vm
    with pytest.raises(TypeError):
        m.addGenConstrPWL(x, y, [0, "1.5"], [0, 1])
    with pytest.raises(TypeError):
        m.addGenConstrPWL(x, y, (v for v in [0, 1]), [0, 1])
    pending = m.addVar()
    assert raised(m.addGenConstrPWL, pending, pending, None, None) == (
        20001, "x variable not in model")
    assert raised(m.addGenConstrPWL, x, pending, None, None) == (20001, "y variable not in model")


# ---------------------------------------------------------------- a refusal and the batch

# The library discards its whole batch of pending changes with a constraint it refuses,
# except for the norm and the option text, which it reads before touching the batch;
# the mirrors say the same either way.
@pytest.mark.parametrize("refused, kept", [
    (lambda m, x, y, b: m.addGenConstrPWL(x, y, [0, 2, 1], [0, 1, 2]), False),
    (lambda m, x, y, b: m.addGenConstrIndicator(b, 2, x + y <= 1), False),
    (lambda m, x, y, b: m.addGenConstrMax(y, [x], NAN), False),
    (lambda m, x, y, b: m.addGenConstrSin(x, y, options="FuncPieces"), True),
    (lambda m, x, y, b: m.addGenConstrNorm(y, [x], 3), True),
], ids=["pwl", "indicator", "max", "options", "norm"])
def test_refused_constraint_and_the_pending_changes(vm, refused, kept):
    m, x, y, z, b = vm
    fresh = m.addVar(name="fresh")
    c = m.addConstr(x + y <= 4)
    g = m.addGenConstrAbs(y, x)
    with pytest.raises(QuorixError):
        refused(m, x, y, b)
    m.update()
    assert m.NumVars == len(m.getVars()) == (5 if kept else 4)
    assert m.NumConstrs == len(m.getConstrs()) == (1 if kept else 0)
    assert m.NumGenConstrs == len(m.getGenConstrs()) == (1 if kept else 0)
    assert (fresh.index, c.index, g.__cindex__()) == ((4, 0, 0) if kept else (-2, -2, -2))


# ---------------------------------------------------------------- function constraints

FUNCS = [("Poly", [1, 0, -2], [1.0, 0.0, -2.0]), ("Exp", None, None), ("ExpA", 3, 3.0),
         ("Log", None, None), ("LogA", 10, 10.0), ("Pow", 2, 2.0), ("Sin", None, None),
         ("Cos", None, None), ("Tan", None, None)]


@pytest.mark.parametrize("kind, arg, back", FUNCS)
def test_function_constraints(vm, kind, arg, back):
    m, x, y, z, b = vm
    add = getattr(m, "addGenConstr" + kind)
    get = getattr(m, "getGenConstr" + kind)
    extra = () if arg is None else (arg,)
    # Refused by the library before the others: it discards its batch.
    assert raised(add, x, y, *extra, name="n" * 256) == (
        10003, "Name too long (maximum name length is 255 characters)")
    g = add(x, y, *extra)
    h = add(x, x, *extra, name="n" * 255, options="FuncPieces=5 FuncPieceError=1e-4")
    k = add(x, y, *extra, name=None, options=b"funcpieces=-1")
    for options in ("FuncPieces", "FuncPieces=2.5"):
        assert raised(add, x, y, *extra, options=options) == (
            10003, "invalid options '%s' for function constraint" % options)
    assert raised(add, m.addVar(), y, *extra) == (20001, "x variable not in model")
    if arg is not None:
        with pytest.raises(TypeError):
            add(x, y, "2" if kind != "Poly" else ["2"])
    m.update()
    assert len(m._Model__genconstrs) == 3 and h.GenConstrName == "n" * 255
    got = get(g)
    assert got[0] is x and got[1] is y and got[2:] == (() if back is None else (back,))
    assert get(h)[0] is get(h)[1] is x and h.FuncPieces == 5


def test_reader_of_another_kind(vm):
    m, x, y, z, b = vm
    g = m.addGenConstrPow(x, y, 2)
    m.update()
    assert raised(m.getGenConstrPWL, g) == (
        10003, "General constraint has type 13, but called get method for type 7")
    m.remove(g)
    assert m.getGenConstrPow(g) == (x, y, 2.0)   # removal still pending
    m.update()
    assert raised(m.getGenConstrPow, g) == (20001, "general constraint not in model")


# ---------------------------------------------------------------- through addConstr

def test_general_expressions_through_addconstr(vm):
    m, x, y, z, b = vm
    c = m.addVar(vtype="B")
    w = m.addMVar(2)
    m.update()
    added = [
        (m.addConstr(z == quorixpy.max_(x, y, 3)), m.getGenConstrMax, (z, [x, y], 3.0)),
        (m.addConstr(z == quorixpy.min_([x, y], constant=1)), m.getGenConstrMin, (z, [x, y], 1.0)),
        (m.addConstr(z == quorixpy.abs_(x)), m.getGenConstrAbs, (z, x)),
        (m.addConstr(b == quorixpy.and_(c, b)), m.getGenConstrAnd, (b, [c, b])),
        (m.addConstr(b == quorixpy.or_([c])), m.getGenConstrOr, (b, [c])),
        (m.addConstr(z == quorixpy.norm(w, 2)), m.getGenConstrNorm, (z, w.tolist(), 2.0)),
    ]
    ind = m.addConstr((b == 1) >> (x + y <= 2), name="ind")
    m.update()
    assert m.NumGenConstrs == 7
    for handle, get, expected in added:
        assert get(handle) == expected
    binvar, binval, expr, sense, rhs = m.getGenConstrIndicator(ind)
    assert (binvar, binval, sense, rhs) == (b, 1, "<", 2.0) and ind.GenConstrName == "ind"
    assert [expr.getVar(i) for i in range(expr.size())] == [x, y]


def test_memory_failure_drops_the_pending_changes_with_the_mirrors():
    env = quorixpy.Env(params={"OutputFlag": 0, "MemLimit": 0.002})
    m = Model("mem", env)
    m.Params.UpdateMode = 0
    x, z = m.addVar(), m.addVar()
    m.update()
    fresh = m.addVar()
    # The library's copy of a million operands passes the memory limit.
    assert raised(m.addGenConstrMax, z, [x] * 1000000)[0] == 10001
    assert fresh._colno == -2 and m._Model__genconstrs == []
    m.update()
    assert m.NumVars == len(m.getVars()) == 2
    m.dispose()
    env.dispose()
