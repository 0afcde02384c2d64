# The optimization model: construction, life cycle, the mirror lists of element
# handles, update, attribute access, variables, constraints and the objective.
#
# Class-private state is written under its stored names (_Model__vars and the like) so
# that the names are the same whether or not the compiler mangles them.

import types
import gc
import itertools
import re
import dis
import numbers
try:
    from StringIO import StringIO as QRXStringIO
except ImportError:
    from io import StringIO as QRXStringIO

from cpython cimport array as carray
from libc.math cimport isnan, isinf

# The library adds a range variable only for a row bounded on both sides.
cdef double _RANGE_BOUND = 1e20



cdef carray.array _model_ints(Py_ssize_t n):
    return carray.clone(carray.array("i"), n, False)


cdef carray.array _model_doubles(Py_ssize_t n):
    return carray.clone(carray.array("d"), n, False)


cdef int _delete_one(QRXmodel *cmodel, int kind, int index):
    if kind == 0:
        return QRXdelvars(cmodel, 1, &index)
    if kind == 1:
        return QRXdelconstrs(cmodel, 1, &index)
    if kind == 2:
        return QRXdelsos(cmodel, 1, &index)
    if kind == 3:
        return QRXdelqconstrs(cmodel, 1, &index)
    return QRXdelgenconstrs(cmodel, 1, &index)


cdef char _sense_byte(object sense) except? 0:
    return <char> (ord(sense[0]) & 0xff)


class Model(object):
    """Quorix model object: variables, constraints and an objective, solved together."""

    # Per kind of element: the mirror list and the index field of its handles.
    _mirrors = (("_Model__vars", "_colno"), ("_Model__constrs", "_rowno"),
                ("_Model__sos", "_sosno"), ("_Model__qconstrs", "_qconstrno"),
                ("_Model__genconstrs", "_genconstrno"))

    def __init__(self, name="", env=None, cmodel=None):
        cdef QRXmodel *newmodel = NULL
        cdef const char *cname
        cdef int rc
        self._cmodel = None
        self._callback = None
        self._Model__updatemode = -1
        self._Model__newranges = 0
        if cmodel is None:
            if env is None:
                env = quorix._getdefaultenv()
            data = __stringtobytes(name)
            cname = data
            rc = QRXnewmodel(<QRXenv *> __ptr(env._cenv), &newmodel, cname, 0,
                             NULL, NULL, NULL, NULL, NULL)
            if rc:
                raise QuorixError(rc, env)
            self._cmodel = __wrapptr(newmodel)
        else:
            self._cmodel = cmodel
        cenv = __wrapptr(QRXgetenv(<QRXmodel *> __ptr(self._cmodel)))
        self._uenv = env
        self._env = Env(cenv=cenv)
        for listname, field in self._mirrors:
            setattr(self, listname, None)
        if cmodel is None:
            self._Model__setup(empty=True)
        if env is not None:
            env._modcnt += 1
        params = ParamClass(self._env)
        self.__dict__["Params"] = params
        self.__dict__["params"] = params
        rc = QRXsetlogcallbackfunc(<QRXmodel *> __ptr(self._cmodel), logcallbackstub, NULL)
        if rc:
            raise QuorixError(rc, self)
        self.update()

    def _Model__setup(self, empty=False):
        if self._Model__vars is not None:
            return None
        if empty:
            counts = (0, 0, 0, 0, 0)
        else:
            counts = (self.NumVars, self.NumConstrs, self.NumSOS, self.NumQConstrs,
                      self.NumGenConstrs)
        threshold = gc.get_threshold()[0]
        gc.set_threshold(max(threshold, sum(counts)))
        try:
            cmodel = self._cmodel
            self._Model__vars = [Var(cmodel, i) for i in range(counts[0])]
            self._Model__livevars = counts[0]
            self._Model__delvars = False
            self._Model__constrs = [Constr(cmodel, i) for i in range(counts[1])]
            self._Model__liveconstrs = counts[1]
            self._Model__delconstrs = False
            self._Model__sos = [SOS(cmodel, -1) for i in range(counts[2])]
            self._Model__qconstrs = [QConstr(cmodel, -1) for i in range(counts[3])]
            self._Model__genconstrs = [GenConstr(cmodel, -1) for i in range(counts[4])]
            self.update()
        finally:
            gc.set_threshold(threshold)
        return None

    _typename = property(lambda self: "Model")
    _typeenum = property(lambda self: 0)

    # Element lists

    def getVars(self):
        """Return the variables of the model as of its last update."""
        self._Model__setup()
        return self._Model__vars[:self._Model__livevars]

    def getConstrs(self):
        """Return the linear constraints of the model as of its last update."""
        self._Model__setup()
        return self._Model__constrs[:self._Model__liveconstrs]

    def getQConstrs(self):
        """Return the quadratic constraints of the model as of its last update."""
        self._Model__setup()
        return [q for q in self._Model__qconstrs if q.__cindex__() >= 0]

    def getSOSs(self):
        """Return the SOS constraints of the model as of its last update."""
        self._Model__setup()
        return [s for s in self._Model__sos if s.__cindex__() >= 0]

    def getGenConstrs(self):
        """Return the general constraints of the model as of its last update."""
        self._Model__setup()
        return [g for g in self._Model__genconstrs if g.__cindex__() >= 0]

    # Life cycle

    def dispose(self):
        """Free the library model; its handles are detached and the model is unusable."""
        cdef int rc
        if self._cmodel is None:
            return None
        rc = QRXfreemodel(<QRXmodel *> __ptr(self._cmodel))
        if rc:
            # A refused release (a solve of the model runs) keeps everything attached.
            raise QuorixError(rc, self)
        self._cmodel = None
        for listname, field in self._mirrors:
            handles = getattr(self, listname, None)
            if handles is not None:
                for handle in handles:
                    handle._cmodel = None
                    setattr(handle, field, -1)
            setattr(self, listname, None)
        # The environment copy went with the model: parameter access must not reach it.
        env = self.__dict__.get("_env")
        if env is not None:
            env._cenv = None
        uenv = self.__dict__.get("_uenv")
        if uenv is not None:
            uenv._modcnt -= 1
        self._uenv = None
        return None

    def close(self):
        """Free the library model: synonymous to Model.dispose()."""
        return self.dispose()

    def __del__(self):
        if self.__dict__.get("_cmodel") is not None:
            self.close()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self.close()
        return False

    def copy(self):
        """Return an independent copy of the model as of its last update."""
        cdef QRXmodel *newmodel = NULL
        if self._cmodel is not None:
            newmodel = QRXcopymodel(<QRXmodel *> __ptr(self._cmodel))
        if newmodel == NULL:
            raise QuorixError(-1, "Failed to create copy")
        return Model(cmodel=__wrapptr(newmodel), env=self._uenv)

    def reset(self, clearall=0):
        """Discard the solution information of the model."""
        cdef int rc, flag
        if self._cmodel is not None:
            if clearall == 0:
                self.message("Discarded solution information")
            else:
                self.message("Discarded solution information including additional information")
        flag = clearall
        rc = QRXreset(<QRXmodel *> __ptr(self._cmodel), flag)
        if rc:
            raise QuorixError(rc, self)
        return None

    def message(self, msg):
        """Write a line to the model's log."""
        cdef const char *text
        cdef QRXenv *cenv
        # The library logs the text through "%s": a "%" in it stays literal.
        data = __stringtobytes(msg + "\n")
        text = data
        cenv = QRXgetenv(<QRXmodel *> __ptr(self._cmodel))
        if cenv != NULL:
            QRXmsg(cenv, text)
        return None

    def _Model__getupdatemode(self):
        if self._Model__updatemode == -1:
            self._Model__updatemode = self.params.updatemode
        return self._Model__updatemode

    # Update

    def update(self):
        """Apply the pending changes of the model."""
        cdef QRXmodel *cmodel
        cdef int rc, kind
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        cmodel = <QRXmodel *> __ptr(self._cmodel)
        for i in range(self._Model__newranges):
            self._Model__vars.append(Var(self._cmodel, -1))
        self._Model__newranges = 0
        for kind, (listname, field) in enumerate(self._mirrors):
            handles = getattr(self, listname)
            if handles is None:
                continue
            if kind < 2:
                self._update_indexed(kind, handles, listname, field)
            else:
                self._update_scanned(kind, handles, listname, field)
        self._Model__updatemode = -1
        rc = QRXupdatemodel(cmodel)
        if rc:
            raise QuorixError(rc, self)
        return None

    def _update_indexed(self, kind, handles, listname, field):
        # Variables and linear constraints: new handles take their positions, queued
        # removals go to the library one at a time in list order, the rest renumber.
        cdef QRXmodel *cmodel = <QRXmodel *> __ptr(self._cmodel)
        cdef int rc
        livename = "_Model__livevars" if kind == 0 else "_Model__liveconstrs"
        delname = "_Model__delvars" if kind == 0 else "_Model__delconstrs"
        for i in range(getattr(self, livename), len(handles)):
            if getattr(handles[i], field) >= -2:
                setattr(handles[i], field, i)
        if getattr(self, delname):
            kept = []
            for handle in handles:
                code = getattr(handle, field)
                if code <= -3:
                    rc = _delete_one(cmodel, kind, -code - 3)
                    if rc:
                        raise QuorixError(rc, self)
                    setattr(handle, field, -2)
                elif code >= -1:
                    setattr(handle, field, len(kept))
                    kept.append(handle)
            handles = kept
            setattr(self, listname, kept)
            setattr(self, delname, False)
        setattr(self, livename, len(handles))

    def _update_scanned(self, kind, handles, listname, field):
        # SOS, quadratic and general constraints: rebuilt only when a removal is queued,
        # then every handle takes its position.
        cdef QRXmodel *cmodel = <QRXmodel *> __ptr(self._cmodel)
        cdef int rc
        if any(getattr(handle, field) <= -2 for handle in handles):
            kept = []
            for handle in handles:
                code = getattr(handle, field)
                if code <= -3:
                    rc = _delete_one(cmodel, kind, -code - 3)
                    if rc:
                        raise QuorixError(rc, self)
                    setattr(handle, field, -2)
                elif code >= -1:
                    kept.append(handle)
            handles = kept
            setattr(self, listname, kept)
        for i, handle in enumerate(handles):
            setattr(handle, field, i)

    def _removeone(self, obj):
        # Queues the removal of one element for the next update.
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        self._Model__setup()
        index = obj.__cindex__()
        if index < 0 or obj._cmodel is not self._cmodel:
            return
        for listname, field in self._mirrors:
            if hasattr(obj, field):
                setattr(obj, field, -index - 3)
                if field == "_colno":
                    self._Model__delvars = True
                elif field == "_rowno":
                    self._Model__delconstrs = True
                return

    # Attributes

    def getAttr(self, attrname, objs=None):
        """Query the value of a model attribute, or of an element attribute for elements."""
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        datatype, kind, settable = __getattrinfo(self, attrname)
        if objs is None:
            if kind == 0:
                return __getattr(self, attrname)
            objs = (None, self.getVars, self.getConstrs, self.getSOSs, self.getQConstrs,
                    self.getGenConstrs)[kind]()
        if isinstance(objs, dict):
            keys = list(objs.keys())
            values = __gettypedattrlist(self, attrname, datatype,
                                        [obj.__cindex__() for obj in objs.values()])
            return tupledict(zip(keys, values))
        if hasattr(type(objs), "__iter__") and not isinstance(objs, (MVar, MConstr)):
            return __gettypedattrlist(self, attrname, datatype,
                                      [obj.__cindex__() for obj in objs])
        raise QuorixError(-1, "Unrecognized argument to getAttr")

    def setAttr(self, attrname, arg1, arg2=None):
        """Set a model attribute, or an element attribute for a list or dict of elements."""
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        datatype, kind, settable = __getattrinfo(self, attrname)
        if arg2 is None and kind != 0:
            raise AttributeError("Attribute '" + attrname + "' is not a Model attribute")
        if settable == 0:
            raise AttributeError("Attribute '" + attrname + "' cannot be set")
        if arg2 is None:
            __setattr(self, attrname, arg1)
            return None
        objs, values = arg1, arg2
        one_value = isinstance(values, str) or __isscalar(values)
        if isinstance(objs, dict):
            objlist = list(objs.values())
            n = len(objlist)
            if one_value:
                vallist = [values] * n
            elif isinstance(values, dict) or hasattr(type(values), "__iter__"):
                vallist = [values[key] for key in objs.keys()]
            else:
                raise AttributeError("Attribute '" + attrname + "' argument types do not match")
        else:
            try:
                n = len(objs)
                objlist = objs
            except TypeError:
                objlist = [objs]
                n = 1
            if one_value:
                vallist = [values] * n
            elif len(values) == n:
                vallist = values
            else:
                raise AttributeError("Attribute '" + attrname +
                                     "' inconsistent lengths of both arguments")
        indices = [objlist[i].__cindex__() for i in range(n)]
        __settypedattrlist(self, attrname, datatype, indices, vallist)
        return None

    def __getattr__(self, name):
        # Only names that ordinary lookup misses get here; the private ones are not
        # library attributes (and may be asked for before the constructor set them).
        if name.startswith("_"):
            raise AttributeError("'quorixpy.Model' object has no attribute '" + name + "'")
        return self.getAttr(name)

    def __setattr__(self, name, value):
        if name[0] == "_":
            object.__setattr__(self, name, value)
        else:
            self.setAttr(name, value)

    def __dir__(self):
        names = dir(type(self)) + list(self.__dict__.keys())
        if self._cmodel is not None:
            names += list(__attrlist(self._cmodel, 0))
        return sorted(set(names))

    def prefetchAttr(self, attrname):
        """Mark an attribute for fetching ahead of its first read."""
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        __prefetchattr(self, attrname)
        return None

    def _Model__isAttrAvailable(self, attrname):
        data = __stringtobytes(attrname)
        cdef const char *cname = data
        return int(QRXisattravailable(<QRXmodel *> __ptr(self._cmodel), cname))

    # Solving and callbacks: the frame around the library computation and the members
    # a callback function calls are in callback.pxi.

    def optimize(self, callback=None):
        """Optimize the model; a callback function, when given, is called with the model
        and the where code at the solver's callback points."""
        return _run_computation(self, callback, False)

    def computeIIS(self, callback=None):
        """Compute an irreducible inconsistent subsystem of an infeasible model; a
        callback function is called as in optimize."""
        return _run_computation(self, callback, True)

    def terminate(self):
        """Ask the running optimization of the model to stop."""
        QRXterminate(<QRXmodel *> __ptr(self._cmodel))
        return None

    def cbProceed(self):
        """From a callback: ask the solver to proceed to its next phase."""
        QRXcbproceed(<QRXmodel *> __ptr(self._cmodel))
        return None

    def cbStopOneMultiObj(self, objnum):
        """From a callback: stop optimizing objective objnum of a multi-objective solve
        (a negative number: the current one) and go on with the next."""
        cdef int rc, cobjnum
        cb = _live_callback(self)
        cmodel = self._cmodel
        cbdata = cb._cbdata
        cobjnum = objnum
        rc = QRXcbstoponemultiobj(<QRXmodel *> __ptr(cmodel), __ptr(cbdata), cobjnum)
        if rc:
            raise QuorixError(rc, self)
        return None

    def cbGet(self, what):
        return _cb_get(self, what)

    @staticmethod
    def _map_coldata_to_vars(coldata, v, dtype=None):
        if isinstance(v, Var):
            return _coldata_entry(coldata, v)
        if isinstance(v, MVar):
            return v._indexed_data(coldata, dtype)
        items = list(v.values()) if isinstance(v, dict) else v
        if len(items) == 0:
            result = []
        elif isinstance(items[0], Var):
            result = [_coldata_entry(coldata, x) for x in items]
        else:
            result = [x._indexed_data(coldata, dtype) for x in items]
        if isinstance(v, dict):
            return tupledict(zip(v.keys(), result))
        return result

    def cbGetNodeRel(self, vars):
        return _cb_get_noderel(self, vars)

    def cbGetSolution(self, vars):
        return _cb_get_solution(self, vars)

    def cbSetSolution(self, vars, solution):
        return _cb_set_solution(self, vars, solution)

    def cbUseSolution(self):
        return _cb_use_solution(self)

    def cbCut(self, lhs, sense=None, rhs=None):
        if _live_callback(self)._where != CallbackClass.MIPNODE:
            raise QuorixError(QRX.ERROR_CALLBACK, "where != QRX.Callback.MIPNODE")
        if isinstance(lhs, TempConstr):
            self._Model__cbCutOrLazy(lhs._lhs - lhs._rhs, lhs._sense, True)
        else:
            self._Model__cbCutOrLazy(lhs - rhs, sense, True)
        return None

    def cbLazy(self, lhs, sense=None, rhs=None):
        where = _live_callback(self)._where
        if where != CallbackClass.MIPNODE and where != CallbackClass.MIPSOL:
            raise QuorixError(QRX.ERROR_CALLBACK,
                              "where != QRX.Callback.MIPNODE or QRX.Callback.MIPSOL")
        if isinstance(lhs, TempConstr):
            self._Model__cbCutOrLazy(lhs._lhs - lhs._rhs, lhs._sense, False)
        else:
            self._Model__cbCutOrLazy(lhs - rhs, sense, False)
        return None

    def _Model__cbCutOrLazy(self, lhs, sense, isCut):
        return _cb_cut_or_lazy(self, lhs, sense, isCut)

    # Variables

    # QRX is bound after this class: its INFINITY and CONTINUOUS written out.
    def addVar(self, lb=0.0, ub=1e100, obj=0.0, vtype="C", name="", column=None):
        """Add one variable to the model and return it."""
        cdef carray.array ind = None, val = None
        cdef int n = 0, i, rc
        cdef int *pind = NULL
        cdef double *pval = NULL
        cdef const char *cname = NULL
        cdef double cobj, clb, cub
        cdef char ctype
        self._Model__setup()
        if column is not None:
            column._normalize()
            n = column.size()
            ind = _model_ints(n)
            val = _model_doubles(n)
            for i in range(n):
                ind.data.as_ints[i] = column._constrs[i].__cindex__()
                if ind.data.as_ints[i] < 0:
                    raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Constraint not in model")
                val.data.as_doubles[i] = column._coeffs[i]
            pind = ind.data.as_ints
            pval = val.data.as_doubles
        ctype = <char> (ord(vtype[0]) % 256)
        if name != "":
            data = __stringtobytes(name)
            cname = data
        cobj = obj
        clb = lb
        cub = ub
        rc = QRXaddvar(<QRXmodel *> __ptr(self._cmodel), n, pind, pval, cobj, clb, cub,
                       ctype, cname)
        if rc:
            raise QuorixError(rc, self)
        code = len(self._Model__vars) if self._Model__getupdatemode() == 1 else -1
        var = Var(self._cmodel, code)
        self._Model__vars.append(var)
        return var

    # Constraints

    def _Model__owns(self, obj):
        return obj._cmodel is self._cmodel

    def _Model__terms(self, lin):
        # The linear terms of a flattened expression as index and value arrays,
        # refused when a variable is not (or not yet, or no longer) in this model.
        cdef int n = lin.size(), i
        cdef carray.array ind = _model_ints(n), val = _model_doubles(n)
        for i in range(n):
            var = lin.getVar(i)
            ind.data.as_ints[i] = var.__cindex__()
            if not self._Model__owns(var) or ind.data.as_ints[i] < 0:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
            val.data.as_doubles[i] = lin.getCoeff(i)
        return ind, val

    def _Model__addConstr(self, expr, sense, lower, upper, name):
        cdef carray.array ind, val, qrow, qcol, qval
        cdef int n, qn, i, rc
        cdef char csense
        cdef double crhs, clower
        cdef const char *cname
        self._Model__setup()
        if isinstance(expr, Var) or __isscalar(expr):
            expr = LinExpr(expr)
        if isinstance(expr, LinExpr):
            expr._flatten()
            csense = _sense_byte(sense)
            rhs = upper - expr.getConstant()
            if lower > -QRX.INFINITY:
                lower = lower - expr.getConstant()
            ind, val = self._Model__terms(expr)
            n = len(ind)
            QRXclean2(&n, ind.data.as_ints, val.data.as_doubles)
            data = __stringtobytes(name)
            cname = data
            crhs = rhs
            if lower <= -QRX.INFINITY:
                rc = QRXaddconstr(<QRXmodel *> __ptr(self._cmodel), n, ind.data.as_ints,
                                  val.data.as_doubles, csense, crhs, cname)
            else:
                clower = lower
                rc = QRXaddrangeconstr(<QRXmodel *> __ptr(self._cmodel), n, ind.data.as_ints,
                                       val.data.as_doubles, clower, crhs, cname)
            if rc:
                raise QuorixError(rc, self)
            if lower > -QRX.INFINITY and clower > -_RANGE_BOUND and crhs < _RANGE_BOUND:
                # The library added a range variable with the row; update mirrors it.
                self._Model__newranges += 1
            code = len(self._Model__constrs) if self._Model__getupdatemode() == 1 else -1
            constr = Constr(self._cmodel, code)
            self._Model__constrs.append(constr)
            return constr
        if isinstance(expr, QuadExpr):
            lin = expr.getLinExpr()
            lin._flatten()
            ind, val = self._Model__terms(lin)
            n = len(ind)
            QRXclean2(&n, ind.data.as_ints, val.data.as_doubles)
            qn = expr.size()
            qrow, qcol, qval = _model_ints(qn), _model_ints(qn), _model_doubles(qn)
            for i in range(qn):
                var1, var2 = expr.getVar1(i), expr.getVar2(i)
                qrow.data.as_ints[i] = var1.__cindex__()
                qcol.data.as_ints[i] = var2.__cindex__()
                if not self._Model__owns(var1) or qrow.data.as_ints[i] < 0:
                    raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
                if not self._Model__owns(var2) or qcol.data.as_ints[i] < 0:
                    raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
                qval.data.as_doubles[i] = expr.getCoeff(i)
            QRXclean3(&qn, qrow.data.as_ints, qcol.data.as_ints, qval.data.as_doubles)
            rhs = upper - lin.getConstant()
            csense = _sense_byte(sense)
            data = __stringtobytes(name)
            cname = data
            crhs = rhs
            rc = QRXaddqconstr(<QRXmodel *> __ptr(self._cmodel), n, ind.data.as_ints,
                               val.data.as_doubles, qn, qrow.data.as_ints, qcol.data.as_ints,
                               qval.data.as_doubles, csense, crhs, cname)
            if rc:
                raise QuorixError(rc, self)
            qconstr = QConstr(self._cmodel, -1)
            self._Model__qconstrs.append(qconstr)
            return qconstr
        raise QuorixError(0, "Invalid argument to Model.addConstr")

    def addConstr(self, lhs, sense=None, rhs=None, name=""):
        """Add one constraint, usually written as a comparison, and return it."""
        if isinstance(lhs, TempConstr):
            left, tsense, right = lhs._lhs, lhs._sense, lhs._rhs
            if isinstance(left, MQuadExpr):
                left._flatten()
                le = left._le
                return self.addMQConstr(left._Q, le._A.toarray()[0], tsense, -float(le._b),
                                        left._xL, left._xR, le._x, name)
            if isinstance(left, MLinExpr):
                left._flatten()
                return self.addMConstr(left._A, left._x, tsense, -left._b, name)
            if isinstance(left, GenExpr):
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "General expressions can only "
                                  "appear on the right hand side of a constraint")
            if isinstance(right, GenExpr):
                if (tsense != QRX.EQUAL or left.size() != 1 or
                        not isinstance(left.getVar(0), Var) or
                        abs(left.getCoeff(0) - 1.0) >= 1e-6 or left.getConstant() != 0.0):
                    raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                      "General expressions can only be equal to a single var")
                return right._addAsConstr(self, left.getVar(0), name=name)
            if tsense == "I":
                trigger = left
                texpr = trigger._lhs
                if (texpr.size() != 1 or not isinstance(texpr.getVar(0), Var) or
                        trigger._sense != QRX.EQUAL or
                        abs(texpr.getCoeff(0) - 1.0) >= 1e-6):
                    raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                      "Indicator constraints can only be triggered by a "
                                      "single binary variable at a given value")
                # The trigger's constant moves to its right side: (w - 1 == 0) means w = 1.
                binval = trigger._rhs - texpr.getConstant()
                return self.addGenConstrIndicator(texpr.getVar(0), binval, right, name=name)
            if tsense == QRX.EQUAL and isinstance(right, (tuple, list)):
                if isinstance(right, tuple):
                    raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                      "Range constraint requires a list [lb,ub]")
                if len(right) != 2:
                    raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                      "Range constraint requires two values")
                for value in right:
                    if not isinstance(value, numbers.Real):
                        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                          "Range constraint requires numeric values")
                return self.addRange(left, right[0], right[1], name)
            expr = left - right
            if sense is not None:
                name = sense
            sense = tsense
        elif isinstance(lhs, bool):
            expr = LinExpr(0 if lhs == True else 1)
            sense = QRX.LESS_EQUAL
        elif lhs is None:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "Invalid None value for lhs when calling Model.addConstr")
        else:
            expr = lhs - rhs
            import warnings
            warnings.warn("Deprecated, pass a TempConstr or use Model.addLConstr",
                          stacklevel=2)
        return self._Model__addConstr(expr, sense, -QRX.INFINITY, 0.0, name)

    def addRange(self, expr, lower, upper, name=""):
        """Add the range constraint lower <= expr <= upper and return it."""
        self._Model__setup()
        return self._Model__addConstr(expr, QRX.EQUAL, lower, upper, name)

    # Objective

    def setObjective(self, expr, sense=None):
        """Set the model objective: a linear or quadratic expression, or a constant."""
        cdef carray.array ind, val, qrow, qcol, qval
        cdef int n, qn = 0, i, rc, csense
        cdef double objcon
        self._Model__setup()
        if isinstance(expr, MVar):
            expr = expr._tomlinexpr()
        if isinstance(expr, MLinExpr):
            if expr.shape[0] != 1:
                raise QuorixError(-1, "Linear objective must reduce to a scalar")
            expr._flatten()
            return self.setMObjective(None, expr._A.toarray()[0], float(expr._b),
                                      xc=expr._x, sense=sense)
        if isinstance(expr, MQuadExpr):
            expr._flatten()
            return self.setMObjective(expr._Q, expr._le._A.toarray()[0], float(expr._le._b),
                                      expr._xL, expr._xR, expr._le._x, sense)
        if isinstance(expr, LinExpr):
            lin = expr
        elif isinstance(expr, QuadExpr):
            lin = expr.getLinExpr()
        else:
            lin = __simpleexpr(expr)
        objcon = lin.getConstant()
        csense = 0 if sense is None else int(sense)
        ind, val = self._Model__terms(lin)
        n = len(ind)
        qrow, qcol, qval = _model_ints(0), _model_ints(0), _model_doubles(0)
        if isinstance(expr, QuadExpr):
            simple = __simpleexpr(expr)
            if isinstance(simple, QuadExpr):
                qn = simple.size()
                qrow, qcol, qval = _model_ints(qn), _model_ints(qn), _model_doubles(qn)
                for i in range(qn):
                    var1, var2 = simple.getVar1(i), simple.getVar2(i)
                    qrow.data.as_ints[i] = var1.__cindex__()
                    qcol.data.as_ints[i] = var2.__cindex__()
                    qval.data.as_doubles[i] = simple.getCoeff(i)
                    if not self._Model__owns(var1) or qrow.data.as_ints[i] < 0:
                        raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
                    if not self._Model__owns(var2) or qcol.data.as_ints[i] < 0:
                        raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
                    if isnan(qval.data.as_doubles[i]) or isinf(qval.data.as_doubles[i]):
                        # Refused before the call, which would half-replace the objective.
                        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                          "Quadratic objective coefficient is Nan or Inf")
        rc = QRXsetobjective(<QRXmodel *> __ptr(self._cmodel), csense, objcon, n,
                             ind.data.as_ints, val.data.as_doubles, qn, qrow.data.as_ints,
                             qcol.data.as_ints, qval.data.as_doubles)
        if rc:
            raise QuorixError(rc, self)
        return None
