"""Column: building, merging, removing and printing constraint terms."""

import pytest

from quorixpy import QRX, Column, Env, Model, QuorixError


@pytest.fixture
def rows():
    e = Env(params={"OutputFlag": 0})
    m = Model("m", e)
    x = m.addVar(name="x")
    c0 = m.addConstr(x <= 1, name="c0")
    c1 = m.addConstr(x <= 2, name="c1")
    m.update()
    yield m, c0, c1
    m.dispose()
    e.dispose()


def terms(col):
    return [(col.getCoeff(i), col.getConstr(i)) for i in range(col.size())]


def test_construct_add_and_print(rows):
    m, c0, c1 = rows
    assert repr(Column()) == "<quorix.Column: >"
    col = Column([1, 2.5], [c0, c1])
    assert repr(col) == "<quorix.Column: 1.0 c0 2.5 c1 >"
    assert terms(Column(3, c1)) == [(3.0, c1)]
    col.addTerms(4, c0)
    col.addTerms([], [])
    col.addTerms((5, 6), [c1, c0])
    assert terms(col) == [(1.0, c0), (2.5, c1), (4.0, c0), (5.0, c1), (6.0, c0)]
    assert col.getCoeff(-1) == 6.0
    copy = col.copy()
    copy.clear()
    assert col.size() == 5 and copy.size() == 0


@pytest.mark.parametrize("call, text", [
    (lambda c0: Column([1, 2], [c0]), "Array lengths don't match"),
    (lambda c0: Column(1.0, None), "No constructor available for Column(<class 'float'>, "
                                   "<class 'NoneType'>)"),
    (lambda c0: Column([1], [c0]).addTerms([1, 2], [c0]), "Array lengths don't match"),
    (lambda c0: Column([1], [c0]).addTerms([1], ["c"]),
     "Second argument should be a list of Constr"),
    (lambda c0: Column([1], [c0]).addTerms(1, 5),
     "Unsupported data type (<class 'int'>) for constraint argument"),
])
def test_refused_arguments(rows, call, text):
    with pytest.raises(QuorixError) as excinfo:
        call(rows[1])
    assert (excinfo.value.errno, excinfo.value.message) == (QRX.ERROR_INVALID_ARGUMENT, text)


def test_refused_terms_leave_the_column_alone(rows):
    m, c0, c1 = rows
    col = Column([1.0], [c0])
    with pytest.raises(QuorixError):
        col.addTerms([1.0, 2.0], [c1, "c"])
    with pytest.raises(IndexError):
        col.remove(3)
    assert terms(col) == [(1.0, c0)]


def test_remove_and_normalize(rows):
    m, c0, c1 = rows
    col = Column([1, 2, 0, 3, -1], [c0, c1, c1, c0, c1])
    col.remove(c1)
    assert terms(col) == [(1.0, c0), (3.0, c0)]
    col.remove(-1)
    col.remove("c0")
    assert terms(col) == [(1.0, c0)]
    col = Column([1, 2, 0, 3, -2, float("nan")], [c0, c1, c1, c0, c1, c1])
    col._normalize()
    assert len(terms(col)) == 2
    assert terms(col)[0] == (4.0, c0)
    assert col.getConstr(1) is c1 and col.getCoeff(1) != col.getCoeff(1)


def test_addvar_takes_a_merged_column(rows):
    m, c0, c1 = rows
    y = m.addVar(name="y", column=Column([1, 2, 3], [c1, c0, c1]))
    m.update()
    col = m.getCol(y)
    assert sorted(terms(col), key=lambda t: t[1].__cindex__()) == [(2.0, c0), (4.0, c1)]
