import copy
import ctypes
import math
import pytest

import quorixpy
from modelkit import LibModel, _doubles, _getpointer, _ints
from quorixpy import QRX, SOS, Constr, Env, GenConstr, Model, QConstr, QuorixError, Var, tupledict

FREED = "Model has already been freed"


def with_mode(env, mode):
    m = Model("m", env)
    m.Params.UpdateMode = mode
    return m


# ---------------------------------------------------------------- life cycle

def test_models_count_on_their_environment(env):
    m1, m2 = Model("a", env), Model(env=env)
    assert env._modcnt == 2 and m1._uenv is env
    assert (m1._typename, m1._typeenum) == ("Model", 0)
    m1.dispose()
    m1.dispose()
    assert env._modcnt == 1 and m1._cmodel is None and m1._uenv is None
    m2.close()
    assert env._modcnt == 0


def test_model_on_the_default_environment():
    m = Model()
    assert m._uenv is quorixpy.quorix._getdefaultenv() and m.getVars() == []
    m.dispose()


def test_dispose_detaches_the_handles(model):
    x = model.addVar()
    c = model.addConstr(x <= 1)
    model.update()
    model.dispose()
    assert (x._cmodel, x._colno, c._cmodel, c._rowno) == (None, -1, None, -1)
    for call in (model.update, model.getVars, lambda: model.getAttr("NumVars"),
                 lambda: model.setAttr("ModelSense", -1), lambda: model.prefetchAttr("X")):
        with pytest.raises(QuorixError) as excinfo:
            call()
        assert (excinfo.value.errno, excinfo.value.message) == (0, FREED)
    assert model._Model__isAttrAvailable("NumVars") == 0
    # The environment copy went with the model: parameters are refused, not reached.
    with pytest.raises(QuorixError):
        model.Params.UpdateMode = 0


GENERAL_LP = """Minimize
 x + y
Subject To
 c: x + y >= 1
 q: [ x ^ 2 + y ^ 2 ] <= 4
SOS
 s: S1 :: x : 1 y : 2
General Constraints
 g: y = MAX ( x , 2 )
End
"""


@pytest.fixture
def disposed(env, tmp_path):
    """A model with one element of each kind, disposed; its handles kept."""
    path = tmp_path / "kinds.lp"
    path.write_text(GENERAL_LP)
    m = quorixpy.read(str(path), env)
    x, y = m.getVars()
    h = dict(m=m, x=x, c=m.getConstrs()[0], q=m.getQConstrs()[0], s=m.getSOSs()[0],
             g=m.getGenConstrs()[0], path=str(tmp_path / "out.lp"))
    m.dispose()
    return h


# Every attribute and library call of a disposed model's handles, and the model's own
# calls that need the library model, say that the model is gone.
FREED_CALLS = {
    "var-read": lambda h: h["x"].X,
    "var-write": lambda h: setattr(h["x"], "UB", 1.0),
    "var-getAttr": lambda h: h["x"].getAttr("LB"),
    "var-prefetch": lambda h: h["x"].prefetchAttr("X"),
    "var-hash": lambda h: hash(h["x"]),
    "var-in-expression": lambda h: (2 * h["x"] + 1).getValue(),
    "constr-read": lambda h: h["c"].Slack,
    "constr-write": lambda h: h["c"].setAttr("RHS", 2.0),
    "qconstr-read": lambda h: h["q"].QCName,
    "qconstr-write": lambda h: setattr(h["q"], "QCRHS", 3.0),
    "sos-read": lambda h: h["s"].IISSOS,
    "genconstr-read": lambda h: h["g"].GenConstrName,
    "genconstr-write": lambda h: setattr(h["g"], "GenConstrName", "h"),
    "model-read": lambda h: h["m"].NumVars,
    "printAttr": lambda h: h["m"].printAttr("X"),
    "chgCoeff": lambda h: h["m"].chgCoeff(h["c"], h["x"], 2.0),
    "getQCRow": lambda h: h["m"].getQCRow(h["q"]),
    "getSOS": lambda h: h["m"].getSOS(h["s"]),
    "setPWLObj": lambda h: h["m"].setPWLObj(h["x"], [0, 1], [0, 1]),
    "relax": lambda h: h["m"].relax(),
    "fixed": lambda h: h["m"].fixed(),
    "feasibility": lambda h: h["m"].feasibility(),
    "singleScenarioModel": lambda h: h["m"].singleScenarioModel(),
    "getJSONSolution": lambda h: h["m"].getJSONSolution(),
    "read": lambda h: h["m"].read(h["path"]),
    "write": lambda h: h["m"].write(h["path"]),
    "getTuneResult": lambda h: h["m"].getTuneResult(0),
    "getConcurrentEnv": lambda h: h["m"].getConcurrentEnv(0),
    "getMultiobjEnv": lambda h: h["m"].getMultiobjEnv(0),
    "cbGet": lambda h: h["m"].cbGet(QRX.Callback.RUNTIME),
    "cbGetSolution": lambda h: h["m"].cbGetSolution([h["x"]]),
    "cbSetSolution": lambda h: h["m"].cbSetSolution(h["x"], 1.0),
    "cbStopOneMultiObj": lambda h: h["m"].cbStopOneMultiObj(0),
}


@pytest.mark.parametrize("call", FREED_CALLS.values(), ids=FREED_CALLS.keys())
def test_disposed_model_and_its_handles_say_so(disposed, call):
    with pytest.raises(QuorixError) as excinfo:
        call(disposed)
    assert (excinfo.value.errno, excinfo.value.message) == (0, FREED)


@pytest.mark.parametrize("key", ["x", "c", "q", "s", "g", "m"])
def test_disposed_handles_answer_names_that_are_no_attributes_as_python_does(disposed, key):
    # getattr with a default, hasattr, copy and pytest's ids rely on AttributeError.
    handle = disposed[key]
    assert getattr(handle, "__name__", None) is None
    assert not hasattr(handle, "NoSuchAttribute")
    with pytest.raises(AttributeError) as excinfo:
        handle.NoSuchAttribute
    assert "has no attribute 'NoSuchAttribute'" in str(excinfo.value)
    # A real attribute, in any capitalisation, still says that the model is gone.
    real = "NumVars" if key == "m" else "iisub" if key == "x" else "IISConstrForce"
    with pytest.raises(QuorixError) as excinfo:
        hasattr(handle, real)
    assert excinfo.value.message == FREED
    if key != "m":
        assert copy.copy(handle).__dict__ == handle.__dict__


def test_disposed_model_keeps_the_library_code_where_the_library_refuses(disposed):
    # reset hands the missing model to the library, which refuses it with 10002.
    with pytest.raises(QuorixError) as excinfo:
        disposed["m"].reset()
    assert (excinfo.value.errno, excinfo.value.message) == (10002, FREED)
    # What needs no model still answers.
    x, g = disposed["x"], disposed["g"]
    assert (x.index, repr(x), repr(g)) == (-1, "<quorix.Var *Awaiting Model Update*>",
                                            "<quorix.GenConstr *Awaiting Model Update*>")
    assert repr(disposed["m"]) == "<quorix.Model empty model>"


def test_with_block_disposes_and_lets_the_exception_through(env):
    with pytest.raises(ZeroDivisionError):
        with Model(env=env) as m:
            assert m._cmodel is not None
            1 / 0
    assert m._cmodel is None and env._modcnt == 0


def test_adopted_library_model_builds_its_lists_on_first_use(library, env_handle):
    lib = LibModel(library, env_handle)
    lib.add_var("x")
    lib.add_var("y")
    lib.add_constr("c", [0, 1], [1.0, 1.0], "<", 1.0)
    lib.add_qconstr("q", [0], [1], [1.0], 2.0)
    m = Model(cmodel=lib.capsule)
    assert m._uenv is None and m._Model__vars is None
    xs = m.getVars()
    assert [v._colno for v in xs] == [0, 1] and m.getAttr("VarName", xs) == ["x", "y"]
    assert [c._rowno for c in m.getConstrs()] == [0]
    assert [q._qconstrno for q in m.getQConstrs()] == [0]
    m.dispose()


def test_reset_and_message_lines(tmp_path, capsys):
    log = tmp_path / "m.log"
    e = Env(str(log))
    m = Model(env=e)
    capsys.readouterr()
    m.reset()
    m.reset(1)
    m.message("50% done %d")
    out = capsys.readouterr().out
    assert out == ("Discarded solution information\n"
                   "Discarded solution information including additional information\n"
                   "50% done %d\n")
    m.dispose()
    m.message("after")
    e.dispose()


def test_dispose_is_refused_while_the_model_is_solved(env, library):
    m = Model("m", env)
    x = m.addVar(ub=1.0, obj=-1.0)
    m.addConstr(x <= 1)
    m.update()
    dll = library.dll
    proto = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                             ctypes.c_void_p)
    refused = []

    def during_solve(cmodel, cbdata, where, usrdata):
        if not refused:
            try:
                m.dispose()
            except QuorixError as exc:
                refused.append(exc.errno)
        return 0

    callback = proto(during_solve)
    handle = _getpointer(m._cmodel, None)
    dll.QRXsetcallbackfunc.argtypes = [ctypes.c_void_p, proto, ctypes.c_void_p]
    assert dll.QRXsetcallbackfunc(handle, callback, None) == 0
    dll.QRXoptimize.argtypes = [ctypes.c_void_p]
    assert dll.QRXoptimize(handle) == 0
    assert refused == [10017]
    # Nothing was detached: the model and its handles still work.
    assert m._cmodel is not None and x._cmodel is m._cmodel and x._colno == 0
    assert m.NumVars == 1 and env._modcnt == 1 and m.Params.UpdateMode == 1
    m.dispose()
    assert x._cmodel is None and env._modcnt == 0


def test_copy_holds_the_last_update_and_is_independent(tmp_path, capsys):
    e = Env(str(tmp_path / "copy.log"))
    m = Model("m", e)
    x = m.addVar(lb=1.0, name="x")
    y = m.addVar(vtype="I", ub=4.0, name="y")
    m.addConstr(x + 2 * y >= 3, "c")
    m.addConstr(x * x + y * y <= 9, "q")
    m.setObjective(x + y * y, QRX.MAXIMIZE)
    m.update()
    m.addVar(name="late")
    capsys.readouterr()
    c = m.copy()
    assert capsys.readouterr().out == ("Warning: model has pending changes.\n"
                                       "New model does not contain these changes.\n")
    assert c._uenv is e and e._modcnt == 2 and c._Model__vars is None
    assert c._cmodel is not m._cmodel and c._env is not m._env
    assert (c.NumVars, c.NumConstrs, c.NumQConstrs, c.NumQNZs) == (2, 1, 1, 1)
    assert c.ModelName == "m_copy" and c.ModelSense == -1
    cx, cy = c.getVars()
    assert cx._cmodel is c._cmodel and c.getAttr("VarName", [cx, cy]) == ["x", "y"]
    assert c.getAttr("VType", [cx, cy]) == ["C", "I"] and c.getAttr("LB", [cx]) == [1.0]
    assert c.getAttr("QCName", c.getQConstrs()) == ["q"]
    m.update()
    c.setAttr("LB", cx, 2.0)
    c.update()
    assert (m.getAttr("LB", [x]), m.NumVars) == ([1.0], 3)
    c.dispose()
    m.dispose()
    assert e._modcnt == 0
    with pytest.raises(QuorixError) as excinfo:
        m.copy()
    assert (excinfo.value.errno, excinfo.value.message) == (-1, "Failed to create copy")
    e.dispose()


def test_copy_of_an_adopted_model_has_no_user_environment(library, env_handle):
    lib = LibModel(library, env_handle)
    lib.add_var("x", obj=1.0)
    lib.update()
    m = Model(cmodel=lib.capsule)
    c = m.copy()
    assert c._uenv is None and c.getAttr("Obj", c.getVars()) == [1.0]
    c.dispose()
    m.dispose()


# ---------------------------------------------------------------- update

@pytest.mark.parametrize("mode", [0, 1])
def test_update_codes_removals_and_renumbering(env, mode):
    m = with_mode(env, mode)
    x = [m.addVar(name="x%d" % k) for k in range(5)]
    pending = -1 if mode == 0 else 4
    assert x[4]._colno == pending and m.getVars() == []
    m.update()
    assert [v._colno for v in x] == [0, 1, 2, 3, 4] and m.NumVars == 5
    c = m.addConstr(x[0] + x[1] <= 1)
    assert c._rowno == (-1 if mode == 0 else 0)
    m._removeone(x[3])
    m._removeone(x[1])
    assert x[1]._colno == -4
    m.update()
    assert [v._colno for v in x] == [0, -2, 1, -2, 2]
    assert m.getVars() == [x[0], x[2], x[4]] and m.NumVars == 3
    assert m.getAttr("VarName", m.getVars()) == ["x0", "x2", "x4"]
    m.dispose()


@pytest.mark.parametrize("mode", [0, 1])
def test_range_rows_bring_their_variable(env, mode):
    m = with_mode(env, mode)
    x = m.addVar()
    m.update()
    m.addRange(x, 1, 2)
    m.addRange(x, -QRX.INFINITY, QRX.INFINITY)
    m.addRange(x, -1e30, 5)
    m.update()
    assert m.NumVars == 2 and len(m.getVars()) == 2
    y = m.addVar()
    m.update()
    assert y._colno == 2 and m.NumVars == 3 and len(m.getVars()) == 3
    m.dispose()


def test_adopted_model_mirrors_its_sos_and_general_constraints(library, env_handle):
    lib = LibModel(library, env_handle)
    for name in "xyz":
        lib.add_var(name)
    dll, p, ip, dp = lib.dll, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(
        ctypes.c_double)
    dll.QRXaddsos.argtypes = [p, ctypes.c_int, ctypes.c_int, ip, ip, ip, dp]
    dll.QRXaddgenconstrMax.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ip,
                                       ctypes.c_double]
    lib.check(dll.QRXaddsos(lib.handle, 3, 6, _ints([1, 2, 1]), _ints([0, 2, 4]),
                            _ints([0, 1, 1, 2, 0, 2]), _doubles([1, 2, 1, 2, 1, 2])))
    lib.check(dll.QRXaddgenconstrMax(lib.handle, b"mx", 2, 2, _ints([0, 1]), 0.0))
    lib.update()
    m = Model(cmodel=lib.capsule)
    assert m._Model__sos is None
    sos = m.getSOSs()
    assert all(type(s) is SOS for s in sos) and [s._sosno for s in sos] == [0, 1, 2]
    gens = m.getGenConstrs()
    assert [type(g) for g in gens] == [GenConstr] and gens[0]._genconstrno == 0
    m._removeone(sos[1])
    assert sos[1]._sosno == -4 and m.getSOSs() == sos
    m.update()
    assert [s._sosno for s in sos] == [0, -2, 1] and m.NumSOS == 2
    assert m.getSOSs() == [sos[0], sos[2]]
    m.dispose()
    assert (sos[0]._cmodel, sos[2]._cmodel, sos[2]._sosno) == (None, None, -1)


def test_quadratic_constraints_take_their_position_at_update(model):
    x, y = model.addVar(), model.addVar()
    model.update()
    q = model.addConstr(x * x + y * y <= 1)
    assert type(q) is QConstr and q._qconstrno == -1 and model.getQConstrs() == []
    model.update()
    assert q._qconstrno == 0 and model.getQConstrs() == [q]
    assert (model.getSOSs(), model.getGenConstrs()) == ([], [])


# ---------------------------------------------------------------- attributes

def test_attribute_shapes(model):
    xs = [model.addVar(lb=k, name="v%d" % k) for k in range(3)]
    model.update()
    assert model.getAttr("LB") == [0.0, 1.0, 2.0] == model.LB
    assert model.getAttr("LB", xs[1:]) == [1.0, 2.0]
    got = model.getAttr("VarName", {"b": xs[2], "a": xs[0]})
    assert type(got) is tupledict and list(got.items()) == [("b", "v2"), ("a", "v0")]
    model.setAttr("UB", xs, 5.0)
    model.setAttr("LB", xs[0], -1.0)
    model.setAttr("VarName", {1: xs[1], 2: xs[2]}, {1: "p", 2: "q"})
    model.ModelSense = -1
    model.update()
    assert model.UB == [5.0, 5.0, 5.0] and model.LB[0] == -1.0
    assert model.getAttr("VarName", xs) == ["v0", "p", "q"] and model.ModelSense == -1
    with pytest.raises(KeyError):
        model.setAttr("VarName", {1: xs[1], 2: xs[2]}, {1: "p"})
    model._plain = 3
    assert model.__dict__["_plain"] == 3
    assert model.getAttr("LB", []) == [] and model.getAttr("LB", {}) == tupledict()


@pytest.mark.parametrize("call, error, text", [
    (lambda m, x: setattr(m, "NumVars", 1), AttributeError, "Attribute 'NumVars' cannot be set"),
    (lambda m, x: setattr(m, "LB", 1), AttributeError, "Attribute 'LB' is not a Model attribute"),
    (lambda m, x: m.getAttr("LB", x), QuorixError, "Unrecognized argument to getAttr"),
    (lambda m, x: m.setAttr("UB", [x, x], [1, 2, 3]), AttributeError,
     "Attribute 'UB' inconsistent lengths of both arguments"),
    (lambda m, x: m.getAttr("Nonsense"), AttributeError,
     "'quorixpy.Model' object has no attribute 'Nonsense'"),
    (lambda m, x: setattr(m, "Params", 1), AttributeError,
     "'quorixpy.Model' object has no attribute 'Params'"),
])
def test_attribute_errors(model, call, error, text):
    x = model.addVar()
    model.update()
    with pytest.raises(error) as excinfo:
        call(model, x)
    assert str(excinfo.value) == text


def test_refused_reads(model):
    with pytest.raises(AttributeError):
        model.ObjVal
    assert not hasattr(model, "Nonsense") and getattr(model, "Nonsense", 7) == 7
    with pytest.raises(QuorixError) as excinfo:
        model.getAttr("LB", [Var(model._cmodel, 4)])
    assert excinfo.value.errno == 10006


def test_dir_holds_model_attributes(model):
    names = dir(model)
    assert {"ObjVal", "ModelSense", "NumVars", "addVar", "Params"} <= set(names)
    assert "X" not in names and names == sorted(names)


# ---------------------------------------------------------------- variables

def test_add_var_arguments_reach_the_library(model):
    x = model.addVar()
    y = model.addVar(-1, math.inf, 2.5, "Integer", "y")
    model.update()
    assert model.getAttr("LB", [x, y]) == [0.0, -1.0]
    assert model.getAttr("UB", [x, y]) == [math.inf, math.inf]
    assert model.getAttr("Obj", [x, y]) == [0.0, 2.5]
    assert model.getAttr("VType", [x, y]) == ["C", "I"]
    assert model.getAttr("VarName", [y]) == ["y"]
    with pytest.raises(QuorixError) as excinfo:
        model.addVar(vtype="Q")
    assert excinfo.value.errno == 10003 and len(model._Model__vars) == 2


# ---------------------------------------------------------------- constraints

@pytest.fixture
def xy(model):
    x, y = model.addVar(name="x"), model.addVar(name="y")
    model.update()
    return model, x, y


def test_add_constr_plain_forms(xy):
    m, x, y = xy
    c1 = m.addConstr(x + x - 2 * x + y + 3 <= 4)
    c2 = m.addConstr(x + y >= 1, "named")
    c3 = m.addConstr(x == 2 * y, name="eq")
    c4 = m.addConstr(True)
    c5 = m.addConstr(False, name="never")
    with pytest.warns(UserWarning, match="Deprecated, pass a TempConstr") as record:
        c6 = m.addConstr(x + y, "<", 7, "old")
    assert len(record) == 1 and record[0].filename == __file__
    m.update()
    assert all(type(c) is Constr for c in (c1, c2, c3, c4, c5, c6))
    assert m.getAttr("RHS", [c1, c2, c3, c4, c5, c6]) == [1.0, 1.0, 0.0, 0.0, -1.0, 7.0]
    assert m.getAttr("Sense", [c1, c2, c3, c6]) == ["<", ">", "=", "<"]
    assert m.getAttr("ConstrName", [c2, c3, c5, c6]) == ["named", "eq", "never", "old"]
    assert m.NumNZs == 1 + 2 + 2 + 2


@pytest.mark.parametrize("make, text", [
    (lambda x, y: x + y == (1, 2), "Range constraint requires a list [lb,ub]"),
    (lambda x, y: x + y == [1], "Range constraint requires two values"),
    (lambda x, y: x + y == [1, "a"], "Range constraint requires numeric values"),
    (lambda x, y: None, "Invalid None value for lhs when calling Model.addConstr"),
])
def test_add_constr_refusals(xy, make, text):
    m, x, y = xy
    with pytest.raises(QuorixError) as excinfo:
        m.addConstr(make(x, y))
    assert (excinfo.value.errno, excinfo.value.message) == (10003, text)
    m.update()
    assert m.NumConstrs == 0


def test_add_constr_refuses_variables_not_in_the_model(xy, env):
    m, x, y = xy
    other = Model(env=env)
    z = other.addVar()
    other.update()
    m.Params.UpdateMode = 0
    m.update()
    for expr in (x + z <= 1, m.addVar() <= 1):
        with pytest.raises(QuorixError) as excinfo:
            m.addConstr(expr)
        assert (excinfo.value.errno, excinfo.value.message) == (20001, "Variable not in model")
    with pytest.raises(QuorixError) as excinfo:
        m.addRange(None, 0, 1)
    assert (excinfo.value.errno, excinfo.value.message) == (0, "Invalid argument to Model.addConstr")
    other.dispose()


def test_range_form_and_add_range(xy):
    m, x, y = xy
    c1 = m.addConstr(x + y + 2 == [1, 3], name="r")
    c2 = m.addRange(x, 0, 4, "s")
    m.update()
    assert m.getAttr("ConstrName", [c1, c2]) == ["r", "s"]
    assert m.getAttr("RHS", [c1, c2]) == [1.0, 4.0]
    assert m.NumVars == 4 and len(m.getVars()) == 4


def test_general_and_indicator_forms_are_handed_over(xy, monkeypatch):
    m, x, y = xy
    w = m.addVar(vtype="B")
    m.update()
    calls = []
    monkeypatch.setattr(Model, "addGenConstrIndicator",
                        lambda self, *args, **kw: calls.append((args, kw)) or "ind",
                        raising=False)
    assert m.addConstr((w - 1 == 0) >> (x + y <= 1), name="i") == "ind"
    (binvar, binval, constr), kw = calls[0]
    assert binvar is w and binval == 1 and kw == {"name": "i"}
    with pytest.raises(QuorixError) as excinfo:
        m.addConstr((2 * w == 1) >> (x <= 1))
    assert excinfo.value.errno == 10003
    for bad in (2 * w == quorixpy.max_(x, y), w + 1 == quorixpy.max_(x, y),
                w >= quorixpy.max_(x, y)):
        with pytest.raises(QuorixError) as excinfo:
            m.addConstr(bad)
        assert excinfo.value.message == "General expressions can only be equal to a single var"


class _Dense:
    def __init__(self, rows):
        self.rows = rows

    def toarray(self):
        return self.rows


def test_matrix_forms_are_handed_over(xy, monkeypatch):
    m, x, y = xy
    calls = []
    for member in ("addMConstr", "addMQConstr"):
        monkeypatch.setattr(Model, member,
                            lambda self, *args, member=member: calls.append((member,) + args)
                            or member, raising=False)

    class Lin(quorixpy.MLinExpr):
        flattened = 0

        def _flatten(self):
            self.flattened += 1

    class Quad(quorixpy.MQuadExpr):
        flattened = 0

        def _flatten(self):
            self.flattened += 1

    lin = Lin()
    lin._A, lin._x, lin._b = "A", "x", 2.0
    # A name given in the place of the sense is not used by the matrix forms.
    assert m.addConstr(quorixpy.TempConstr(lin, "<", 0), "ignored") == "addMConstr"
    assert calls[-1] == ("addMConstr", "A", "x", "<", -2.0, "") and lin.flattened == 1
    quad, le = Quad(), Lin()
    le._A, le._b, le._x = _Dense([[1.0, 2.0]]), 3.0, "xle"
    quad._Q, quad._le, quad._xL, quad._xR = "Q", le, "xl", "xr"
    assert m.addConstr(quorixpy.TempConstr(quad, ">", 0), name="quad") == "addMQConstr"
    assert calls[-1] == ("addMQConstr", "Q", [1.0, 2.0], ">", -3.0, "xl", "xr", "xle", "quad")
    assert quad.flattened == 1
    m.update()
    assert (m.NumConstrs, m.NumQConstrs) == (0, 0)


def test_rows_read_back_merged_with_the_constant_moved(xy, library):
    m, x, y = xy
    m.addConstr(2 * x + y - x + 5 <= 3 * y + 1, "r")
    m.update()
    dll = library.dll
    dll.QRXgetcoeff.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                ctypes.POINTER(ctypes.c_double)]
    handle = _getpointer(m._cmodel, None)
    coeffs = []
    for j in range(2):
        value = ctypes.c_double(7.0)
        assert dll.QRXgetcoeff(handle, 0, j, ctypes.byref(value)) == 0
        coeffs.append(value.value)
    assert coeffs == [1.0, -2.0] and m.NumNZs == 2 and m.getAttr("RHS", m.getConstrs()) == [-4.0]


# ---------------------------------------------------------------- objective

def test_set_objective_forms(xy):
    m, x, y = xy
    m.setObjective(x + 2 * y + x + 3, QRX.MAXIMIZE)
    m.update()
    assert (m.getAttr("Obj", [x, y]), m.ObjCon, m.ModelSense) == ([2.0, 2.0], 3.0, -1)
    m.setObjective(5.0)
    m.update()
    assert (m.getAttr("Obj", [x, y]), m.ObjCon, m.ModelSense) == ([0.0, 0.0], 5.0, -1)
    m.setObjective(x * y + 2 * y * x + x, QRX.MINIMIZE)
    m.update()
    assert m.NumQNZs >= 1 and m.ModelSense == 1 and m.getAttr("Obj", [x]) == [1.0]


@pytest.mark.parametrize("expr, sense, errno", [
    (lambda x, y: x * y * math.nan + x, None, 10003),
    (lambda x, y: x * x * math.inf, None, 10003),
    (lambda x, y: x + y, 2, 10003),
    (lambda x, y: None, None, -1),
])
def test_set_objective_refusals_leave_it_unchanged(xy, expr, sense, errno):
    m, x, y = xy
    m.setObjective(x + y * y + 1, QRX.MAXIMIZE)
    m.update()
    with pytest.raises(QuorixError) as excinfo:
        m.setObjective(expr(x, y), sense)
    assert excinfo.value.errno == errno
    m.update()
    assert (m.getAttr("Obj", [x, y]), m.ObjCon, m.ModelSense) == ([1.0, 0.0], 1.0, -1)
    assert m.NumQNZs == 1


def test_a_whole_lp(env, library):
    with Model("lp", env) as m:
        x = m.addVar(name="x")
        y = m.addVar(ub=3, name="y")
        m.setObjective(x + 2 * y, QRX.MAXIMIZE)
        m.addConstr(x + y <= 4, "c0")
        m.addConstr(x - y >= -2, "c1")
        m.update()
        # The solve method comes with its own member: the library's call does it here.
        dll = library.dll
        dll.QRXoptimize.argtypes = [ctypes.c_void_p]
        assert dll.QRXoptimize(_getpointer(m._cmodel, None)) == 0
        assert m.ObjVal == pytest.approx(7.0, rel=1e-9, abs=1e-9)
        assert m.getAttr("X", m.getVars()) == pytest.approx([1.0, 3.0], abs=1e-9)


def test_queued_removals_of_quadratic_and_linear_rows(xy):
    m, x, y = xy
    q = [m.addConstr(x * x <= k + 1) for k in range(3)]
    c = [m.addConstr(x + y <= k) for k in range(3)]
    m.update()
    m._removeone(q[1])
    m._removeone(c[0])
    assert (q[1]._qconstrno, c[0]._rowno) == (-4, -3)
    # Queued removals keep their place in the lists until the update.
    assert m.getQConstrs() == q and m.getConstrs() == c
    m.update()
    assert [r._qconstrno for r in q] == [0, -2, 1] and [r._rowno for r in c] == [-2, 0, 1]
    assert m.getQConstrs() == [q[0], q[2]] and m.getConstrs() == c[1:]
    assert (m.NumQConstrs, m.NumConstrs) == (2, 2)
    assert m.getAttr("QCRHS", m.getQConstrs()) == [1.0, 3.0]
    assert m.getAttr("RHS", m.getConstrs()) == [1.0, 2.0]


# ---------------------------------------------------------------- refusals and the mirrors

# After a call the library refuses, the handles say what the library holds: most
# refusals discard its whole batch of pending changes, a few (bounds, and the attribute
# layer's own checks before any setter) keep it.
REFUSALS = {
    "addVar": (lambda m, x, c: m.addVar(lb=math.nan), False),
    "addVars": (lambda m, x, c: m.addVars(2, vtype="Q"), False),
    "addLConstr": (lambda m, x, c: m.addLConstr(x, "<", math.nan), False),
    "VType": (lambda m, x, c: setattr(x, "VType", "Q"), False),
    "Sense": (lambda m, x, c: setattr(c, "Sense", "x"), False),
    "setAttr-list": (lambda m, x, c: m.setAttr("VType", [x], ["Q"]), False),
    "chgCoeff": (lambda m, x, c: m.chgCoeff(c, x, math.nan), False),
    "setObjective": (lambda m, x, c: m.setObjective(math.nan * x), False),
    "addSOS": (lambda m, x, c: m.addSOS(QRX.SOS_TYPE1, [x, x], [1, 2]), False),
    "setPWLObj": (lambda m, x, c: m.setPWLObj(x, [0, 1], [0, math.nan]), False),
    "LB-nan": (lambda m, x, c: setattr(x, "LB", math.nan), True),
    "Obj-nan": (lambda m, x, c: m.setAttr("Obj", [x], [math.nan]), True),
    "read-only": (lambda m, x, c: m.setAttr("NumVars", 3), True),
}


@pytest.mark.parametrize("call, kept", REFUSALS.values(), ids=REFUSALS.keys())
def test_handles_follow_the_library_after_a_refusal(env, call, kept):
    m = Model("m", env)
    x = m.addVar(name="x")
    c = m.addConstr(x <= 1, "c")
    m.update()
    y = m.addVar(name="y")
    d = m.addConstr(y <= 2, "d")
    x.UB = 5
    with pytest.raises((QuorixError, AttributeError)):
        call(m, x, c)
    m.update()
    assert (m.NumVars, m.NumConstrs) == ((2, 2) if kept else (1, 1))
    assert [v.VarName for v in m.getVars()] == (["x", "y"] if kept else ["x"])
    assert [k.ConstrName for k in m.getConstrs()] == (["c", "d"] if kept else ["c"])
    assert (y.index, d.index) == ((1, 1) if kept else (-2, -2))
    assert x.UB == (5.0 if kept else math.inf)
    m.dispose()


def test_lp_starts_set_before_the_update_wait_for_it(env, capsys):
    # max x + y s.t. x + 2y <= 3, 2x + y <= 3 (hand-worked: optimum 2 at (1, 1) with the
    # duals 1/3 and 1/3). Starts given while the elements are new reach the solve, as
    # their other attributes do; an optimal pair of starts needs no iteration.
    m = Model("m", env)
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 1
    x, y = m.addVar(obj=1, name="x"), m.addVar(obj=1, name="y")
    c1, c2 = m.addConstr(x + 2 * y <= 3, "c1"), m.addConstr(2 * x + y <= 3, "c2")
    m.ModelSense = -1
    x.PStart = 1.0
    y.setAttr("PStart", 1.0)
    m.setAttr("DStart", [c1, c2], [1 / 3, 1 / 3])
    m.optimize()
    out = capsys.readouterr().out
    assert "LP warm-start: perform crossover with primal and dual starts" in out
    assert "start ignored" not in out
    assert m.ObjVal == pytest.approx(2.0, rel=1e-9, abs=1e-9) and m.IterCount == 0
    m.dispose()
