"""Model.read, Model.write and getJSONSolution: files in a temporary directory, the
update that writing a model file makes, wildcards, and names that a shell would read
as commands."""
import json
import os

import pytest

import quorixpy
from quorixpy import QRX, Env, Model, QuorixError


@pytest.fixture
def logged(tmp_path, capsys):
    """A model on an environment that prints its log (to capsys), with x, y and a row."""
    e = Env(str(tmp_path / "files.log"))
    m = Model("files", e)
    x = m.addVar(ub=4.0, obj=-1.0, name="x")
    y = m.addVar(ub=3.0, obj=-2.0, vtype="I", name="y")
    m.addConstr(x + y <= 5, "c")
    m.update()
    capsys.readouterr()
    yield m, x, y
    m.dispose()
    e.dispose()


def test_model_file_round_trip(logged, tmp_path, monkeypatch):
    m, x, y = logged
    monkeypatch.chdir(tmp_path)
    for name in ("m.lp", "m.mps.gz"):
        m.write(name)
        r = quorixpy.read(name, m._uenv)
        assert (r.NumVars, r.NumConstrs, r.NumIntVars) == (2, 1, 1)
        assert r.getAttr("VarName", r.getVars()) == ["x", "y"]
        assert r.getAttr("UB", r.getVars()) == [4.0, 3.0]
        assert r.getAttr("Obj", r.getVars()) == [-1.0, -2.0]
        r.dispose()


def test_data_files_round_trip(logged, tmp_path, capsys):
    m, x, y = logged
    m.setAttr("VarHintVal", [x, y], [1.5, 2.0])
    m.Params.TimeLimit = 12.5
    m.write(str(tmp_path / "m.lp"))
    m.write(str(tmp_path / "h.hnt"))
    m.write(str(tmp_path / "p.prm.gz"))
    r = quorixpy.read(str(tmp_path / "m.lp"), m._uenv)
    capsys.readouterr()
    r.read(str(tmp_path / "h.hnt"))
    r.read(str(tmp_path / "p.prm.gz"))
    assert capsys.readouterr().out.endswith(
        "Read parameters from file " + str(tmp_path / "p.prm.gz") + "\n")
    assert r.getAttr("VarHintVal", r.getVars()) == [1.5, 2.0]
    assert r.Params.TimeLimit == 12.5
    r.dispose()


def test_writing_a_data_file_leaves_changes_pending(tmp_path, env):
    m = Model("pending", env)
    m.Params.UpdateMode = 0
    m.addVar(name="a")
    m.update()
    late = m.addVar(name="late")
    m.write(str(tmp_path / "p.prm"))
    assert late.__cindex__() == -1 and m.NumVars == 1
    m.write(str(tmp_path / "m.lp"))
    assert late.__cindex__() == 1 and m.NumVars == 2
    assert "late" in (tmp_path / "m.lp").read_text()
    m.dispose()


def test_wildcards(logged, tmp_path, capsys):
    m, x, y = logged
    m.Params.TimeLimit = 3.0
    m.write(str(tmp_path / "only.prm"))
    m.Params.TimeLimit = 1.0
    capsys.readouterr()
    m.read(str(tmp_path / "onl?.p*"))
    assert capsys.readouterr().out.endswith(
        "Read parameters from file " + str(tmp_path / "only.prm") + "\n")
    assert m.Params.TimeLimit == 3.0
    pattern = str(tmp_path / "none*.mst")
    assert m.read(pattern) is None
    assert capsys.readouterr().out == "No file matching '" + pattern + "' found\n"


@pytest.mark.parametrize("name", [
    "a';touch PWNED;'.lp.gz",
    "$(touch PWNED).lp.bz2",
    "`touch PWNED`.mps.gz",
    'q"; touch PWNED; ".lp',
])
def test_names_are_never_read_by_a_shell(logged, tmp_path, monkeypatch, name):
    m, x, y = logged
    monkeypatch.chdir(tmp_path)
    before = set(os.listdir(tmp_path))
    m.write(name)
    r = quorixpy.read(name, m._uenv)
    assert r.NumVars == 2
    r.dispose()
    assert set(os.listdir(tmp_path)) - before == {name}


@pytest.mark.parametrize("call, errno, text", [
    (lambda m, d: m.read(d + "/absent.prm"), 10003,
     "Unable to open file '{d}/absent.prm' for input"),
    (lambda m, d: m.read(d + "/x.unknown"), 10012, "Unknown file type for file '{d}/x.unknown'"),
    (lambda m, d: m.write(d + "/x.unknown"), 10013, "Unknown file type for file '{d}/x.unknown'"),
    (lambda m, d: m.write(d + "/no/such/dir/x.lp"), 10013, None),
], ids=["missing", "read-unknown-kind", "write-unknown-kind", "unwritable"])
def test_file_errors(model, tmp_path, call, errno, text):
    (tmp_path / "x.unknown").write_text("data\n")
    with pytest.raises(QuorixError) as excinfo:
        call(model, str(tmp_path))
    assert excinfo.value.errno == errno
    if text is not None:
        assert excinfo.value.message == text.format(d=tmp_path)
    else:
        assert str(tmp_path / "no/such/dir/x.lp") in excinfo.value.message


def test_a_model_file_is_not_read_into_a_model(logged, tmp_path):
    m, x, y = logged
    m.write(str(tmp_path / "m.lp"))
    with pytest.raises(QuorixError) as excinfo:
        m.read(str(tmp_path / "m.lp"))
    assert (excinfo.value.errno, excinfo.value.message) == (
        10012, "Can't import file '" + str(tmp_path / "m.lp") + "' into a model")
    with pytest.raises(TypeError):
        m.read(None)
    with pytest.raises(AttributeError):
        m.write(None)


def test_json_solution(env):
    m = Model("json", env)
    x = m.addVar(ub=4.0, obj=-1.0, name="x")
    y = m.addVar(ub=3.0, obj=-2.0, name="y")
    m.addConstr(x + y <= 5, "c")
    m.update()
    with pytest.raises(QuorixError) as excinfo:
        m.getJSONSolution()
    assert (excinfo.value.errno, excinfo.value.message) == (
        10003, "Model not optimized or recently updated")
    m.optimize()
    doc = json.loads(m.getJSONSolution())
    # max x + 2y, x <= 4, y <= 3, x + y <= 5: y = 3, x = 2, objective -8
    assert doc["SolutionInfo"]["Status"] == QRX.OPTIMAL
    assert doc["SolutionInfo"]["ObjVal"] == pytest.approx(-8.0)
    assert [v["X"] for v in doc["Vars"]] == pytest.approx([2.0, 3.0])
    m.dispose()


def test_basis_file_starts_the_next_solve(env, tmp_path, capsys):
    m = Model("bas", env)
    x = m.addVar(ub=4.0, obj=-1.0, name="x")
    y = m.addVar(ub=3.0, obj=-2.0, name="y")
    m.addConstr(x + y <= 5, "c")
    m.optimize()
    m.write(str(tmp_path / "b.lp"))
    m.write(str(tmp_path / "b.bas.gz"))
    e = Env(str(tmp_path / "bas.log"))
    r = quorixpy.read(str(tmp_path / "b.lp"), e)
    capsys.readouterr()
    r.read(str(tmp_path / "b.bas.gz"))
    assert capsys.readouterr().out.endswith(
        "Read basis from file " + str(tmp_path / "b.bas.gz") + "\n")
    r.Params.OutputFlag = 0
    r.optimize()
    assert r.IterCount == 0 and r.ObjVal == pytest.approx(-8.0)
    r.dispose()
    e.dispose()
    m.dispose()


def test_start_file_round_trip(logged, tmp_path, capsys):
    m, x, y = logged
    m.setAttr("Start", [x, y], [2.0, 3.0])
    name = str(tmp_path / "s.mst.gz")
    try:
        m.write(name)
    except QuorixError as e:
        if e.errno == QRX.ERROR_NOT_SUPPORTED:
            pytest.skip("start files are not written in this build")
        raise
    m.setAttr("Start", [x, y], [QRX.UNDEFINED, QRX.UNDEFINED])
    capsys.readouterr()
    m.read(name)
    assert capsys.readouterr().out.endswith("Read MIP start from file " + name + "\n")
    m.update()
    assert m.getAttr("Start", [x, y]) == [2.0, 3.0]


@pytest.mark.parametrize("lb,ub,status,value", [(0.5, 1.0, QRX.OPTIMAL, -1.0), (-1.0, 3.0, QRX.OPTIMAL, -1.0),
                                                (2.0, 3.0, QRX.INFEASIBLE, None), (0.0, 1.0, QRX.OPTIMAL, -1.0)])
@pytest.mark.parametrize("ext", ["mps", "lp"])
def test_a_binary_with_bounds_set_past_zero_and_one_reads_back_the_same_model(tmp_path, ext, lb, ub, status, value):
    # A binary's domain is {0, 1} within its bounds. The MPS writer put its bounds after
    # "BV", which the reader takes as the whole bounds: later lines were refused as
    # duplicates, and a binary at 2 (infeasible) read back as one in [0, 1].
    e = Env(params={"OutputFlag": 0})
    m = Model("bin", e)
    x = m.addVar(ub=3.0, obj=-1.0, name="x")
    y = m.addVar(ub=1.0, obj=1.0, name="y")
    m.addConstr(x + y >= 0.5, "c")
    m.update()
    x.VType = "B"
    x.LB, x.UB = lb, ub
    m.optimize()
    assert m.Status == status
    path = str(tmp_path / f"bin.{ext}")
    m.write(path)
    r = quorixpy.read(path, e)
    r.optimize()
    assert r.Status == status
    if value is not None:
        assert (m.ObjVal, r.ObjVal) == pytest.approx((value, value))


def _pwl_with_constant(m):
    x = m.addVar(ub=2, name="x")
    m.setPWLObj(x, [0, 2], [1, 3])  # 1 + x, and a constant 3 beside it
    m.ObjCon = 3
    return QRX.OPTIMAL, 4.0


def _semi_below_zero(vtype, lb):
    def build(m):
        # The domain is {0} and, with lb -inf, also (-inf, -1]; x >= -0.5 leaves 0.
        x = m.addVar(lb=lb, ub=-1, obj=1.0, vtype=vtype, name="x")
        if lb < 0:
            m.addConstr(x >= -0.5, "c")
        return QRX.OPTIMAL, 0.0
    return build


def _empty_domain(vtype, lb, ub):
    def build(m):
        m.addVar(lb=lb, ub=ub, obj=1.0, vtype=vtype, name="x")
        return QRX.INFEASIBLE, None
    return build


def _column_after_objectives(m):
    # A column added after setObjectiveN counts in objective 0 (max x + w: 3).
    x = m.addVar(ub=1, name="x")
    m.setObjectiveN(quorixpy.LinExpr(x), 0, priority=1, name="o0")
    m.ModelSense = QRX.MAXIMIZE
    m.update()
    m.addVar(lb=-1, ub=2, obj=1, name="w")
    return QRX.OPTIMAL, 3.0


@pytest.mark.parametrize("build,exts", [
    (_pwl_with_constant, ["mps", "rew", "lp"]),
    (_semi_below_zero("S", -QRX.INFINITY), ["mps", "lp"]),
    (_semi_below_zero("N", 0.0), ["mps", "lp"]),
    (_empty_domain("B", 2, 3), ["opb", "mps", "lp"]),
    (_empty_domain("I", 1.5, 1.75), ["opb", "lp"]),
    (_column_after_objectives, ["mps", "lp"]),
], ids=["pwl-constant", "semi-upper-below-zero", "semiint-zero-to-negative", "binary-empty",
        "integer-empty", "column-after-objectives"])
def test_model_files_keep_the_optimum(tmp_path, build, exts):
    # Each once changed its optimum or status on a write and read: the MPS constant
    # counted the piecewise-linear shift twice, semi-continuous columns below zero lost
    # their kind or their zero, OPB kept half an empty domain, and objective 0 missed a
    # column added after it.
    e = Env(params={"OutputFlag": 0})
    m = Model("keep", e)
    status, value = build(m)
    m.optimize()
    assert m.Status == status
    if value is not None:
        assert m.ObjVal == pytest.approx(value)
    for ext in exts:
        path = str(tmp_path / f"keep.{ext}")
        m.write(path)
        r = quorixpy.read(path, e)
        r.optimize()
        assert r.Status == status, ext
        if value is not None:
            assert r.ObjVal == pytest.approx(value), ext


def _objective_values(m):
    vals = []
    for o in range(m.NumObj):
        m.Params.ObjNumber = o
        vals.append(m.ObjNVal)
    m.Params.ObjNumber = 0
    return vals


def _two_objectives(names, row="c"):
    def build(m):
        x = m.addVar(ub=3, name="x")
        y = m.addVar(lb=-1, ub=2, name="y")
        m.addConstr(x + y >= 1, row)
        m.NumObj = 2
        m.setObjectiveN(x + 2 * y, 0, priority=1, name=names[0])
        m.setObjectiveN(x - y, 1, priority=2, name=names[1])
        return lambda r: (r.NumConstrs, r.NumNZs, _objective_values(r))
    return build


def _indicator_named_obj(m):
    x = m.addVar(ub=3, obj=1, name="x")
    y = m.addVar(lb=-1, ub=2, obj=1, name="y")
    b = m.addVar(vtype="B", obj=-1, name="b")
    m.addGenConstrIndicator(b, True, x - y >= 2, name="OBJ")
    return lambda r: (r.NumConstrs, r.NumGenConstrs, r.ObjVal)


def _binary_empty_in_base_only(m):
    # {0, 1} & [2, 3] is empty; scenario 0 lowers the lower bound to 0: x in {0, 1}.
    x = m.addVar(lb=2, ub=3, vtype="B", obj=-1, name="x")
    y = m.addVar(ub=1, obj=-0.5, name="y")
    m.addConstr(x + y <= 2, "c")
    m.NumScenarios = 1
    m.update()
    m.Params.ScenarioNumber = 0
    x.ScenNLB = 0

    def scenario_value(r):
        r.Params.ScenarioNumber = 0
        return r.ScenNObjVal
    return scenario_value


def _pwl_beside_objectives(m):
    # Objective 0 holds no x: the slope of x's last piece must not come back there.
    x = m.addVar(lb=2, ub=3, name="x")
    y = m.addVar(lb=-5, ub=5, name="y")
    m.addConstr(x + y >= -6, "c")
    m.setPWLObj(x, [-1, -0.5, 1], [-1.75, 4, 2.75])
    m.NumObj = 2
    m.setObjectiveN(y + 0, 0, priority=2)
    m.setObjectiveN(x - 0.5 * y, 1, priority=3)

    def data(r):
        r.Params.ObjNumber = 0
        return ({v.VarName: v.ObjN for v in r.getVars()}, r.getPWLObj(r.getVarByName("x")))
    return data


@pytest.mark.parametrize("build,exts", [
    (_indicator_named_obj, ["mps"]),
    (_two_objectives(["c", "o2"]), ["mps", "lp"]),
    (_two_objectives(["", ""], row="OBJ1"), ["mps", "lp"]),
    (_two_objectives(["o", "o"]), ["mps", "lp"]),
    (_two_objectives(["OBJ1", ""]), ["mps", "lp"]),
    (_binary_empty_in_base_only, ["mps", "lp"]),
    (_two_objectives(["Priority", "o2"]), ["lp", "mps"]),
    (_two_objectives(["priority=1", "PRIORITYx"]), ["lp"]),
    (_pwl_beside_objectives, ["lp", "mps"]),
], ids=["indicator-named-OBJ", "objective-named-as-row", "row-named-as-default-objective",
        "objectives-of-one-name", "objective-named-as-default-objective", "binary-empty-scenario",
        "objective-named-Priority", "objectives-named-priority", "pwl-beside-objectives"])
def test_model_files_keep_the_model(tmp_path, build, exts):
    # Each once read back as another model: rows of one name in an MPS file merged
    # (objectives, indicators, rows), an MPS scenario met the [1, 0] that stands for an
    # empty binary domain, an LP objective label read as the "Priority" keyword, and a
    # piecewise-linear objective set before NumObj left its slope in objective 0.
    e = Env(params={"OutputFlag": 0, "MIPGap": 0})
    m = Model("same", e)
    summary = build(m)
    m.update()
    try:
        m.optimize()
    except QuorixError:
        pass  # a multi-objective model with a piecewise-linear part is data only
    want = summary(m)
    for ext in exts:
        path = str(tmp_path / f"same.{ext}")
        m.write(path)
        r = quorixpy.read(path, e)
        try:
            r.optimize()
        except QuorixError:
            pass
        assert summary(r) == want, ext
        r.dispose()


def _multiobj_quadratic(m):
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=4, name="y")
    m.addConstr(x + y >= 1, "c")
    m.setObjective(x * x + y)
    m.NumObj = 2
    m.setObjectiveN(x + y, 1, priority=1)


def _scenario_on_lazy(level):
    def build(m):
        x = m.addVar(ub=4, obj=-1, name="x")
        c = m.addConstr(x <= 3, "c")
        m.update()
        c.Lazy = level
        m.NumScenarios = 1
        m.update()
        m.Params.ScenarioNumber = 0
        c.ScenNRHS = 2
    return build


def _binaries(extra):
    def build(m):
        x = m.addVar(vtype="B", obj=2, name="x1")
        y = m.addVar(vtype="B", obj=3, name="x2")
        m.addConstr(x + y <= 1, "c")
        if extra == "objectives":
            m.NumObj = 2
            m.setObjectiveN(2 * x + 3 * y, 0, priority=1)
            m.setObjectiveN(-x, 1, priority=2)
        else:
            m.NumScenarios = 1
            m.update()
            m.Params.ScenarioNumber = 0
            y.ScenNUB = 0
    return build


@pytest.mark.parametrize("build,ext,text", [
    (_multiobj_quadratic, "lp", "quadratic"),
    (_scenario_on_lazy(1), "lp", "lazy"),
    (_scenario_on_lazy(-1), "lp", "user cuts"),
    (_binaries("objectives"), "opb", "multiple objectives"),
    (_binaries("scenarios"), "opb", "scenarios"),
], ids=["lp-multiobj-quadratic", "lp-scenario-lazy", "lp-scenario-user-cut", "opb-objectives", "opb-scenarios"])
def test_model_files_refuse_what_would_not_read_back(tmp_path, build, ext, text):
    # These were written without the part the reader refuses or drops: now the write
    # fails before the file exists.
    e = Env(params={"OutputFlag": 0})
    m = Model("refused", e)
    build(m)
    m.update()
    path = tmp_path / f"refused.{ext}"
    with pytest.raises(QuorixError) as excinfo:
        m.write(str(path))
    assert excinfo.value.errno == 10013
    assert text in excinfo.value.message
    assert not path.exists()


def test_opb_warnings_go_to_the_log(tmp_path, capfd):
    # The format has no maximisation: it reads back as the negated minimisation.
    e = Env(params={"OutputFlag": 0})
    m = Model("max", e)
    x = m.addVar(vtype="B", obj=0.5, name="x1")
    m.addConstr(0.5 * x <= 1, "c")
    m.ModelSense = QRX.MAXIMIZE
    m.update()
    m.write(str(tmp_path / "quiet.opb"))
    assert capfd.readouterr().out == ""
    log = tmp_path / "opb.log"
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.Params.OutputFlag = 1
    m.write(str(tmp_path / "max.opb"))
    text = log.read_text()
    assert "maximization" in text and "non-integral value in objective" in text
    assert "non-integral value in constraint" in text
    assert capfd.readouterr().out == ""
    r = quorixpy.read(str(tmp_path / "max.opb"), e)
    m.optimize()
    r.optimize()
    assert (r.ModelSense, r.ObjVal) == (1, -m.ObjVal)
