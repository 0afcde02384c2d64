"""The ABS and function adders (ABS, EXP, EXPA, LOGA, COS, POLY) and the NORM, AND and
function readers of Model: the order of their checks, what reaches the library, and
their help texts."""

import ctypes
import math

import pytest

from quorixpy import GenConstr, Model, QuorixError

_getpointer = ctypes.pythonapi.PyCapsule_GetPointer
_getpointer.restype = ctypes.c_void_p
_getpointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


@pytest.fixture
def vm(env):
    """A model with the variables x, y, z and the binary b; new variables wait for the
    next update."""
    m = Model("gc", env)
    m.Params.UpdateMode = 0
    x, y, z = m.addVar(name="x"), m.addVar(name="y"), m.addVar(name="z")
    b = m.addVar(vtype="B", name="b")
    m.update()
    yield m, x, y, z, b
    m.dispose()


@pytest.fixture
def other(env):
    """A second model with two variables and one EXP constraint at index 0."""
    m = Model("other", env)
    u, v = m.addVar(name="u"), m.addVar(name="v")
    m.update()
    m.addGenConstrExp(u, v)
    m.update()
    yield m, u, v
    m.dispose()


def raised(call, *args, **kwargs):
    with pytest.raises(QuorixError) as excinfo:
        call(*args, **kwargs)
    return excinfo.value.errno, excinfo.value.message


class Untouchable:
    """An argument that fails loudly once anything looks at it."""

    def __getattr__(self, name):
        raise AssertionError("examined: " + name)

    def __len__(self):
        raise AssertionError("examined: len")


class Coefficients:
    """A sequence answering only its length and integer indexing."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if not isinstance(i, int):
            raise TypeError("integer index expected")
        return self.items[i]

    def __iter__(self):
        raise AssertionError("coefficients are fetched by index")


# ---------------------------------------------------------------- adders: order of checks

def test_adder_checks_come_in_order(vm, other):
    m, x, y, z, b = vm
    foreign = other[1]
    no = Untouchable()
    x_out, y_out = (20001, "x variable not in model"), (20001, "y variable not in model")
    cases = [
        (m.addGenConstrPoly, (x, y, []), (-1, "Error: empty polynomial function")),
        (m.addGenConstrPoly, (foreign, no, no), x_out),
        (m.addGenConstrPoly, (x, foreign, no), y_out),
        (m.addGenConstrPoly, (foreign, foreign, []), x_out),
        (m.addGenConstrAbs, (foreign, no), (20001, "Variable not in model")),
        (m.addGenConstrAbs, (z, foreign), (20001, "Variable not in model")),
        (m.addGenConstrExp, (foreign, no), x_out),
        (m.addGenConstrCos, (x, foreign), y_out),
        (m.addGenConstrExpA, (x, foreign, no), y_out),
        (m.addGenConstrLogA, (foreign, no, no), x_out),
    ]
    for add, args, expected in cases:
        assert raised(add, *args) == expected, (add.__name__, args)
    # A name that cannot become bytes is looked at only after the polynomial.
    assert raised(m.addGenConstrPoly, x, y, (), name=3) == (
        -1, "Error: empty polynomial function")
    with pytest.raises(TypeError):
        m.addGenConstrPoly(x, y, None)
    with pytest.raises(TypeError):
        m.addGenConstrPoly(x, y, [1, "2"])
    assert m._Model__genconstrs == []


def test_variables_awaiting_update_or_removal(vm):
    m, x, y, z, b = vm
    fresh = m.addVar()
    for args in [(fresh, y), (x, fresh)]:
        assert raised(m.addGenConstrCos, *args)[0] == 20001
    assert raised(m.addGenConstrAbs, fresh, x) == (20001, "Variable not in model")
    m.remove(z)
    # A removal still pending: the old column reaches the library, which finds the
    # constraint broken once the column goes.
    g = m.addGenConstrAbs(x, z)
    assert g.__cindex__() == -1 and m._Model__genconstrs == [g]
    assert raised(m.update) == (10029, "General constraint 0 became invalid after removal of variable")
    assert z.__cindex__() == -2
    assert raised(m.addGenConstrExp, z, y) == (20001, "x variable not in model")
    assert raised(m.addGenConstrAbs, x, z) == (20001, "Variable not in model")


def test_base_is_a_number_converted_before_the_name(vm):
    m, x, y, z, b = vm
    for add in (m.addGenConstrExpA, m.addGenConstrLogA):
        with pytest.raises(TypeError):
            add(x, y, "3", name=3)      # the name would fail with AttributeError
        with pytest.raises(TypeError):
            add(x, y, None)
    with pytest.raises(AttributeError):
        m.addGenConstrExpA(x, y, 3, name=3)
    g = m.addGenConstrExpA(x, y, 3)
    h = m.addGenConstrLogA(y, x, a=10, name="lg")
    m.update()
    assert m.getGenConstrExpA(g) == (x, y, 3.0)
    base = m.getGenConstrLogA(h)[2]
    assert type(base) is float and base == 10.0 and h.GenConstrName == "lg"


@pytest.mark.parametrize("kind, base, message", [
    ("ExpA", 0, "non-positive base for exponential function not supported"),
    ("ExpA", -2.5, "non-positive base for exponential function not supported"),
    ("LogA", 0.0, "non-positive base for log function not supported"),
    ("LogA", -1, "non-positive base for log function not supported"),
])
def test_refused_base_appends_nothing(vm, kind, base, message):
    m, x, y, z, b = vm
    add = getattr(m, "addGenConstr" + kind)
    add(x, y, 2)
    m.update()
    add(x, y, 3)
    # The library's refusal discards its batch, the constraint queued before it too.
    assert raised(add, x, y, base) == (10003, message)
    assert len(m._Model__genconstrs) == 1
    m.update()
    assert m.NumGenConstrs == 1


def test_keyword_and_arity_errors(vm):
    m, x, y, z, b = vm
    with pytest.raises(TypeError):
        m.addGenConstrAbs(z, x, "n", "opts")
    with pytest.raises(TypeError):
        m.addGenConstrExp(x, y, options="", base=2)
    with pytest.raises(TypeError):
        m.addGenConstrPoly(x, y)
    with pytest.raises(TypeError):
        m.getGenConstrExp()
    with pytest.raises(TypeError):
        m.getGenConstrNorm(genconstr=None, extra=1)
    g = m.addGenConstrPoly(yvar=y, xvar=x, p=[1, 0], options="FuncPieces=3", name="kw")
    m.update()
    assert g.GenConstrName == "kw" and g.FuncPieces == 3
    assert m.getGenConstrPoly(genconstr=g) == (x, y, [1.0, 0.0])


# ---------------------------------------------------------------- adders: what the library gets

def library_poly(library, m, index):
    """The coefficients of a POLY constraint read straight from the library."""
    handle = _getpointer(m._cmodel, None)
    dll = library.dll
    ip, dp = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
    dll.QRXgetgenconstrPoly.argtypes = [ctypes.c_void_p, ctypes.c_int, ip, ip, ip, dp]
    xv, yv, n = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    assert dll.QRXgetgenconstrPoly(handle, index, ctypes.byref(xv), ctypes.byref(yv),
                                   ctypes.byref(n), None) == 0
    values = (ctypes.c_double * n.value)()
    assert dll.QRXgetgenconstrPoly(handle, index, None, None, None, values) == 0
    return xv.value, yv.value, list(values)


def test_coefficients_reach_the_library_in_order(vm, library):
    m, x, y, z, b = vm
    # y = 2 x^3 + 1.5 x^2 + 1, highest power first
    given = [[2, 1.5, 0, 1], (2, 1.5, 0, 1), Coefficients([2, 1.5, 0, 1])]
    gens = [m.addGenConstrPoly(x, y, p) for p in given]
    gens.append(m.addGenConstrPoly(z, x, [2, 1.5, 0, 1], name=None, options=None))
    m.update()
    for k in range(3):
        assert library_poly(library, m, k) == (0, 1, [2.0, 1.5, 0.0, 1.0])
    assert library_poly(library, m, 3) == (2, 0, [2.0, 1.5, 0.0, 1.0])


def test_default_and_none_names_arrive_empty(vm):
    m, x, y, z, b = vm
    first = m.addGenConstrExp(x, y, name="first")
    m.addGenConstrExp(x, y, name="second")
    m.update()
    m.remove(first)
    # The library names a missing name at once by the count so far (GC2, GC3, ...), an
    # empty one at the update by the index it gets after the removal (GC1, GC2, ...).
    gens = [m.addGenConstrAbs(z, x), m.addGenConstrAbs(z, x, None), m.addGenConstrExp(x, y),
            m.addGenConstrExpA(x, y, 2, None, None), m.addGenConstrLogA(x, y, 2),
            m.addGenConstrCos(x, y, name=None), m.addGenConstrPoly(x, y, [1, 0], None),
            m.addGenConstrCos(x, y, name=b"raw")]
    m.update()
    assert [g.GenConstrName for g in m.getGenConstrs()] == [
        "second", "GC1", "GC2", "GC3", "GC4", "GC5", "GC6", "GC7", "raw"]
    assert m.getGenConstrs()[1:] == gens


def test_wrappers_await_update_then_number_in_order(vm):
    m, x, y, z, b = vm
    first = m.addGenConstrAnd(b, [b])
    m.update()
    m.Params.UpdateMode = 1             # the adders' wrappers wait whatever the mode
    gens = [m.addGenConstrAbs(z, x), m.addGenConstrExp(x, y), m.addGenConstrExpA(x, y, 2),
            m.addGenConstrLogA(x, y, 2), m.addGenConstrCos(x, y),
            m.addGenConstrPoly(x, y, [1, 0, 0])]
    assert all(type(g) is GenConstr and g.__cindex__() == -1 for g in gens)
    assert m._Model__genconstrs == [first] + gens
    m.update()
    assert [g.__cindex__() for g in gens] == [1, 2, 3, 4, 5, 6]
    assert [g.GenConstrType for g in gens] == [2, 9, 10, 12, 15, 8]
    assert m.getGenConstrs() == [first] + gens


def test_abs_expression_adds_through_the_adder(vm):
    import quorixpy
    m, x, y, z, b = vm
    g = m.addConstr(z == quorixpy.abs_(x), name="absx")
    assert m._Model__genconstrs == [g] and g.__cindex__() == -1
    m.update()
    assert m.getGenConstrAbs(g) == (z, x) and g.GenConstrName == "absx"


# ---------------------------------------------------------------- getters

def test_norm_and_and_read_back(vm):
    m, x, y, z, b = vm
    inf_norm = m.addGenConstrNorm(z, [x, y], math.inf)
    big_norm = m.addGenConstrNorm(z, [y], 1e100)
    two_norm = m.addGenConstrNorm(z, [y, x], 2)
    and_empty = m.addGenConstrAnd(b, [])
    and_two = m.addGenConstrAnd(b, [b, b])
    m.update()
    res, args, which = m.getGenConstrNorm(inf_norm)
    assert res is z and args[0] is x and args[1] is y and which == float("inf")
    assert m.getGenConstrNorm(big_norm)[2] == math.inf
    which = m.getGenConstrNorm(two_norm)[2]
    assert type(which) is float and which == 2.0
    assert m.getGenConstrAnd(and_empty) == (b, [])
    res, args = m.getGenConstrAnd(and_two)
    assert res is b and len(args) == 2 and args[0] is b and args[1] is b


def test_function_getters_return_the_models_vars(vm):
    m, x, y, z, b = vm
    e = m.addGenConstrExp(x, y)
    c = m.addGenConstrCos(z, x)
    t = m.addGenConstrTan(y, z)
    lg = m.addGenConstrLog(y, x)
    la = m.addGenConstrLogA(x, z, 0.5)
    m.update()
    for get, g, expected in [(m.getGenConstrExp, e, (x, y)), (m.getGenConstrCos, c, (z, x)),
                             (m.getGenConstrTan, t, (y, z)), (m.getGenConstrLog, lg, (y, x))]:
        got = get(g)
        assert type(got) is tuple and len(got) == 2
        assert got[0] is expected[0] and got[1] is expected[1]
    got = m.getGenConstrLogA(la)
    assert got[0] is x and got[1] is z and type(got[2]) is float and got[2] == 0.5


def test_getter_refusals(vm, other):
    m, x, y, z, b = vm
    other_model = other[0]
    tan = m.addGenConstrTan(x, y)
    loga = m.addGenConstrLogA(x, y, 2)
    norm = m.addGenConstrNorm(z, [x], 1)
    m.update()
    fresh = m.addGenConstrExp(x, y)
    mismatch = "General constraint has type %d, but called get method for type %d"
    cases = [
        (m.getGenConstrCos, tan, (10003, mismatch % (16, 15))),
        (m.getGenConstrLog, loga, (10003, mismatch % (12, 11))),
        (m.getGenConstrAnd, norm, (10003, mismatch % (5, 3))),
        (m.getGenConstrNorm, tan, (10003, mismatch % (16, 5))),
        (m.getGenConstrExp, fresh, (20001, "general constraint not in model")),
        (m.getGenConstrNorm, GenConstr(m._cmodel, -2), (20001, "general constraint not in model")),
        # another model's constraint 0 would read this model's TAN constraint
        (m.getGenConstrExp, other_model.getGenConstrs()[0],
         (20001, "general constraint not in model")),
        (m.getGenConstrTan, other_model.getGenConstrs()[0],
         (20001, "general constraint not in model")),
    ]
    for get, g, expected in cases:
        assert raised(get, g) == expected, get.__name__
    assert raised(m.getGenConstrExp, GenConstr(m._cmodel, 9)) == (
        10006, "Invalid index range for general constraint query: 9")
    assert other_model.getGenConstrExp(other_model.getGenConstrs()[0]) == other[1:]


def test_getter_takes_any_indexed_object_of_no_model(vm):
    m, x, y, z, b = vm
    m.addGenConstrCos(x, y)
    m.addGenConstrLogA(y, x, 3)
    m.update()

    class Second:
        def __cindex__(self):
            return 1

    assert m.getGenConstrLogA(Second()) == (y, x, 3.0)
    m.remove(m.getGenConstrs()[0])
    assert m.getGenConstrCos(m.getGenConstrs()[0]) == (x, y)   # removal pending
    with pytest.raises(AttributeError):
        m.getGenConstrCos(object())


# ---------------------------------------------------------------- help texts

def layout(routine, purpose, arguments, returns, example):
    """A help text in the module's layout: headings indented by four, their lines by
    six, a blank line between sections, a last line of four blanks."""
    sections = [("ROUTINE", [routine]), ("PURPOSE", [purpose]), ("ARGUMENTS", arguments),
                ("RETURN VALUE", returns), ("EXAMPLE", example)]
    text = ""
    for head, lines in sections:
        text += "\n" if not text else "\n\n"
        text += "    " + head + ":" + "".join("\n      " + line for line in lines)
    return text + "\n    "


X = "xvar (Var): x variable for constraint"
Y = "yvar (Var): y variable for constraint"
NAME = "name (string): Constraint name (default is no name)"
OPTIONS = "options (string): String to specify options for PWL approximiation"
CREATED = ["The created general constraint object."]


def adder(kind, routine, arguments, example):
    return layout(routine, "Add a general constraint of type %s to the model." % kind,
                  arguments, CREATED, example)


def getter(method, kind, names, element_lines):
    tup = "(" + ", ".join(names) + ")"
    if kind in ("NORM", "AND"):
        head = ["A tuple %s that contains the data associated" % tup,
                "with the general constraint:"]
    else:
        head = ["A tuple %s that contains the data associated with" % tup,
                "the general constraint:"]
    return layout(
        method + "(genconstr)",
        "Obtain all data associated with a general constraint of type %s." % kind,
        ["genconstr (GenConstr): The general constraint of type %s whose data is" % kind,
         "                       being queried."],
        head + ["  " + line for line in element_lines],
        ["%s = model.%s(model.getGenConstrs()[0])" % (tup, method)])


HELP = {
    "addGenConstrAbs": adder(
        "ABS", "addGenConstrAbs(resvar, argvar, name)",
        ["resvar (Var): Resultant variable of ABS constraint",
         "argvar (Var): Argument variable of ABS constraint", NAME],
        ['genconstr = model.addGenConstrAbs(z, x1, "myAbsConstr")']),
    "addGenConstrExp": adder("EXP", "addGenConstrExp(xvar, yvar, name, options)",
                             [X, Y, NAME, OPTIONS], ["genconstr = model.addGenConstrExp(x, y)"]),
    "addGenConstrLogA": adder(
        "LOGA", "addGenConstrLogA(xvar, yvar, a, name, options)",
        [X, Y, "a (float): Base of logarithmic function", NAME, OPTIONS],
        ["genconstr = model.addGenConstrLogA(x, y, 10)"]),
    "addGenConstrCos": adder("COS", "addGenConstrCos(xvar, yvar, name, options)",
                             [X, Y, NAME, OPTIONS], ["genconstr = model.addGenConstrCos(x, y)"]),
    "addGenConstrPoly": adder(
        "POLY", "addGenConstrPoly(xvar, yvar, p, name, options)",
        [X, Y, "p (list of float): Coefficients for polynomial function", NAME, OPTIONS],
        ["genconstr = model.addGenConstrPoly(x, y, [2, 1.5, 0, 1])",
         "for y = 2 x^3 + 1.5 x^2 + 1"]),
    "getGenConstrAnd": getter(
        "getGenConstrAnd", "AND", ["resvar", "vars"],
        ["resvar (Var): Resultant variable of AND constraint",
         "vars (list of Var): Operand variables of AND constraint"]),
    "getGenConstrExp": getter("getGenConstrExp", "EXP", ["xvar", "yvar"], [X, Y]),
    "getGenConstrLog": getter("getGenConstrLog", "LOG", ["xvar", "yvar"], [X, Y]),
    "getGenConstrLogA": getter("getGenConstrLogA", "LOGA", ["xvar", "yvar", "a"],
                               [X, Y, "a (float): Base of logarithmic function"]),
    "getGenConstrCos": getter("getGenConstrCos", "COS", ["xvar", "yvar"], [X, Y]),
    "getGenConstrTan": getter("getGenConstrTan", "TAN", ["xvar", "yvar"], [X, Y]),
}

# Two written out whole, so the layout itself is pinned down.
HELP["addGenConstrExpA"] = """
    ROUTINE:
      addGenConstrExpA(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type EXPA to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): Base of exponential function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrExpA(x, y, 3)
    """
HELP["getGenConstrNorm"] = """
    ROUTINE:
      getGenConstrNorm(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type NORM.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type NORM whose data is
                             being queried.

    RETURN VALUE:
      A tuple (resvar, vars, which) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of NORM constraint
        vars (list of Var): Operand variables of NORM constraint
        which (float): Which norm?

    EXAMPLE:
      (resvar, vars, which) = model.getGenConstrNorm(model.getGenConstrs()[0])
    """


@pytest.mark.parametrize("method", sorted(HELP))
def test_help_texts(method):
    assert getattr(Model, method).__doc__ == HELP[method]
