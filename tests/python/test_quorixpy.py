import collections.abc
import io
import os
import subprocess
import sys
import textwrap

import pytest

import quorixpy
from conftest import MODULE_DIR

PYTHON = "/usr/bin/python3"

# Import behaviour, each case in a fresh interpreter: (script, extra options).
IMPORT_CASES = {
    "second import and reload give the same module, nothing runs again": ("""
        import importlib
        import quorixpy
        first = quorixpy
        qrx = quorixpy.QRX
        getattr(quorixpy, "__modelmap")["mark"] = 1
        import quorixpy
        assert quorixpy is first
        assert importlib.reload(first) is first
        assert first.QRX is qrx
        assert getattr(first, "__modelmap") == {"mark": 1}
        print("ok")
        """, []),
    "imports with NumPy and SciPy blocked": ("""
        import sys
        sys.modules["numpy"] = None
        sys.modules["scipy"] = None
        import quorixpy
        assert sys.modules["numpy"] is None and sys.modules["scipy"] is None
        print("ok")
        """, []),
    "a missing built-in fails the import, which starts again once it is back": ("""
        import builtins
        import traceback
        saved = {}
        for name in ("enumerate", "property", "zip"):
            saved[name] = getattr(builtins, name)
            delattr(builtins, name)
            try:
                import quorixpy
            except NameError as e:
                print(e)
                assert traceback.extract_tb(e.__traceback__)[-1].name == "init quorixpy"
            setattr(builtins, name, saved[name])
        import quorixpy
        assert quorixpy.QRX.OPTIMAL == 2
        print("ok")
        """, []),
    "a second interpreter of the process cannot import it": ("""
        import _xxsubinterpreters as interpreters
        import quorixpy
        second = interpreters.create()
        try:
            interpreters.run_string(second, "import quorixpy")
        except interpreters.RunFailedError as e:
            print(e)
        interpreters.destroy(second)
        """, []),
    "no version warning under the build's own interpreter": ("""
        import quorixpy
        print("ok")
        """, ["-W", "error"]),
}

IMPORT_OUTPUT = {
    "a second interpreter of the process cannot import it":
        "<class 'ImportError'>: Interpreter change detected - this module can only be loaded"
        " into one interpreter per process.\n",
    "a missing built-in fails the import, which starts again once it is back":
        "name 'enumerate' is not defined\nname 'property' is not defined\n"
        "name 'zip' is not defined\nok\n",
}


@pytest.mark.parametrize("case", list(IMPORT_CASES))
def test_import(case):
    script, options = IMPORT_CASES[case]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(MODULE_DIR)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    run = subprocess.run([PYTHON, *options, "-c", textwrap.dedent(script)],
                         capture_output=True, text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == IMPORT_OUTPUT.get(case, "ok\n")
    assert run.stderr == ""


# The module-level names in binding order; each part of the module adds its names
# where its source file runs.
NAMESPACE = [
    # The table of exported C functions (the log callback), set up before any code runs.
    "__pyx_capi__",
    "LinExpr", "QuadExpr",
    "os", "__stringtobytes", "__bytestostring",
    "Env",
    "Var",
    "Constr",
    "SOS",
    "QConstr",
    "GenConstr",
    "TempConstr",
    "math",
    "MVar",
    "MLinExpr",
    "MQuadExpr",
    "MConstr",
    "__isscalar", "__simpleexpr",
    "Column",
    "types", "gc", "itertools", "re", "dis", "numbers", "QRXStringIO", "Model",
    "sys", "Batch",
    "_special_gcargs_concat", "GenExpr", "GenExprAbs", "abs_", "GenExprAnd", "and_", "all_",
    "GenExprOr", "or_", "any_", "GenExprMax", "max_", "GenExprMin", "min_", "GenExprNorm",
    "norm",
    "multidict",
    "AttrConstClass",
    "__geterrormsg", "__getattrinfo", "__getattr", "__gettypedattrlist", "__setattr",
    "__settypedattrlist", "__prefetchattr",
    "ParamClass",
    "ParamConstClass",
    "QuorixError",
    "__modelmap", "CallbackClass",
    "ErrorConstClass",
    "StatusConstClass",
    "tupledict",
    "operator", "izip", "__isstr", "tuplelist",
    "QRX", "__attrlist",
    "fnmatch", "glob", "inspect", "logging", "atexit", "Iterable", "quorix",
    "help", "paramHelp", "system", "read", "models", "disposeDefaultEnv", "quicksum", "getParamInfo", "fixTuneParam",
    "setParam", "resetParams", "readParams", "writeParams",
    "__test__",
    # Bound by the compiler's typed-memoryview support after the module's own code.
    "__pyx_unpickle_Enum",
]

STANDARD = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
            "__builtins__"]


def test_namespace_in_binding_order():
    names = list(vars(quorixpy))
    assert names == STANDARD + NAMESPACE
    assert "__all__" not in names
    assert quorixpy.__doc__ is None
    assert quorixpy.__test__ == {}


def test_standard_imports_and_fallbacks():
    for name in ("os", "math", "types", "gc", "itertools", "re", "dis", "numbers", "sys",
                 "operator", "fnmatch", "glob", "inspect", "logging", "atexit"):
        assert getattr(quorixpy, name) is sys.modules[name], name
    assert quorixpy.QRXStringIO is io.StringIO
    assert quorixpy.izip is zip
    assert quorixpy.Iterable is collections.abc.Iterable


def test_star_import_leaves_out_private_names():
    scope = {}
    exec("from quorixpy import *", scope)
    assert {"QRX", "QuorixError", "os", "izip", "Iterable", "QRXStringIO"} <= set(scope)
    assert not [name for name in scope if name.startswith("_") and name != "__builtins__"]
