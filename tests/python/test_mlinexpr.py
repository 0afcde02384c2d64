"""Matrix linear and quadratic expressions: construction, arithmetic, lazy sums, values,
printed forms, products and comparisons."""

import numpy as np
import pytest
import scipy.sparse as sp

import quorixpy
from quorixpy import QRX, MConstr, MLinExpr, Model, MQuadExpr, MVar, QuorixError, TempConstr

A = np.array([[1, 2, 0], [0, 1, 3]])
B = np.array([1.0, -1.0])


@pytest.fixture
def mx(model):
    x = model.addMVar(3, name="x")
    y = model.addMVar(2, name="y")
    model.update()
    return model, x, y


def state(e):
    """What an operator must leave alone: the field objects and the values they hold."""
    if isinstance(e, MVar):
        return ("mvar", e._vararr.tolist())
    fields = (e._A, e._x, e._b, e._transpose, e._compound, e._continuation)
    return fields, e._A.toarray().tolist(), e._b.tolist(), e._x._vararr.tolist()


def same_state(e, before):
    now = state(e)
    if before[0] == "mvar":
        return now == before
    return all(a is b for a, b in zip(now[0], before[0])) and now[1:] == before[1:]


def raises(code, text, call):
    with pytest.raises(QuorixError) as info:
        call()
    assert (info.value.errno, str(info.value)) == (code, text)


# ---------------------------------------------------------------- construction

def test_construction_copies_into_float_csr(mx):
    m, x, y = mx
    caller = A.copy()
    e = MLinExpr(caller, x)
    caller[0, 0] = 99
    assert sp.isspmatrix_csr(e._A) and e._A.dtype == np.float64
    assert e._A.toarray().tolist() == A.tolist()
    assert e._b.tolist() == [0.0, 0.0] and e.shape == (2,)
    assert e._x is not x and e._x.tolist() == x.tolist()
    t = MLinExpr(A, y, True)
    assert t.shape == (3,) and t._b.tolist() == [0.0] * 3
    blank = MLinExpr()
    assert (blank._A, blank._x, blank._b, blank._continuation) == (None,) * 4
    assert (blank._transpose, blank._compound) == (False, False)


@pytest.mark.parametrize("args,text", [
    (lambda x, y: (A, y), "Incompatible vector length"),
    (lambda x, y: (A, x, True), "Incompatible vector length"),
    (lambda x, y: (A, x, False, np.zeros((2, 1))), "Incompatible vector length"),
    (lambda x, y: (np.ones(3), x), "Matrix argument is not a matrix"),
    (lambda x, y: ([[1, 2, 0], [0, 1, 3]], x), "Matrix argument is not a matrix"),
    (lambda x, y: (None, x), "Matrix argument is not a matrix"),
    (lambda x, y: (A, MVar(np.array([x.tolist()]))), "Variable is not a 1D MVar object"),
    (lambda x, y: (A, x.tolist()), "Variable is not a 1D MVar object"),
])
def test_construction_refusals(mx, args, text):
    m, x, y = mx
    raises(-1, text, lambda: MLinExpr(*args(x, y)))


# ---------------------------------------------------------------- arithmetic

def test_sums_values_and_printed_forms(mx):
    m, x, y = mx
    e = A @ x + B
    assert repr(e) == str(e) == "<quorix.MLinExpr, 2 rows, 3 cols, 4 nnz>"
    assert e.getValue(np.ones(3)).tolist() == [4.0, 3.0]
    assert e.getValue(2.0).tolist() == [7.0, 7.0]
    before = state(e)
    f = e + 2 * y
    assert repr(f) == "<quorix.MLinExpr, 2 rows, 5 cols, 6 nnz>"
    assert same_state(e, before)
    assert f.getValue([1, 1, 1, 2, 2]).tolist() == [8.0, 7.0]
    assert same_state(e, before)
    # f was flattened by its value: its own block is over x and y, then comes -e.
    g = f - e
    assert g.getValue([1, 1, 1, 2, 2, 1, 1, 1]).tolist() == [4.0, 4.0]
    assert (5 - e).getValue(np.ones(3)).tolist() == [1.0, 2.0]
    assert (e / 4).getValue(np.ones(3)).tolist() == [1.0, 0.75]
    assert same_state(e, before)


@pytest.mark.parametrize("make,value,text", [
    (lambda x: -x, [-1.0, -2.0, -3.0], "<quorix.MLinExpr, 3 rows, 3 cols, 3 nnz>"),
    (lambda x: x * -1.0, [-1.0, -2.0, -3.0], None),
    (lambda x: np.float64(2.0) * x, [2.0, 4.0, 6.0], None),
    (lambda x: x / 4, [0.25, 0.5, 0.75], None),
    (lambda x: x + 1, [2.0, 3.0, 4.0], None),
    (lambda x: 1 - x, [0.0, -1.0, -2.0], None),
    (lambda x: np.ones(3) @ x, [6.0], "<quorix.MLinExpr, 1 rows, 3 cols, 3 nnz>"),
    (lambda x: x.sum(), [6.0], "<quorix.MLinExpr, 1 rows, 3 cols, 3 nnz>"),
    (lambda x: sp.csr_matrix(A) @ x, [5.0, 11.0], None),
    (lambda x: x @ np.ones((3, 1)), [6.0], None),
])
def test_matrix_variable_operators(mx, make, value, text):
    m, x, y = mx
    before = state(x)
    e = make(x)
    assert isinstance(e, MLinExpr) and e.getValue([1.0, 2.0, 3.0]).tolist() == value
    if text:
        assert repr(e) == text
    assert same_state(x, before)


def test_operator_refusals(mx):
    m, x, y = mx
    e = A @ x + B
    before = state(e)
    raises(-1, "Inequality constraints not supported", lambda: x != 0)
    raises(0, "Inequality constraints not supported", lambda: e != 0)
    raises(-1, "Variable is not a 1D MVar object", lambda: m.addMVar((2, 3)) + 1)
    raises(-1, "Incompatible vector dimensions", lambda: e + np.ones(3))
    raises(-1, "Incompatible vector dimensions", lambda: e + np.ones((2, 1)))
    raises(-1, "Incompatible dimensions", lambda: e + [1, 2])
    raises(-1, "Incompatible matrix dimensions", lambda: e + x)
    raises(-1, "Incompatible matrix dimensions", lambda: e + x[0])
    with pytest.raises(TypeError):
        x * x
    with pytest.raises(TypeError):
        e * np.ones(2)
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        x / 0
    with pytest.raises(ZeroDivisionError):
        e / 0
    e2 = e.copy()
    with pytest.raises(QuorixError):
        e2 += x
    assert same_state(e, before) and same_state(e2, before)
    assert +x is x
    assert m.addMVar((2, 3)).sum().shape == (1,)
    assert repr(m.addMVar((2, 3)).sum()) == "<quorix.MLinExpr, 1 rows, 6 cols, 6 nnz>"


def test_sums_with_var_and_linexpr(mx):
    m, x, y = mx
    row = np.ones(3) @ x
    le = 2 * y[0] + 3
    le += y[1]
    # Columns: x, then the newest link y[1], then le's terms y[0], y[1].
    s = row + le + y[1]
    assert s.getValue([1, 2, 3, 10, 20, 30]).tolist() == [6 + 10 + (40 + 30 + 3)]
    # LinExpr + MLinExpr reaches the matrix expression's reflected sum: x first.
    assert (le + row).getValue([1, 2, 3, 20, 30]).tolist() == [6 + (40 + 30 + 3)]
    t = row - x[0]
    assert t.getValue([1, 2, 3, 1]).tolist() == [5.0]


def test_lazy_sums_flatten_in_chain_order(mx):
    m, x, y = mx
    x1, x2, x3 = x[0:1], x[1:2], x[2:3]
    parts = [np.array([[1]]) @ x1, np.array([[2]]) @ x2, np.array([[3]]) @ x3]
    before = [state(p) for p in parts]
    s = parts[0] + parts[1] + parts[2]
    assert s._compound and s._continuation is not None
    flat = s._get_A()
    assert flat is s._get_A() and s._continuation is None and s._compound
    assert flat.toarray().tolist() == [[1.0, 3.0, 2.0]]
    assert s._get_x().tolist() == [x[0], x[2], x[1]]
    assert all(same_state(p, b) for p, b in zip(parts, before))


def test_long_sum_stacks_once(mx, monkeypatch):
    m, x, y = mx
    calls = []
    hstack = sp.hstack

    def counting(blocks, format=None):
        calls.append(len(blocks))
        return hstack(blocks, format=format)

    total = np.ones(1) @ x[0:1]
    for _ in range(999):
        total += np.ones(1) @ x[0:1]
    monkeypatch.setattr(sp, "hstack", counting)
    assert total.getValue(2.0).tolist() == [2000.0]
    assert calls == [1000]


def test_transposed_form(mx):
    m, x, y = mx
    S = np.arange(9.0).reshape(3, 3) + np.eye(3)
    z = m.addMVar(3)
    v, w = np.array([1.0, -2.0, 0.5]), np.array([3.0, 1.0, 4.0])
    e = x @ S
    assert e._transpose and e.shape == (3,)
    assert (x @ S + z).getValue(np.r_[v, w]) == pytest.approx(S.T @ v + w)
    assert (z + x @ S).getValue(np.r_[w, v]) == pytest.approx(S.T @ v + w)
    assert (x @ S + 1.0).getValue(v) == pytest.approx(S.T @ v + 1.0)
    assert e.getValue(v) == pytest.approx(S.T @ v)
    R = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    assert (x @ R).getValue(v) == pytest.approx(R.T @ v)


# ---------------------------------------------------------------- products

@pytest.fixture
def fixed(model):
    x = model.addMVar(3, lb=[1, 2, 3], ub=[1, 2, 3])
    y = model.addMVar(2, lb=1, ub=1)
    model.optimize()
    return model, x, y


def test_products_give_quadratic_expressions(fixed):
    m, x, y = fixed
    Q = np.diag([1.0, 2.0, 3.0])
    q = x @ Q @ x
    assert isinstance(q, MQuadExpr) and q.shape == (1,)
    # 1*1 + 2*2*2 + 3*3*3 = 36
    assert q.getValue().tolist() == [36.0]
    assert q.copy().getValue().tolist() == [36.0]
    q._flatten()
    assert q.getValue().tolist() == [36.0]
    # y'(A x) = (1, 1) . (1 + 4, 2 + 9) = 16
    p = y @ (A @ x)
    assert p.getValue().tolist() == [16.0]
    assert (A @ x + B).getValue().tolist() == [5.0 + 1.0, 11.0 - 1.0]
    assert (y @ (A @ x + B)).getValue().tolist() == [16.0]
    assert ((x @ A.T) @ y).getValue().tolist() == [16.0]
    assert (x @ x).getValue().tolist() == [14.0]
    assert repr(q).startswith("<quorix.MQuadExpr:\nQ:\n")
    assert "\nle:\n<quorix.MLinExpr, 1 rows, 3 cols, 0 nnz>\n>" in repr(q)
    column = MVar(np.array(y.tolist()).reshape(2, 1))
    assert (column @ (A @ x)).getValue().tolist() == [16.0]


def test_product_refusals(fixed):
    m, x, y = fixed
    e = A @ x
    raises(-1, "Cannot multiply with an MLinExpr from the left", lambda: e @ y)
    raises(-1, "Transpose problem", lambda: y @ (x @ A.T))
    raises(-1, "Argument not an MVar", lambda: (x @ A.T) @ 3)
    raises(-1, "Argument not an MVar", lambda: np.ones(2) @ e)
    raises(-1, "Multiplication not supported for >1D MVar's",
           lambda: e.__rmatmul__(m.addMVar((2, 3))))
    raises(-1, "Matrix dimensions don't match", lambda: x @ e)
    raises(-1, "Not supported for compound MLinExpr", lambda: y @ (e + A @ x))
    with pytest.raises(TypeError):
        m.addMVar((2, 3)) @ x


def test_quadratic_construction(fixed):
    m, x, y = fixed
    caller = np.array([[1, 2, 3], [4, 5, 6]])
    le = np.ones(2) @ y
    q = MQuadExpr(caller, y, x, le)
    caller[0, 0] = 50
    assert sp.isspmatrix_coo(q._Q) and q._Q.dtype == np.float64
    assert q._Q.toarray()[0, 0] == 1.0 and q._xL is not y and q._le is not le
    raises(-1, "Matrix argument not a matrix", lambda: MQuadExpr([[1]], y, x, le))
    raises(-1, "Not a quadratic expression", lambda: MQuadExpr(caller))
    raises(-1, "Incompatible matrix dimensions", lambda: MQuadExpr(caller, x, x, le))
    raises(-1, "Incompatible matrix dimensions",
           lambda: MQuadExpr(np.ones((2, 4)), m.addMVar((2, 4)), m.addMVar(4), le))
    raises(-1, "Unrecognized MLinExpr", lambda: MQuadExpr(caller, y, x, 2 * y[0]))
    r = q.copy()
    assert (r._Q, r._xL, r._xR) == (q._Q, q._xL, q._xR) and r._le is not q._le
    empty = MQuadExpr()
    assert (empty._Q, empty._xL, empty._xR, empty._le, empty._continuation) == (None,) * 5
    assert "Q:\nNone\nxL:\nNone\nxR:\nNone\n>" in repr(empty)


# ---------------------------------------------------------------- comparisons and models

def test_comparisons(mx):
    m, x, y = mx
    e = A @ x
    for tc, sense in [(e <= B, "<"), (B <= e, ">"), (e >= B, ">"), (e == B, "=")]:
        assert type(tc) is TempConstr and tc._sense == sense and tc._rhs == 0
        assert type(tc._rhs) is int
        assert tc._lhs.getValue(np.zeros(3)).tolist() == [-1.0, 1.0]
    assert (x <= 1)._lhs.getValue([0, 0, 0]).tolist() == [-1.0] * 3


def test_constraints_and_objectives_from_expressions(fixed):
    m, x, y = fixed
    c = m.addConstr(A @ x <= B)
    m.update()
    assert isinstance(c, MConstr) and c.shape == (2,) and c.RHS.tolist() == [1.0, -1.0]
    for i, row in enumerate(A):
        expr = m.getRow(c[i])
        got = {expr.getVar(k).__cindex__(): expr.getCoeff(k) for k in range(expr.size())}
        assert got == {j: float(v) for j, v in enumerate(row) if v}
    t = m.addConstr(x @ np.ones((3, 1)) >= 2)
    m.update()
    assert t.RHS.tolist() == [2.0] and m.getRow(t[0]).size() == 3
    Q = np.diag([1.0, 2.0, 3.0])
    m.setObjective(x @ Q @ x)
    m.update()
    obj = m.getObjective()
    assert isinstance(obj, quorixpy.QuadExpr) and obj.size() == 3
    terms = sorted((obj.getVar1(k).__cindex__(), obj.getVar2(k).__cindex__(), obj.getCoeff(k))
                   for k in range(3))
    assert terms == [(0, 0, 1.0), (1, 1, 2.0), (2, 2, 3.0)]


# ---------------------------------------------------------------- class shapes

MLINEXPR_MEMBERS = [
    "__init__", "__repr__", "_squeezetofit", "shape", "copy", "_flatten", "_get_A", "_get_b",
    "_get_x", "getValue", "__add__", "__radd__", "__iadd__", "__sub__", "__rsub__",
    "__isub__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
    "__matmul__", "__rmatmul__", "__neg__", "__le__", "__ge__", "__eq__", "__ne__"]


def test_mlinexpr_class_shape():
    names = [n for n in vars(MLinExpr) if n not in ("__dict__", "__weakref__", "__hash__")]
    assert names == ["__module__", "__array_priority__"] + MLINEXPR_MEMBERS + ["__doc__"]
    assert MLinExpr.__doc__ is None and MLinExpr.__hash__ is None
    assert type(MLinExpr.__array_priority__) is int and MLinExpr.__array_priority__ == 100
    assert isinstance(vars(MLinExpr)["shape"], property) and MLinExpr.shape.fset is None
    assert MLinExpr.__init__.__defaults__ == (None, None, False, None)
    assert MLinExpr.getValue.__defaults__ == (None,) and MLinExpr.getValue.__doc__
    for name in MLINEXPR_MEMBERS:
        if name not in ("shape", "__init__", "getValue"):
            assert vars(MLinExpr)[name].__defaults__ is None
            assert vars(MLinExpr)[name].__qualname__ == "MLinExpr." + name
    assert MQuadExpr.__init__.__defaults__ == (None, None, None, None)
    assert MQuadExpr.__doc__ is None and MQuadExpr.__array_priority__ == 100
    with pytest.raises(TypeError):
        hash(MLinExpr())
    with pytest.raises(TypeError):
        MQuadExpr().getValue(1)
