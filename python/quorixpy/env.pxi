# Environments: the library environment behind an Env, its parameters, and the log
# bridge through which every environment the module makes shows its log.

from cpython.ref cimport PyObject, Py_INCREF


cdef extern from "Python.h":
    void PyErr_Restore(PyObject *exc_type, PyObject *exc_value, PyObject *exc_tb)
    void PyErr_WriteUnraisable(object where)


# An exception that must not cross back into the library: its traceback is printed as
# for an uncaught exception, then it goes to sys.unraisablehook under the given name,
# and nothing stays pending. The printing goes through sys.excepthook rather than
# PyErr_Print, so that a SystemExit raised on a library thread cannot end the process.
cdef void _report_unraisable(str where, object exc):
    cdef object exc_type = type(exc)
    cdef object exc_tb = exc.__traceback__
    try:
        sys.excepthook(exc_type, exc, exc_tb)
    except BaseException:
        pass
    Py_INCREF(exc_type)
    Py_INCREF(exc)
    if exc_tb is None:
        PyErr_Restore(<PyObject *> exc_type, <PyObject *> exc, NULL)
    else:
        Py_INCREF(exc_tb)
        PyErr_Restore(<PyObject *> exc_type, <PyObject *> exc, <PyObject *> exc_tb)
    PyErr_WriteUnraisable(where)


# The log callback of every environment and model the module makes. The library may
# call it from any thread, so it takes the interpreter lock itself; each line goes to
# whatever sys.stdout is at that moment and to the module's logger.
cdef api int logcallbackstub(char *msg, void *logdata) noexcept with gil:
    cdef bytes raw
    try:
        raw = msg if msg != NULL else b""
        text = __bytestostring(raw)
        sys.stdout.write(text)
        sys.stdout.flush()
        if text.endswith("\n"):
            text = text[:-1]
        logging.getLogger(__name__).info(text)
    except BaseException as exc:
        _report_unraisable("quorixpy.logcallbackstub", exc)
    return 0


cdef object _map_infinity(double value):
    # The library's infinity bound, as Python's infinities.
    if value >= QRX.INFINITY:
        return float("inf")
    if value <= -QRX.INFINITY:
        return float("-inf")
    return value


cdef object _resolve_param(env, paramname):
    # The information tuple of the one parameter a name stands for, as setParam and
    # fixTuneParam resolve it; None after logging why there is none.
    if "QUOR_PAR_" in paramname:
        names = [paramname]
    else:
        names = env._paramlist(paramname)
    if len(names) > 1:
        env._message("Matching parameters: " + str(names))
        return None
    if not names:
        env._message("No parameters matching '" + paramname + "' found")
        return None
    info = env._getParamInfo(names[0])
    if info is None:
        raise QuorixError(0, "Unknown parameter " + names[0])
    return info


class Env(object):
    """
    Quorix environment object. Models are built in an environment, which holds
    the parameters that control their optimization. Parameter methods:

      readParams(filename): read parameter settings from a file
      resetParams(): reset every parameter to its default value
      setParam(paramname, newval): set one parameter (wildcards allowed)
      writeParams(filename): write the non-default parameter settings to a file

    Use help(Env.setParam) for the details of setting a parameter and
    help(QRX.param) for the list of parameters.
    """

    def __init__(self, logfilename="", empty=False, params=None, cenv=None, isDefault=False):
        cdef QRXenv *envp = NULL
        cdef const char *text
        cdef int rc
        self._default = False
        self._cenv = None
        self._user = True
        self._modcnt = 0
        self._empty = False
        if cenv is not None:
            # A library environment owned elsewhere (a model's own, an objective's):
            # shown, never freed.
            self._cenv = cenv
            self._user = False
            return
        self._empty = True
        rc = QRXemptyenvadv(&envp, 0, QRX.VERSION_MAJOR, QRX.VERSION_MINOR,
                            QRX.VERSION_TECHNICAL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)
        # Kept before the result is looked at: a half-made Env frees what it got.
        self._cenv = __wrapptr(envp)
        if rc:
            raise QuorixError(rc, self)
        name = __stringtobytes(logfilename)
        text = name
        rc = QRXsetstrparam(<QRXenv *> __ptr(self._cenv), b"LogFile", text)
        if rc:
            raise QuorixError(rc, self)
        rc = QRXsetlogcallbackfuncenv(<QRXenv *> __ptr(self._cenv), logcallbackstub, NULL)
        if rc:
            raise QuorixError(rc, self)
        if params is not None:
            for paramname, value in params.items():
                self.setParam(paramname, value)
        if empty:
            return
        self._empty = False
        rc = QRXstartenv(<QRXenv *> __ptr(self._cenv))
        if rc:
            raise QuorixError(rc, self)
        if isDefault:
            self._default = True

    def __del__(self):
        self.close()

    def __repr__(self):
        cdef QRXenv *envp
        cdef char *cname = NULL
        cdef unsigned int flags
        cdef int count, i
        if self._cenv is None:
            return "<quorixpy.Env, invalid or closed state>"
        changes = []
        envp = <QRXenv *> __ptr(self._cenv)
        count = QRXgetnumparams(envp)
        for i in range(count):
            QRXgetparamname(<QRXenv *> __ptr(self._cenv), i, &cname)
            if cname == NULL:
                continue
            name = __bytestostring(<bytes> cname)
            info = self._getParamInfo(name)
            if info is None:
                continue
            flags = info[6]
            if info[2] != info[5] and not flags & 0x10:
                if flags & 0x20:
                    changes.append((name, "(user-defined)"))
                else:
                    changes.append((name, info[2]))
        if not changes:
            body = "No parameter changes"
        else:
            body = "Parameter changes: "
            for name, value in changes:
                body += name + "=" + str(value) + ", "
            body = body[:-2]
        return "<quorixpy.Env, " + body + ">"

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self.close()
        return False

    def _paramlist(self, paramname):
        cdef char *cname = NULL
        cdef const char *text
        cdef int count, i
        if not isinstance(paramname, str):
            return []
        name = __stringtobytes(paramname)
        text = name
        if QRXgetparamtype(<QRXenv *> __ptr(self._cenv), text) >= 0:
            return [paramname]
        # Not a name the library knows: a shell-style pattern over the public names,
        # case ignored.
        count = QRXgetnumparams(<QRXenv *> __ptr(self._cenv))
        pattern = paramname.upper()
        matches = []
        for i in range(count):
            QRXgetparamname(<QRXenv *> __ptr(self._cenv), i, &cname)
            if cname == NULL:
                continue
            candidate = __bytestostring(<bytes> cname)
            if fnmatch.fnmatchcase(candidate.upper(), pattern):
                matches.append(candidate)
        return matches

    def _message(self, msg):
        cdef const char *text
        if self._empty:
            # An unstarted environment has no log yet; the library would only complain.
            info = self._getParamInfo("outputflag")
            if info is not None and info[2] != 0:
                print(msg)
            return
        # The library logs the text through "%s": a "%" in it stays literal.
        data = __stringtobytes(msg + "\n")
        text = data
        QRXmsg(<QRXenv *> __ptr(self._cenv), text)

    def _getParamInfo(self, paramname):
        cdef QRXenv *envp
        cdef const char *text
        cdef int flags = 0
        cdef int ptype, length = 0
        cdef int ivalue = 0, imin = 0, imax = 0, idefault = 0
        cdef double dvalue = 0, dmin = 0, dmax = 0, ddefault = 0
        cdef char valuebuf[512]
        cdef char defaultbuf[512]
        cdef char *longtext
        name = __stringtobytes(paramname)
        text = name
        envp = <QRXenv *> __ptr(self._cenv)
        QRXgetparamflags(envp, text, &flags)
        ptype = QRXgetparamtype(envp, text)
        if ptype == 1:
            QRXgetintparaminfo(envp, text, &ivalue, &imin, &imax, &idefault)
            return (paramname, int, ivalue, imin, imax, idefault, flags)
        if ptype == 2:
            QRXgetdblparaminfo(envp, text, &dvalue, &dmin, &dmax, &ddefault)
            return (paramname, float, _map_infinity(dvalue), _map_infinity(dmin),
                    _map_infinity(dmax), _map_infinity(ddefault), flags)
        if ptype == 3:
            valuebuf[0] = 0
            defaultbuf[0] = 0
            QRXgetstrparaminfo(envp, text, NULL, defaultbuf)
            QRXgetlongstrparam(envp, text, valuebuf, 512, &length)
            if length > 511:
                # A long value (a server list, say) is read whole through a second call.
                longbuf = bytearray(length + 1)
                longtext = longbuf
                QRXgetlongstrparam(envp, text, longtext, length + 1, &length)
                value = __bytestostring(<bytes> longtext)
            else:
                value = __bytestostring(<bytes> valuebuf)
            return (paramname, str, value, "", "", __bytestostring(<bytes> defaultbuf), flags)
        return None

    def _getCommStats(self):
        cdef double recvtime = -1.0, recvbytes = -1.0, recvmsgs = -1.0
        cdef double sendtime = -1.0, sendbytes = -1.0, sendmsgs = -1.0
        QRXgetcommstats(<QRXenv *> __ptr(self._cenv), &recvtime, &recvbytes, &recvmsgs,
                        &sendtime, &sendbytes, &sendmsgs)
        return {"recvtime": recvtime, "recvbytes": recvbytes, "recvmsgs": recvmsgs,
                "sendtime": sendtime, "sendbytes": sendbytes, "sendmsgs": sendmsgs}

    def __setone(self, paraminfo, newval):
        cdef const char *text
        cdef const char *cvalue
        cdef int ivalue
        cdef double dvalue
        cdef int rc
        cdef QRXenv *cenv
        if isinstance(newval, str) and newval.upper() == "DEFAULT":
            newval = paraminfo[5]
        # The setters run without the GIL: a limit change waits for a running remote
        # call's wait, whose callback may need the GIL. The bytes objects keep the
        # C strings alive throughout.
        name = __stringtobytes(paraminfo[0])
        text = name
        cenv = <QRXenv *> __ptr(self._cenv)
        ptype = paraminfo[1]
        if ptype == int:
            ivalue = newval
            with nogil:
                rc = QRXsetintparam(cenv, text, ivalue)
        elif ptype == float:
            dvalue = newval
            with nogil:
                rc = QRXsetdblparam(cenv, text, dvalue)
        elif ptype == str:
            data = __stringtobytes(newval)
            cvalue = data
            with nogil:
                rc = QRXsetstrparam(cenv, text, cvalue)
        else:
            return False
        if rc:
            raise QuorixError(rc, self)
        return True

    def setParam(self, paramname, newval):
        """
        Set a parameter to a new value.

          paramname: the parameter's name, in any case and with or without
              underscores, or a pattern with '*' and '?' that matches one name
          newval: the new value, or "default" for the parameter's default

        Example:
          env.setParam("TimeLimit", 60)
          env.setParam("Mipgap*", 0.01)

        A pattern that matches several parameters, or none, is reported in the
        log and changes nothing. Changes made on the default environment also
        reach the models of the main program.
        """
        if self._cenv is None:
            raise QuorixError(-1, "Invalid Environment")
        info = _resolve_param(self, paramname)
        if info is None:
            return None
        if isinstance(newval, str) and newval.upper() == "DEFAULT":
            newval = info[5]
        if self.__setone(info, newval) and self is quorix._getdefaultenv(create=False):
            for entry in quorix._getmodels():
                entry[1]._env.__setone(info, newval)
        return None

    def fixTuneParam(self, paramname):
        cdef const char *text
        cdef int rc
        if self._cenv is None:
            raise QuorixError(-1, "Invalid Environment")
        info = _resolve_param(self, paramname)
        if info is None:
            return None
        name = __stringtobytes(info[0])
        text = name
        rc = QRXfixtuneparam(<QRXenv *> __ptr(self._cenv), text)
        if rc:
            raise QuorixError(rc, self)
        if self is quorix._getdefaultenv(create=False):
            for entry in quorix._getmodels():
                QRXfixtuneparam(<QRXenv *> __ptr(entry[1]._env._cenv), text)
        return None

    def resetParams(self):
        """
        Reset every parameter to its default value.

        Example:
          env.resetParams()
        """
        cdef int rc
        if self._cenv is None:
            raise QuorixError(-1, "Invalid Environment")
        self._message("Reset all parameters")
        rc = QRXresetparams(<QRXenv *> __ptr(self._cenv))
        if rc:
            raise QuorixError(rc, self)
        if quorix._quorix__interactive and self is quorix._getdefaultenv(create=False):
            self.setParam("LogFile", "quorix.log")
        if self is quorix._getdefaultenv(create=False):
            for entry in quorix._getmodels():
                QRXresetparams(<QRXenv *> __ptr(entry[1]._env._cenv))
        return None

    def readParams(self, filename):
        """
        Read parameter settings from a file (a .prm file, one 'name value' per
        line).

        Example:
          env.readParams("params.prm")
        """
        cdef const char *text
        cdef int rc
        name = __stringtobytes(filename)
        text = name
        rc = QRXreadparams(<QRXenv *> __ptr(self._cenv), text)
        if rc:
            raise QuorixError(rc, self)
        self._message("Read parameters from file " + filename)

    def writeParams(self, filename):
        """
        Write the parameter settings that differ from their defaults to a file.

        Example:
          env.writeParams("params.prm")
        """
        cdef const char *text
        cdef int rc
        name = __stringtobytes(filename)
        text = name
        rc = QRXwriteparams(<QRXenv *> __ptr(self._cenv), text)
        if rc:
            raise QuorixError(rc, self)
        self._message("Wrote non-default parameter settings to file " + filename)

    def start(self):
        cdef int rc
        self._empty = False
        rc = QRXstartenv(<QRXenv *> __ptr(self._cenv))
        if rc:
            self._empty = True
            raise QuorixError(rc, self)
        return self

    def dispose(self):
        """
        Free all resources of this environment. Dispose the models created in
        it first; the environment must not be used afterwards.
        """
        cdef const char *text
        # getattr: an Env whose constructor never ran (it failed on its arguments) has
        # no fields, and one without _user owns nothing.
        if getattr(self, "_cenv", None) is None or not getattr(self, "_user", False):
            return None
        if self._default:
            if not quorix._exiting:
                data = __stringtobytes("Freeing default Quorix environment\n")
                text = data
                QRXmsg(<QRXenv *> __ptr(self._cenv), text)
            else:
                for entry in quorix._getmodels():
                    entry[1].close()
        QRXfreeenv(<QRXenv *> __ptr(self._cenv))
        self._cenv = None
        return None

    def close(self):
        """Free all resources of this environment: synonymous to Env.dispose()."""
        self.dispose()

    def ClientEnv(cls, logfilename, computeServer, router="", password="", group="",
                  CStlsInsecure=0, priority=0, timeout=1e100):
        # Deprecated: Env(params={...}) does the same. The remote settings are made with
        # OutputFlag 0, so no credential is echoed to the console, log file or callback.
        # A compiled function has no frame of its own: level 1 is the caller's line.
        import warnings
        warnings.warn("ClientEnv is deprecated, use Env(params={...}) instead",
                      DeprecationWarning, stacklevel=1)
        logfilename = __stringtobytes(logfilename)
        computeServer = __stringtobytes(computeServer)
        password = __stringtobytes(password)
        router = __stringtobytes(router)
        group = __stringtobytes(group)
        env = Env(logfilename=logfilename, empty=True)
        outputflag = env._getParamInfo("OutputFlag")
        env.setParam("OutputFlag", 0)
        env.setParam("ComputeServer", computeServer)
        env.setParam("ServerPassword", password)
        env.setParam("CSRouter", router)
        env.setParam("CSGroup", group)
        env.setParam("CSTLSInsecure", CStlsInsecure)
        env.setParam("CSPriority", priority)
        env.setParam("CSQueueTimeout", timeout)
        env.start()
        env.setParam("OutputFlag", outputflag[2])
        return env
    ClientEnv = classmethod(ClientEnv)

    def CloudEnv(cls, logfilename, accessID, secretKey, pool="", priority=0):
        # Deprecated as ClientEnv; priority is accepted and not used.
        import warnings
        warnings.warn("CloudEnv is deprecated, use Env(params={...}) instead",
                      DeprecationWarning, stacklevel=1)
        logfilename = __stringtobytes(logfilename)
        accessID = __stringtobytes(accessID)
        secretKey = __stringtobytes(secretKey)
        pool = __stringtobytes(pool)
        env = Env(logfilename=logfilename, empty=True)
        outputflag = env._getParamInfo("OutputFlag")
        env.setParam("OutputFlag", 0)
        env.setParam("CloudAccessID", accessID)
        env.setParam("CloudSecretKey", secretKey)
        env.setParam("CloudPool", pool)
        env.start()
        env.setParam("OutputFlag", outputflag[2])
        return env
    CloudEnv = classmethod(CloudEnv)
