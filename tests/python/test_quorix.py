import ctypes
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

import quorixpy
from quorixpy import Env, QuorixError, quorix

from conftest import MODULE_DIR


def test_version_comes_from_the_library():
    assert quorixpy.quorix.version() == (9, 5, 1)


def test_platform_names_the_build():
    import platform
    expected = "armlinux64" if platform.machine() in ("aarch64", "arm64") else "linux64"
    assert quorixpy.quorix.platform() == expected


@pytest.fixture
def fresh_default():
    quorixpy.disposeDefaultEnv()
    yield
    quorixpy.disposeDefaultEnv()


class LoadedModel(quorixpy.Model):
    """What the default environment needs of a model: its handle slot, its own Env and
    close; the model's own Env is a plain Env here."""

    def __init__(self, text):
        self.__dict__.update(_cmodel=object(), _env=Env(params={"OutputFlag": 0}),
                             text=text)

    def close(self):
        self.__dict__["_cmodel"] = None
        self._env.dispose()

    def __repr__(self):
        return "<" + self.text + ">"


@pytest.fixture
def main_program(monkeypatch):
    main = types.ModuleType("__main__")
    monkeypatch.setitem(sys.modules, "__main__", main)
    yield main
    for value in vars(main).values():
        if isinstance(value, LoadedModel):
            value.close()


def test_default_env_is_made_on_first_use_and_shared(fresh_default, capsys):
    assert quorix._getdefaultenv(create=False) is None
    quorixpy.setParam("Threads", 2)
    env = quorix._getdefaultenv(create=False)
    assert env is not None and env._default
    quorixpy.setParam("TimeLimit", 5)
    assert quorix._getdefaultenv() is env
    assert quorixpy.getParamInfo("Threads") == ("Threads", int, 2, 0, 1024, 0)
    assert quorixpy.getParamInfo("TIMELIMIT")[:3] == ("TIMELIMIT", float, 5.0)
    assert quorixpy.getParamInfo("NoSuchParam") is None
    assert quorixpy.getParamInfo("*timelimit") is None
    capsys.readouterr()
    quorixpy.disposeDefaultEnv()
    assert "Freeing default Quorix environment\n" in capsys.readouterr().out
    assert env._cenv is None and quorix._defaultenv is None
    assert quorixpy.disposeDefaultEnv() is None
    assert capsys.readouterr().out == ""
    # A new default environment starts from the defaults.
    assert quorixpy.getParamInfo("Threads")[2] == 0
    assert quorix._getdefaultenv() is not env


def test_default_env_changes_reach_the_loaded_models(fresh_default, main_program):
    main_program.a = LoadedModel("a")
    main_program.b = LoadedModel("b")
    models = [main_program.a, main_program.b]
    quorixpy.setParam("Threads", 3)
    assert [m._env._getParamInfo("Threads")[2] for m in models] == [3, 3]
    before = models[0]._env._getParamInfo("Method")[6]
    quorixpy.fixTuneParam("Method")
    assert [m._env._getParamInfo("Method")[6] for m in models] != [before, before]
    quorixpy.resetParams()
    assert [m._env._getParamInfo("Threads")[2] for m in models] == [0, 0]
    # Another environment's changes stay its own.
    other = Env(params={"OutputFlag": 0})
    other.setParam("Threads", 4)
    other.resetParams()
    other.setParam("Threads", 4)
    assert [m._env._getParamInfo("Threads")[2] for m in models] == [0, 0]
    other.dispose()


def test_models_listing(main_program, capsys):
    quorixpy.models()
    assert capsys.readouterr().out == "No models currently loaded\n"
    main_program.m = LoadedModel("model m")
    main_program.a = LoadedModel("model a")
    main_program.again = main_program.a
    main_program.gone = LoadedModel("gone")
    main_program.gone.close()
    main_program.number = 5
    assert [name for name, _ in quorix._getmodels()] == ["a", "again", "m"]
    quorixpy.models()
    assert capsys.readouterr().out == ("Currently loaded models:\na : <model a>\n"
                                       "again : <model a>\nm : <model m>\n")


def test_read_of_a_pattern_without_match(fresh_default, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(QuorixError) as excinfo:
        quorixpy.read("nomatch*.mps")
    assert (excinfo.value.errno, str(excinfo.value)) == (0, "Unable to read model")
    assert capsys.readouterr().out == "No file matching 'nomatch*.mps' found\n"
    assert quorix._getdefaultenv(create=False) is None


def test_read_of_a_missing_file(tmp_path, capsys):
    env = Env(params={"OutputFlag": 0})
    with pytest.raises(QuorixError) as excinfo:
        quorixpy.read(str(tmp_path / "missing.mps"), env)
    assert (excinfo.value.errno, str(excinfo.value)) == (0, "Unable to read model")
    assert capsys.readouterr().out == getattr(quorixpy, "__geterrormsg")(env) + "\n"
    env.dispose()


def test_read_takes_the_first_match(fresh_default, library, data_dir, tmp_path, monkeypatch):
    shutil.copy(data_dir / "netlib" / "afiro.mps.gz", tmp_path / "a1.mps.gz")
    made = []

    class ReadModel:
        def __init__(self, cmodel, env):
            made.append((cmodel, env))

    monkeypatch.setattr(quorixpy, "Model", ReadModel)
    monkeypatch.chdir(tmp_path)
    result = quorixpy.read("a?.mps.gz")
    assert isinstance(result, ReadModel)
    (cmodel, env), = made
    assert env is quorix._getdefaultenv(create=False)
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    handle = get_pointer(cmodel, None)
    value = ctypes.c_int()
    assert library.dll.QRXgetintattr(handle, b"NumVars", ctypes.byref(value)) == 0
    assert value.value == 32
    library.dll.QRXfreemodel(handle)


def test_module_param_files(fresh_default, tmp_path):
    path = str(tmp_path / "p.prm")
    quorixpy.setParam("Threads", 2)
    quorixpy.writeParams(path)
    quorixpy.resetParams()
    assert quorixpy.getParamInfo("Threads")[2] == 0
    quorixpy.readParams(path)
    assert quorixpy.getParamInfo("Threads")[2] == 2


def test_module_function_arguments():
    with pytest.raises(TypeError):
        quorixpy.setParam("TimeLimit")
    with pytest.raises(TypeError):
        quorixpy.readParams(filename="x")


SHELL_HELP = """
  Quorix shell.  Available top-level commands are:
    read(): Read a model from a file (e.g., m = read("junk.mps")
            typically followed by m.optimize())
    models(): Provide a list of the currently loaded models.
    setParam(): Change a parameter setting (e.g., setParam("NodeLimit", 10)).
    readParams(): Read parameter settings from a file.
    resetParams(): Reset parameters to their default values.
    paramHelp(): Get help on a parameter (e.g., paramHelp("NodeLimit")).
    writeParams(): Write current parameter settings to a file.
    system(): Perform a shell command (e.g., system("ls")).

  Additional help on each of these commands may be obtained by typing
  "help(command)" (e.g., help(setParam)).

  Additional commands are also available for the basic objects that are
  created and manipulated within the Quorix optimizer.  More help on these
  commands can be obtained by typing:
    help(Model)     : the Quorix model object
    help(Var)       : the Quorix variable object
    help(Constr)    : the Quorix constraint object
    help(Batch)     : the Quorix batch object
    help(QRX.attr)  : Quorix attributes
    help(QRX.param) : Quorix parameters
  
"""


def test_help(capsys):
    quorixpy.help()
    assert capsys.readouterr().out == SHELL_HELP
    quorixpy.help(quorixpy.models)
    out = capsys.readouterr().out
    assert out.startswith("\n  ROUTINE:\n    models()\n\n  PURPOSE:\n"
                          "    Provide a list of currently loaded models.\n")
    quorixpy.help(types.SimpleNamespace(__doc__=None))
    assert capsys.readouterr().out == "None\n"


@pytest.mark.parametrize("function, routine, purpose", [
    ("read", "read(filename, env=None)", "Read an optimization model from a file."),
    ("paramHelp", "paramHelp(paramname)", "Obtain help on a Quorix parameter."),
    ("disposeDefaultEnv", "disposeDefaultEnv()", "Release default Quorix environment."),
    ("system", "system(command)", "Issue a system shell command."),
    ("getParamInfo", "getParamInfo(paramname)", "Get information about a parameter."),
    ("setParam", "setParam(paramname, newvalue)", "Set a parameter to a new value."),
    ("resetParams", "resetParams()", "Reset all parameters to their default values."),
    ("readParams", "readParams(filename)", "Read a set of parameter settings from a file."),
    ("writeParams", "writeParams(filename)", "Write non-default parameter settings to a file."),
])
def test_documentation_layout(function, routine, purpose):
    doc = getattr(quorixpy, function).__doc__
    assert doc.startswith("\n  ROUTINE:\n    " + routine + "\n\n  PURPOSE:\n    " + purpose + "\n")
    assert doc.endswith("\n  ")


def test_system(tmp_path):
    assert quorixpy.system("exit 3") is None
    quorixpy.system("echo hi > " + str(tmp_path / "out"))
    assert (tmp_path / "out").read_text() == "hi\n"


def test_exit_closes_main_models_and_frees_the_default_env_quietly():
    script = textwrap.dedent("""
        import quorixpy

        class LoadedModel(quorixpy.Model):
            def close(self):
                print("closed", self.name)
                self.__dict__["_cmodel"] = None

        def loaded(name):
            m = object.__new__(LoadedModel)
            m.__dict__.update(_cmodel=object(), name=name)
            return m

        quorixpy.setParam("Threads", 2)
        first = loaded("first")
        second = loaded("second")
        print("end")
    """)
    env = {"PYTHONPATH": str(MODULE_DIR)}
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=env, timeout=60)
    assert run.returncode == 0
    assert run.stderr == ""
    assert run.stdout.endswith("end\nclosed first\nclosed second\n")
    assert "Freeing default" not in run.stdout


def test_interactive_default_env_logs_to_quorix_log(fresh_default, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(quorix, "_quorix__interactive", False)
    quorix.interactive()
    assert quorix._quorix__interactive is True
    assert quorixpy.getParamInfo("LogFile")[2] == "quorix.log"
    quorixpy.setParam("LogFile", "other.log")
    # A reset in the shell keeps the shell's log file.
    quorixpy.resetParams()
    assert quorixpy.getParamInfo("LogFile")[2] == "quorix.log"
    quorixpy.disposeDefaultEnv()
    assert "Freeing default Quorix environment" in (tmp_path / "quorix.log").read_text()
