import pytest

from quorixpy import Env, ParamClass, QuorixError


@pytest.fixture
def params(env):
    return ParamClass(env)


def test_reads_and_writes_in_any_case(env, params):
    params.threads = 2
    params.TIME_LIMIT = 10
    assert env._getParamInfo("Threads")[2] == 2
    assert params.Threads == params.THREADS == 2
    assert params.timelimit == params.TimeLimit == 10.0
    assert params.WorkerPool == ""


def test_writes_follow_set_param_rules(params):
    with pytest.raises(QuorixError) as excinfo:
        params.Threads = -1
    assert excinfo.value.errno == 10008
    with pytest.raises(TypeError):
        params.Threads = "2"
    params.Threads = 2
    params.Threads = "default"
    assert params.Threads == 0


def test_unknown_name(params):
    with pytest.raises(AttributeError) as excinfo:
        params.Foo
    assert str(excinfo.value) == "No parameter named 'Foo'"
    assert not hasattr(params, "Foo")
    assert getattr(params, "Foo", 7) == 7


def test_private_names_stay_on_the_instance(params):
    before = repr(params)
    params._note = 1
    assert params._note == 1
    assert params.__dict__["_note"] == 1
    assert repr(params) == before
    assert "_note" in dir(params)


def test_dir_lists_every_parameter_once_sorted(env, params):
    names = dir(params)
    assert names == sorted(set(names))
    assert set(env._paramlist("*")) <= set(names)
    assert {"_getChangeList", "__repr__"} <= set(names)
    assert "QUOR_PAR_ROOTHEURMULT" not in names


@pytest.mark.parametrize("changes, expected", [
    ({}, "No parameter changes"),
    ({"TimeLimit": 10, "Threads": 2}, "Parameter changes: TimeLimit=10.0, Threads=2"),
    ({"WorkerPassword": "hunter2"}, "Parameter changes: WorkerPassword=(user-defined)"),
    ({"SolutionNumber": 1}, "No parameter changes"),
    ({"OutputFlag": 1}, "No parameter changes"),
], ids=["defaults", "changes", "secret", "silent", "back-to-default"])
def test_change_list_and_repr(params, changes, expected):
    params.OutputFlag = 1
    for name, value in changes.items():
        setattr(params, name, value)
    assert params._getChangeList() == expected
    assert repr(params) == "<quorixpy.ParamClass: " + expected + ">"


def test_copy_before_init_does_not_recurse():
    import copy
    clone = copy.copy(ParamClass(None))
    assert not hasattr(clone, "Threads")


def test_doc_lists_the_parameters_by_category():
    doc = ParamClass.__doc__
    assert doc.startswith("\n  Quorix parameters are used to control the optimization")
    assert doc.endswith("are also accepted for paramHelp().\n  ")
    assert "    BarIterLimit: limits the number of barrier iterations performed\n" in doc
    assert "  Other:\n" in doc
