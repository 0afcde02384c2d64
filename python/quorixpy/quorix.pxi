# The static class quorix and the module's top-level commands.

import fnmatch
import glob
import inspect
import sys
import logging
import atexit
try:
    from collections.abc import Iterable
except ImportError:
    from collections import Iterable


class quorix(object):
    # The module's process-wide state: no object of this class is ever made.
    __interactive = False
    _defaultenv = None
    _exiting = False

    def interactive(self):
        quorix.__interactive = True
    interactive = classmethod(interactive)

    def _getdefaultenv(self, create=True):
        if quorix._defaultenv is None and create:
            logfilename = "quorix.log" if quorix.__interactive else ""
            quorix._defaultenv = Env(logfilename=logfilename, isDefault=True)
        return quorix._defaultenv
    _getdefaultenv = classmethod(_getdefaultenv)

    def _getmodels(self):
        # No registry: the models are those the main program binds to names now.
        found = []
        for name, value in inspect.getmembers(sys.modules["__main__"]):
            if isinstance(value, Model) and value._cmodel is not None:
                found.append((name, value))
        return found
    _getmodels = classmethod(_getmodels)

    def _cleanup():
        # At interpreter exit: the models of the main program go with the default
        # environment, which then leaves quietly.
        quorix._exiting = True
        quorix.disposeDefaultEnv()
    _cleanup = atexit.register(_cleanup)

    def version(self):
        cdef int major = 0, minor = 0, technical = 0
        QRXversion(&major, &minor, &technical)
        return (major, minor, technical)
    version = classmethod(version)

    def platform(self):
        return __bytestostring(<bytes> QRXplatform())
    platform = classmethod(platform)

    def read(self, modelname, env=None):
        cdef QRXmodel *model = NULL
        cdef const char *text
        cdef int rc
        cdef QRXenv *cenv
        if "*" in modelname or "?" in modelname:
            matches = glob.glob(modelname)
            if not matches:
                print("No file matching '" + modelname + "' found")
                raise QuorixError(0, "Unable to read model")
            modelname = matches[0]
        if env is None:
            env = quorix._getdefaultenv()
        name = __stringtobytes(modelname)
        text = name
        cenv = <QRXenv *> __ptr(env._cenv)
        with nogil:
            rc = QRXreadmodel(cenv, text, &model)
        if rc:
            print(__geterrormsg(env))
            raise QuorixError(0, "Unable to read model")
        if model == NULL:
            return None
        return Model(cmodel=__wrapptr(model), env=env)
    read = classmethod(read)

    def models(self):
        found = quorix._getmodels()
        if not found:
            print("No models currently loaded")
        else:
            print("Currently loaded models:")
            for name, model in found:
                print(name, ":", model)
    models = classmethod(models)

    def disposeDefaultEnv(self):
        if quorix._defaultenv is None:
            return None
        quorix._defaultenv.close()
        quorix._defaultenv = None
    disposeDefaultEnv = classmethod(disposeDefaultEnv)


def help(argument=None):
    if argument is None:
        print("""
  Quorix shell.  Available top-level commands are:
    read(): Read a model from a file (e.g., m = read(\"junk.mps\")
            typically followed by m.optimize())
    models(): Provide a list of the currently loaded models.
    setParam(): Change a parameter setting (e.g., setParam(\"NodeLimit\", 10)).
    readParams(): Read parameter settings from a file.
    resetParams(): Reset parameters to their default values.
    paramHelp(): Get help on a parameter (e.g., paramHelp(\"NodeLimit\")).
    writeParams(): Write current parameter settings to a file.
    system(): Perform a shell command (e.g., system(\"ls\")).

  Additional help on each of these commands may be obtained by typing
  \"help(command)\" (e.g., help(setParam)).

  Additional commands are also available for the basic objects that are
  created and manipulated within the Quorix optimizer.  More help on these
  commands can be obtained by typing:
    help(Model)     : the Quorix model object
    help(Var)       : the Quorix variable object
    help(Constr)    : the Quorix constraint object
    help(Batch)     : the Quorix batch object
    help(QRX.attr)  : Quorix attributes
    help(QRX.param) : Quorix parameters
  """)
    else:
        print(argument.__doc__)


def paramHelp(paramname=None):
    """
  ROUTINE:
    paramHelp(paramname)

  PURPOSE:
    Obtain help on a Quorix parameter.

  ARGUMENTS:
    paramname: the name of the parameter, or a pattern with '*' and '?'
      wildcards (case ignored).

  EXAMPLE:
    paramHelp("NodeLimit")
    paramHelp("Heu*")

  NOTES:
    A pattern that matches several parameters lists their names.  Without an
    argument, the list of all parameters is shown.
  """
    table = _paramhelp_table()
    matches = quorix._getdefaultenv()._paramlist(paramname)
    if paramname is None:
        help(ParamConstClass)
        return None
    if len(matches) > 1:
        print("Matching parameters:", matches)
        return None
    if len(matches) == 1:
        text = table.get(matches[0])
        if text is None:
            # The library finds names regardless of case and underscores; so does help.
            wanted = matches[0].replace("_", "").lower()
            for key in table:
                if key.lower() == wanted:
                    text = table[key]
                    break
        if text is not None:
            print(text)
            return None
    raise QuorixError(0, "No help found for parameter " + str(paramname))


def system(command):
    """
  ROUTINE:
    system(command)

  PURPOSE:
    Issue a system shell command.

  ARGUMENTS:
    command: the command text, run by the operating system's shell.

  EXAMPLE:
    system("ls")

  NOTES:
    The command's exit status is not reported.
  """
    # The caller's own command; the module never builds one.
    os.system(command)


def read(filename, env=None):
    """
  ROUTINE:
    read(filename, env=None)

  PURPOSE:
    Read an optimization model from a file.

  ARGUMENTS:
    filename: the name of the file; its suffix gives its type (.mps, .lp, ...).
    env: the environment to create the model in (default: the default
      environment).

  RETURN VALUE:
    A Model object.

  EXAMPLE:
    m = read("afiro.mps")

  NOTES:
    The file type follows from the name's suffix.  Files compressed with gzip
    (.gz) or bzip2 (.bz2) are accepted.  A name with '*' and '?' wildcards
    reads the first matching file.
  """
    return quorix.read(filename, env)


def models():
    """
  ROUTINE:
    models()

  PURPOSE:
    Provide a list of currently loaded models.

  EXAMPLE:
    models()

  NOTES:
    A model is listed under each name the main program binds it to.
  """
    return quorix.models()


def disposeDefaultEnv():
    """
  ROUTINE:
    disposeDefaultEnv()

  PURPOSE:
    Release default Quorix environment.

  EXAMPLE:
    disposeDefaultEnv()

  NOTES:
    The next call that needs the default environment creates a new one, with
    every parameter at its default value.
  """
    return quorix.disposeDefaultEnv()


def quicksum(list):
    """ROUTINE:
      quicksum(list)

    PURPOSE:
      A quicker form of Python's sum() for building expressions: numbers, variables
      and linear or quadratic expressions are added into one expression in place.

    ARGUMENTS:
      list: an iterable of numbers, Var, LinExpr and QuadExpr (or a tupledict, whose
        values are summed in key order)

    RETURN VALUE:
      A new LinExpr, or a QuadExpr when a quadratic item was added.

    EXAMPLE:
      expr = quicksum([x, 2 * y, 3])
      expr = quicksum(model.getVars())
    """
    return _quicksum(list)

def getParamInfo(paramname):
    """
  ROUTINE:
    getParamInfo(paramname)

  PURPOSE:
    Get information about a parameter.

  ARGUMENTS:
    paramname: the name of the parameter.

  RETURN VALUE:
    A tuple of the name, the type, the current value, the minimum, the maximum
    and the default of the parameter, or None for a name that matches no
    parameter or several.

  EXAMPLE:
    (name, type, curr, min, max, default) = getParamInfo("NodeLimit")
  """
    info = quorix._getdefaultenv()._getParamInfo(paramname)
    if info is None:
        return None
    return info[:6]


def fixTuneParam(paramname):
    """
  ROUTINE:
    fixTuneParam(paramname)

  PURPOSE:

  ARGUMENTS:
    paramname: the name of the parameter that the tuning tool leaves at its
      current value.

  EXAMPLE:
    fixTuneParam("Method")
  """
    quorix._getdefaultenv().fixTuneParam(paramname)


def setParam(paramname, newvalue):
    """
  ROUTINE:
    setParam(paramname, newvalue)

  PURPOSE:
    Set a parameter to a new value.

  ARGUMENTS:
    paramname: the name of the parameter, in any case and with or without
      underscores, or a pattern with '*' and '?' that matches one name.
    newvalue: the new value, or "default" for the parameter's default.

  EXAMPLE:
    setParam("NodeLimit", 10)
    setParam("Heu*", 0.5)

  NOTES:
    The change is made on the default environment and on every model of the
    main program.
  """
    quorix._getdefaultenv().setParam(paramname, newvalue)


def resetParams():
    """
  ROUTINE:
    resetParams()

  PURPOSE:
    Reset all parameters to their default values.

  EXAMPLE:
    resetParams()

  NOTES:
    The models of the main program are reset too.
  """
    quorix._getdefaultenv().resetParams()


def readParams(filename):
    """
  ROUTINE:
    readParams(filename)

  PURPOSE:
    Read a set of parameter settings from a file.

  ARGUMENTS:
    filename: the name of the parameter file (.prm).

  EXAMPLE:
    readParams("params.prm")

  NOTES:
    Models already loaded keep their settings.
  """
    quorix._getdefaultenv().readParams(filename)


def writeParams(filename):
    """
  ROUTINE:
    writeParams(filename)

  PURPOSE:
    Write non-default parameter settings to a file.

  ARGUMENTS:
    filename: the name of the parameter file (.prm).

  EXAMPLE:
    writeParams("params.prm")
  """
    quorix._getdefaultenv().writeParams(filename)
