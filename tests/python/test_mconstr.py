"""Matrix constraints (addMConstr, MConstr) and the matrix objective (setMObjective)."""

import sys
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

from quorixpy import QRX, Constr, MConstr, Model, MVar, QuorixError


def approx(values):
    return pytest.approx(values, rel=1e-9, abs=1e-9)


def terms(m, constr):
    row = m.getRow(constr)
    return [(row.getCoeff(i), row.getVar(i)) for i in range(row.size())]


def same_terms(got, want):
    return len(got) == len(want) and all(
        g[0] == w[0] and g[1] is w[1] for g, w in zip(got, want))


DENSE = np.array([[1.0, 0.0, 2.0], [0.0, 3.0, 4.0]])


@pytest.mark.parametrize("form", [
    lambda a: a, lambda a: a.astype(int), sp.csr_matrix, sp.csc_matrix, sp.coo_matrix,
    lambda a: sp.csr_matrix(a).tolil(), lambda a: sp.csr_matrix(a).todok(),
    lambda a: sp.csr_matrix(a).todia(), lambda a: sp.bsr_matrix(a)])
def test_every_matrix_form_gives_the_same_rows(model, form):
    x = model.addMVar(3)
    model.update()
    c = model.addMConstr(form(DENSE), x, "<", [1.0, 2.0], "c")
    model.update()
    assert isinstance(c, MConstr) and c.shape == (2,)
    assert same_terms(terms(model, c[0]), [(1.0, x[0]), (2.0, x[2])])
    assert same_terms(terms(model, c[1]), [(3.0, x[1]), (4.0, x[2])])
    assert c.ConstrName.tolist() == ["c[0]", "c[1]"]
    assert c.RHS.tolist() == [1.0, 2.0] and c.Sense.tolist() == ["<", "<"]


def test_names_senses_and_merged_columns(model):
    x = model.addMVar(3)
    model.update()
    d = model.addMConstr(np.ones((1, 2)), [x[2], x[2]], np.array([">"]), np.array([1.5]), "d")
    mixed = model.addMConstr(np.eye(3), None, ["<", b">", np.str_("=")], (1, 2, 3))
    # A text sense goes to every row by its first character.
    wide = model.addMConstr(np.eye(3), x, "<=", np.zeros(3))
    model.update()
    assert d.ConstrName.tolist() == ["d"]
    assert same_terms(terms(model, d[0]), [(2.0, x[2])])
    assert mixed.Sense.tolist() == ["<", ">", "="] and mixed.RHS.tolist() == [1, 2, 3]
    assert wide.Sense.tolist() == ["<"] * 3
    assert model.getConstrByName("d") is d[0]


def test_update_mode_numbers_the_new_rows(env):
    for mode, codes in [(1, [1, 2]), (0, [-1, -1])]:
        m = Model("m", env)
        m.Params.UpdateMode = mode
        x = m.addMVar(2)
        m.update()
        m.addConstr(x[0] <= 1)
        c = m.addMConstr(np.eye(2), x, "<", [1, 1])
        assert c._idxarr().tolist() == codes
        m.update()
        assert c._idxarr().tolist() == [1, 2] and m.getConstrs()[1:] == c.tolist()
        m.dispose()


def test_zero_rows_give_an_empty_handle(model):
    x = model.addMVar(3)
    c = model.addMConstr(np.zeros((0, 3)), x, "<", [])
    model.update()
    assert c.shape == (0,) and c._cmodel is None and model.NumConstrs == 0
    assert repr(c) == "<(0,) matrix constraint>"


@pytest.mark.parametrize("args,error,text", [
    ((DENSE, "<", [1.0]), QuorixError, "Incompatible 'rhs' argument length"),
    ((np.ones((2, 4)), "<", [1, 1]), QuorixError, "Incompatible no. columns in argument 'A'"),
    ((DENSE, ["<"], [1, 1]), QuorixError, "Incompatible 'sense' argument length"),
    ((DENSE, b"<", [1, 1]), QuorixError, "Incompatible 'sense' argument length"),
    ((np.ones(3), "<", [1]), ValueError, None),
    ((DENSE, ["<", "<="], [1, 1]), ValueError,
     "only single character unicode strings can be converted to Py_UCS4, got length 2"),
    ((DENSE, ["<", "?"], [1, 1]), QuorixError, "Invalid constraint sense: '?'"),
    ((DENSE, "<", [1, "a"]), TypeError, None),
    ((np.array([[1.0, np.nan, 0], [0, 0, 1]]), "<", [1, 1]), QuorixError, None),
    ((np.array([[1.0, 0, 0], [0, np.inf, 1]]), "<", [1, 1]), QuorixError, None),
    ((DENSE, "<", [1, np.nan]), QuorixError, None),
])
def test_refusals_add_nothing(model, args, error, text):
    x = model.addMVar(3)
    model.update()
    model.addConstr(x[0] <= 1)
    with pytest.raises(error) as info:
        model.addMConstr(args[0], x, args[1], args[2])
    if text is not None:
        assert str(info.value) == text
    if error is QuorixError:
        assert info.value.errno in (-1, QRX.ERROR_INVALID_ARGUMENT)
    model.update()
    # Refused before the first library call: the row queued before it stays.
    assert model.NumConstrs == 1 and len(model.getConstrs()) == 1


def test_duplicate_stored_columns(env):
    # Two stored entries per column in one row: the scratch rows hold four entries.
    A = sp.csr_matrix((np.ones(4), [0, 0, 1, 1], [0, 4]), shape=(1, 2))
    m = Model("m", env)
    m.Params.UpdateMode = 0
    x = m.addMVar(2)
    m.update()
    c = m.addMConstr(A, MVar([x[1], x[0]]), "<", [1.0])
    m.update()
    assert same_terms(terms(m, c[0]), [(2.0, x[0]), (2.0, x[1])])
    # In increasing order the row goes as stored, and the library refuses the repeat;
    # that drops the model's pending changes, and the mirror lists follow.
    y = m.addMVar(2)
    kept = m.addConstr(x[0] >= 0)
    m.remove(c[0])
    with pytest.raises(QuorixError) as info:
        m.addMConstr(A, x, "<", [1.0])
    assert info.value.errno == QRX.ERROR_DUPLICATES
    assert y._idxarr().tolist() == [-2, -2] and kept._rowno == -2 and c[0]._rowno == 0
    m.update()
    assert len(m.getVars()) == m.NumVars == 2 and len(m.getConstrs()) == m.NumConstrs == 1
    assert m.getConstrs() == [c[0]]
    m.dispose()


def test_refused_rows_under_update_mode_one(model):
    x = model.addMVar(2)
    model.update()
    newer = model.addMVar(3)
    with pytest.raises(QuorixError) as info:
        model.addMConstr(sp.csr_matrix((np.ones(2), [1, 1], [0, 2]), shape=(1, 2)), x, "<", [1])
    assert info.value.errno == QRX.ERROR_DUPLICATES
    assert newer._idxarr().tolist() == [-2, -2, -2]
    model.update()
    assert len(model.getVars()) == model.NumVars == 2


def test_malformed_compressed_rows(model):
    x = model.addMVar(2)
    model.update()
    bad = sp.csr_matrix((np.ones(1), [0], [0, 1]), shape=(1, 2))
    bad.indices[0] = 5
    with pytest.raises(IndexError, match="Out of bounds on buffer access"):
        model.addMConstr(bad, x, "<", [1])
    model.update()
    assert model.NumConstrs == 0


# ---------------------------------------------------------------- MConstr

def test_mconstr_attributes_and_repr(env):
    m = Model("m", env)
    m.Params.UpdateMode = 0
    x = m.addMVar(3)
    m.update()
    c = m.addMConstr(DENSE, x, "<", [1.0, 2.0], "c")
    assert repr(c) == "<(2,) matrix constraint *awaiting model update*>"
    m.update()
    assert repr(c) == "<(2,) matrix constraint>"
    c.RHS = np.array([5.0, 6.0])
    c.Sense = ">"
    c.setAttr("ConstrName", "r")
    m.update()
    assert c.RHS.tolist() == [5.0, 6.0] and c.RHS.dtype == np.float64
    assert c.Sense.tolist() == [">", ">"] and c.Sense.dtype == np.dtype("U1")
    assert c.ConstrName.tolist() == ["r", "r"]
    assert (c.size, c.ndim, c._typename, c._typeenum, c._numrows()) == (2, 1, "MConstr", 2, 2)
    assert c[1] is c.tolist()[1] and isinstance(c[1], Constr)
    m.remove(c[0])
    assert repr(c) == "<(2,) matrix constraint (some removed)>"
    m.update()
    assert repr(c) == "<(2,) matrix constraint (some removed)>"
    assert repr(c[0:0]) == "<(0,) matrix constraint>" and c[0:0]._numrows() is None
    m.dispose()


def test_mconstr_construction():
    assert MConstr([])._cmodel is None and MConstr([]).shape == (0,)
    arr = np.empty((2, 0), dtype=object)
    assert MConstr(arr, (6,)).shape == (2, 0)
    with pytest.raises(TypeError):
        MConstr()


@pytest.mark.parametrize("name,value,error", [
    ("RHS", np.ones(3), "Shape mismatch"),
    ("RHS", [1, 2, 3], "Shape mismatch"),
    ("RHS", None, "Use scalar or ndarray to set attribute"),
    ("X", 1.0, "'quorixpy.Constr' object has no attribute 'X'"),
    ("Foo", 1.0, "'quorixpy.MConstr' object has no attribute 'Foo'"),
    ("Slack", 1.0, "Attribute 'Slack' cannot be set"),
])
def test_mconstr_refusals_leave_the_model(model, name, value, error):
    x = model.addMVar(3)
    c = model.addMConstr(DENSE, x, "<", [1.0, 2.0])
    model.update()
    with pytest.raises(AttributeError) as info:
        setattr(c, name, value)
    assert str(info.value) == error
    model.update()
    assert c.RHS.tolist() == [1.0, 2.0]
    with pytest.raises(AttributeError, match="^'quorixpy.Constr' object has no attribute 'X'$"):
        getattr(c, "X")
    assert not hasattr(c, "Foo")


# ---------------------------------------------------------------- the objective

def test_matrix_objective_maximises(model):
    x = model.addMVar(2, ub=np.array([3.0, 5.0]))
    model.setMObjective(None, np.array([1.0, 2.0]), 0.0, sense=QRX.MAXIMIZE)
    model.optimize()
    assert model.ObjVal == approx(13) and model.ModelSense == -1
    assert x.X.tolist() == approx([3.0, 5.0])
    # A variable named twice gets the sum; the constant alone clears the linear part.
    model.setMObjective(None, np.array([1.0, 2.0]), 0.0, xc=[x[0], x[0]])
    model.update()
    assert x.Obj.tolist() == [3.0, 0.0] and model.ModelSense == -1
    model.setMObjective(None, None, 5.0)
    model.update()
    assert x.Obj.tolist() == [0.0, 0.0] and model.getObjective().getConstant() == 5.0


@pytest.mark.parametrize("args,text", [
    ((None, np.ones((1, 2)), 0.0), "'c' argument must be a 1-D array"),
    ((None, np.ones(3), 0.0), "Incompatible 'c' argument length"),
    ((np.ones((2, 3)), None, 0.0), "Q and x dimensions do not match"),
])
def test_matrix_objective_refusals(model, args, text):
    model.addMVar(2)
    with pytest.raises(QuorixError) as info:
        model.setMObjective(*args)
    assert info.value.errno == -1 and str(info.value) == text


def test_matrix_objective_nan_is_refused(model):
    x = model.addMVar(2)
    model.setMObjective(None, np.array([1.0, 2.0]), 0.0)
    model.update()
    with pytest.raises(QuorixError) as info:
        model.setMObjective(None, np.array([np.nan, 1.0]), 0.0)
    assert info.value.errno == QRX.ERROR_INVALID_ARGUMENT
    model.update()
    assert x.Obj.tolist() == [1.0, 2.0]


def test_matrix_quadratic_objective(model):
    x = model.addMVar(2, lb=-10.0, ub=10.0)
    model.setMObjective(2.0 * np.eye(2), np.array([-2.0, -4.0]), 5.0)
    model.update()
    q = model.getQ().toarray()
    assert q.tolist() == [[2.0, 0.0], [0.0, 2.0]]
    try:
        model.optimize()
    except QuorixError as e:
        if e.errno == QRX.ERROR_NOT_SUPPORTED:
            pytest.skip("no quadratic simplex in this build")
        raise
    # 2 x0^2 + 2 x1^2 - 2 x0 - 4 x1 + 5 is least where 4 x0 = 2 and 4 x1 = 4.
    assert model.ObjVal == approx(2.5) and x.X.tolist() == approx([0.5, 1.0])


def test_lp_built_from_arrays(model):
    # min 2x + 3y + 4z s.t. x + y + z >= 4, x + 3y >= 6, x + z <= 10: by hand x = 3,
    # y = 1, z = 0 with duals 1.5, 0.5, 0 (2 = p0 + p1, 3 = p0 + 3 p1).
    v = model.addMVar(3)
    c = model.addMConstr(sp.csr_matrix([[1, 1, 1], [1, 3, 0], [1, 0, 1]]), v,
                         np.array([">", ">", "<"]), np.array([4.0, 6.0, 10.0]))
    model.setMObjective(None, np.array([2.0, 3.0, 4.0]), 0.0)
    model.optimize()
    assert model.Status == QRX.OPTIMAL and model.ObjVal == approx(9)
    assert v.X.tolist() == approx([3, 1, 0]) and c.Pi.tolist() == approx([1.5, 0.5, 0])
    assert c.Slack.tolist() == approx([0, 0, 7])


def test_compatibility_forms(model):
    x = model.addMVar(2)
    model.update()
    rows = model._v811_addMConstrs(np.eye(2), "<", [1, 2])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        line = sys._getframe().f_lineno + 1
        more = model.addMConstrs(np.ones((1, 2)), x, ">", [0.5], "s")
    # One plain user warning, naming the caller's line.
    assert [(w.category, str(w.message), w.filename, w.lineno) for w in caught] == [
        (UserWarning, "Deprecated, use Model.addMConstr() instead", __file__, line)]
    model._v811_setMObjective(None, np.array([-1.0, -1.0]))
    model.optimize()
    assert type(rows) is list and len(rows) == 2 and isinstance(more[0], Constr)
    assert model.ObjVal == approx(-3)
    assert model._createX(x) is x
    assert model._createX(None).tolist() == model.getVars()
    assert model._createX([x[1], x[0]]).tolist() == [x[1], x[0]]


def test_objective_n_from_matrix_expressions(model):
    v = model.addMVar(1)
    w = model.addMVar(2)
    model.update()
    model.setObjectiveN(v + v + 4.0, 0, name="twice")
    model.setObjectiveN(v - v, 1)
    model.update()
    model.Params.ObjNumber = 0
    assert v.ObjN.tolist() == [2.0] and model.ObjNCon == 4.0 and model.ObjNName == "twice"
    model.Params.ObjNumber = 1
    assert v.ObjN.tolist() == [0.0] and model.NumObj == 2
    for expr in (w, w[0:0]):
        with pytest.raises(QuorixError) as info:
            model.setObjectiveN(expr, 2)
        assert (info.value.errno, str(info.value)) == (-1, "Linear objective must reduce to a scalar")


@pytest.mark.parametrize("refused", [
    lambda m, v: m.addConstr(float("inf") * v * v <= 1),
    lambda m, v: m.addConstr(float("inf") * v <= 1),
])
def test_refused_single_rows_keep_the_mirrors(env, refused):
    m = Model("m", env)
    m.Params.UpdateMode = 0
    v = m.addVar()
    m.update()
    pending = m.addVar()
    with pytest.raises(QuorixError) as info:
        refused(m, v)
    assert info.value.errno == QRX.ERROR_INVALID_ARGUMENT and pending._colno == -2
    m.update()
    assert len(m.getVars()) == m.NumVars == 1
    assert (m.NumConstrs, m.NumQConstrs) == (0, 0)
    m.dispose()
