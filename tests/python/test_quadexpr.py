import math

import pytest

import quorixpy
from quorixpy import LinExpr, QuadExpr, TempConstr, Var
from exprkit import chain, linear, quadratic

x, y, z = Var(None, 0), Var(None, 1), Var(None, 2)
x1, x2, y1, y2 = (Var(None, k) for k in range(10, 14))
INF, NAN = math.inf, math.nan


def quad(constant=0.0, lin=(), terms=()):
    """A QuadExpr with the given linear part and quadratic terms, built with addTerms."""
    q = QuadExpr(LinExpr(list(lin)) + constant)
    for c, a, b in terms:
        q.addTerms(c, a, b)
    return q


def state(q):
    return linear(q.getLinExpr()), quadratic(q)


@pytest.mark.parametrize("make,lin,terms", [
    (lambda: QuadExpr(), (0.0, []), []),
    (lambda: QuadExpr(None), (0.0, []), []),
    (lambda: QuadExpr(5), (5.0, []), []),
    (lambda: QuadExpr(x), (0.0, [(1.0, x)]), []),
    (lambda: QuadExpr(expr=2 * y + 1), (1.0, [(2.0, y)]), []),
    (lambda: QuadExpr(quad(1.0, [(2.0, y)], [(3.0, x, z)])), (1.0, [(2.0, y)]), [(3.0, x, z)]),
], ids=range(6))
def test_construction(make, lin, terms):
    q = make()
    assert state(q) == (lin, terms)


def test_construction_refusals():
    with pytest.raises(TypeError):
        QuadExpr(1, 2)
    with pytest.raises(quorixpy.QuorixError, match="Constant is Nan"):
        QuadExpr(NAN)


def test_copies_of_chained_expressions_are_independent():
    handles = [Var(None, 100 + k) for k in range(230)]

    def make():
        e = QuadExpr()
        for v in handles:
            e = e + x * v
        return e + y
    reference = state(make())
    source = make()
    for copy in [source.copy(), QuadExpr(source)]:
        copy += z * z
        copy._flatten()
        assert state(copy)[1][:230] == reference[1] and len(state(copy)[1]) == 231
    assert chain(source)[1] is not None and state(source) == reference


@pytest.mark.parametrize("terms,merged", [
    ([(2.0, x, y), (3.0, y, x)], [(5.0, x, y)]),
    ([(1.0, x, y), (-1.0, x, y)], []),
    ([(0.0, x, x), (1.0, z, y)], [(1.0, y, z)]),
    ([(1.0, x, y)], None),
], ids=range(4))
def test_normalize(terms, merged):
    q = quad(2.0, [(1.0, x), (1.0, x)], terms)
    if merged is None:
        # A NaN coefficient (the multiplier of add is not tested) is kept.
        q.add(z * z, NAN)
        terms = terms + [None]
    assert q.size() == len(terms)
    q._normalize()
    assert linear(q.getLinExpr())[1] == [(2.0, x)]
    if merged is None:
        assert q.size() == 2 and math.isnan(q.getCoeff(1))
    else:
        assert quadratic(q) == merged


def test_add():
    q = quad(0.0, [], [(3.0, x, x)])
    assert q.add(None) is None and state(q) == ((0.0, []), [(3.0, x, x)])
    e = QuadExpr()
    e.add(q, 2)
    e.add(y, mult=3)
    e.add(2 * z + 1, -1)
    e.add(4)
    assert state(e) == ((3.0, [(3.0, y), (-2.0, z)]), [(6, x, x)])
    assert state(q) == ((0.0, []), [(3.0, x, x)])
    q.add(q)
    assert quadratic(q) == [(3.0, x, x), (3.0, x, x)]
    with pytest.raises(quorixpy.QuorixError) as err:
        q.add("a")
    assert (err.value.errno, err.value.message) == (10003, "Invalid argument to QuadExpr addition")
    assert q.size() == 2


@pytest.mark.parametrize("which,lin,terms", [
    (0, [(1.0, x), (2.0, y)], [(2.0, y, z), (3.0, z, z)]),
    (-1, [(1.0, x), (2.0, y)], [(1.0, x, y), (2.0, y, z)]),
    (x, [(2.0, y)], [(2.0, y, z), (3.0, z, z)]),
    (z, [(1.0, x), (2.0, y)], [(1.0, x, y)]),
    ("a", [(1.0, x), (2.0, y)], [(1.0, x, y), (2.0, y, z), (3.0, z, z)]),
], ids=["0", "-1", "x", "z", "text"])
def test_remove(which, lin, terms):
    q = quad(1.0, [(1.0, x), (2.0, y)], [(1.0, x, y), (2.0, y, z), (3.0, z, z)])
    q.remove(which)
    assert state(q) == ((1.0, lin), terms)


def test_queries():
    q = quad(0.0, [], [(1.0, x, y), (2.0, y, z)])
    assert q.getVar1(-1) is y and q.getVar2(-1) is z and q.getCoeff(0) == 1.0
    with pytest.raises(IndexError):
        q.getCoeff(q.size())
    with pytest.raises(IndexError):
        q.remove(5)
    with pytest.raises(TypeError):
        q.getVar1("a")
    assert q.size() == 2
    # The linear part is live.
    q.getLinExpr().addConstant(4)
    assert q.getLinExpr().getConstant() == 4.0
    q.clear()
    assert state(q) == ((0.0, []), [])
    with pytest.raises(TypeError):
        hash(q)
    assert bool(QuadExpr())
    with pytest.raises(TypeError):
        q ** 2


def test_printed_forms(named):
    m, (nx, ny, nz) = named
    cases = [
        (QuadExpr(), "<quorix.QuadExpr: 0.0>"),
        (quad(0.0, [], [(1.0, nx, nx), (2.0, nx, ny)]),
         "<quorix.QuadExpr: 0.0 + [ x ^ 2 + 2.0 x * y ]>"),
        (quad(3.0, [(1.0, nx)], [(-1.0, nx, ny)]), "<quorix.QuadExpr: 3.0 + x + [ -1.0 x * y ]>"),
        (quad(0.0, [], [(1.5, ny, nz), (1.0, Var(m.capsule, 2), nz)]),
         "<quorix.QuadExpr: 0.0 + [ 1.5 y * z + z ^ 2 ]>"),
        (quad(0.0, [], [(1.0, nx, Var(None, -1)), (1.0, Var(m.capsule, -5), nz)]),
         "<quorix.QuadExpr: 0.0 + [ x * <quorix.Var *Awaiting Model Update*> + "
         "<quorix.Var z (Removed)> * z ]>"),
    ]
    for q, text in cases:
        assert repr(q) == text and str(q) == text


def test_value_in_a_solved_model(named):
    m, (nx, ny, nz) = named
    q = nx * ny + 2 * nx * nx + ny + 3 - nz * nz
    m.optimize()
    assert q.getValue() == pytest.approx(1 * 2 + 2 * 1 + 2 + 3 - 0, rel=1e-9, abs=1e-9)


def test_products_of_affine_expressions():
    q = (x1 + x2) * (y1 + y2)
    assert quadratic(q) == [(1.0, x1, y1), (1.0, x1, y2), (1.0, x2, y1), (1.0, x2, y2)]
    assert linear(q.getLinExpr()) == (0.0, [])
    q = (1 + x) * (2 + y)
    assert quadratic(q) == [(1.0, x, y)]
    assert linear(q.getLinExpr()) == (2.0, [(2.0, x), (1.0, y)])
    # An affine QuadExpr times a handle: the linear part moves into the terms.
    q = quad(3.0, [(2.0, y)]) * x
    assert state(q) == ((0.0, [(3.0, x)]), [(2.0, y, x)])
    q = quad(0.0, [(2.0, y)]) * x
    assert state(q) == ((0.0, []), [(2.0, y, x)])
    # A chained factor is multiplied through a private flat copy.
    factor = LinExpr()
    for k in range(300):
        factor = factor + Var(None, 200 + k)
    q = QuadExpr(x)
    q._mul(factor)
    assert q.size() == 300 and chain(factor)[1] is not None
    # lin * q and q * lin agree for an affine q: q's terms in the outer loop.
    affine = quad(1.0, [(2.0, x)])
    lin = 3 * y + z
    assert state(lin * affine) == state(affine * lin)
    assert quadratic(lin * affine) == [(6.0, x, y), (2.0, x, z)]


def test_scaling():
    q = quad(1.0, [(2.0, y)], [(3.0, x, z)])
    for r in [q * 2, 2 * q, q.__rmul__(2)]:
        assert state(r) == ((2.0, [(4.0, y)]), [(6.0, x, z)]) and chain(r)[1] is None
    assert state(q * 0) == ((0.0, [(0.0, y)]), [(0.0, x, z)])
    assert state(-q) == ((-1.0, [(-2.0, y)]), [(-3.0, x, z)])
    for r in [q / 4, q / "4"]:
        assert state(r) == ((0.25, [(0.5, y)]), [(0.75, x, z)])
    assert state(q / INF) == ((0.0, [(0.0, y)]), [(0.0, x, z)])
    assert state(q) == ((1.0, [(2.0, y)]), [(3.0, x, z)])
    q *= 2
    assert state(q) == ((2.0, [(4.0, y)]), [(6.0, x, z)])


@pytest.mark.parametrize("op,message", [
    (lambda q: q * NAN, "Constant is Nan"),
    (lambda q: q * INF, "Multiplier is Nan or Inf"),
    (lambda q: q.__imul__(INF), "Multiplier is Nan or Inf"),
    (lambda q: q.__imul__(NAN), "Constant is Nan"),
    (lambda q: q * x, "Invalid argument to QuadExpr multiplication"),
    (lambda q: q * (x + 1), "Invalid argument to QuadExpr multiplication"),
    (lambda q: q * QuadExpr(), "Invalid argument to QuadExpr multiplication"),
    (lambda q: QuadExpr(x) * QuadExpr(y), "Invalid argument to QuadExpr multiplication"),
    (lambda q: q * None, "Invalid argument to QuadExpr multiplication"),
    (lambda q: q._mul("a"), "Invalid argument to QuadExpr multiplication"),
    (lambda q: q / 0, "Divisor must be a constant"),
    (lambda q: q / x, "Divisor must be a constant"),
    (lambda q: 2 / q, "Divisor must be a constant"),
    (lambda q: q / NAN, "Constant is Nan"),
    (lambda q: q + "a", "Invalid argument to QuadExpr addition"),
    (lambda q: q.__iadd__([1]), "Invalid argument to QuadExpr addition"),
], ids=range(16))
def test_refused_arithmetic_keeps_the_value(op, message):
    q = quad(1.0, [(2.0, y)], [(3.0, x, z)])
    with pytest.raises(quorixpy.QuorixError) as err:
        op(q)
    assert (err.value.errno, err.value.message) == (10003, message)
    assert state(q) == ((1.0, [(2.0, y)]), [(3.0, x, z)])


def test_sums_with_plus_build_a_chain():
    e = QuadExpr()
    for _ in range(250):
        e = e + x * y
    own, node = chain(e)
    assert own == 50 and chain(node) == (200, None)
    assert e.size() == 250 and chain(e) == (250, None)
    f = QuadExpr()
    for _ in range(250):
        f += x * y
    assert chain(f) == (250, None)
    # A long linear part chains as well.
    g = QuadExpr()
    for k in range(450):
        g = g + Var(None, k)
    assert chain(g)[1] is not None
    assert [v._colno for _, v in linear(g.getLinExpr())[1]] == list(range(450))


def test_sums_and_differences():
    q = quad(1.0, [(2.0, y)], [(3.0, x, z)])
    expected = state(q)
    assert state(q + None) == expected and state(None + q) == expected
    lin = 4 * z + 2
    assert state(lin + q) == ((3.0, [(4.0, z), (2.0, y)]), [(3.0, x, z)])
    assert state(q + lin) == ((3.0, [(2.0, y), (4.0, z)]), [(3.0, x, z)])
    assert state(q - x) == ((1.0, [(2.0, y), (-1.0, x)]), [(3.0, x, z)])
    assert state(2 - q) == ((1.0, [(-2.0, y)]), [(-3, x, z)])
    assert state(q - q) == ((0.0, [(2.0, y), (-2.0, y)]), [(3.0, x, z), (-3, x, z)])
    same = q
    q += x
    q -= y * y
    assert q is same and state(q) == ((1.0, [(2.0, y), (1.0, x)]),
                                      [(3.0, x, z), (-1.0, y, y)])


def test_comparisons():
    q = x * y
    for tc, sense, rhs in [(q <= 5, "<", 5), (q >= z, ">", z), (q == 2, "=", 2),
                           (5 <= q, ">", 5)]:
        assert type(tc) is TempConstr and tc._lhs is q
        assert tc._sense == sense and tc._rhs is rhs
    assert (q == None) is False
    for op in [lambda: q != None, lambda: q != 1]:
        with pytest.raises(quorixpy.QuorixError) as err:
            op()
        assert (err.value.errno, err.value.message) == (0, "Inequality constraints not supported")
    for op in [lambda: q < 1, lambda: q > 1]:
        with pytest.raises(NotImplementedError):
            op()
    # The constraint holds the expression itself.
    c = q <= 5
    q += x
    assert linear(c._lhs.getLinExpr()) == (0.0, [(1.0, x)])


def test_add_terms():
    q = QuadExpr()
    q.addTerms([], [], [])
    q.addTerms(2, x, y)
    q.addTerms(2, x)
    q.addTerms([1, 2], (x, y), [z, z])
    assert state(q) == ((0.0, [(2.0, x)]), [(2.0, x, y), (1.0, x, z), (2.0, y, z)])
    assert all(type(c) is float for c, _, _ in quadratic(q))
    with pytest.raises(TypeError):
        q.addTerms([1.0], [x], y)


@pytest.mark.parametrize("args,message", [
    (([1, 2], [x], [y, z]), "Array lengths don't match"),
    (([1.0], [x], [None]), "Third argument should be a list of Var"),
    (([1.0], ["x"], [None]), "Second argument should be a list of Var"),
    (([1.0, NAN], [x, y], [y, z]), "Coefficient is Nan or Inf"),
    ((INF, x, y), "Coefficient is Nan or Inf"),
    (([INF], [x]), "Coefficient is Nan or Inf"),
], ids=range(6))
def test_add_terms_refusals(args, message):
    q = quad(1.0, [(1.0, y)], [(1.0, x, x)])
    with pytest.raises(quorixpy.QuorixError) as err:
        q.addTerms(*args)
    assert (err.value.errno, err.value.message) == (10003, message)
    assert state(q) == ((1.0, [(1.0, y)]), [(1.0, x, x)])


@pytest.mark.parametrize("use", [
    lambda q: q.size(), lambda q: repr(q), lambda q: q.copy(), lambda q: q.add(x),
    lambda q: q + 1, lambda q: q * 2, lambda q: x * q, lambda q: QuadExpr(q),
    lambda q: q.getLinExpr(), lambda q: q.clear(),
], ids=range(10))
def test_an_expression_made_without_its_constructor_raises(use):
    # __new__ alone leaves None where the linear part goes: an error, never a crash.
    with pytest.raises((TypeError, AttributeError)):
        use(QuadExpr.__new__(QuadExpr))
