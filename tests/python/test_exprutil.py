import math

import pytest

import quorixpy
from quorixpy import LinExpr, QuadExpr, Var, quicksum
from exprkit import linear, quadratic

isscalar = vars(quorixpy)["__isscalar"]
simpleexpr = vars(quorixpy)["__simpleexpr"]
x, y = Var(None, 0), Var(None, 1)


@pytest.mark.parametrize("value,expected", [
    (3, True), (2.5, True), (True, True), ("1e3", True), ("inf", True), (b"2", True),
    (x, False), (LinExpr(), False), (QuadExpr(), False), ([1], False), (None, False),
    ("abc", False), (10 ** 400, False),
], ids=range(13))
def test_isscalar(value, expected):
    assert isscalar(value) is expected


def test_isscalar_takes_one_positional_argument():
    for call in [lambda: isscalar(), lambda: isscalar(1, 2), lambda: isscalar(value=1)]:
        with pytest.raises(TypeError):
            call()


def test_quicksum_of_linear_items():
    for empty in [[], (), iter([])]:
        result = quicksum(empty)
        assert type(result) is LinExpr and linear(result) == (0.0, [])
    assert linear(quicksum([x, y, x])) == (0.0, [(1.0, x), (1.0, y), (1.0, x)])
    assert linear(quicksum([1, 2.5])) == (3.5, [])
    items = [2 * x + 1, y, LinExpr(3)]
    result = quicksum(items)
    assert linear(result) == (4.0, [(2.0, x), (1.0, y)])
    assert all(result is not item for item in items)
    assert linear(items[0]) == (1.0, [(2.0, x)])
    assert linear(quicksum({1: "a", 2.5: "b"})) == (3.5, [])


def test_quicksum_turns_quadratic():
    product = x * y
    result = quicksum([x, product, 2, y * y, x])
    assert type(result) is QuadExpr
    assert linear(result.getLinExpr()) == (2.0, [(1.0, x), (1.0, x)])
    assert quadratic(result) == [(1.0, x, y), (1.0, y, y)]
    assert quadratic(product) == [(1.0, x, y)] and linear(product.getLinExpr()) == (0.0, [])


def test_quicksum_refusals():
    with pytest.raises(TypeError):
        quicksum(5)
    with pytest.raises(quorixpy.QuorixError, match="Unsupported type"):
        quicksum([x, "a"])
    with pytest.raises(quorixpy.QuorixError, match="Invalid argument to QuadExpr addition"):
        quicksum([x * y, "a"])
    with pytest.raises(TypeError):
        quicksum(list=[x])


def test_quicksum_of_a_tupledict():
    data = quorixpy.tupledict()
    data[(2, "b")] = y
    data[(1, "a")] = x
    data[(3, "c")] = 2
    assert linear(quicksum(data)) == linear(quicksum(data.values()))


@pytest.mark.parametrize("arg,lin,terms", [
    (3, (3.0, []), None),
    (x, (0.0, [(1.0, x)]), None),
    (LinExpr([(1.0, x), (1.0, x)]), (0.0, [(2.0, x)]), None),
    (x * 2 + y - x * 2 + 1, (1.0, [(1.0, y)]), None),
    (QuadExpr(2 * x), (0.0, [(2.0, x)]), None),
    (x * y + y * x + x, (0.0, [(1.0, x)]), [(2.0, x, y)]),
    (x * y - x * y, (0.0, []), []),
], ids=range(7))
def test_simpleexpr(arg, lin, terms):
    before = repr(arg)
    result = simpleexpr(arg)
    assert result is not arg and repr(arg) == before
    if terms is None:
        assert type(result) is LinExpr and linear(result) == lin
    else:
        assert type(result) is QuadExpr
        assert linear(result.getLinExpr()) == lin and quadratic(result) == terms


@pytest.mark.parametrize("arg", ["abc", None, [1]], ids=range(3))
def test_simpleexpr_refusals(arg):
    with pytest.raises(quorixpy.QuorixError) as e:
        simpleexpr(arg)
    assert (e.value.errno, e.value.message) == (-1, "Unable to convert argument to an expression")
