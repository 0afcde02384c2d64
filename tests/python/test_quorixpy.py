import collections.abc
import inspect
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


# Kinds of the module's names: built-in function, class, module, or any other value.
MODULES = {"os", "math", "types", "gc", "itertools", "re", "dis", "numbers", "sys", "operator",
           "fnmatch", "glob", "inspect", "logging", "atexit"}
CLASSES = {"Env", "Var", "Constr", "SOS", "QConstr", "GenConstr", "TempConstr", "MVar",
           "MLinExpr", "MQuadExpr", "MConstr", "Column", "Model", "Batch", "GenExpr",
           "GenExprAbs", "GenExprAnd", "GenExprOr", "GenExprMax", "GenExprMin", "GenExprNorm",
           "AttrConstClass", "ParamClass", "ParamConstClass", "QuorixError", "CallbackClass",
           "ErrorConstClass", "StatusConstClass", "tupledict", "tuplelist", "QRX", "quorix"}
VALUES = {"__pyx_capi__", "QRXStringIO", "all_", "any_", "__modelmap", "izip", "Iterable",
          "__test__", "LinExpr", "QuadExpr"}

# Class members in definition order: (stored name, kind, parameters), kind "m" a plain
# function, "p" a property without setter, "s" a static method, "c" a nested class.
MVAR = [(n, "m", p) for n, p in [
    ("__init__", "(self, varlist, shape=None)"), ("__repr__", "(self)"), ("copy", "(self)"),
    ("tolist", "(self)"), ("__getitem__", "(self, obj)")]] + [
    ("_typename", "p", None), ("_typeenum", "p", None)] + [(n, "m", p) for n, p in [
    ("__getattr__", "(self, name)"), ("__setattr__", "(self, name, value)"),
    ("__mul__", "(self, other)"), ("__matmul__", "(self, other)"),
    ("__add__", "(self, other)"), ("__radd__", "(self, other)"), ("__sub__", "(self, other)"),
    ("__rsub__", "(self, other)"), ("__rmul__", "(self, other)"),
    ("__rmatmul__", "(self, other)"), ("__neg__", "(self)"), ("__pos__", "(self)"),
    ("__truediv__", "(self, other)"), ("_squeeze", "(self, axis=None)"),
    ("_tomlinexpr", "(self, transpose=False)"), ("_scalar_mult", "(self, s)"),
    ("_idxarr", "(self)"), ("sum", "(self)"), ("_indexed_data", "(self, a, dtype)"),
    ("getAttr", "(self, attrname)"), ("setAttr", "(self, attrname, value)"),
    ("prefetchAttr", "(self, attrname)")]] + [("shape", "p", None), ("ndim", "p", None)] + [
    (n, "m", "(self, other)") for n in ("__le__", "__ge__", "__eq__", "__ne__")]

MLINEXPR = [(n, "m", p) for n, p in [
    ("__init__", "(self, A=None, x=None, transpose=False, b=None)"), ("__repr__", "(self)"),
    ("_squeezetofit", "(self, x)")]] + [("shape", "p", None)] + [(n, "m", p) for n, p in [
    ("copy", "(self)"), ("_flatten", "(self)"), ("_get_A", "(self)"), ("_get_b", "(self)"),
    ("_get_x", "(self)"), ("getValue", "(self, xval=None)"), ("__add__", "(self, val)"),
    ("__radd__", "(self, val)"), ("__iadd__", "(self, val)"), ("__sub__", "(self, val)"),
    ("__rsub__", "(self, val)"), ("__isub__", "(self, val)"), ("__mul__", "(self, val)"),
    ("__rmul__", "(self, val)"), ("__imul__", "(self, val)"),
    ("__truediv__", "(self, other)"), ("__itruediv__", "(self, other)"),
    ("__matmul__", "(self, x)"), ("__rmatmul__", "(self, x)"), ("__neg__", "(self)"),
    ("__le__", "(self, rhs)"), ("__ge__", "(self, rhs)"), ("__eq__", "(self, rhs)"),
    ("__ne__", "(self, rhs)")]]

MQUADEXPR = [(n, "m", p) for n, p in [
    ("__init__", "(self, Q=None, xL=None, xR=None, le=None)"), ("__repr__", "(self)"),
    ("copy", "(self)"), ("_flatten", "(self)"), ("_get_Q", "(self)"), ("_get_xL", "(self)"),
    ("_get_xR", "(self)"), ("_get_le", "(self)"), ("getValue", "(self)"),
    ("__add__", "(self, val)"), ("__radd__", "(self, val)"), ("__iadd__", "(self, val)"),
    ("__sub__", "(self, val)"), ("__rsub__", "(self, val)"), ("__isub__", "(self, val)"),
    ("__mul__", "(self, val)"), ("__rmul__", "(self, val)"), ("__imul__", "(self, val)"),
    ("__neg__", "(self)"), ("__le__", "(self, rhs)"), ("__ge__", "(self, rhs)"),
    ("__eq__", "(self, rhs)"), ("__ne__", "(self, rhs)")]]

MCONSTR = [(n, "m", p) for n, p in [
    ("__init__", "(self, constrlist, shape=None)"), ("__repr__", "(self)"),
    ("__getitem__", "(self, obj)"), ("__getattr__", "(self, name)"),
    ("__setattr__", "(self, name, value)"), ("_idxarr", "(self)"), ("_numrows", "(self)"),
    ("tolist", "(self)"), ("getAttr", "(self, attrname)"),
    ("setAttr", "(self, attrname, value)"), ("prefetchAttr", "(self, attrname)")]] + [
    (n, "p", None) for n in ("shape", "size", "ndim", "_typename", "_typeenum")]

MODEL = [
    ('__init__', 'm', "(self, name='', env=None, cmodel=None)"),
    ('__dir__', 'm', '(self)'),
    ('__del__', 'm', '(self)'),
    ('dispose', 'm', '(self)'),
    ('_typename', 'p', None),
    ('_typeenum', 'p', None),
    ('close', 'm', '(self)'),
    ('__enter__', 'm', '(self)'),
    ('__exit__', 'm', '(self, exc_type, exc_value, traceback)'),
    ('__repr__', 'm', '(self)'),
    ('_Model__indexname', 's', '(name, index)'),
    ('_Model__genexpr_key', 's', '(x)'),
    ('_Model__listify', 'c', None),
    ('_splitlongmessage', 'm', "(self, longstring, sep=' ', length=90)"),
    ('display', 'm', '(self, obj=None)'),
    ('__getattr__', 'm', '(self, name)'),
    ('__setattr__', 'm', '(self, name, value)'),
    ('_Model__setup', 'm', '(self, empty=False)'),
    ('_Model__getVar', 'm', '(self, j)'),
    ('_Model__getConstr', 'm', '(self, i)'),
    ('_Model__getSOS', 'm', '(self, s)'),
    ('_Model__getQConstr', 'm', '(self, i)'),
    ('_Model__getGenConstr', 'm', '(self, i)'),
    ('_Model__owns', 'm', '(self, object)'),
    ('_Model__isAttrAvailable', 'm', '(self, attrname)'),
    ('getVars', 'm', '(self)'),
    ('getConstrs', 'm', '(self)'),
    ('getJSONSolution', 'm', '(self)'),
    ('getSOSs', 'm', '(self)'),
    ('getQConstrs', 'm', '(self)'),
    ('getGenConstrs', 'm', '(self)'),
    ('getVarByName', 'm', '(self, name)'),
    ('getConstrByName', 'm', '(self, name)'),
    ('getConcurrentEnv', 'm', '(self, num)'),
    ('discardConcurrentEnvs', 'm', '(self)'),
    ('getMultiobjEnv', 'm', '(self, num)'),
    ('discardMultiobjEnvs', 'm', '(self)'),
    ('optimize', 'm', '(self, callback=None)'),
    ('optimizeBatch', 'm', '(self)'),
    ('computeIIS', 'm', '(self, callback=None)'),
    ('tune', 'm', '(self)'),
    ('getTuneResult', 'm', '(self, i)'),
    ('remove', 'm', '(self, items)'),
    ('_removeone', 'm', '(self, item)'),
    ('reset', 'm', '(self, clearall=0)'),
    ('update', 'm', '(self)'),
    ('copy', 'm', '(self)'),
    ('write', 'm', '(self, filename)'),
    ('getParamInfo', 'm', '(self, paramname)'),
    ('setObjective', 'm', '(self, expr, sense=None)'),
    ('setObjectiveN', 'm', "(self, expr, index, priority=0, weight=1.0, abstol=1e-6, reltol=0.0, name='')"),
    ('_setMObjectiveN', 'm', '(self, mexpr, index, priority, weight, abstol, reltol, name)'),
    ('getObjective', 'm', '(self, index=None)'),
    ('setPWLObj', 'm', '(self, var, x, y)'),
    ('getPWLObj', 'm', '(self, var)'),
    ('setParam', 'm', '(self, paramname, newval)'),
    ('fixTuneParam', 'm', '(self, paramname)'),
    ('resetParams', 'm', '(self)'),
    ('read', 'm', '(self, filename)'),
    ('getAttr', 'm', '(self, attrname, objs=None)'),
    ('setAttr', 'm', '(self, attrname, arg1, arg2=None)'),
    ('prefetchAttr', 'm', '(self, attrname)'),
    ('message', 'm', '(self, msg)'),
    ('relax', 'm', '(self)'),
    ('fixed', 'm', '(self)'),
    ('presolve', 'm', '(self)'),
    ('dualize', 'm', '(self)'),
    ('feasibility', 'm', '(self)'),
    ('linearize', 'm', '(self)'),
    ('singleScenarioModel', 'm', '(self)'),
    ('_Model__feasrelax', 'm', '(self, relaxobjtype, minrelax, vlen, clen, vars, lbpen, ubpen, constrs, rhspen)'),
    ('feasRelaxS', 'm', '(self, relaxobjtype, minrelax, vrelax, crelax)'),
    ('feasRelax', 'm', '(self, relaxobjtype, minrelax, vars, lbpen, ubpen, constrs, rhspen)'),
    ('printAttr', 'm', "(self, attrname, filter='*')"),
    ('_getConstrName', 'm', '(self, index)'),
    ('printQuality', 'm', '(self)'),
    ('printStats', 'm', '(self)'),
    ('addVar', 'm', "(self, lb=0.0, ub=1e100, obj=0.0, vtype='C', name='', column=None)"),
    ('addVars', 'm', '(self, *indexes, **kwargs)'),
    ('addMVar', 'm', '(self, shape, lb=None, ub=None, obj=None, vtype=None, name=None)'),
    ('addLConstr', 'm', "(self, lhs, sense=None, rhs=None, name='')"),
    ('_Model__addConstr', 'm', '(self, expr, sense, lower, upper, name)'),
    ('addConstr', 'm', "(self, lhs, sense=None, rhs=None, name='')"),
    ('addQConstr', 'm', "(self, lhs, sense=None, rhs=None, name='')"),
    ('addRange', 'm', "(self, expr, lower, upper, name='')"),
    ('addConstrs', 'm', "(self, constrs, name='')"),
    ('_createX', 'm', '(self, x)'),
    ('_v811_addMConstrs', 'm', '(self, A, sense, b)'),
    ('addMConstrs', 'm', "(self, A, x, sense, b, name='')"),
    ('addMConstr', 'm', "(self, A, x, sense, b, name='')"),
    ('addMQConstr', 'm', "(self, Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name='')"),
    ('getA', 'm', '(self)'),
    ('getQ', 'm', '(self)'),
    ('_v811_setMObjective', 'm', '(self, Q, c)'),
    ('setMObjective', 'm', '(self, Q, c, constant, xQ_L=None, xQ_R=None, xc=None, sense=None)'),
    ('addSOS', 'm', '(self, type, vars, wts=None)'),
    ('addGenConstrMax', 'm', "(self, resvar, vars, constant=None, name='')"),
    ('addGenConstrMin', 'm', "(self, resvar, vars, constant=None, name='')"),
    ('addGenConstrAbs', 'm', "(self, resvar, argvar, name='')"),
    ('addGenConstrAnd', 'm', "(self, resvar, vars, name='')"),
    ('addGenConstrOr', 'm', "(self, resvar, vars, name='')"),
    ('addGenConstrNorm', 'm', "(self, resvar, vars, which, name='')"),
    ('addGenConstrIndicator', 'm', "(self, binvar, binval, lhs, sense=None, rhs=None, name='')"),
    ('addGenConstrPWL', 'm', "(self, xvar, yvar, xpts, ypts, name='')"),
    ('addGenConstrPoly', 'm', "(self, xvar, yvar, p, name='', options='')"),
    ('addGenConstrExp', 'm', "(self, xvar, yvar, name='', options='')"),
    ('addGenConstrExpA', 'm', "(self, xvar, yvar, a, name='', options='')"),
    ('addGenConstrLog', 'm', "(self, xvar, yvar, name='', options='')"),
    ('addGenConstrLogA', 'm', "(self, xvar, yvar, a, name='', options='')"),
    ('addGenConstrPow', 'm', "(self, xvar, yvar, a, name='', options='')"),
    ('addGenConstrSin', 'm', "(self, xvar, yvar, name='', options='')"),
    ('addGenConstrCos', 'm', "(self, xvar, yvar, name='', options='')"),
    ('addGenConstrTan', 'm', "(self, xvar, yvar, name='', options='')"),
    ('getCoeff', 'm', '(self, constr, var)'),
    ('chgCoeff', 'm', '(self, constr, var, newvalue)'),
    ('getCol', 'm', '(self, var)'),
    ('getRow', 'm', '(self, constr)'),
    ('getSOS', 'm', '(self, sos)'),
    ('getQCRow', 'm', '(self, qc)'),
    ('getGenConstrMax', 'm', '(self, genconstr)'),
    ('getGenConstrMin', 'm', '(self, genconstr)'),
    ('getGenConstrAbs', 'm', '(self, genconstr)'),
    ('getGenConstrAnd', 'm', '(self, genconstr)'),
    ('getGenConstrOr', 'm', '(self, genconstr)'),
    ('getGenConstrNorm', 'm', '(self, genconstr)'),
    ('getGenConstrIndicator', 'm', '(self, genconstr)'),
    ('getGenConstrPWL', 'm', '(self, genconstr)'),
    ('getGenConstrPoly', 'm', '(self, genconstr)'),
    ('getGenConstrExp', 'm', '(self, genconstr)'),
    ('getGenConstrExpA', 'm', '(self, genconstr)'),
    ('getGenConstrLog', 'm', '(self, genconstr)'),
    ('getGenConstrLogA', 'm', '(self, genconstr)'),
    ('getGenConstrPow', 'm', '(self, genconstr)'),
    ('getGenConstrSin', 'm', '(self, genconstr)'),
    ('getGenConstrCos', 'm', '(self, genconstr)'),
    ('getGenConstrTan', 'm', '(self, genconstr)'),
    ('terminate', 'm', '(self)'),
    ('cbProceed', 'm', '(self)'),
    ('cbStopOneMultiObj', 'm', '(self, objnum)'),
    ('cbGet', 'm', '(self, what)'),
    ('_map_coldata_to_vars', 's', '(coldata, v, dtype=None)'),
    ('cbGetNodeRel', 'm', '(self, vars)'),
    ('cbGetSolution', 'm', '(self, vars)'),
    ('cbSetSolution', 'm', '(self, vars, solution)'),
    ('cbUseSolution', 'm', '(self)'),
    ('cbCut', 'm', '(self, lhs, sense=None, rhs=None)'),
    ('cbLazy', 'm', '(self, lhs, sense=None, rhs=None)'),
    ('_Model__cbCutOrLazy', 'm', '(self, lhs, sense, isCut)'),
    ('_Model__getupdatemode', 'm', '(self)'),
]

# Each class: the class-level names before its members, those after them, its members.
CLASS_SHAPES = {
    "MVar": (["__module__", "__doc__", "__array_priority__"], [], MVAR),
    "MLinExpr": (["__module__", "__array_priority__"], ["__doc__"], MLINEXPR),
    "MQuadExpr": (["__module__", "__array_priority__"], ["__doc__"], MQUADEXPR),
    "MConstr": (["__module__", "__doc__"], [], MCONSTR),
    "Model": (["__module__", "__doc__"], [], MODEL),
}


def shape_of_member(member):
    """The kind and the parameters of a class member, in the tables' terms."""
    if isinstance(member, property):
        return "p", None, member.fset is None
    if isinstance(member, staticmethod):
        return "s", str(inspect.signature(member.__func__)), True
    if isinstance(member, type):
        return "c", None, True
    return "m", str(inspect.signature(member)), True


def expected_signature(text):
    # Written as in the tables; compared as signatures, so 1e-6 and 1e-06 agree.
    return None if text is None else str(inspect.signature(eval("lambda " + text[1:-1] + ": 0")))


@pytest.mark.parametrize("space", [
    "module", "MVar", "MLinExpr", "MQuadExpr", "MConstr", "Model members", "Model order"])
def test_namespaces_in_binding_order(space):
    if space == "module":
        names = list(vars(quorixpy))
        assert names == STANDARD + NAMESPACE
        assert "__all__" not in names
        assert quorixpy.__doc__ is None
        assert quorixpy.__test__ == {}
        assert MODULES | CLASSES | VALUES <= set(NAMESPACE)
        for name in NAMESPACE:
            value = vars(quorixpy)[name]
            if name in MODULES:
                assert value is sys.modules[name], name
            elif name in CLASSES:
                assert isinstance(value, type) and value.__module__ == "quorixpy", name
            elif name not in VALUES:
                assert type(value).__name__ == "builtin_function_or_method", name
        assert quorixpy.all_ is quorixpy.and_ and quorixpy.any_ is quorixpy.or_
        return
    cls = getattr(quorixpy, space.split()[0])
    head, tail, members = CLASS_SHAPES[cls.__name__]
    names = [n for n in vars(cls) if n not in ("__dict__", "__weakref__", "__hash__")]
    if space == "Model order":
        assert names == head + [m[0] for m in members] + tail
        return
    if cls is not quorixpy.Model:
        assert names == head + [m[0] for m in members] + tail
    assert cls.__qualname__ == cls.__name__ and cls.__bases__ == (object,)
    mismatched = []
    for name, kind, params in members:
        if name not in vars(cls):
            mismatched.append((name, "missing"))
            continue
        got = shape_of_member(vars(cls)[name])
        if got != (kind, expected_signature(params), True):
            mismatched.append((name, got, kind, params))
    assert mismatched == []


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
