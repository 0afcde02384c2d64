"""Derived models, feasibility relaxation, tuning, batch submission and the solver's
sub-environments, as far as the library of this build answers them: the argument
checks, the error roads and what each leaves behind."""
import pytest

from quorixpy import QRX, Constr, Env, Model, QuorixError

NOT_BUILT = QRX.ERROR_NOT_SUPPORTED


@pytest.fixture
def lp(env):
    """x <= 1, y <= 0.5 and x + y >= 2: infeasible until a bound or the row is relaxed."""
    m = Model("lp", env)
    x = m.addVar(ub=1.0, obj=1.0, name="x")
    y = m.addVar(ub=0.5, name="y")
    c = m.addConstr(x + y >= 2, "c")
    m.update()
    yield m, x, y, c
    m.dispose()


# ---------------------------------------------------------------- derived models

DERIVED = ["relax", "fixed", "presolve", "dualize", "feasibility", "linearize",
           "singleScenarioModel"]


@pytest.mark.parametrize("method", DERIVED)
def test_a_derivation_the_library_refuses_makes_no_model(lp, env, method):
    m = lp[0]
    m.Params.UpdateMode = 0
    late = m.addVar(name="late")
    try:
        made = getattr(m, method)()
    except QuorixError as e:
        error = e
    else:
        made.dispose()
        pytest.skip("the library builds this derived model")
    if error.errno != NOT_BUILT:
        pytest.skip("the analysis tools are built: see the derived-model results")
    # The library's text comes from the source model, where the failure is recorded.
    assert error.message.endswith("is not available in this build")
    assert env._modcnt == 1
    # Only the presolved and the dual model take pending changes along.
    assert (late.__cindex__() == 2) == (method in ("presolve", "dualize"))


def test_derived_model_is_independent(lp):
    m = lp[0]
    try:
        r = m.relax()
    except QuorixError as e:
        if e.errno == NOT_BUILT:
            pytest.skip("derived models are not built")
        raise
    assert r._uenv is m._uenv and r._cmodel is not m._cmodel
    assert r.NumVars == 2
    m.dispose()
    assert r.NumVars == 2
    r.dispose()


# ---------------------------------------------------------------- feasibility relaxation

@pytest.mark.parametrize("call, text", [
    (lambda m, x, c: m.feasRelax(3, False, None, None, None, None, None),
     "Invalid argument of relaxobjtype"),
    (lambda m, x, c: m.feasRelaxS(-1, False, True, True), "Invalid argument of relaxobjtype"),
    (lambda m, x, c: m.feasRelax(0, False, [x, x], None, [1.0], None, None),
     "Length of penalty list differs from length of variable list"),
    (lambda m, x, c: m.feasRelax(0, False, [x], [1.0, 2.0], None, None, None),
     "Length of penalty list differs from length of variable list"),
    (lambda m, x, c: m.feasRelax(0, False, None, [1.0], None, None, None),
     "Length of penalty list differs from length of variable list"),
    (lambda m, x, c: m.feasRelax(0, False, None, None, None, [c], []),
     "Length of penalty list differs from length of constraint list"),
], ids=["type-3", "type-minus-1", "ubpen", "lbpen", "lbpen-without-vars", "rhspen"])
def test_feasrelax_argument_errors(lp, call, text):
    m, x, y, c = lp
    with pytest.raises(QuorixError) as excinfo:
        call(m, x, c)
    assert (excinfo.value.errno, excinfo.value.message) == (0, text)


def test_nothing_to_relax_returns_zero_after_the_update(lp):
    m, x, y, c = lp
    m.Params.UpdateMode = 0
    late = m.addVar(name="late")
    for result in (m.feasRelax(1, True, None, None, None, None, None),
                   m.feasRelax(1, True, [], [], [], [], []),
                   m.feasRelaxS(2, True, False, 0)):
        assert result == 0 and type(result) is int
    assert late.__cindex__() == 2 and m.NumVars == 3 and m.NumConstrs == 1


def test_elements_are_checked_before_anything_is_stored(lp, env):
    m, x, y, c = lp
    other = Model("other", env)
    ox = other.addVar()
    oc = other.addConstr(ox >= 0)
    other.update()
    gone = m.addVar(name="gone")
    m.update()
    m.remove(gone)
    m.update()
    handles = m.getVars()
    cases = [
        (lambda: m.feasRelax(0, False, [x, gone], [1, 1], None, None, None), "Variable"),
        (lambda: m.feasRelax(0, False, [ox], None, [1], None, None), "Variable"),
        (lambda: m.feasRelax(0, False, [c], [1], None, None, None), "Variable"),
        (lambda: m.feasRelax(0, False, None, None, None, [c, oc], [1, 1]), "Constraint"),
        (lambda: m.feasRelax(0, False, None, None, None, [x], None), "Constraint"),
    ]
    for call, what in cases:
        with pytest.raises(QuorixError) as excinfo:
            call()
        assert (excinfo.value.errno, excinfo.value.message) == (20001, what + " not in model")
    # The library was never called: the mirrors hold the same handles.
    assert m.getVars() == handles and m.getVars()[0] is x
    with pytest.raises(TypeError):
        m.feasRelax(0, False, [x], ["one"], None, None, None)
    assert m.getVars()[0] is x
    other.dispose()


def test_feasrelax_reaches_the_library(lp):
    m, x, y, c = lp
    try:
        zero = m.feasRelax(0, False, [x], None, [1.0], [c], [2.0])
    except QuorixError as e:
        assert e.errno == NOT_BUILT
        assert e.message == "The feasibility relaxation is not available in this build"
        # Mirrors are rebuilt from the library after any call that reached it.
        assert [v.VarName for v in m.getVars()] == ["x", "y"] and m.getVars()[0] is not x
        pytest.skip("the feasibility relaxation is not built")
    assert zero == 0.0 and type(zero) is float
    # Raising x's bound by 0.5 costs 0.5; moving the row by 0.5 costs 1.
    m.optimize()
    assert m.ObjVal == pytest.approx(0.5, rel=1e-9)


def test_minimal_relaxation(env):
    # x <= 1 and x >= 2: relaxing the upper bound by 1 (penalty 1) is the least cost.
    m = Model("mr", env)
    x = m.addVar(ub=1.0, name="x")
    m.addConstr(x >= 2, "c")
    m.update()
    try:
        least = m.feasRelax(0, True, [x], None, [1.0], None, None)
    except QuorixError as e:
        if e.errno == NOT_BUILT:
            pytest.skip("the feasibility relaxation is not built")
        raise
    assert least == pytest.approx(1.0, rel=1e-9)
    m.optimize()
    assert x.X == pytest.approx(2.0, rel=1e-9)
    m.dispose()


# ---------------------------------------------------------------- tuning, batch, sub-environments

def test_tuning_errors(lp):
    m = lp[0]
    with pytest.raises(QuorixError) as excinfo:
        m.getTuneResult(0)
    assert excinfo.value.errno == QRX.ERROR_DATA_NOT_AVAILABLE
    with pytest.raises(TypeError):
        m.getTuneResult("first")
    with pytest.raises(OverflowError):
        m.getTuneResult(2 ** 40)


def test_batch_submission_without_a_manager(lp):
    m = lp[0]
    with pytest.raises(QuorixError) as excinfo:
        m.optimizeBatch()
    assert excinfo.value.errno >= 10000 and excinfo.value.message


@pytest.mark.parametrize("get, discard, beyond", [
    ("getConcurrentEnv", "discardConcurrentEnvs", None),
    ("getMultiobjEnv", "discardMultiobjEnvs", Env),
])
def test_sub_environments(lp, get, discard, beyond):
    m = lp[0]
    with pytest.raises(QuorixError) as excinfo:
        getattr(m, get)(-2 ** 40)
    assert (excinfo.value.errno, excinfo.value.message) == (
        -1, "Environment number must be non-negative")
    with pytest.raises(TypeError):
        getattr(m, get)("0")
    first = getattr(m, get)(0)
    again = getattr(m, get)(num=0)
    assert isinstance(first, Env) and first is not again and first._cenv is not None
    assert first._user is False
    first.setParam("Threads", 1)
    assert again._getParamInfo("Threads")[2] == 1 and m.Params.Threads == 0
    # Concurrent instances stop at 64; priority levels have no limit.
    far = getattr(m, get)(1000 if beyond else 64)
    assert far is None if beyond is None else isinstance(far, Env)
    assert getattr(m, discard)() is None
    # Wrappers of discarded environments hold no handle any more.
    assert first._cenv is None and again._cenv is None
    with pytest.raises(QuorixError) as excinfo:
        first.setParam("Threads", 2)
    assert excinfo.value.message == "Invalid Environment"
    fresh = getattr(m, get)(0)
    assert fresh._getParamInfo("Threads")[2] == 0
    m.dispose()
    assert fresh._cenv is None


@pytest.mark.parametrize("relax", [
    lambda m, x, c, nan: m.feasRelax(0, False, [x], [nan], None, None, None),
    lambda m, x, c, nan: m.feasRelax(0, False, [x], None, [nan], None, None),
    lambda m, x, c, nan: m.feasRelax(0, True, None, None, None, [c], [nan]),
], ids=["lbpen", "ubpen", "rhspen"])
def test_feasrelax_refuses_a_nan_penalty_before_changing_the_model(lp, relax):
    # A NaN penalty is neither "not relaxable" nor a price: refused like every other
    # NaN in a double array.
    m, x, y, c = lp
    with pytest.raises(QuorixError) as excinfo:
        relax(m, x, c, float("nan"))
    assert excinfo.value.errno == QRX.ERROR_INVALID_ARGUMENT
    assert excinfo.value.message == "Element 0 of a double array is Nan."
    assert (m.NumVars, m.NumConstrs, m.ObjCon) == (2, 1, 0.0)
    assert [v.Obj for v in m.getVars()] == [1.0, 0.0]
