import ctypes
import io
import logging
import math
import sys

import pytest

import quorixpy
from quorixpy import Env, QuorixError

from conftest import MODULE_DIR


def value(env, name):
    return env._getParamInfo(name)[2]


# ---------------------------------------------------------------- life cycle and repr

def _secret(e):
    e.setParam("WorkerPassword", "hunter2")


def _silent(e):
    e.setParam("SolutionNumber", 1)


def _changes(e):
    e.setParam("Threads", 2)
    e.setParam("TimeLimit", 10)


def _reverted(e):
    e.setParam("TimeLimit", 10)
    e.setParam("TimeLimit", float("inf"))


@pytest.mark.parametrize("change, expected", [
    (None, "<quorixpy.Env, No parameter changes>"),
    # Listed in the library's parameter order, not in the order they were made.
    (_changes, "<quorixpy.Env, Parameter changes: TimeLimit=10.0, Threads=2>"),
    (_secret, "<quorixpy.Env, Parameter changes: WorkerPassword=(user-defined)>"),
    (_silent, "<quorixpy.Env, No parameter changes>"),
    (_reverted, "<quorixpy.Env, No parameter changes>"),
    (Env.dispose, "<quorixpy.Env, invalid or closed state>"),
], ids=["defaults", "changes", "secret", "silent", "reverted", "disposed"])
def test_repr(change, expected):
    e = Env()
    if change:
        change(e)
    assert repr(e) == expected
    e.dispose()


def test_construction_fields_and_dispose_twice():
    e = Env()
    assert (e._default, e._user, e._modcnt, e._empty) == (False, True, 0, False)
    assert e._cenv is not None
    e.dispose()
    assert e._cenv is None
    e.dispose()
    e.close()
    assert repr(e) == "<quorixpy.Env, invalid or closed state>"


def test_empty_env_then_start():
    e = Env(empty=True, isDefault=True, params={"Threads": 3})
    assert e._empty and not e._default
    assert value(e, "Threads") == 3
    assert e.start() is e
    assert not e._empty
    assert value(e, "Threads") == 3
    e.dispose()


def test_with_block_closes_and_lets_the_exception_through():
    with pytest.raises(ZeroDivisionError):
        with Env() as e:
            assert e._cenv is not None
            1 / 0
    assert e._cenv is None


def test_wrapping_env_never_frees(library, env_handle):
    capsule = library.capsule(env_handle)
    e = Env(cenv=capsule, empty=True)
    assert (e._cenv, e._user, e._empty) == (capsule, False, False)
    e.dispose()
    assert e._cenv is capsule
    # The library environment is still alive.
    assert library.dll.QRXsetintparam(env_handle, b"Threads", 2) == 0


def test_params_must_be_a_mapping():
    with pytest.raises(AttributeError):
        Env(params=[("Threads", 2)])


def test_bad_constructor_arguments():
    with pytest.raises(TypeError):
        Env(bogus=1)
    with pytest.raises(TypeError):
        Env("", False, None, None, False, 6)


def test_comm_stats_of_a_local_env(env):
    stats = env._getCommStats()
    assert list(stats) == ["recvtime", "recvbytes", "recvmsgs", "sendtime", "sendbytes",
                           "sendmsgs"]
    assert all(v == -1.0 and type(v) is float for v in stats.values())


def test_message_is_logged_literally(tmp_path, capsys):
    log = tmp_path / "env.log"
    e = Env(str(log))
    capsys.readouterr()
    e._message("100% done %s %d")
    assert capsys.readouterr().out == "100% done %s %d\n"
    e.dispose()
    assert "100% done %s %d\n" in log.read_text()


@pytest.mark.parametrize("outputflag, printed", [(1, "x\n"), (0, "")])
def test_message_on_an_unstarted_env_prints(outputflag, printed, capsys):
    e = Env(empty=True, params={"OutputFlag": outputflag})
    e._message("x")
    assert capsys.readouterr().out == printed
    e.dispose()


# ---------------------------------------------------------------- setParam

HIDDEN = "QUOR_PAR_ROOTHEURMULT"


@pytest.mark.parametrize("name, newval, param, expected", [
    ("TimeLimit", 5, "TimeLimit", 5.0),
    ("timelimit", 6, "TimeLimit", 6.0),
    ("Time_Limit", 7, "TimeLimit", 7.0),
    ("time*", 8, "TimeLimit", 8.0),
    (HIDDEN, 2.5, HIDDEN, 2.5),
    ("Threads", 2.9, "Threads", 2),
    ("Threads", True, "Threads", 1),
    ("LogToConsole", "default", "LogToConsole", 1),
    ("TimeLimit", "DeFault", "TimeLimit", math.inf),
    ("TimeLimit", math.inf, "TimeLimit", math.inf),
    ("WorkerPool", "pool-1", "WorkerPool", "pool-1"),
], ids=["exact", "lower", "underscore", "pattern", "hidden", "float-for-int", "bool",
        "default-int", "default-inf", "inf", "str"])
def test_set_param(env, name, newval, param, expected):
    env.setParam("LogToConsole", 0)
    env.setParam("TimeLimit", 100)
    assert env.setParam(name, newval) is None
    assert value(env, param) == expected


@pytest.mark.parametrize("name, logged", [
    ("*timelimit", "Matching parameters: ['TimeLimit', 'TuneTimeLimit']\n"),
    ("NoSuchParam", "No parameters matching 'NoSuchParam' found\n"),
    ("quor_par_nosuch", "No parameters matching 'quor_par_nosuch' found\n"),
])
def test_set_param_without_one_match_logs_and_changes_nothing(name, logged, capsys):
    e = Env()
    capsys.readouterr()
    assert e.setParam(name, 5) is None
    assert capsys.readouterr().out == logged
    assert repr(e) == "<quorixpy.Env, No parameter changes>"
    e.dispose()


@pytest.mark.parametrize("name, newval, error, errno, text", [
    ("Threads", "2", TypeError, None, "an integer is required"),
    ("Threads", 2 ** 40, OverflowError, None, "value too large to convert to int"),
    ("TimeLimit", "abc", TypeError, None, None),
    ("Threads", -1, QuorixError, 10008, None),
    ("QUOR_PAR_NOSUCH", 1, QuorixError, 0, "Unknown parameter QUOR_PAR_NOSUCH"),
    (5, 1, TypeError, None, None),
])
def test_set_param_errors(env, name, newval, error, errno, text):
    with pytest.raises(error) as excinfo:
        env.setParam(name, newval)
    if errno is not None:
        assert excinfo.value.errno == errno
    if text is not None:
        assert str(excinfo.value) == text
    assert value(env, "Threads") == 0


def test_out_of_range_text_comes_from_the_library(env):
    with pytest.raises(QuorixError) as excinfo:
        env.setParam("Threads", -1)
    assert "Unable to set parameter Threads to value -1" in str(excinfo.value)


def test_disposed_env_refuses_parameter_calls():
    e = Env()
    e.dispose()
    for call in (lambda: e.setParam("Threads", 1), lambda: e.setParam(5, 1),
                 e.resetParams, lambda: e.fixTuneParam("Threads")):
        with pytest.raises(QuorixError) as excinfo:
            call()
        assert (excinfo.value.errno, str(excinfo.value)) == (-1, "Invalid Environment")
    assert e._getParamInfo("Threads") is None
    with pytest.raises(QuorixError) as excinfo:
        e.readParams("x.prm")
    assert excinfo.value.errno == 10002


# ---------------------------------------------------------------- parameter information

@pytest.mark.parametrize("name, expected", [
    ("TimeLimit", ("TimeLimit", float, math.inf, 0.0, math.inf, math.inf)),
    ("Cutoff", ("Cutoff", float, math.inf, -math.inf, math.inf, math.inf)),
    ("threads", ("threads", int, 0, 0, 1024, 0)),
    ("WorkerPool", ("WorkerPool", str, "", "", "", "")),
])
def test_param_info(env, name, expected):
    info = env._getParamInfo(name)
    assert info[:6] == expected
    assert [type(v) for v in info[2:6]] == [expected[1]] * 4
    assert type(info[6]) is int


@pytest.mark.parametrize("name", ["NoSuchParam", "time*"])
def test_param_info_of_no_parameter(env, name):
    assert env._getParamInfo(name) is None


@pytest.mark.parametrize("length", [511, 512, 2000])
def test_long_string_values_are_read_whole(env, length):
    text = "".join(chr(ord("a") + i % 26) for i in range(length))
    env.setParam("WorkerPool", text)
    assert env._getParamInfo("WorkerPool")[2] == text


def test_param_file_round_trip(tmp_path, capsys):
    path = tmp_path / "set.prm"
    e = Env(params={"Threads": 2, "TimeLimit": 10, "WorkerPassword": "hunter2"})
    e.writeParams(str(path))
    text = path.read_text()
    assert "hunter2" not in text and "TimeLimit" in text
    out = capsys.readouterr().out
    assert "Wrote non-default parameter settings to file " + str(path) in out
    assert "hunter2" not in out
    other = Env()
    other.readParams(str(path))
    assert "Read parameters from file " + str(path) in capsys.readouterr().out
    assert repr(other) == "<quorixpy.Env, Parameter changes: TimeLimit=10.0, Threads=2>"
    e.dispose()
    other.dispose()


def test_unreadable_param_file(env, tmp_path, capsys):
    with pytest.raises(QuorixError) as excinfo:
        env.readParams(str(tmp_path / "missing.prm"))
    assert excinfo.value.errno != 0
    assert "Read parameters" not in capsys.readouterr().out


def test_reset_params(capsys):
    e = Env(params={"Threads": 2, "TimeLimit": 10})
    capsys.readouterr()
    e.resetParams()
    assert capsys.readouterr().out == "Reset all parameters\n"
    assert repr(e) == "<quorixpy.Env, No parameter changes>"
    e.dispose()


def test_fix_tune_param(env, capsys):
    before = env._getParamInfo("Method")[6]
    env.fixTuneParam("method")
    assert env._getParamInfo("Method")[6] != before
    env.fixTuneParam("*timelimit")
    assert env._getParamInfo("TimeLimit")[6] == Env()._getParamInfo("TimeLimit")[6]
    with pytest.raises(QuorixError) as excinfo:
        env.fixTuneParam("QUOR_PAR_NOSUCH")
    assert excinfo.value.errno == 0


# ---------------------------------------------------------------- the log bridge

def test_library_lines_reach_stdout_and_the_logger(monkeypatch, caplog):
    e = Env()
    stream = io.StringIO()
    monkeypatch.setattr(sys, "stdout", stream)
    with caplog.at_level(logging.INFO, logger="quorixpy"):
        e._message("first line")
        e._message("")
    e.dispose()
    assert stream.getvalue() == "first line\n\n"
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert records == [("quorixpy", logging.INFO, "first line"),
                       ("quorixpy", logging.INFO, "")]


def _stub_address():
    capsule = quorixpy.__pyx_capi__["logcallbackstub"]
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get_pointer(capsule, get_name(capsule))


LOG_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


def test_lines_from_native_threads_arrive_once_each(monkeypatch, caplog):
    helper = ctypes.CDLL(str(MODULE_DIR.parent / "tests" / "python" / "liblogthreads.so"))
    helper.log_from_threads.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    stream = io.StringIO()
    monkeypatch.setattr(sys, "stdout", stream)
    with caplog.at_level(logging.INFO, logger="quorixpy"):
        # ctypes lets the interpreter lock go for the call: the threads take it in turn.
        assert helper.log_from_threads(_stub_address(), 4, 25) == 0
    expected = sorted(f"thread {t} line {i}" for t in range(4) for i in range(25))
    assert sorted(stream.getvalue().splitlines()) == expected
    assert sorted(r.getMessage() for r in caplog.records) == expected


def test_undecodable_line_gives_one_unraisable_report(monkeypatch, capsys):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    stub = LOG_CALLBACK(_stub_address())
    assert stub(b"bad \xff line\n", None) == 0
    assert [r.object for r in reports] == ["quorixpy.logcallbackstub"]
    assert reports[0].exc_type is UnicodeDecodeError
    captured = capsys.readouterr()
    assert captured.out == ""
    assert "UnicodeDecodeError" in captured.err and "Traceback" in captured.err


def test_broken_stdout_is_reported_not_raised(monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    monkeypatch.setattr(sys, "stdout", object())
    monkeypatch.setattr(sys, "excepthook", lambda *args: None)
    stub = LOG_CALLBACK(_stub_address())
    assert stub(b"line\n", None) == 0
    assert [r.exc_type for r in reports] == [AttributeError]
