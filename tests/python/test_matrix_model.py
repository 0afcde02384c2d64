"""Model members of the matrix interface: quadratic constraints from matrices, the
constraint matrix as one CSR matrix, and objectives of a multi-objective model from
matrix expressions."""

import numpy as np
import pytest
import scipy.sparse as sp

from quorixpy import QRX, Model, QConstr, QuorixError

# Q00 = Q11 = 1; the two entries at (0, 1) cancel.
QC = sp.coo_matrix(([1.0, 1.0, 0.5, -0.5], ([0, 1, 0, 0], [0, 1, 1, 1])), shape=(2, 2))
C = np.array([1.0, 1.0])


@pytest.fixture
def box(model):
    x = model.addMVar(2, lb=-5, ub=5, name="x")
    model.update()
    return model, x


def row_of(m, qc):
    """The stored row: linear terms, quadratic terms (by column codes), sense, rhs."""
    q = m.getQCRow(qc)
    lin = q.getLinExpr()
    linear = sorted((lin.getVar(k).__cindex__(), lin.getCoeff(k)) for k in range(lin.size()))
    terms = sorted((q.getVar1(k).__cindex__(), q.getVar2(k).__cindex__(), q.getCoeff(k))
                   for k in range(q.size()))
    return linear, terms, qc.QCSense, qc.QCRHS


def raises(code, text, call):
    with pytest.raises(QuorixError) as info:
        call()
    assert (info.value.errno, str(info.value)) == (code, text)


def test_quadratic_constraint_from_matrices_and_from_an_expression(box):
    m, x = box
    qc = m.addMQConstr(QC, C, "<", 4.0, x, x, x, "q")
    assert type(qc) is QConstr and qc._qconstrno == -1
    assert m._Model__qconstrs[-1] is qc
    m.update()
    expected = ([(0, 1.0), (1, 1.0)], [(0, 0, 1.0), (1, 1, 1.0)], "<", 4.0)
    assert row_of(m, qc) == expected and m.QCRHS == [4.0] and qc.QCName == "q"
    other = m.addConstr(x @ QC.toarray() @ x + C @ x <= 4)
    m.update()
    assert type(other) is QConstr and row_of(m, other) == expected
    # None stands for every variable of the model; a byte sense is taken as it is.
    third = m.addMQConstr(QC, None, b">", 1.0, None, None)
    m.update()
    assert row_of(m, third) == ([], [(0, 0, 1.0), (1, 1, 1.0)], ">", 1.0)
    assert m.NumQConstrs == 3


def test_refusals_leave_model_and_mirror_alone(env, box):
    m, x = box
    m.addConstr(x[0:1] @ np.ones((1, 1)) <= 3)  # pending, kept through every refusal
    stranger = Model("other", env)
    z = stranger.addMVar(2)
    stranger.update()
    refusals = [
        (lambda: m.addMQConstr(np.eye(3), None, "<", 1.0, x, x), QuorixError,
         (-1, "Q and x dimensions do not match")),
        (lambda: m.addMQConstr(None, np.ones((2, 1)), "<", 1.0), QuorixError,
         (-1, "'c' argument must be a 1-D array")),
        (lambda: m.addMQConstr(None, np.ones(3), "<", 1.0, xc=x), QuorixError,
         (-1, "Incompatible 'c' argument length")),
        (lambda: m.addMQConstr(QC, C, "<=", 4.0, x, x, x), ValueError, None),
        (lambda: m.addMQConstr(QC, C, 1, 4.0, x, x, x), TypeError, None),
        (lambda: m.addMQConstr(QC, C, "x", 4.0, x, x, x), QuorixError,
         (QRX.ERROR_INVALID_ARGUMENT, "Invalid constraint sense: 'x'")),
        (lambda: m.addMQConstr(QC, C, "<", float("nan"), x, x, x), QuorixError,
         (QRX.ERROR_INVALID_ARGUMENT, "Right-hand side is Nan")),
        (lambda: m.addMQConstr(None, np.array([1.0, np.inf]), "<", 1.0, xc=x), QuorixError,
         (QRX.ERROR_INVALID_ARGUMENT, "Coefficient is Nan or Inf")),
        (lambda: m.addMQConstr(None, C, "<", 1.0, xc=z), QuorixError,
         (QRX.ERROR_NOT_IN_MODEL, "Variable not in model")),
    ]
    mirror = list(m._Model__qconstrs)
    for call, kind, expected in refusals:
        with pytest.raises(kind) as info:
            call()
        if expected is not None:
            assert (info.value.errno, str(info.value)) == expected
        assert m._Model__qconstrs == mirror
    m.update()
    assert m.NumQConstrs == 0 and m.NumConstrs == 1 and m.NumVars == 2
    stranger.dispose()


def test_a_variable_awaiting_the_update_is_refused_before_the_library(env):
    m = Model("m", env)
    m.Params.UpdateMode = 0
    x = m.addMVar(2)
    m.update()
    late = m.addMVar(2)  # no column code until the update
    raises(QRX.ERROR_NOT_IN_MODEL, "Variable not in model",
           lambda: m.addMQConstr(np.eye(2), None, "<", 1.0, late, x))
    # The library's batch, and with it the pending variables, survive the refusal.
    assert late._idxarr().tolist() == [-1, -1]
    m.update()
    assert m.NumVars == 4 and late._idxarr().tolist() == [2, 3] and m.NumQConstrs == 0
    m.dispose()


def test_constraint_matrix(model):
    A = np.array([[1.0, 0.0, 2.0], [0.0, 0.0, 0.0], [0.0, 3.0, 0.0]])
    x = model.addMVar(3)
    model.addMConstr(A, x, "<", np.zeros(3))
    got = model.getA()  # updates the model first
    assert sp.isspmatrix_csr(got) and got.shape == (3, 3)
    assert got.indptr.tolist() == [0, 2, 2, 3] and got.indices.dtype == np.int32
    assert got.indices.tolist() == [0, 2, 1] and np.array_equal(got.toarray(), A)
    with Model("e", model._env) as empty:
        blank = empty.getA()
        assert sp.isspmatrix_csr(blank) and blank.shape == (0, 0)
        z = empty.addMVar(2)
        empty.addMConstr(np.zeros((3, 2)), z, "=", np.zeros(3))
        zero = empty.getA()
        assert zero.shape == (3, 2) and zero.nnz == 0 and zero.indptr.tolist() == [0, 0, 0, 0]
    with pytest.raises(TypeError):
        model.getA(1)


def test_objectives_of_a_multi_objective_model_from_matrix_expressions(model):
    x = model.addMVar(3)
    y = model.addMVar(1)
    model.update()
    model.setObjectiveN(np.ones(3) @ x + 2.0, 1, priority=3)
    # A transposed expression of length one: the column (1, 2, 3) read as a row.
    model.setObjectiveN(x @ np.array([[1.0], [2.0], [3.0]]), 2)
    model.update()
    assert model.NumObj == 3
    expected = {1: ([1.0, 1.0, 1.0, 0.0], 2.0, 3), 2: ([1.0, 2.0, 3.0, 0.0], 0.0, 0)}
    for k, (coefs, constant, priority) in expected.items():
        model.params.ObjNumber = k
        assert model.getAttr("ObjN", model.getVars()) == coefs
        assert (model.ObjNCon, model.ObjNPriority) == (constant, priority)
    A = np.array([[1.0, 1.0, 0.0], [0.0, 1.0, 1.0]])
    raises(-1, "Linear objective must reduce to a scalar", lambda: model.setObjectiveN(A @ x, 0))
    assert model.NumObj == 3


def test_the_row_solves(box):
    # x0^2 + x1^2 + x0 + x1 <= 4: by symmetry x0 = x1 = t with t^2 + t = 2, so t = 1.
    m, x = box
    m.addMQConstr(QC, C, "<", 4.0, x, x, x)
    m.setObjective(C @ x, QRX.MAXIMIZE)
    m.optimize()
    assert m.Status == QRX.OPTIMAL and m.ObjVal == pytest.approx(2.0, abs=1e-5)
    assert x.X.tolist() == pytest.approx([1.0, 1.0], abs=1e-4)


@pytest.mark.parametrize("A", [
    np.array([[1.0 + 2j, 1.0]]),
    sp.csr_matrix(np.array([[1j, 1.0]])),
    np.array([[1.0, None]], dtype=object),
], ids=["complex", "sparse-complex", "object-None"])
def test_constraint_matrix_of_no_real_numbers_is_refused(box, A):
    # A complex part or a None would otherwise be dropped in the conversion.
    m, x = box
    with pytest.raises(TypeError) as info:
        m.addMConstr(A, x, "<", np.ones(1))
    assert "Argument 'A'" in str(info.value)
    m.update()
    assert m.NumConstrs == 0


def test_object_constraint_matrix_of_numbers_is_taken(box):
    m, x = box
    c = m.addMConstr(np.array([[1, 2.5]], dtype=object), x, "<", np.ones(1))
    m.update()
    row = m.getRow(c.tolist()[0])
    assert sorted((row.getVar(k).index, row.getCoeff(k)) for k in range(row.size())) == \
        [(0, 1.0), (1, 2.5)]


@pytest.mark.parametrize("shape", [-3, (2, -3), (-2, -3), (-1, -1)])
def test_add_mvar_refuses_a_shape_numpy_refuses_and_adds_nothing(model, shape):
    with pytest.raises(ValueError):
        model.addMVar(shape)
    model.update()
    assert model.NumVars == 0


def test_add_mvar_takes_minus_one_as_an_empty_extent(model):
    assert model.addMVar(-1).shape == (0,) and model.addMVar((3, -1)).shape == (3, 0)


def test_add_mvar_with_values_of_another_length_names_the_argument(model):
    with pytest.raises(ValueError) as info:
        model.addMVar(3, lb=np.zeros(2))
    assert str(info.value) == "Argument 'lb' has length 2, but 3 variables are added"
    model.update()
    assert model.NumVars == 0


def test_model_get_attr_takes_matrix_handles_like_lists(model):
    x = model.addMVar((2, 2), lb=np.array([[0.0, 1.0], [2.0, 3.0]]))
    y = model.addMVar(3)
    c = model.addMConstr(np.eye(3), y, "<", np.array([1.0, 2.0, 3.0]))
    model.update()
    lb = model.getAttr("LB", x)
    assert lb.shape == (2, 2) and lb.tolist() == [[0.0, 1.0], [2.0, 3.0]]
    assert model.getAttr("LB", x).tolist() == x.getAttr("LB").tolist()
    assert model.getAttr("RHS", c).tolist() == [1.0, 2.0, 3.0]
    assert model.getAttr("VType", x[0]).tolist() == ["C", "C"]
    with pytest.raises(AttributeError):
        model.getAttr("RHS", x)
