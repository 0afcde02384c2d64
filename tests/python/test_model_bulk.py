"""Bulk model building: addVars, addConstrs, addLConstr, remove, the model's own
parameters, name lookups, the representation and long log messages."""

import collections
import ctypes
import math
import sys

import numpy
import pytest

import quorixpy
from modelkit import LibModel, _getpointer
from quorixpy import (QRX, Constr, Env, Model, MConstr, MVar, QuorixError, Var, quicksum,
                      tupledict, tuplelist)

FREED = "Model has already been freed"
INF = math.inf


@pytest.fixture
def loud(capsys):
    """A model whose log reaches the standard output, read through capsys."""
    e = Env()
    m = Model("loud", e)
    capsys.readouterr()
    yield m
    m.dispose()
    e.dispose()


def attrs(m, td, names):
    values = list(td.values())
    return {name: m.getAttr(name, values) for name in names}


# ---------------------------------------------------------------- addVars

# (index arguments, keyword arguments, keys in order, attributes read back in key order)
ADDVARS_CASES = [
    ((3,), {}, [0, 1, 2],
     {"LB": [0.0] * 3, "UB": [INF] * 3, "Obj": [0.0] * 3, "VType": ["C"] * 3}),
    ((2, 3), {"name": "x"}, [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2)],
     {"VarName": ["x[0,0]", "x[0,1]", "x[0,2]", "x[1,0]", "x[1,1]", "x[1,2]"]}),
    ((["a", "b"],), {"name": "y", "ub": {"a": 5}}, ["a", "b"],
     {"VarName": ["y[a]", "y[b]"], "UB": [5.0, INF]}),
    ((tuplelist([(1, 2), (3, 4)]), 2), {"name": "z"}, [(1, 2, 0), (1, 2, 1), (3, 4, 0), (3, 4, 1)],
     {"VarName": ["z[1,2,0]", "z[1,2,1]", "z[3,4,0]", "z[3,4,1]"]}),
    ((tuplelist([(1, "a"), (2, "b")]),), {"name": "t"}, [(1, "a"), (2, "b")],
     {"VarName": ["t[1,a]", "t[2,b]"]}),
    (("ab", 2), {"obj": [[1, 2], [3, 4]]}, [("a", 0), ("a", 1), ("b", 0), ("b", 1)],
     {"Obj": [1.0, 2.0, 3.0, 4.0]}),
    ((2,), {"lb": 1, "vtype": ["B", "I"]}, [0, 1], {"LB": [1.0, 1.0], "VType": ["B", "I"]}),
    ((2,), {"lb": -QRX.INFINITY, "ub": float("inf")}, [0, 1],
     {"LB": [-INF, -INF], "UB": [INF, INF]}),
    ((2,), {"name": ["p", "q"], "vtype": "b"}, [0, 1],
     {"VarName": ["p", "q"], "VType": ["B", "B"]}),
    ((3,), {"vtype": ["S", b"I", bytearray(b"C")]}, [0, 1, 2], {"VType": ["S", "I", "C"]}),
    ((3,), {"name": ["u", "v", "u"], "lb": numpy.array([1.0, 2.0, 3.0])}, [0, 1, 2],
     {"VarName": ["u[0]", "u[1]", "u[2]"], "LB": [1.0, 2.0, 3.0]}),
    ((1,), {"name": ["z"]}, [0], {"VarName": ["z[0]"]}),
]


@pytest.mark.parametrize("indexes, kwargs, keys, expected", ADDVARS_CASES)
def test_add_vars_index_forms_and_settings(model, indexes, kwargs, keys, expected):
    td = model.addVars(*indexes, **kwargs)
    assert type(td) is tupledict and list(td.keys()) == keys
    assert all(type(v) is Var for v in td.values())
    model.update()
    assert model.NumVars == len(keys) and model.getVars() == list(td.values())
    assert attrs(model, td, expected) == expected


def test_add_vars_without_names_passes_none(model):
    td = model.addVars(3, name=["", "", ""])
    model.update()
    assert model.getVarByName("") is None and model.NumVars == 3
    assert model.getVars() == [td[0], td[1], td[2]]


@pytest.mark.parametrize("mode", [0, 1])
def test_add_vars_index_codes(env, mode):
    m = Model("m", env)
    m.Params.UpdateMode = mode
    m.addVars(2)
    m.update()
    td = m.addVars(3)
    expected = [2, 3, 4] if mode == 1 else [-1, -1, -1]
    assert [v._colno for v in td.values()] == expected
    m.update()
    assert [v._colno for v in td.values()] == [2, 3, 4]
    m.dispose()


# (index arguments, keyword arguments, exception type, its text or errno)
ADDVARS_ERRORS = [
    ((2, 2), {"foo": 1}, TypeError, "addVars() got unexpected keyword argument(s) ['foo']"),
    ((), {}, IndexError, None),
    ((True,), {}, TypeError, None),
    ((2.5,), {}, TypeError, None),
    ((2,), {"lb": [1, 2, 3]}, ValueError, "Argument 'lb' has length 3, but 2 variables are added"),
    ((3,), {"ub": [0, 0]}, ValueError, "Argument 'ub' has length 2, but 3 variables are added"),
    ((2,), {"name": ["a", "b", "c"]}, ValueError,
     "Argument 'name' has length 3, but 2 variables are added"),
    ((2,), {"vtype": ["B"]}, ValueError, "Argument 'vtype' has length 1, but 2 variables are added"),
    ((2,), {"vtype": "BI"}, ValueError,
     "only single character unicode strings can be converted to Py_UCS4, got length 2"),
    ((2,), {"vtype": ["B", 7]}, TypeError, None),
    ((2,), {"name": [1, 2]}, TypeError, None),
    ((2,), {"name": [b"ab", "cd"]}, TypeError, None),
    ((2,), {"name": [b"ab", b"cd"]}, ValueError,
     "Argument 'name' has length 4, but 2 variables are added"),
    ((2,), {"lb": ["a", "b"]}, TypeError, None),
    ((2,), {"name": "\u00e9"}, OverflowError,
     ("Cannot convert ", "\u00e9[0]", "to ASCII characters")),
    ((2,), {"vtype": "Q"}, QuorixError, 10003),
    ((2,), {"lb": math.nan}, QuorixError, 10003),
    ((1,), {"name": "n" * 300}, QuorixError, 10003),
    (([1, 1],), {}, KeyError, "Duplicate keys in Model.addVars()"),
    (([1, 2], [3, 3]), {}, KeyError, "Duplicate keys in Model.addVars()"),
]


@pytest.mark.parametrize("indexes, kwargs, exc, detail", ADDVARS_ERRORS)
def test_add_vars_refusals_add_nothing(model, indexes, kwargs, exc, detail):
    model.addVar()
    model.update()
    with pytest.raises(exc) as excinfo:
        model.addVars(*indexes, **kwargs)
    if exc is QuorixError:
        assert excinfo.value.errno == detail
    elif exc in (OverflowError, KeyError):
        assert excinfo.value.args == (detail,)
    elif detail is not None:
        assert str(excinfo.value) == detail
    assert len(model._Model__vars) == 1
    model.update()
    assert model.NumVars == 1


def test_add_vars_empty_and_disposed(library, env_handle, model):
    lib = LibModel(library, env_handle)
    adopted = Model(cmodel=lib.capsule)
    for empty in (0, [], -3, (2, 0)):
        args = empty if isinstance(empty, tuple) else (empty,)
        result = adopted.addVars(*args, lb="not looked at")
        assert type(result) is tupledict and len(result) == 0
    # Nothing added, and the lists were not even built.
    assert adopted._Model__vars is None
    adopted.dispose()
    model.dispose()
    with pytest.raises(QuorixError) as excinfo:
        model.addVars(2, foo=1)
    assert (excinfo.value.errno, excinfo.value.message) == (0, FREED)


def test_listify_and_indexname_helpers():
    lister = Model._Model__listify(2, 3, lb=[[1, 2, 3], [4, 5, 6]], name=[["x", "y"], ["z"]],
                                   vtype=(c for c in "BI"), obj=[b"ab"])
    assert lister.len == 6 and lister.index[1] == (0, 1)
    assert lister.listify("lb", 0.0) == [1, 2, 3, 4, 5, 6]
    assert lister.listify("name", "") == ["x", "y", "z"]
    assert lister.listify("vtype", "C") == ["B", "I"]
    assert lister.listify("obj", 0.0) == [97, 98]
    assert lister.listify("ub", 1e100) == [1e100] * 6
    single = Model._Model__listify([(1, 2), (3, 4)], lb={(1, 2): 7})
    assert single.index == [(1, 2), (3, 4)] and single.listify("lb", 0.0) == [7, 0.0]
    # With several index arguments a tuple subclass element is one key field.
    Pair = collections.namedtuple("Pair", "a b")
    assert Model._Model__listify([Pair(1, 2)], 1).index == [(Pair(1, 2), 0)]
    indexname = Model._Model__indexname

    class Text(str):
        pass
    cases = [(("x", "ab"), "x[ab]"), (("x", ("ab", 1)), "x[ab,1]"), (("x", 7), "x[7]"),
             (("x", 2.5), "x[2.5]"), (("x", Text("ab")), "x[a,b]"), ((5, (1, 2)), "5[1,2]"),
             (("x", ()), "x[]"), (("x", ((1, 2), 3)), "x[(1, 2),3]"), (("x", [4, 5]), "x[4,5]"),
             (("", 1), ""), ((None, 1), "")]
    assert [indexname(*args) for args, _ in cases] == [text for _, text in cases]


# ---------------------------------------------------------------- addConstrs

@pytest.fixture
def grid(model):
    x = model.addVars(3, name="x")
    y = model.addVars(["a", "b"], name="y")
    model.update()
    return model, x, y


def test_add_constrs_keys_and_names(grid):
    m, x, y = grid
    seen = []

    def watched(i):
        seen.append(sys.stdout)
        return i

    stdout = sys.stdout
    c = m.addConstrs((x[watched(i)] + y[j] <= 1 for i in range(3) for j in "ab" if i != 1),
                     name="c")
    assert list(c.keys()) == [(0, "a"), (0, "b"), (2, "a"), (2, "b")]
    assert sys.stdout is stdout and all(out is stdout for out in seen)
    one = m.addConstrs((x[i] >= 0 for i in range(3)), name="one")
    # A loop variable used by an inner generator is a cell variable; it keeps its place.
    inner = m.addConstrs((x[i] + quicksum(y[k] for k in "ab" if k != j) <= 2
                          for i in range(2) for j in "ab"), name="in")
    pairs = m.addConstrs((x[i] <= j for i, j in [(0, 5), (1, 6)]), name="p")
    m.update()
    assert list(one.keys()) == [0, 1, 2]
    assert list(inner.keys()) == [(0, "a"), (0, "b"), (1, "a"), (1, "b")]
    assert m.getAttr("ConstrName", list(c.values())) == ["c[0,a]", "c[0,b]", "c[2,a]", "c[2,b]"]
    assert m.getAttr("ConstrName", list(one.values())) == ["one[0]", "one[1]", "one[2]"]
    assert m.getAttr("ConstrName", list(pairs.values())) == ["p[0,5]", "p[1,6]"]
    assert m.getConstrByName("c[2,b]") is c[2, "b"]
    assert m.NumNZs == 4 * 2 + 3 + 4 * 2 + 2


def test_add_constrs_name_forms_and_repeats(grid):
    m, x, y = grid
    named = m.addConstrs((y[k] <= 1 for k in "ab"), name="_")
    partial = m.addConstrs((x[i] <= 1 for i in range(3)), name={0: "first", 2: "last"})
    repeated = m.addConstrs((x[0] <= i for i in [1, 1]))
    empty = m.addConstrs(x[i] <= 1 for i in [])
    m.update()
    assert m.getAttr("ConstrName", list(named.values())) == ["a", "b"]
    # An empty name leaves the row to the library's default name.
    assert m.getAttr("ConstrName", list(partial.values())) == ["first", "R3", "last"]
    # Both rows stay in the model; the dictionary keeps the second.
    assert len(repeated) == 1 and repeated[1] is m.getConstrs()[-1] and m.NumConstrs == 7
    assert type(empty) is tupledict and len(empty) == 0


def test_add_constrs_refusals(grid):
    m, x, y = grid
    for constrs in ([x[0] <= 1], (x[0] <= 1,)):
        with pytest.raises(KeyError) as excinfo:
            m.addConstrs(constrs)
        assert excinfo.value.args == ("Missing constraint index",)
    finished = (x[i] <= 1 for i in range(2))
    list(finished)
    with pytest.raises(KeyError):
        m.addConstrs(finished)
    # A refused element stops the call; the earlier rows stay.
    with pytest.raises(QuorixError):
        m.addConstrs((x[0] <= 1 if i == 0 else None for i in range(2)))
    # "_" names a row by its key, which must then be a string.
    with pytest.raises(AttributeError):
        m.addConstrs((x[0] <= 1 for i in [(1, 2)]), name="_")
    m.update()
    assert m.NumConstrs == 1


def test_add_constrs_rows_match_add_constr(grid):
    # Every form gives addConstrs the row, sense, right-hand side and name that
    # addConstr gives it: merged repeats, constants on both sides, int and float sides,
    # chained sums and a handle whose removal is queued.
    m, x, y = grid
    chained = quicksum(x[i] for i in range(3))
    for _ in range(300):
        chained = chained + y["a"]
    m.remove(y["b"])
    forms = [
        lambda: 2.0 * x[0] - x[1] + 3.5 <= 1.25,
        lambda: x[0] + x[0] + 0.5 * x[2] >= -2.0,
        lambda: quicksum([x[1], 2.0 * x[2], 4]) == 7,
        lambda: x[1] <= 3.0,
        lambda: 1.0 <= x[2] + 1.0,
        lambda: -0.0 * x[0] >= 0.0,
        lambda: chained <= 9.0,
        lambda: x[0] + y["b"] <= 1.0,
        lambda: x[0] + x[1] == [1.0, 4.0],
    ]
    bulk = m.addConstrs((forms[i]() for i in range(len(forms))), name="b")
    single = [m.addConstr(form(), name="s[%d]" % i) for i, form in enumerate(forms)]
    m.update()

    def row(c):
        r = m.getRow(c)
        # A range row's own variable is named after the row.
        names = [r.getVar(k).VarName for k in range(r.size())]
        terms = sorted(("Rg" if n.startswith("Rg") else n, r.getCoeff(k))
                       for k, n in enumerate(names))
        return terms, c.Sense, c.RHS

    for i, c in enumerate(single):
        assert row(bulk[i]) == row(c)
        assert bulk[i].ConstrName == "b[%d]" % i

    other = Model(env=m._uenv)
    z = other.addVar()
    other.update()
    m.Params.UpdateMode = 0
    m.update()
    late = m.addVar()
    for refused in (x[0] + z <= 1.0, late + x[0] <= 1.0):
        with pytest.raises(QuorixError) as excinfo:
            m.addConstrs((refused for i in range(2)), name="r")
        assert (excinfo.value.errno, excinfo.value.message) == (20001, "Variable not in model")
    other.dispose()
    m.update()
    assert m.NumConstrs == 2 * len(forms)


def test_add_constrs_update_mode_one(model):
    model.Params.UpdateMode = 1
    x = model.addVars(2)
    c = model.addConstrs((x[0] + x[i] <= 1.0 for i in range(2)), name="c")
    assert [c[i].index for i in range(2)] == [0, 1]
    model.update()
    assert model.NumConstrs == 2 and c[1].ConstrName == "c[1]"


# Keys whose names are written without the str form of each key, and their neighbours
# that take the str form: extreme and overflowing ints, bool, mixed and empty tuples.
NAME_KEYS = [[7, -3, 2 ** 63 - 1, -2 ** 63, 2 ** 70, True, 3.5],
             [(4, -2), (4, "a"), (False, 5), (2 ** 64, 0)]]


def key_name(stem, key):
    return "%s[%s]" % (stem, ",".join(str(p) for p in key) if type(key) is tuple else key)


@pytest.mark.parametrize("stem", ["x", "é"])
@pytest.mark.parametrize("keys", NAME_KEYS, ids=["scalars", "tuples"])
def test_bulk_names_of_every_key_kind(model, stem, keys):
    row = dict(zip(map(repr, keys), model.addVars(len(keys)).values()))
    model.update()
    c = model.addConstrs((row[repr(k)] <= 1.0 for k in keys), name=stem)
    if stem == "x":
        x = model.addVars(keys, name=stem)
        assert list(x.keys()) == keys
    else:
        # Variable names are ASCII: the bad stem is refused before anything is added.
        with pytest.raises(OverflowError):
            model.addVars(keys, name=stem)
        x = {}
    model.update()
    expected = [key_name(stem, k) for k in keys]
    assert list(c.keys()) == keys
    assert model.getAttr("ConstrName", list(c.values())) == expected
    assert [v.VarName for v in x.values()] == (expected if x else [])
    assert model.NumVars == len(keys) * (2 if x else 1)


def test_genexpr_key_of_a_generator_function():
    def rows():
        total = 0
        for i in range(2):
            for j in range(2):
                total += 1
                yield i + j
    gen = rows()
    key = Model._Model__genexpr_key(gen)
    next(gen)
    next(gen)
    assert key() == (0, 1)


# ---------------------------------------------------------------- addLConstr

@pytest.fixture
def lxy(model):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    model.update()
    return model, x, y


def _row(library, m, c):
    # The row's terms read through the library, by variable name.
    dll = library.dll
    dll.QRXgetcoeff.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                ctypes.POINTER(ctypes.c_double)]
    handle = _getpointer(m._cmodel, None)
    terms = []
    for v in m.getVars():
        value = ctypes.c_double()
        assert dll.QRXgetcoeff(handle, c.__cindex__(), v.__cindex__(), ctypes.byref(value)) == 0
        if value.value != 0.0:
            terms.append((v.VarName, value.value))
    return terms, c.Sense, c.RHS, c.ConstrName


# (arguments made from x and y, row read back: terms, sense, rhs, name)
LCONSTR_FORMS = [
    (lambda x, y: (x + y <= 1,), ([("x", 1.0), ("y", 1.0)], "<", 1.0, "R0")),
    (lambda x, y: (x + y, "<", 1), ([("x", 1.0), ("y", 1.0)], "<", 1.0, "R0")),
    (lambda x, y: (x + y <= 1, "c1"), ([("x", 1.0), ("y", 1.0)], "<", 1.0, "c1")),
    (lambda x, y: (2 * x + 3, ">=", y - 1), ([("x", 2.0), ("y", -1.0)], ">", -4.0, "R0")),
    (lambda x, y: (x, "=", x), ([], "=", 0.0, "R0")),
    (lambda x, y: (5, "<", 3), ([], "<", -2.0, "R0")),
    (lambda x, y: (True,), ([], "<", 0.0, "R0")),
    (lambda x, y: (False,), ([], "<", -1.0, "R0")),
    (lambda x, y: (x, "==", 2 * y, "eq"), ([("x", 1.0), ("y", -2.0)], "=", 0.0, "eq")),
    (lambda x, y: (x + 2 * y, "<=", 4), ([("x", 1.0), ("y", 2.0)], "<", 4.0, "R0")),
    (lambda x, y: (y, ">=", x + 1), ([("x", -1.0), ("y", 1.0)], ">", 1.0, "R0")),
    (lambda x, y: (x >= y + 2,), ([("x", 1.0), ("y", -1.0)], ">", 2.0, "R0")),
    (lambda x, y: (3 <= x + y,), ([("x", 1.0), ("y", 1.0)], ">", 3.0, "R0")),
    (lambda x, y: (x, "<", 7.5), ([("x", 1.0)], "<", 7.5, "R0")),
]


@pytest.mark.parametrize("make, expected", LCONSTR_FORMS)
def test_add_lconstr_forms(library, lxy, make, expected):
    m, x, y = lxy
    c = m.addLConstr(*make(x, y))
    assert type(c) is Constr and m._Model__constrs[-1] is c
    m.update()
    assert _row(library, m, c) == expected


def test_add_lconstr_refusals(lxy, env):
    m, x, y = lxy
    # Under UpdateMode 0 a new variable has no index until the update.
    m.Params.UpdateMode = 0
    m.update()
    other = Model("other", env)
    z = other.addVar()
    other.update()
    pending = m.addVar()
    refusals = [
        (x + y <= 1, "c1", None, "c2"),
        (x + y <= 1, None, 1, ""),
        (1,),
        (True, None, 0),
        (x + y,),
        (x * x, "<", 1),
        (x, "<", "text"),
        (x, "", 1),
        (x, None, y),
        (z + x <= 1,),
        (x, "<", z),
        (pending, "<", 1),
        (x, "?", 1),
        (x, "<", 1, 7),
    ]
    for args in refusals:
        with pytest.raises(QuorixError) as excinfo:
            m.addLConstr(*args)
        assert (excinfo.value.errno, excinfo.value.message) == \
            (0, "Invalid argument to Model.addLConstr"), args
    assert excinfo.value.__context__ is not None
    assert len(m._Model__constrs) == 0
    m.update()
    assert m.NumConstrs == 0
    other.dispose()


@pytest.mark.parametrize("mode", [0, 1])
def test_add_lconstr_index_codes(env, mode):
    m = Model("m", env)
    m.Params.UpdateMode = mode
    x = m.addVar()
    m.update()
    m.addLConstr(x, "<", 1)
    c = m.addLConstr(x, ">", 0)
    assert c._rowno == (1 if mode == 1 else -1)
    m.dispose()


# ---------------------------------------------------------------- remove

class StandInMVar(MVar):
    def __init__(self, handles):
        self._vararr = numpy.array(handles, dtype=object)


class StandInMConstr(MConstr):
    def __init__(self, handles):
        self._constrarr = numpy.array(handles, dtype=object)


def test_remove_walks_nested_containers(model):
    x = model.addVars(8, name="x")
    model.update()
    c = [model.addConstr(x[0] + x[k] <= k) for k in range(4)]
    q = model.addConstr(x[1] * x[1] <= 1)
    model.update()
    xs = [x[k] for k in range(8)]
    grid = StandInMVar([[xs[5], xs[6]], [xs[7], xs[5]]])
    assert model.remove([xs[1], (c[0], [c[2]]), tupledict({xs[0]: q}), {"k": []}, (), grid,
                         StandInMConstr([c[3]])]) is None
    # A dict is walked by its values: its key x[0] stays.
    assert (xs[1]._colno, xs[0]._colno, c[0]._rowno) == (-4, 0, -3)
    assert xs[1].__cindex__() == 1 and model._Model__delvars and model._Model__delconstrs
    model.remove(xs[1])
    assert xs[1]._colno == -4
    model.update()
    assert [v._colno for v in xs] == [0, -2, 1, 2, 3, -2, -2, -2]
    assert [r._rowno for r in c] == [-2, 0, -2, -2] and q._qconstrno == -2
    assert model.getVars() == [xs[0], xs[2], xs[3], xs[4]]
    assert (model.NumVars, model.NumConstrs, model.NumQConstrs) == (4, 1, 0)
    assert model.getVarByName("x[3]") is xs[3] and model.getVarByName("x[1]") is None
    model.remove(xs[1])
    assert xs[1]._colno == -2


def test_remove_refusals(model, env):
    model.Params.UpdateMode = 0
    x = model.addVar()
    model.update()
    other = Model("other", env)
    y = other.addVar()
    other.update()
    pending = [model.addVar(), model.addConstr(x <= 1), model.addConstr(x * x <= 1)]
    bad = "Item to be removed not a Var, MVar, Constr, MConstr, SOS, QConstr, or GenConstr"
    cases = [([x, 5], bad), ({x}, bad), (None, bad), (x + 1, bad), (x <= 1, bad),
             (y, "Item to be removed is not in model"),
             (pending[0], "Tried to remove a variable that does not exist"),
             (pending[1], "Tried to remove a constraint that does not exist"),
             (pending[2], "Tried to remove a quadratic constraint that does not exist")]
    for items, text in cases:
        with pytest.raises(QuorixError) as excinfo:
            model.remove(items)
        assert (excinfo.value.errno, excinfo.value.message) == (-1, text)
    # No rollback: x, handled before the number 5, stays marked.
    assert x._colno == -3
    other.dispose()


# ---------------------------------------------------------------- parameters

def test_model_parameters_stay_with_the_model(env):
    first = Model("first", env)
    first.setParam("TimeLimit", 10)
    second = Model("second", env)
    assert first.Params.TimeLimit == 10.0
    assert second.Params.TimeLimit == INF and env._getParamInfo("TimeLimit")[2] == INF
    second.setParam("timelimit", 20)
    first.setParam("Time_Limit", 30)
    assert (first.Params.TimeLimit, second.Params.TimeLimit) == (30.0, 20.0)
    first.setParam("TimeLimit", "Default")
    assert first.Params.TimeLimit == INF
    second.resetParams()
    assert second.Params.TimeLimit == INF
    assert first.getParamInfo("TimeLimit") == ("TimeLimit", float, INF, 0.0, INF, INF)
    assert first.getParamInfo("Thread*") == ("Threads", int, 0, 0, 1024, 0)
    first.fixTuneParam("Method")
    with pytest.raises(QuorixError) as excinfo:
        first.setParam("TimeLimit", -1)
    assert (excinfo.value.errno, excinfo.value.message) == \
        (10008, "Unable to set parameter TimeLimit to value -1 (minimum is 0)")
    first.dispose()
    for call in (lambda: first.setParam("TimeLimit", 1), first.resetParams,
                 lambda: first.getParamInfo("TimeLimit"), lambda: first.fixTuneParam("Method")):
        with pytest.raises(QuorixError) as excinfo:
            call()
        assert (excinfo.value.errno, excinfo.value.message) == (0, FREED)
    second.dispose()


def test_parameter_pattern_notices_go_to_the_model_log(loud, capsys):
    before = loud.Params.TimeLimit
    loud.setParam("*Limit", 5)
    out = capsys.readouterr().out
    assert out.startswith("Matching parameters: ['") and "'TimeLimit'" in out
    assert loud.Params.TimeLimit == before
    assert loud.getParamInfo("*Limit") is None
    out = capsys.readouterr().out
    assert out.startswith("Matching parameters:['") and "TimeLimit" in out
    assert loud.getParamInfo("NoSuchThing") is None
    loud.setParam("NoSuch*", 1)
    assert capsys.readouterr().out == ("No parameters matching 'NoSuchThing' found\n"
                                       "No parameters matching 'NoSuch*' found\n")
    with pytest.raises(QuorixError) as excinfo:
        loud.setParam("QUOR_PAR_nothing", 1)
    assert (excinfo.value.errno, excinfo.value.message) == (0, "Unknown parameter QUOR_PAR_nothing")
    loud.resetParams()
    assert capsys.readouterr().out == "Reset all parameters\n"


def test_reset_params_keeps_the_interactive_log_file(monkeypatch, tmp_path, env):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(quorixpy.quorix, "_quorix__interactive", True)
    m = Model("m", env)
    m.resetParams()
    assert m.Params.LogFile == ""
    m.dispose()
    # Adopted models have no creating environment: with no default environment either,
    # both sides of the identity test are None.
    monkeypatch.setattr(quorixpy.quorix, "_defaultenv", None)
    m = Model("m", env)
    m._uenv = None
    m.resetParams()
    assert m.Params.LogFile == "quorix.log"
    m._uenv = env
    m.dispose()


# ---------------------------------------------------------------- name lookups

def test_lookups_follow_updates_renames_and_removals(model):
    with pytest.raises(QuorixError) as excinfo:
        model.getVarByName("x")
    assert (excinfo.value.errno, excinfo.value.message) == \
        (10005, "No variable names available to index")
    first = model.addVar(name="first")
    model.update()
    x = model.addVar(name="x")
    assert model.getVarByName("x") is None and model.getVarByName("first") is first
    model.update()
    assert model.getVarByName("x") is x and model.getVarByName("X") is None
    twin = model.addVar(name="x")
    c = model.addConstr(x + twin <= 1, name="c")
    q = model.addConstr(x * x <= 1, name="q")
    model.update()
    assert model.getVarByName("x") is x and model.getConstrByName("c") is c
    assert model.getConstrByName("q") is None
    x.VarName = "renamed"
    c.ConstrName = "d"
    model.update()
    assert model.getVarByName("renamed") is x and model.getVarByName("x") is twin
    assert model.getConstrByName("d") is c and model.getConstrByName("c") is None
    model.remove(x)
    model.update()
    assert model.getVarByName("renamed") is None and model.getVarByName("x") is twin
    assert q is model.getQConstrs()[0]
    model.dispose()
    with pytest.raises(QuorixError) as excinfo:
        model.getVarByName("x")
    assert (excinfo.value.errno, excinfo.value.message) == (0, FREED)


def test_constr_name_over_all_kinds(model):
    x = model.addVars(3)
    model.update()
    model.addConstr(x[0] <= 1, name="lin")
    model.addConstr(x[1] <= 1)
    model.addConstr(x[0] * x[0] <= 1)
    model.addConstr(x[1] * x[1] <= 1, name="quad")
    model.update()
    names = [model._getConstrName(k) for k in range(4)]
    assert names == ["lin", "R1", "QC0", "quad"]


# ---------------------------------------------------------------- repr and long messages

def test_repr_forms(env):
    m = Model("plan", env)
    x = m.addVars(2, vtype="B")
    m.addConstr(x[0] + x[1] <= 1)
    m.update()
    assert repr(m) == ("<quorix.Model MIP instance plan: 1 constrs, 2 vars, "
                       "Parameter changes: OutputFlag=0>")
    plain = Env()
    unnamed = Model(env=plain)
    unnamed.addVars(2)
    unnamed.update()
    for k in range(3):
        unnamed.addLConstr(True)
    unnamed.update()
    assert repr(unnamed) == ("<quorix.Model Continuous instance Unnamed: 3 constrs, 2 vars, "
                             "No parameter changes>")
    unnamed.setParam("WorkerPassword", "secret")
    assert repr(unnamed).endswith("Parameter changes: WorkerPassword=(user-defined)>")
    unnamed.dispose()
    plain.dispose()
    m.dispose()
    assert repr(m) == "<quorix.Model empty model>"


def test_split_long_message(loud, capsys):
    words = " ".join("abcdefgh%d" % (k % 10) for k in range(20))
    assert len(words) == 199
    loud._splitlongmessage(words)
    lines = capsys.readouterr().out.splitlines()
    assert [len(line) for line in lines] == [89, 79, 29]
    assert [len(line.split()) for line in lines] == [9, 8, 3]
    loud._splitlongmessage("  x + y - z", sep="+-", length=5)
    assert capsys.readouterr().out == "x\n+ y\n- z\n"
    loud._splitlongmessage("")
    assert capsys.readouterr().out == ""
    # A run without a separator is cut at the window's end: every character once.
    long_word = "".join(chr(ord("a") + k % 26) for k in range(300))
    loud._splitlongmessage("head " + long_word + " tail")
    lines = capsys.readouterr().out.splitlines()
    assert "".join(lines).replace(" ", "") == "head" + long_word + "tail"
    assert max(len(line) for line in lines) <= 90
    with pytest.raises(ValueError):
        loud._splitlongmessage("x" * 100, sep="")
