import subprocess
import sys

import quorixpy
from quorixpy import QRX

WHERE = [("POLLING", 0), ("PRESOLVE", 1), ("SIMPLEX", 2), ("MIP", 3), ("MIPSOL", 4),
         ("MIPNODE", 5), ("MESSAGE", 6), ("BARRIER", 7), ("MULTIOBJ", 8), ("IIS", 9)]

WHAT = [
    ("PRE_COLDEL", 1000), ("PRE_ROWDEL", 1001), ("PRE_SENCHG", 1002), ("PRE_BNDCHG", 1003),
    ("PRE_COECHG", 1004),
    ("SPX_ITRCNT", 2000), ("SPX_OBJVAL", 2001), ("SPX_PRIMINF", 2002), ("SPX_DUALINF", 2003),
    ("SPX_ISPERT", 2004),
    ("BARRIER_ITRCNT", 7001), ("BARRIER_PRIMOBJ", 7002), ("BARRIER_DUALOBJ", 7003),
    ("BARRIER_PRIMINF", 7004), ("BARRIER_DUALINF", 7005), ("BARRIER_COMPL", 7006),
    ("MIP_OBJBST", 3000), ("MIP_OBJBND", 3001), ("MIP_NODCNT", 3002), ("MIP_SOLCNT", 3003),
    ("MIP_CUTCNT", 3004), ("MIP_NODLFT", 3005), ("MIP_ITRCNT", 3006),
    ("MIP_OPENSCENARIOS", 3007), ("MIP_PHASE", 3008),
    ("MIPSOL_SOL", 4001), ("MIPSOL_OBJ", 4002), ("MIPSOL_OBJBST", 4003),
    ("MIPSOL_OBJBND", 4004), ("MIPSOL_NODCNT", 4005), ("MIPSOL_SOLCNT", 4006),
    ("MIPSOL_OPENSCENARIOS", 4007), ("MIPSOL_PHASE", 4008),
    ("MIPNODE_STATUS", 5001), ("MIPNODE_REL", 5002), ("MIPNODE_OBJBST", 5003),
    ("MIPNODE_OBJBND", 5004), ("MIPNODE_NODCNT", 5005), ("MIPNODE_SOLCNT", 5006),
    ("MIPNODE_BRVAR", 5007), ("MIPNODE_OPENSCENARIOS", 5008), ("MIPNODE_PHASE", 5009),
    ("MSG_STRING", 6001), ("RUNTIME", 6002), ("WORK", 6003),
    ("MULTIOBJ_OBJCNT", 8001), ("MULTIOBJ_SOLCNT", 8002), ("MULTIOBJ_SOL", 8003),
    ("IIS_CONSTRMIN", 9001), ("IIS_CONSTRMAX", 9002), ("IIS_CONSTRGUESS", 9003),
    ("IIS_BOUNDMIN", 9004), ("IIS_BOUNDMAX", 9005), ("IIS_BOUNDGUESS", 9006),
]


def test_where_then_what_codes_in_class_body_order():
    names = [n for n in vars(quorixpy.CallbackClass) if not n.startswith("__") or n == "__init__"]
    assert names[-3:] == ["__init__", "_solnow", "callback"]
    codes = [(n, getattr(quorixpy.CallbackClass, n)) for n in names[:-3]]
    assert codes == WHERE + WHAT
    assert all(getattr(QRX.Callback, n) == v for n, v in WHERE + WHAT)


def test_qrx_keeps_an_instance_without_function_or_model():
    assert vars(QRX.Callback) == {"_CallbackClass__cbfunc": None}


def test_an_instance_for_a_model_keeps_its_variable_count():
    class CountingModel(quorixpy.Model):
        def getAttr(self, name):
            return {"NumVars": 7}[name]

    def function(model, where):
        pass

    cb = quorixpy.CallbackClass(CountingModel(), function)
    assert vars(cb) == {"_CallbackClass__cbfunc": function, "_n": 7}


def test_model_map_starts_empty():
    # A solve with a callback leaves its handle's entry set to None, so earlier tests in
    # this process may have added keys: the import state is checked in a fresh process.
    done = subprocess.run([sys.executable, "-c", "import quorixpy; print(getattr(quorixpy, '__modelmap'))"],
                          capture_output=True, text=True, env={"PYTHONPATH": ":".join(sys.path)}, timeout=60)
    assert (done.returncode, done.stdout) == (0, "{}\n")
    # Outside a solve no entry keeps a model alive.
    assert all(m is None for m in getattr(quorixpy, "__modelmap").values())


# ---------------------------------------------------------------- solving from Python

import ctypes
import random
import textwrap
import threading
import time
import types

import pytest

from modelkit import _getpointer
from quorixpy import Env, LinExpr, Model, QuorixError, tupledict

CB = QRX.Callback
MODELMAP = getattr(quorixpy, "__modelmap")


def build_lp(env):
    """min 2x + 3y + 4z s.t. c0: x + y + z >= 4, c1: x + 3y >= 6, c2: x + z <= 10.
    By hand: y = 1, x = 3 (c0, c1 tight), z = 0; duals from 2 = p0 + p1, 3 = p0 + 3 p1:
    p1 = 0.5, p0 = 1.5, p2 = 0; reduced cost of z: 4 - p0 = 2.5; slack of c2: 10 - 3."""
    m = Model("lp", env)
    x, y, z = [m.addVar(name=n) for n in "xyz"]
    m.addConstr(quorixpy.quicksum([x, y, z]) >= 4, "c0")
    m.addConstr(x + 3 * y >= 6, "c1")
    m.addConstr(x + z <= 10, "c2")
    m.setObjective(2 * x + 3 * y + 4 * z)
    return m, (x, y, z)


@pytest.fixture
def lp(env):
    m, xyz = build_lp(env)
    yield m, xyz
    m.dispose()


def approx(values):
    return pytest.approx(values, rel=1e-9, abs=1e-9)


def solution(m):
    vs, cs = m.getVars(), m.getConstrs()
    return (m.getAttr("X", vs), m.ObjVal, m.getAttr("Pi", cs), m.getAttr("RC", vs),
            m.getAttr("Slack", cs))


def test_lp_results_match_the_hand_solution(lp):
    m, (x, y, z) = lp
    assert m.optimize() is None
    assert m.Status == QRX.OPTIMAL
    X, obj, pi, rc, slack = solution(m)
    assert X == approx([3, 1, 0]) and obj == approx(9)
    assert pi == approx([1.5, 0.5, 0]) and rc == approx([0, 0, 2.5])
    assert slack == approx([0, 0, 7])

    # Maximising the negated objective: the same point; Pi and RC carry the sense.
    m.setObjective(-2 * x - 3 * y - 4 * z, QRX.MAXIMIZE)
    m.optimize()
    X, obj, pi, rc, slack = solution(m)
    assert X == approx([3, 1, 0]) and obj == approx(-9)
    assert pi == approx([-1.5, -0.5, 0]) and rc == approx([0, 0, -2.5])
    assert slack == approx([0, 0, 7])

    m.reset()
    assert m.Status == QRX.LOADED
    assert not hasattr(m, "ObjVal")


def library_callback(m):
    """The user callback the library holds for a model, through the C interface."""
    dll = ctypes.CDLL(quorixpy.__file__.rsplit("/", 1)[0] + "/.libs/libquorix95.so")
    dll.QRXgetcallbackfunc.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    got = ctypes.c_void_p()
    assert dll.QRXgetcallbackfunc(_getpointer(m._cmodel, None), ctypes.byref(got)) == 0
    return got.value


def key(m):
    return _getpointer(m._cmodel, None)


def error_of(call):
    try:
        call()
    except QuorixError as exc:
        return exc.errno, exc.message
    except Exception as exc:
        return type(exc), str(exc)
    return None


def test_lp_callback_sees_lp_calls_and_typed_answers(env):
    env.setParam("OutputFlag", 1)
    env.setParam("LogToConsole", 0)
    env.setParam("Presolve", 0)
    m, (x, y, z) = build_lp(env)
    seen, answers, refusals = [], {}, {}

    def cb(model, where):
        assert model is m
        seen.append(where)
        answers.setdefault("runtime", []).append(type(model.cbGet(CB.RUNTIME)))
        answers.setdefault("work", []).append(type(model.cbGet(CB.WORK)))
        if where == CB.SIMPLEX and "simplex" not in answers:
            answers["simplex"] = [model.cbGet(c) for c in (CB.SPX_ITRCNT, CB.SPX_OBJVAL,
                                                           CB.SPX_PRIMINF, CB.SPX_DUALINF,
                                                           CB.SPX_ISPERT)]
            for name, what in [("array", CB.MIPSOL_SOL), ("unknown", 12345),
                               ("family", CB.MIP_OBJBST), ("text", "a"), ("wide", 2 ** 40)]:
                refusals[name] = error_of(lambda: model.cbGet(what))
        if where == CB.MESSAGE:
            answers.setdefault("message", []).append(model.cbGet(CB.MSG_STRING))
            refusals.setdefault("message", error_of(lambda: model.cbGet(CB.SPX_ITRCNT)))

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    assert set(seen) <= {CB.POLLING, CB.PRESOLVE, CB.SIMPLEX, CB.MESSAGE}
    assert {CB.SIMPLEX, CB.MESSAGE} <= set(seen)
    assert set(answers["runtime"]) == set(answers["work"]) == {float}
    itrcnt, objval, priminf, dualinf, ispert = answers["simplex"]
    assert type(itrcnt) is float and itrcnt == int(itrcnt)
    assert [type(v) for v in (objval, priminf, dualinf, ispert)] == [float, float, float, int]
    assert all(type(line) is str for line in answers["message"])
    assert any("Optimal objective" in line for line in answers["message"])
    assert refusals == {
        "array": (0, "Array data requested from cbGet()"),
        "unknown": (QRX.ERROR_CALLBACK, "Unknown what code 12345 requested from cbGet()"),
        "family": (QRX.ERROR_CALLBACK, "Callback error"),
        "text": (TypeError, "an integer is required"),
        "wide": (OverflowError, "value too large to convert to int"),
        "message": (QRX.ERROR_CALLBACK, "Callback error"),
    }
    m.dispose()


def test_frame_state_around_a_solve(lp):
    m, (x, y, z) = lp

    def cb(model, where):
        pass

    m.optimize(cb)
    assert isinstance(m._callback, quorixpy.CallbackClass)
    assert m._callback._CallbackClass__cbfunc is cb and m._callback._n == 3
    assert m._callback._where in (CB.POLLING, CB.PRESOLVE, CB.SIMPLEX, CB.MESSAGE)
    assert MODELMAP[key(m)] is None and library_callback(m) is None
    # The callback object outlives its solve, but its callback data is stale.
    for call in (lambda: m.cbGet(CB.RUNTIME), lambda: m.cbGetSolution(x),
                 lambda: m.cbCut(x <= 1), lambda: m.cbStopOneMultiObj(0)):
        assert error_of(call) == (QRX.ERROR_CALLBACK, "Callback error")

    m.optimize()
    assert m._callback is None and m.Status == QRX.OPTIMAL
    for call in (lambda: m.cbGet(CB.RUNTIME), lambda: m.cbSetSolution(x, 1),
                 lambda: m.cbLazy(x <= 1), lambda: m.cbStopOneMultiObj(0)):
        with pytest.raises(AttributeError):
            call()


class Callable:
    def __call__(self, model, where):
        pass

    def method(self, model, where):
        pass


@pytest.mark.parametrize("callback", [Callable().method, len, Callable(), "cb"])
def test_optimize_takes_only_functions(lp, callback):
    m, (x, y, z) = lp
    m._callback = previous = object()
    w = m.addVar()
    with pytest.raises(QuorixError) as excinfo:
        m.optimize(callback)
    assert (excinfo.value.errno, excinfo.value.message) == (
        -1, "Callback argument must be a function")
    assert m._callback is previous and w.index == 3
    assert MODELMAP.get(key(m)) is None


def test_failed_solve_unregisters_the_callback(lp):
    m, (x, y, z) = lp
    # Scenarios of a model with several objectives are refused, so the call fails.
    m.NumObj = 2
    m.NumScenarios = 1
    calls = []
    with pytest.raises(QuorixError) as excinfo:
        m.optimize(lambda model, where: calls.append(where))
    assert excinfo.value.errno == QRX.ERROR_NOT_SUPPORTED
    # The library's text survives the removal of the callback.
    assert excinfo.value.message == "Multi-scenario with multi-objectives"
    assert MODELMAP[key(m)] is None and library_callback(m) is None


def test_compute_iis_runs_the_same_frame(lp):
    m, (x, y, z) = lp
    with pytest.raises(QuorixError) as excinfo:
        m.computeIIS(lambda model, where: None)
    assert excinfo.value.errno == QRX.ERROR_IIS_NOT_INFEASIBLE
    assert excinfo.value.message == "Cannot compute IIS on a feasible model"
    assert isinstance(m._callback, quorixpy.CallbackClass)
    assert MODELMAP[key(m)] is None and library_callback(m) is None
    with pytest.raises(QuorixError) as excinfo:
        m.computeIIS(len)
    assert excinfo.value.errno == -1


def test_a_second_computation_leaves_the_running_one_alone(lp):
    m, (x, y, z) = lp
    errors = []

    def cb(model, where):
        if not errors:
            before = (model._callback, MODELMAP[key(model)])
            errors.append(error_of(model.optimize))
            errors.append(error_of(lambda: model.computeIIS(lambda a, b: None)))
            errors.append(before == (model._callback, MODELMAP[key(model)]))

    m.optimize(cb)
    busy = (QRX.ERROR_OPTIMIZATION_IN_PROGRESS,
            "Attempted to access a model while optimization is in progress")
    assert errors == [busy, busy, True]
    assert m.Status == QRX.OPTIMAL and m._callback._CallbackClass__cbfunc is cb


def test_callback_stub_is_published_with_the_log_stub():
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    names = {k: get_name(v) for k, v in quorixpy.__pyx_capi__.items()}
    assert names["callbackstub"] == b"int (QRXmodel *, void *, int, void *)"
    assert names["logcallbackstub"] == b"int (char *, void *)"


# ---------------------------------------------------------------- raising callbacks

def test_raising_callback_interrupts_the_solve(lp, monkeypatch, capsys):
    m, (x, y, z) = lp
    reports, calls = [], []
    monkeypatch.setattr(sys, "unraisablehook",
                        lambda u: reports.append((u.exc_type, u.object)))

    def cb(model, where):
        calls.append(where)
        raise ValueError("from the callback")

    assert m.optimize(cb) is None
    assert m.Status == QRX.INTERRUPTED
    assert len(calls) >= 1
    assert reports == [(ValueError, "quorixpy.callbackstub")] * len(calls)
    assert "ValueError: from the callback" in capsys.readouterr().err
    assert MODELMAP[key(m)] is None


SYSTEM_EXIT = """
    import quorixpy
    from quorixpy import Env, Model
    m = Model("lp", Env(params={"OutputFlag": 0}))
    x = m.addVar(obj=1.0)
    m.addConstr(x >= 1)

    def cb(model, where):
        raise SystemExit(7)

    try:
        m.optimize(cb)
    except SystemExit as exc:
        print("raised", exc.code, m.Status, m._callback._where is not None, flush=True)
        raise
    print("not reached")
"""


def test_system_exit_leaves_the_solve_then_the_process(tmp_path):
    script = tmp_path / "exit.py"
    script.write_text(textwrap.dedent(SYSTEM_EXIT))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          env={"PYTHONPATH": ":".join(sys.path)}, timeout=60)
    assert done.returncode == 7
    assert done.stdout == "raised 7 11 True\n"
    assert "SystemExit: 7" in done.stderr and "quorixpy.callbackstub" in done.stderr


# ---------------------------------------------------------------- threads

def test_two_models_in_two_threads_see_only_their_own_calls(env):
    runs = {}

    def solve(name):
        m, _ = build_lp(env)
        seen = set()
        m.optimize(lambda model, where: seen.add((id(model), threading.get_ident())))
        runs[name] = (seen, {(id(m), threading.get_ident())}, m.Status, m.ObjVal)
        m.dispose()

    threads = [threading.Thread(target=solve, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for seen, own, status, obj in runs.values():
        assert seen == own and status == QRX.OPTIMAL and obj == approx(9)


def test_terminate_from_another_thread(lp):
    m, (x, y, z) = lp
    inside, released = threading.Event(), threading.Event()
    result = {}

    def cb(model, where):
        if not inside.is_set():
            inside.set()
            released.wait(10)

    def solve():
        m.optimize(cb)
        result["status"] = m.Status

    t = threading.Thread(target=solve)
    t.start()
    assert inside.wait(10)
    m.terminate()
    released.set()
    t.join()
    assert result["status"] == QRX.INTERRUPTED


def random_lp(env, n, m_rows, seed):
    """A feasible bounded LP: rows a.x <= a.x0 + 1 around a positive point x0, with
    max c.x for positive c over x in [0, 10]."""
    rng = random.Random(seed)
    m = Model("big", env)
    xs = [m.addVar(ub=10.0, obj=rng.uniform(1, 2)) for _ in range(n)]
    x0 = [rng.uniform(0, 1) for _ in range(n)]
    for r in range(m_rows):
        cols = rng.sample(range(n), 12)
        coeffs = [rng.uniform(0.1, 1) for _ in cols]
        expr = LinExpr(coeffs, [xs[j] for j in cols])
        m.addConstr(expr <= sum(a * x0[j] for a, j in zip(coeffs, cols)) + 1)
    m.ModelSense = QRX.MAXIMIZE
    m.update()
    return m


def test_other_threads_run_while_the_library_solves(env):
    m = random_lp(env, 500, 380, seed=5)
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    time.sleep(0.01)
    start = time.monotonic()
    m.optimize()
    end = time.monotonic()
    stop.set()
    t.join()
    assert m.Status == QRX.OPTIMAL
    during = [s for s in ticks if start < s < end]
    # A solve that held the interpreter lock would leave at most one tick inside it.
    assert end - start > 0.02 and len(during) >= 3
    m.dispose()


# ---------------------------------------------------------------- MIP-only methods

def test_mip_only_methods_refuse_an_lp_callback(lp):
    m, (x, y, z) = lp
    other = Model("other", m._uenv)
    foreign = other.addVar()
    other.update()
    refusals = {}

    def cb(model, where):
        if where != CB.SIMPLEX or refusals:
            return
        cut = model._Model__cbCutOrLazy
        for name, call in [
            ("solution", lambda: model.cbGetSolution(x)),
            ("noderel", lambda: model.cbGetNodeRel([x, y])),
            ("setsol", lambda: model.cbSetSolution(x, 1.0)),
            ("usesol", model.cbUseSolution),
            ("cut", lambda: model.cbCut(x + y <= 1)),
            ("lazy", lambda: model.cbLazy(x + y, "<=", 1)),
            ("stopone", lambda: model.cbStopOneMultiObj(0)),
            ("stopone text", lambda: model.cbStopOneMultiObj("a")),
            # The row path as far as the library, which refuses it here.
            ("cut row", lambda: cut(2 * x + 3 - y, ">", True)),
            ("lazy row", lambda: cut(x - x, "<", False)),
            ("quadratic", lambda: cut(x * x - 1, "<", True)),
            ("foreign", lambda: cut(x + foreign, "<", True)),
            ("no sense", lambda: cut(x + 0, None, True)),
            ("empty sense", lambda: cut(x + 0, "", True)),
            ("long sense", lambda: cut(x + 0, ["<="], True)),
            ("iis", model.computeIIS),
        ]:
            refusals[name] = error_of(call)

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    setsol = "where != QRX.Callback.MIP, QRX.Callback.MIPNODE, or QRX.Callback.MIPSOL"
    assert refusals == {
        "solution": (10011, "where != QRX.Callback.MIPSOL"),
        "noderel": (10011, "where != QRX.Callback.MIPNODE"),
        "setsol": (10011, setsol),
        "usesol": (10011, setsol),
        "cut": (10011, "where != QRX.Callback.MIPNODE"),
        "lazy": (10011, "where != QRX.Callback.MIPNODE or QRX.Callback.MIPSOL"),
        "stopone": (10011, "Model doesn't match cbdata"),
        "stopone text": (TypeError, "an integer is required"),
        "cut row": (10011, "User cuts only allowed from MIPNODE callback"),
        "lazy row": (10011, "Must set LazyConstraints parameter to use lazy constraints"),
        "quadratic": refusals["quadratic"],
        "foreign": (0, "Variable not in model"),
        "no sense": refusals["no sense"],
        "empty sense": refusals["empty sense"],
        "long sense": refusals["long sense"],
        "iis": (QRX.ERROR_OPTIMIZATION_IN_PROGRESS,
                "Attempted to access a model while optimization is in progress"),
    }
    assert refusals["quadratic"][0] is TypeError
    assert [refusals[k][0] for k in ("no sense", "empty sense", "long sense")] == [
        TypeError, IndexError, ValueError]
    other.dispose()


# ---------------------------------------------------------------- values by hand

@pytest.fixture
def at_where(lp):
    """A callback state set by hand at a where code, as the stub leaves it during a
    call, with no callback data: the module's own logic runs, and a library call
    answers 10011."""
    m, xyz = lp
    m.update()

    def make(where):
        cb = quorixpy.CallbackClass(m, lambda model, w: None)
        cb._cbdata, cb._where = None, where
        cb._sol = cb._noderel = cb._setsol = None
        m._callback = cb
        MODELMAP[key(m)] = m
        return cb

    yield m, xyz, make
    MODELMAP[key(m)] = None


def test_values_take_the_shape_of_the_argument(lp):
    m, (x, y, z) = lp
    data = [1.0, 2.0, 3.0]
    shape = Model._map_coldata_to_vars
    assert shape(data, y) == 2.0
    assert shape(data, [z, x]) == [3.0, 1.0] and shape(data, (y,)) == [2.0]
    td = shape(data, tupledict({(1, "a"): x, (2, "b"): z}))
    assert type(td) is tupledict and td == {(1, "a"): 1.0, (2, "b"): 3.0}
    assert type(shape(data, {"k": y})) is tupledict
    assert shape(data, []) == [] and shape(data, {}) == tupledict()
    fresh = m.addVar()
    for bad in (fresh, [x, fresh], {"k": fresh}):
        assert error_of(lambda: shape(data, bad)) == (20001, "Variable not in model")
    m.update()
    assert error_of(lambda: shape(data, fresh)) == (20001, "Variable not in model")


@pytest.mark.parametrize("bad,text", [
    ([None], ": element 0 is NoneType"),
    ({"k": "x"}, ": element 0 is str"),
    (5, ", not int"),
    (None, ", not NoneType"),
], ids=["none", "dict-of-str", "number", "nothing"])
def test_callback_values_refuse_what_is_not_variables(at_where, bad, text):
    m, (x, y, z), make = at_where
    make(CB.MIPSOL)._sol = [1.0, 2.0, 3.0]
    with pytest.raises(TypeError) as excinfo:
        m.cbGetSolution(bad)
    assert str(excinfo.value) == ("expected a Var, an MVar, or a list, tuple or dict of Var "
                                  "or of MVar objects" + text)
    # A later element of another kind is named by its position.
    with pytest.raises(TypeError, match="element 1 is Constr"):
        m.cbGetSolution([x, m.getConstrs()[0]])


def test_solution_vector_is_read_once_per_call(at_where):
    m, (x, y, z), make = at_where
    cb = make(CB.MIPSOL)
    # The library refuses the missing callback data: the cache holds 1e101 values.
    assert error_of(lambda: m.cbGetSolution(x)) == (10011, "Failed to retrieve solution in callback")
    assert cb._sol == [QRX.UNDEFINED] * 3 and m.cbGetSolution([x, z]) == [1e101, 1e101]
    cb._sol = [1.0, 2.0, 3.0]
    fresh = m.addVar()
    assert error_of(lambda: m.cbGetSolution([x, fresh])) == (20001, "Variable not in model")
    assert cb._sol == [1.0, 2.0, 3.0] and m.cbGetSolution({"y": y}) == {"y": 2.0}

    cb = make(CB.MIPNODE)
    assert error_of(lambda: m.cbGetNodeRel(y)) == (10011, "Node relaxation not available")
    assert cb._noderel == [QRX.UNDEFINED] * 3 and cb._sol is None
    cb = make(CB.MIPNODE)
    assert error_of(lambda: m.cbGetNodeRel(fresh)) == (10011, "Node relaxation not available")


def test_proposed_values_collect_until_posted(at_where):
    m, (x, y, z), make = at_where
    cb = make(CB.MIPNODE)
    m.cbSetSolution([x, y], [1, 2])
    m.cbSetSolution(z, 3)
    m.cbSetSolution({"x": x}, {"x": 4})
    assert cb._setsol == [4, 2, 3]
    fresh = m.addVar()
    # A variable outside the vector undoes the whole call.
    assert error_of(lambda: m.cbSetSolution([y, fresh], [8, 9])) == (20001, "Variable not in model")
    assert cb._setsol == [4, 2, 3]
    cb._setsol = None
    assert error_of(lambda: m.cbSetSolution([x, fresh], [8, 9])) == (20001, "Variable not in model")
    assert cb._setsol is None
    # A missing value keeps what was stored before it.
    with pytest.raises(IndexError):
        m.cbSetSolution([x, y], [5])
    assert cb._setsol == [5, QRX.UNDEFINED, QRX.UNDEFINED]
    # A value that is no number stops the post and keeps the vector.
    m.cbSetSolution(y, "a")
    with pytest.raises(TypeError):
        m.cbUseSolution()
    assert cb._setsol == [5, "a", QRX.UNDEFINED]
    # The post reaches the library (which refuses the missing data) with the vector gone.
    m.cbSetSolution(y, 6)
    assert error_of(m.cbUseSolution)[0] == QRX.ERROR_CALLBACK
    assert cb._setsol is None and m.cbUseSolution() is None
    make(CB.SIMPLEX)
    assert error_of(m.cbUseSolution)[0] == QRX.ERROR_CALLBACK


def knapsack(env):
    """max 5a + 4b + 3c s.t. 2a + 3b + c <= 5, binaries: by hand a = 1, c = 1 and b = 0
    give 8; a = b = 1 also weighs 5 and gives 9, the optimum."""
    m = Model("knap", env)
    a, b, c = [m.addVar(vtype=QRX.BINARY, name=n) for n in "abc"]
    m.addConstr(2 * a + 3 * b + c <= 5, name="w")
    m.setObjective(5 * a + 4 * b + 3 * c, QRX.MAXIMIZE)
    return m, (a, b, c)


def test_mipsol_calls_read_the_new_solution(env):
    m, (a, b, c) = knapsack(env)
    seen = []

    def cb(model, where):
        if where == QRX.Callback.MIPSOL:
            values = model.cbGetSolution([a, b, c])
            by_name = model.cbGetSolution({"a": a, "c": c})
            obj = model.cbGet(QRX.Callback.MIPSOL_OBJ)
            seen.append((values, by_name, obj))

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(9)
    assert seen, "no MIPSOL call"
    for values, by_name, obj in seen:
        assert isinstance(values, list) and len(values) == 3
        assert by_name == {"a": values[0], "c": values[2]}
        # The objective the call reports is that of the values it hands out.
        assert obj == pytest.approx(5 * values[0] + 4 * values[1] + 3 * values[2])
    assert seen[-1][2] == pytest.approx(9)


def test_model_is_not_written_during_its_own_optimize(env, tmp_path):
    m, (a, b, c) = knapsack(env)
    m.remove(c)  # a pending change the write could not apply
    seen = {}

    def cb(model, where):
        if where == QRX.Callback.MIPSOL and not seen:
            for name in ("m.lp", "m.mps.gz", "m.attr", "m.sol", "m.prm"):
                seen[name] = error_of(lambda: model.write(str(tmp_path / name)))

    m.optimize(cb)
    refused = (QRX.ERROR_OPTIMIZATION_IN_PROGRESS,
               "Unable to write the model while it is being optimized")
    # Parameters are no part of the model and are written as ever.
    assert seen == {"m.lp": refused, "m.mps.gz": refused, "m.attr": refused,
                    "m.sol": refused, "m.prm": None}
    assert not (tmp_path / "m.lp").exists()
    # After the solve the model is written, with the removal applied.
    assert m.Status == QRX.OPTIMAL and m.ObjVal == pytest.approx(9)
    m.write(str(tmp_path / "m.lp"))
    back = quorixpy.read(str(tmp_path / "m.lp"), env)
    assert [v.VarName for v in back.getVars()] == ["a", "b"]
    back.dispose()
    m.dispose()


def test_raising_mipsol_callback_interrupts_the_search(env, monkeypatch):
    m, _ = knapsack(env)
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append(u.exc_type))

    def cb(model, where):
        if where == QRX.Callback.MIPSOL:
            raise RuntimeError("at a new solution")

    m.optimize(cb)
    assert m.Status == QRX.INTERRUPTED
    assert reports and set(reports) == {RuntimeError}


def _highs_optimum(m):
    """The model's optimum by scipy's HiGHS, from its matrix: an independent answer."""
    import numpy as np
    from scipy.optimize import Bounds, LinearConstraint, milp
    a = m.getA().toarray()
    rhs = np.array(m.getAttr("RHS", m.getConstrs()))
    sense = m.getAttr("Sense", m.getConstrs())
    lo = np.where([s in ">=" for s in sense], rhs, -np.inf)
    hi = np.where([s in "<=" for s in sense], rhs, np.inf)
    vs = m.getVars()
    integ = [0 if t == "C" else 1 for t in m.getAttr("VType", vs)]
    r = milp(np.array(m.getAttr("Obj", vs)), constraints=LinearConstraint(a, lo, hi),
             bounds=Bounds(m.getAttr("LB", vs), m.getAttr("UB", vs)), integrality=integ)
    assert r.status == 0
    return r.fun


@pytest.mark.parametrize("params", [{}, {"Threads": 1}, {"Seed": 3}, {"Seed": 7}, {"Heuristics": 0.0}],
                         ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()) or "default")
def test_lazy_rows_from_mipsol_reach_the_optimum(data_dir, params):
    # mip_lazy_cb_node_loop.lp is mip_lazy_cb_node_loop_full.lp without its rows c5, c7
    # and c9; the MIPSOL callback gives each back through cbLazy when the offered point
    # violates it. Its optimum is the full model's: -405.0252525 (the full model solved
    # directly, and by HiGHS from its matrix). A restart's solutions were once screened
    # in the wrong columns and one node was taken again and again until the time limit.
    full = quorixpy.read(str(data_dir / "mip_lazy_cb_node_loop_full.lp"))
    full.Params.OutputFlag = 0
    full.optimize()
    assert full.Status == QRX.OPTIMAL
    assert full.ObjVal == pytest.approx(-405.0252525, abs=1e-6)
    assert _highs_optimum(full) == pytest.approx(full.ObjVal, abs=1e-6)
    held = []
    for c in full.getConstrs():
        if c.ConstrName in ("c5", "c7", "c9"):
            row = full.getRow(c)
            held.append(([(row.getVar(k).VarName, row.getCoeff(k)) for k in range(row.size())], c.Sense, c.RHS))
    assert len(held) == 3
    m = quorixpy.read(str(data_dir / "mip_lazy_cb_node_loop.lp"))
    m.Params.OutputFlag = 0
    m.Params.LazyConstraints = 1
    m.Params.TimeLimit = 30
    for k, v in params.items():
        setattr(m.Params, k, v)
    vs = {v.VarName: v for v in m.getVars()}

    def cb(model, where):
        if where != QRX.Callback.MIPSOL:
            return
        for terms, s, r in held:
            act = sum(a * model.cbGetSolution(vs[n]) for n, a in terms)
            if (s in "<=" and act > r + 1e-6) or (s in ">=" and act < r - 1e-6):
                e = quorixpy.quicksum(a * vs[n] for n, a in terms)
                model.cbLazy(e <= r if s == "<" else (e >= r if s == ">" else e == r))

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(full.ObjVal, abs=1e-6)
    x = {n: v.X for n, v in vs.items()}
    for terms, s, r in held:
        act = sum(a * x[n] for n, a in terms)
        assert act <= r + 1e-5 if s == "<" else (act >= r - 1e-5 if s == ">" else abs(act - r) <= 1e-5)


@pytest.mark.parametrize("threads", [1, 3])
def test_a_lazy_row_the_search_finds_redundant_still_refuses_the_point_it_was_given_for(threads):
    # min x + y, x in [0, 6] integer, y binary; the lazy row 5x + 3y >= 9 forces x >= 2.
    # The first MIPNODE call adds the valid cut x >= 2 and posts (0, 0). The search's
    # bound x >= 2 makes the lazy row redundant, so the stored row holds everywhere; the
    # point it was added for must be refused all the same (it was once optimal at 0).
    m = quorixpy.Model("m", quorixpy.Env(params={"OutputFlag": 0}))
    x = m.addVar(ub=6, vtype=QRX.INTEGER, name="x")
    y = m.addVar(vtype=QRX.BINARY, name="y")
    m.setObjective(x + y)
    m.Params.LazyConstraints = 1
    m.Params.PreCrush = 1
    m.Params.Threads = threads
    posted = []

    def cb(model, where):
        if where == QRX.Callback.MIPNODE and not posted and \
                model.cbGet(QRX.Callback.MIPNODE_STATUS) == QRX.OPTIMAL:
            posted.append(1)
            model.cbCut(x >= 2)
            model.cbSetSolution([x, y], [0.0, 0.0])
        elif where == QRX.Callback.MIPSOL:
            vx, vy = model.cbGetSolution([x, y])
            if 5 * vx + 3 * vy < 9 - 1e-6:
                model.cbLazy(5 * x + 3 * y >= 9)

    m.optimize(cb)
    assert posted
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(2.0)
    assert 5 * x.X + 3 * y.X >= 9 - 1e-6


@pytest.mark.parametrize("rhs,status", [(8.0, QRX.INFEASIBLE), (7.0, QRX.INFEASIBLE),
                                        (4.0, QRX.INFEASIBLE), (6.0, QRX.OPTIMAL)])
def test_a_lazy_equation_over_fixed_columns_keeps_its_verdict(rhs, status):
    # y = 1 and z = 0 are fixed, so the lazy row 6y + 4z = rhs is "0 = rhs - 6" once
    # the fixed columns leave it. An empty equation with a positive right-hand side was
    # dropped as harmless, and the infeasible model came back optimal.
    m = quorixpy.Model("m", quorixpy.Env(params={"OutputFlag": 0}))
    y = m.addVar(lb=1, ub=1, vtype=QRX.BINARY, name="y")
    z = m.addVar(lb=0, ub=0, vtype=QRX.BINARY, name="z")
    w = m.addVar(vtype=QRX.BINARY, name="w")
    m.setObjective(w)
    m.Params.LazyConstraints = 1

    def cb(model, where):
        if where == QRX.Callback.MIPSOL:
            vy, vz = model.cbGetSolution([y, z])
            if abs(6 * vy + 4 * vz - rhs) > 1e-6:
                model.cbLazy(6 * y + 4 * z == rhs)

    m.optimize(cb)
    assert m.Status == status


def _lazy_sum_model():
    # min -x - 2y, x, y in [0, 3] integer; the lazy row x + y <= 4 comes at MIPSOL.
    m = quorixpy.Model("m", quorixpy.Env(params={"OutputFlag": 0}))
    x = m.addVar(ub=3, vtype=QRX.INTEGER, name="x")
    y = m.addVar(ub=3, vtype=QRX.INTEGER, name="y")
    m.setObjective(-x - 2 * y)
    m.Params.LazyConstraints = 1

    def lazy(model):
        vx, vy = model.cbGetSolution([x, y])
        if vx + vy > 4 + 1e-6:
            model.cbLazy(x + y <= 4)
    return m, lazy


def _bound_model(data_dir):
    m = quorixpy.read(str(data_dir / "mip_bound_at_mipsol.lp"))
    m.Params.OutputFlag = 0
    return m, lambda model: None


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("build", ["lazy-sum", "bound-at-mipsol"])
def test_callback_bounds_hold_the_node_in_hand(data_dir, build, threads):
    # While a node is finished it is in no list, and the global bound passed it: a
    # MIPSOL call saw a bound on the wrong side of its own point (20 for a point of 24
    # in a maximisation), and with a lazy row every call saw +1e100 ("infeasible").
    m, lazy = _lazy_sum_model() if build == "lazy-sum" else _bound_model(data_dir)
    m.Params.Threads = threads
    m.Params.MIPGap = 0
    seen = []
    C = QRX.Callback

    def cb(model, where):
        if where == C.MIPSOL:
            seen.append((model.cbGet(C.MIPSOL_OBJ), model.cbGet(C.MIPSOL_OBJBND)))
            lazy(model)
        elif where == C.MIPNODE:
            seen.append((model.cbGet(C.MIPNODE_OBJBST), model.cbGet(C.MIPNODE_OBJBND)))
        elif where == C.MIP:
            seen.append((model.cbGet(C.MIP_OBJBST), model.cbGet(C.MIP_OBJBND)))

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    sense = m.ModelSense
    assert seen
    for obj, bnd in seen:
        # The bound never claims more than the optimum, nor more than a point in hand.
        assert sense * bnd <= sense * m.ObjVal + 1e-6
        if abs(obj) < 1e100:
            assert sense * bnd <= sense * obj + 1e-6


def test_lazy_rows_after_a_restart_reach_the_optimum(data_dir):
    # blend2 with a fifth of its rows (drawn by a seeded generator) given back through
    # cbLazy: the search restarts and later lazy rows arrive while the nested level
    # carries it. Its optimum is the full model's, 7.598985 (MIPLIB 3 catalogue). Such
    # rows once never reached the nested level's relaxations, and its nodes were solved
    # again and again until the time limit.
    import random
    path = str(data_dir / "miplib" / "blend2.mps.gz")
    full = quorixpy.read(path)
    rng = random.Random(2)
    held = {}
    for c in full.getConstrs():
        if rng.random() < 0.2:
            row = full.getRow(c)
            held[c.ConstrName] = ([(row.getVar(k).VarName, row.getCoeff(k)) for k in range(row.size())],
                                  c.Sense, c.RHS)
    m = quorixpy.read(path)
    m.Params.OutputFlag = 0
    m.Params.LazyConstraints = 1
    m.Params.Threads = 1
    m.Params.TimeLimit = 60
    m.remove([c for c in m.getConstrs() if c.ConstrName in held])
    m.update()
    vs = {v.VarName: v for v in m.getVars()}
    names, handles = list(vs), list(vs.values())

    def violated(x):
        for terms, s, r in held.values():
            act = sum(a * x[n] for n, a in terms)
            if (s in "<=" and act > r + 1e-6) or (s in ">=" and act < r - 1e-6):
                yield terms, s, r

    def cb(model, where):
        if where != QRX.Callback.MIPSOL:
            return
        x = dict(zip(names, model.cbGetSolution(handles)))
        for terms, s, r in violated(x):
            e = quorixpy.quicksum(a * vs[n] for n, a in terms)
            model.cbLazy(e <= r if s == "<" else (e >= r if s == ">" else e == r))

    m.optimize(cb)
    assert m.Status == QRX.OPTIMAL
    assert m.ObjVal == pytest.approx(7.598985, abs=1e-6)
    assert not list(violated({n: v.X for n, v in vs.items()}))


@pytest.mark.parametrize("threads", [1, 2])
def test_a_callback_that_does_nothing_leaves_the_search_alone(data_dir, threads):
    # bell5 searches about a thousand nodes. A callback that only returns must not change
    # the path: the heuristic on the model before presolve once stood down for any
    # callback, and its solution steered the whole search (198 nodes instead of 1173).
    path = str(data_dir / "miplib" / "bell5.mps.gz")
    runs = []
    for cb in (None, lambda model, where: None):
        m = quorixpy.read(path)
        m.Params.OutputFlag = 0
        m.Params.Threads = threads
        m.optimize(cb) if cb else m.optimize()
        assert m.Status == QRX.OPTIMAL
        runs.append((m.NodeCount, m.IterCount, m.SolCount, m.ObjVal, m.Work))
        m.dispose()
    assert runs[0] == runs[1]
    assert runs[0][0] > 100


# A search stopped at its first solution has proved no bound in either sense: the
# bound stays infinite on the side that claims nothing, never the solution's objective
# (which would read as a proof of optimality).
@pytest.mark.parametrize("sense", [1, -1])
@pytest.mark.parametrize("where", [QRX.Callback.PRESOLVE, QRX.Callback.MIPSOL])
def test_terminated_search_claims_no_bound(data_dir, sense, where):
    m = quorixpy.read(str(data_dir / "miplib" / "p0033.mps.gz"))
    m.Params.OutputFlag = 0
    m.Params.Threads = 1
    if sense < 0:
        for v in m.getVars():
            v.Obj = -v.Obj
        m.ModelSense = -1

    def cb(model, w):
        if w == where:
            model.terminate()

    m.optimize(cb)
    assert m.Status == QRX.INTERRUPTED
    assert m.SolCount >= 1
    assert m.ObjBound == sense * -float("inf") or sense * (m.ObjVal - m.ObjBound) > 1.0


# A solve stopped before any solution or bound (in presolve, by the time limit or a
# callback) claims no bound: the infinity on its sense's open side.
@pytest.mark.parametrize("sense", [1, -1])
@pytest.mark.parametrize("stop", ["time", "callback"])
def test_search_stopped_before_a_solution_claims_no_bound(data_dir, sense, stop):
    m = quorixpy.read(str(data_dir / "miplib" / "flugpl.mps.gz"))
    m.Params.OutputFlag = 0
    m.Params.Threads = 1
    if sense < 0:
        for v in m.getVars():
            v.Obj = -v.Obj
        m.ModelSense = -1
    if stop == "time":
        m.Params.TimeLimit = 0
        m.optimize()
    else:
        m.optimize(lambda model, w: model.terminate() if w == QRX.Callback.PRESOLVE else None)
    assert m.Status == (QRX.TIME_LIMIT if stop == "time" else QRX.INTERRUPTED)
    assert m.SolCount == 0
    none = -sense * float("inf")
    assert (m.ObjBound, m.ObjBoundC, m.PoolObjBound) == (none, none, none)
