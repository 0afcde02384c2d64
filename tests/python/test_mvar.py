"""Matrix variables: addMVar, indexing, the printed form, and attributes as arrays."""

import inspect

import numpy as np
import pytest

import quorixpy
from quorixpy import QRX, MConstr, Model, MVar, QuorixError, Var


@pytest.fixture
def lazy(env):
    """A model whose additions wait for an update."""
    m = Model("lazy", env)
    m.Params.UpdateMode = 0
    yield m
    m.dispose()


@pytest.mark.parametrize("shape,expect_shape,count", [
    ((2, 3), (2, 3), 6), (5, (5,), 5), ((), (), 1), ((2, 0), (2, 0), 0)])
def test_addmvar_shapes(lazy, shape, expect_shape, count):
    x = lazy.addMVar(shape, name="x")
    assert x.shape == expect_shape and x.ndim == len(expect_shape)
    assert x._vararr.dtype == object and x._vararr.size == count
    text = "<{} matrix variable{}>".format(expect_shape, " *awaiting update*" if count else "")
    assert repr(x) == str(x) == text
    lazy.update()
    assert lazy.NumVars == count
    assert repr(x) == "<{} matrix variable>".format(expect_shape)
    if count == 0:
        assert x._cmodel is None
    else:
        assert x._cmodel is lazy._cmodel


def test_elements_row_major_names_and_identity(model):
    x = model.addMVar((2, 3), lb=np.arange(6.0).reshape(2, 3), name="x")
    model.update()
    assert x[1, 0].VarName == "x[3]"
    assert x[1, 0] is x.tolist()[1][0] and isinstance(x[1, 0], Var)
    assert x._idxarr().dtype == np.int32
    assert x._idxarr().tolist() == [[0, 1, 2], [3, 4, 5]]
    assert x.LB.tolist() == [[0, 1, 2], [3, 4, 5]]
    # Selections are new MVars over the same Var objects.
    row, col, part = x[1], x[:, 2], x[0:1]
    assert (row.shape, col.shape, part.shape) == ((3,), (2,), (1, 3))
    assert row[0] is x[1, 0] and col[1] is x[1, 2]
    assert x[[0, 1], [2, 0]].tolist() == [x[0, 2], x[1, 0]]
    empty = x[0:0]
    assert empty._cmodel is None and empty.shape == (0, 3)
    c = x.copy()
    assert c._vararr is not x._vararr and c[1, 2] is x[1, 2]
    zero = model.addMVar(())
    assert zero.tolist() is zero[()] and isinstance(zero[()], Var)
    assert [v is x[0, k] for k, v in enumerate(x[0])] == [True] * 3


def test_constructor_forms(model):
    a, b, c, d = [model.addVar() for _ in range(4)]
    grid = MVar([a, b, c, d], (2, 2))
    assert grid.tolist() == [[a, b], [c, d]]
    assert MVar(a, (5, 5)).shape == (1,)
    arr = np.array([[a, b]], dtype=object)
    copy = MVar(arr, (7,))
    assert copy.shape == (1, 2) and copy._vararr is not arr
    assert MVar([])._cmodel is None and MVar([]).shape == (0,)
    with pytest.raises(TypeError):
        MVar()


def test_removed_elements_are_marked(lazy):
    y = lazy.addMVar(3)
    lazy.update()
    lazy.remove(y[1])
    assert repr(y) == "<(3,) matrix variable (some removed)>"
    lazy.update()
    assert repr(y) == "<(3,) matrix variable (some removed)>"
    assert y._idxarr().tolist() == [0, -2, 1]
    z = lazy.addMVar(2)
    lazy.remove(y[0])
    assert repr(MVar([y[0], z[0]])) == "<(2,) matrix variable *awaiting update* (some removed)>"


def test_not_hashable_no_length(model):
    x = model.addMVar(3)
    with pytest.raises(TypeError):
        hash(x)
    with pytest.raises(TypeError):
        len(x)
    with pytest.raises(TypeError):
        {x}
    # Iteration runs through __getitem__ until NumPy's IndexError.
    assert list(x) == x.tolist()


def test_empty_handle_answers_with_empty_arrays(model):
    x = model.addMVar((2, 3))[0:0]
    for name in ("X", "LB", "NoSuchAttribute"):
        value = getattr(x, name)
        assert isinstance(value, np.ndarray) and value.shape == (0, 3)
    assert x.setAttr("NoSuchAttribute", None) is None
    assert x.prefetchAttr("NoSuchAttribute") is None


def test_attributes_read_back_with_their_dtypes(model):
    x = model.addMVar((2, 3))
    model.update()
    x.UB = 4
    x.VType = "I"
    obj = np.arange(6.0).reshape(2, 3) - 2.5
    x.setAttr("Obj", obj)
    x.VarName = "v"
    model.update()
    ub, vtype, got_obj = x.UB, x.VType, x.getAttr("Obj")
    assert ub.dtype == np.float64 and ub.tolist() == [[4.0] * 3] * 2
    assert vtype.dtype == np.dtype("U1") and vtype.tolist() == [["I"] * 3] * 2
    assert got_obj.tolist() == obj.tolist()
    assert x.VarName.dtype == object and x.VarName.tolist() == [["v"] * 3] * 2
    lb_free = model.addMVar(2, lb=-QRX.INFINITY)
    model.update()
    assert lb_free.LB.tolist() == [-np.inf, -np.inf] and lb_free.UB.tolist() == [np.inf] * 2
    # One element of any iterable is repeated; a 1-D handle takes a list of its length.
    for value in ([3.0], (3.0,), {3.0}, (v for v in [3.0]), range(3, 4)):
        lb_free.UB = value
        model.update()
        assert lb_free.UB.tolist() == [3.0, 3.0]
    lb_free.UB = [5, 6]
    model.update()
    assert lb_free.UB.tolist() == [5.0, 6.0]
    x.prefetchAttr("LB")


def test_integer_attribute_arrays(model):
    x = model.addMVar(2)
    model.update()
    x.BranchPriority = np.array([3, 1])
    model.update()
    value = x.BranchPriority
    assert value.dtype == np.int32 and value.tolist() == [3, 1]


@pytest.mark.parametrize("name,value,error", [
    ("UB", np.ones((3, 2)), "Shape mismatch"),
    ("UB", np.ones(6), "Shape mismatch"),
    ("UB", [[1, 2, 3], [4, 5, 6]], "Shape mismatch"),
    ("UB", None, "Use scalar or ndarray to set attribute"),
    ("Slack", 1.0, "'quorixpy.Var' object has no attribute 'Slack'"),
    ("Foo", 1.0, "'quorixpy.MVar' object has no attribute 'Foo'"),
    ("X", 1.0, "Attribute 'X' cannot be set"),
])
def test_attribute_refusals_leave_the_model(model, name, value, error):
    x = model.addMVar((2, 3), ub=7.0)
    model.update()
    with pytest.raises(AttributeError) as info:
        setattr(x, name, value)
    assert str(info.value) == error
    model.update()
    assert x.UB.tolist() == [[7.0] * 3] * 2


def test_attribute_reads_that_fail(model):
    x = model.addMVar(2)
    model.update()
    with pytest.raises(AttributeError, match="^'quorixpy.Var' object has no attribute 'Slack'$"):
        x.Slack
    with pytest.raises(AttributeError, match="^'quorixpy.MVar' object has no attribute 'Foo'$"):
        x.Foo
    assert not hasattr(x, "Foo") and getattr(x, "Foo", 5) == 5
    with pytest.raises(QuorixError):
        x.X
    x._private = 3
    assert x.__dict__["_private"] == 3


def test_pending_elements_refused_by_the_library(lazy):
    x = lazy.addMVar(2)
    with pytest.raises(QuorixError) as info:
        x.LB
    assert info.value.errno == 10006


def test_indexed_data(model):
    x = model.addMVar((2, 2))
    model.update()
    y = x[::-1, 1]
    data = y._indexed_data([10.0, 11.0, 12.0, 13.0], np.float64)
    assert data.tolist() == [13.0, 11.0]


# ---------------------------------------------------------------- class shape

MVAR_MEMBERS = [
    "__init__", "__repr__", "copy", "tolist", "__getitem__", "_typename", "_typeenum",
    "__getattr__", "__setattr__", "__mul__", "__matmul__", "__add__", "__radd__", "__sub__",
    "__rsub__", "__rmul__", "__rmatmul__", "__neg__", "__pos__", "__truediv__", "_squeeze",
    "_tomlinexpr", "_scalar_mult", "_idxarr", "sum", "_indexed_data", "getAttr", "setAttr",
    "prefetchAttr", "shape", "ndim", "__le__", "__ge__", "__eq__", "__ne__"]

MCONSTR_MEMBERS = [
    "__init__", "__repr__", "__getitem__", "__getattr__", "__setattr__", "_idxarr",
    "_numrows", "tolist", "getAttr", "setAttr", "prefetchAttr", "shape", "size", "ndim",
    "_typename", "_typeenum"]


@pytest.mark.parametrize("cls,head,members,properties,defaults", [
    (MVar, ["__module__", "__doc__", "__array_priority__"], MVAR_MEMBERS,
     {"_typename", "_typeenum", "shape", "ndim"},
     {"__init__": (None,), "_squeeze": (None,), "_tomlinexpr": (False,)}),
    (MConstr, ["__module__", "__doc__"], MCONSTR_MEMBERS,
     {"shape", "size", "ndim", "_typename", "_typeenum"}, {"__init__": (None,)}),
])
def test_class_shape(cls, head, members, properties, defaults):
    names = [n for n in vars(cls) if n not in ("__dict__", "__weakref__", "__hash__")]
    # type() takes __qualname__ out of the namespace it is given.
    assert names == head + members and cls.__qualname__ == cls.__name__
    assert cls.__module__ == "quorixpy" and cls.__bases__ == (object,)
    for name in members:
        member = vars(cls)[name]
        if name in properties:
            assert isinstance(member, property) and member.fset is None
        else:
            assert member.__qualname__ == cls.__name__ + "." + name
            assert member.__defaults__ == defaults.get(name)
    if cls is MVar:
        assert type(MVar.__array_priority__) is int and MVar.__array_priority__ == 100
        assert MVar.__hash__ is None and MVar.__radd__ is not MVar.__add__
        assert MVar.shape.__doc__ and MVar._typename.__doc__ is None
    else:
        assert "__array_priority__" not in vars(MConstr) and MConstr.__hash__ is object.__hash__


def test_typed_properties(model):
    x = model.addMVar(2)
    assert (x._typename, x._typeenum) == ("MVar", 1)
    assert +x is x
    with pytest.raises(QuorixError) as info:
        x != 0
    assert info.value.errno == -1 and str(info.value) == "Inequality constraints not supported"
