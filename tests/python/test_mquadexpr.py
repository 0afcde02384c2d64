"""Matrix quadratic expression arithmetic: lazy sums, linear shifts, scaling, negation
and comparisons, on variables fixed by an LP solve so that every value is known."""

import numpy as np
import pytest

from quorixpy import QRX, LinExpr, MQuadExpr, QuadExpr, QuorixError, TempConstr

Q = np.diag([1.0, 2.0, 3.0])


@pytest.fixture
def fixed(model):
    # x = (1, 2, 3), y = (1, 1) after the solve.
    x = model.addMVar(3, lb=[1, 2, 3], ub=[1, 2, 3])
    y = model.addMVar(2, lb=1, ub=1)
    model.optimize()
    return model, x, y


def quad(x):
    # 1 + 2*4 + 3*9 = 36, plus 1 + 2 + 3: 42.
    return x @ Q @ x + np.ones(3) @ x


def raises(code, text, call):
    with pytest.raises(QuorixError) as info:
        call()
    assert (info.value.errno, str(info.value)) == (code, text)


# Each result with its value worked by hand and the size of its flattened block.
CASES = {
    "q + q": (lambda q, x, y: q + q, 84.0, 6),
    "2 * q": (lambda q, x, y: 2 * q, 84.0, 3),
    "q * 2": (lambda q, x, y: q * 2, 84.0, 3),
    "q - q": (lambda q, x, y: q - q, 0.0, 6),
    "-q": (lambda q, x, y: -q, -42.0, 3),
    "sum([q, q])": (lambda q, x, y: sum([q, q]), 84.0, 6),
    "q + 5": (lambda q, x, y: q + 5, 47.0, 3),
    "5 + q": (lambda q, x, y: 5 + q, 47.0, 3),
    "5 - q": (lambda q, x, y: 5 - q, -37.0, 3),
    "q + 0": (lambda q, x, y: q + 0, 42.0, 3),
    "q + y @ y": (lambda q, x, y: q + y @ y, 44.0, 5),
    "q + np.ones(2) @ y": (lambda q, x, y: q + np.ones(2) @ y, 44.0, 3),
    "q + x[0]": (lambda q, x, y: q + x.tolist()[0], 43.0, 3),
    "q + LinExpr": (lambda q, x, y: q + LinExpr(2.0, x.tolist()[2]), 48.0, 3),
    "q - x[1:2]": (lambda q, x, y: q - x[1:2], 40.0, 3),
    "q + np.float64(1)": (lambda q, x, y: q + np.float64(1.0), 43.0, 3),
    "(q + q) * 0.5": (lambda q, x, y: (q + q) * 0.5, 42.0, 6),
}


@pytest.mark.parametrize("case", list(CASES))
def test_values_of_the_operators_and_the_operands_kept(fixed, case):
    m, x, y = fixed
    make, value, order = CASES[case]
    q = quad(x)
    result = make(q, x, y)
    assert isinstance(result, MQuadExpr) and result is not q
    assert result.getValue() == pytest.approx([value])
    assert result._get_Q().shape == (order, order)
    assert q.getValue().tolist() == [42.0] and q._continuation is None


def test_chain_order_and_in_place_forms(fixed):
    m, x, y = fixed
    q1, q2, q3 = x @ Q @ x, y @ y, x @ x
    total = q1 + q2 + q3
    # Each addend goes first in the chain: q1, then q3, then q2 along the diagonal.
    blocks = total._get_Q().toarray()
    assert np.array_equal(blocks[:3, :3], Q) and np.array_equal(blocks[3:6, 3:6], np.eye(3))
    assert np.array_equal(blocks[6:, 6:], np.eye(2)) and blocks.shape == (8, 8)
    assert total.getValue().tolist() == [36.0 + 14.0 + 2.0]
    assert [q._continuation for q in (q1, q2, q3)] == [None] * 3
    q = quad(x)
    same = q
    q += q
    assert q is same and q.getValue().tolist() == [84.0] and q._compound
    q += 5
    assert q.getValue().tolist() == [89.0]
    q -= x @ x
    assert q.getValue().tolist() == [75.0]
    q *= 2
    assert q is same and q.getValue().tolist() == [150.0] and q._continuation is None


def test_comparisons_give_temporary_constraints(fixed):
    m, x, y = fixed
    q = quad(x)
    for tc, sense, value in [(q <= 50, "<", -8.0), (q >= 50, ">", -8.0), (q == 50, "=", -8.0),
                             (50 <= q, ">", -8.0), (q <= quad(x), "<", 0.0)]:
        assert type(tc) is TempConstr and tc._sense == sense
        assert type(tc._rhs) is int and tc._rhs == 0
        assert tc._lhs.getValue() == pytest.approx([value])
    assert q.getValue().tolist() == [42.0]
    assert (q <= 50)._sense == QRX.LESS_EQUAL


def test_refusals_leave_the_expression_as_it_was(fixed):
    m, x, y = fixed
    q = quad(x)
    raises(0, "Inequality constraints not supported", lambda: q != 1)
    for other in (x, QuadExpr(), [1, 2], None, "a"):
        raises(-1, "Unsupported MQuadExpr addition", lambda: q + other)
    # -x of three rows meets the one-row linear part.
    raises(-1, "Incompatible matrix dimensions", lambda: q - x)
    with pytest.raises(TypeError):
        q *= "a"
    with pytest.raises(TypeError):
        q *= np.ones(3)
    for call in (lambda: q / 2, lambda: +q):
        with pytest.raises(TypeError):
            call()
    assert q.getValue().tolist() == [42.0] and q._continuation is None
