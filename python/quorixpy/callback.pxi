# Callback where and what codes, and the map from library models to Python models.

# The callback entry point receives only the library's model handle: while a model
# solves with a callback, its handle's address maps to the Model here.
__modelmap = {}


class CallbackClass(object):
    """
    Callbacks: pass a function of two arguments, the model and the where code, to
    Model.optimize() or Model.computeIIS(). The solver calls it regularly during the
    solve; the where code says what the solver is doing:

      POLLING: polling; no queries are allowed
      PRESOLVE: in presolve
      SIMPLEX: in simplex
      MIP: in the MIP search
      MIPSOL: at a new incumbent solution
      MIPNODE: at a MIP node
      MESSAGE: printing a message
      BARRIER: in barrier
      MULTIOBJ: in multi-objective optimization
      IIS: in IIS computation

    Inside the function, model.cbGet(what) reads a progress value by a what code;
    each what code is valid at the where code of its prefix, RUNTIME and WORK at
    every where code:

      PRE_COLDEL: columns removed by presolve
      PRE_ROWDEL: rows removed by presolve
      PRE_SENCHG: constraint senses changed
      PRE_BNDCHG: bounds changed
      PRE_COECHG: coefficients changed
      SPX_ITRCNT: simplex iterations
      SPX_OBJVAL: current objective value
      SPX_PRIMINF: primal infeasibility
      SPX_DUALINF: dual infeasibility
      SPX_ISPERT: whether the model is perturbed
      BARRIER_ITRCNT: barrier iterations
      BARRIER_PRIMOBJ: primal objective of the iterate
      BARRIER_DUALOBJ: dual objective of the iterate
      BARRIER_PRIMINF: primal infeasibility of the iterate
      BARRIER_DUALINF: dual infeasibility of the iterate
      BARRIER_COMPL: complementarity violation of the iterate
      MIP_OBJBST: objective of the best solution found
      MIP_OBJBND: best objective bound
      MIP_NODCNT: nodes explored
      MIP_SOLCNT: solutions found
      MIP_CUTCNT: cuts added
      MIP_NODLFT: unexplored nodes
      MIP_ITRCNT: simplex iterations
      MIP_OPENSCENARIOS: scenarios still open in a multi-scenario model
      MIP_PHASE: solution phase (a QRX.PHASE_MIP_ value)
      MIPSOL_SOL: the new solution, one value per variable
      MIPSOL_OBJ: objective of the new solution
      MIPSOL_OBJBST: objective of the best solution found
      MIPSOL_OBJBND: best objective bound
      MIPSOL_NODCNT: nodes explored
      MIPSOL_SOLCNT: solutions found
      MIPSOL_OPENSCENARIOS: scenarios still open
      MIPSOL_PHASE: solution phase
      MIPNODE_STATUS: optimization status of the node relaxation
      MIPNODE_REL: node relaxation solution (a ray when it is unbounded)
      MIPNODE_OBJBST: objective of the best solution found
      MIPNODE_OBJBND: best objective bound
      MIPNODE_NODCNT: nodes explored
      MIPNODE_SOLCNT: solutions found
      MIPNODE_BRVAR: branching variable of the node
      MIPNODE_OPENSCENARIOS: scenarios still open
      MIPNODE_PHASE: solution phase
      MSG_STRING: the message text
      RUNTIME: elapsed run time
      WORK: elapsed work
      MULTIOBJ_OBJCNT: objectives optimized so far
      MULTIOBJ_SOLCNT: solutions found
      MULTIOBJ_SOL: a feasible solution, one value per variable
      IIS_CONSTRMIN: fewest constraints the IIS can have
      IIS_CONSTRMAX: most constraints the IIS can have
      IIS_CONSTRGUESS: estimated constraints in the IIS
      IIS_BOUNDMIN: fewest bounds the IIS can have
      IIS_BOUNDMAX: most bounds the IIS can have
      IIS_BOUNDGUESS: estimated bounds in the IIS

    Besides cbGet, a callback may call the model's cbGetSolution, cbGetNodeRel,
    cbSetSolution, cbUseSolution, cbCut, cbLazy, cbStopOneMultiObj, cbProceed and
    terminate methods.
    """

    POLLING = 0
    PRESOLVE = 1
    SIMPLEX = 2
    MIP = 3
    MIPSOL = 4
    MIPNODE = 5
    MESSAGE = 6
    BARRIER = 7
    MULTIOBJ = 8
    IIS = 9

    PRE_COLDEL = 1000
    PRE_ROWDEL = 1001
    PRE_SENCHG = 1002
    PRE_BNDCHG = 1003
    PRE_COECHG = 1004
    SPX_ITRCNT = 2000
    SPX_OBJVAL = 2001
    SPX_PRIMINF = 2002
    SPX_DUALINF = 2003
    SPX_ISPERT = 2004
    BARRIER_ITRCNT = 7001
    BARRIER_PRIMOBJ = 7002
    BARRIER_DUALOBJ = 7003
    BARRIER_PRIMINF = 7004
    BARRIER_DUALINF = 7005
    BARRIER_COMPL = 7006
    MIP_OBJBST = 3000
    MIP_OBJBND = 3001
    MIP_NODCNT = 3002
    MIP_SOLCNT = 3003
    MIP_CUTCNT = 3004
    MIP_NODLFT = 3005
    MIP_ITRCNT = 3006
    MIP_OPENSCENARIOS = 3007
    MIP_PHASE = 3008
    MIPSOL_SOL = 4001
    MIPSOL_OBJ = 4002
    MIPSOL_OBJBST = 4003
    MIPSOL_OBJBND = 4004
    MIPSOL_NODCNT = 4005
    MIPSOL_SOLCNT = 4006
    MIPSOL_OPENSCENARIOS = 4007
    MIPSOL_PHASE = 4008
    MIPNODE_STATUS = 5001
    MIPNODE_REL = 5002
    MIPNODE_OBJBST = 5003
    MIPNODE_OBJBND = 5004
    MIPNODE_NODCNT = 5005
    MIPNODE_SOLCNT = 5006
    MIPNODE_BRVAR = 5007
    MIPNODE_OPENSCENARIOS = 5008
    MIPNODE_PHASE = 5009
    MSG_STRING = 6001
    RUNTIME = 6002
    WORK = 6003
    MULTIOBJ_OBJCNT = 8001
    MULTIOBJ_SOLCNT = 8002
    MULTIOBJ_SOL = 8003
    IIS_CONSTRMIN = 9001
    IIS_CONSTRMAX = 9002
    IIS_CONSTRGUESS = 9003
    IIS_BOUNDMIN = 9004
    IIS_BOUNDMAX = 9005
    IIS_BOUNDGUESS = 9006

    def __init__(self, model, function):
        self.__cbfunc = function
        if isinstance(model, Model):
            self._n = model.getAttr("NumVars")

    def _solnow(self):
        cdef carray.array vec
        cdef double objval = 0.0
        cdef int rc, i, n
        if self._setsol is None:
            return None
        n = self._n
        vec = _model_doubles(n)
        setsol = self._setsol
        for i in range(n):
            vec.data.as_doubles[i] = setsol[i]
        self._setsol = None
        rc = QRXcbsolution(__ptr(self._cbdata), vec.data.as_doubles, &objval)
        if rc:
            raise QuorixError(rc, _callback_owner(self))
        return objval

    def callback(self, model, cbdata, where):
        self._cbdata = cbdata
        self._where = where
        self._sol = None
        self._noderel = None
        self._setsol = None
        self._CallbackClass__cbfunc(model, where)
        self._sol = None
        self._noderel = None
        self._solnow()
        return None


# ---- The computation frame and the callback entry point ----

# Keys of the models whose optimize or computeIIS frame is running: a second
# computation on such a model must leave the first one's registration alone.
cdef set _computing = set()
# A SystemExit raised in a callback, by model key: the frame raises it again once the
# library call has returned and the callback is removed.
cdef dict _pending_exits = {}


cdef object _model_key(object cmodel):
    return <size_t> __ptr(cmodel)


# Steps shared by Model.optimize and Model.computeIIS around their one library call.
cdef object _run_computation(object model, object callback, bint iis):
    cdef QRXmodel *cmodel
    cdef int rc, cleared
    key = _model_key(model._cmodel)
    if key in _computing:
        raise QuorixError(QRX.ERROR_OPTIMIZATION_IN_PROGRESS,
                          "Attempted to access a model while optimization is in progress")
    _computing.add(key)
    try:
        model.update()
        if callback is not None:
            if not isinstance(callback, types.FunctionType):
                raise QuorixError(-1, "Callback argument must be a function")
            model._callback = CallbackClass(model, callback)
        else:
            model._callback = None
        _pending_exits.pop(key, None)
        if model._callback is not None:
            __modelmap[key] = model
            rc = QRXsetcallbackfunc(<QRXmodel *> __ptr(model._cmodel), callbackstub, NULL)
            if rc:
                __modelmap[key] = None
                raise QuorixError(rc, model)
        QRXsetsignal(<QRXmodel *> __ptr(model._cmodel))
        cmodel = <QRXmodel *> __ptr(model._cmodel)
        with nogil:
            if iis:
                rc = QRXcomputeIIS(cmodel)
            else:
                rc = QRXoptimize(cmodel)
        # Taken now: removing the callback below clears the model's error text.
        failure = QuorixError(rc, model) if rc else None
        if model._callback is not None:
            __modelmap[key] = None
            cleared = QRXsetcallbackfunc(<QRXmodel *> __ptr(model._cmodel), NULL, NULL)
            assert cleared == 0
    finally:
        _computing.discard(key)
    pending = _pending_exits.pop(key, None)
    if pending is not None:
        raise pending
    if failure is not None:
        raise failure
    return None


# The user callback of every model that computes with a Python callback. The library
# may call it from any of its threads, so it takes the interpreter lock itself. An
# exception is reported and ends the computation: a solve must not finish as though
# a raising callback had done its work.
cdef api int callbackstub(QRXmodel *cmodel, void *cbdata, int where,
                          void *usrdata) noexcept with gil:
    key = <size_t> cmodel
    try:
        if key not in __modelmap:
            return 0
        m = __modelmap[key]
        m._callback.callback(m, __wrapptr(cbdata), where)
    except BaseException as exc:
        _report_unraisable("quorixpy.callbackstub", exc)
        if isinstance(exc, SystemExit) and key not in _pending_exits:
            _pending_exits[key] = exc
        QRXterminate(cmodel)
    return 0


# The model whose running computation owns a callback object: the message source of a
# failed post.
cdef object _callback_owner(object cb):
    for m in __modelmap.values():
        if m is not None and m._callback is cb:
            return m
    return "Callback error"


# The callback object of the computation running on the model. Without one, the
# attribute error of the read; once the computation has ended, the callback data is
# stale and no library call is made with it.
cdef object _live_callback(object model):
    _check_live(model._cmodel)
    cb = model._callback
    if cb is None:
        raise AttributeError("'NoneType' object has no attribute '_cbdata'")
    if __modelmap.get(_model_key(model._cmodel)) is not model:
        raise QuorixError(QRX.ERROR_CALLBACK, "Callback error")
    return cb


cdef object _cb_get(object model, object what):
    cdef int cwhat, ctype = 0, isarray = 0, rc, ival = 0, where
    cdef double dval = 0.0
    cdef char *sval = NULL
    cb = _live_callback(model)
    cwhat = what
    rc = QRXgetcbwhatinfo(__ptr(cb._cbdata), cwhat, &ctype, &isarray)
    if rc:
        # The lookup records no text of its own: name the code the caller gave.
        raise QuorixError(rc, "Unknown what code " + str(cwhat) + " requested from cbGet()")
    if isarray == 1:
        raise QuorixError(0, "Array data requested from cbGet()")
    where = cb._where
    # BARRIER and MIPNODE calls report success for another family's code without
    # writing the slot.
    if ((where == CallbackClass.BARRIER or where == CallbackClass.MIPNODE) and
            cwhat // 1000 != where and cwhat != CallbackClass.RUNTIME and
            cwhat != CallbackClass.WORK):
        raise QuorixError(QRX.ERROR_CALLBACK, "Callback error")
    if ctype == 1:
        rc = QRXcbget(__ptr(cb._cbdata), <int> cb._where, cwhat, &ival)
        result = ival
    elif ctype == 2:
        rc = QRXcbget(__ptr(cb._cbdata), <int> cb._where, cwhat, &dval)
        result = dval
    else:
        rc = QRXcbget(__ptr(cb._cbdata), <int> cb._where, cwhat, &sval)
        result = None
        if rc == 0:
            result = __bytestostring(<bytes> sval) if sval != NULL else ""
    if rc:
        raise QuorixError(rc, "Callback error")
    return result


# One vector of the callback call in progress, read once per call into the cache
# attribute, then shaped like vars. A variable outside the vector leaves a cache that
# was empty empty.
cdef object _cb_values(object cb, object vars, str cache, int what, str failure):
    cdef carray.array vec
    cdef int rc, i, n
    values = getattr(cb, cache)
    if values is not None:
        return Model._map_coldata_to_vars(values, vars, "d")
    n = cb._n
    vec = _model_doubles(n)
    for i in range(n):
        vec.data.as_doubles[i] = QRX.UNDEFINED
    rc = QRXcbget(__ptr(cb._cbdata), <int> cb._where, what, vec.data.as_doubles)
    values = [vec.data.as_doubles[i] for i in range(n)]
    if rc:
        setattr(cb, cache, values)
        raise QuorixError(rc, failure)
    try:
        result = Model._map_coldata_to_vars(values, vars, "d")
    except QuorixError as exc:
        if exc.errno != QRX.ERROR_NOT_IN_MODEL:
            setattr(cb, cache, values)
        raise
    except BaseException:
        setattr(cb, cache, values)
        raise
    setattr(cb, cache, values)
    return result


cdef object _cb_get_solution(object model, object vars):
    cb = _live_callback(model)
    if cb._where != CallbackClass.MIPSOL and cb._where != CallbackClass.MULTIOBJ:
        raise QuorixError(QRX.ERROR_CALLBACK, "where != QRX.Callback.MIPSOL")
    what = (CallbackClass.MIPSOL_SOL if cb._where == CallbackClass.MIPSOL
            else CallbackClass.MULTIOBJ_SOL)
    return _cb_values(cb, vars, "_sol", what, "Failed to retrieve solution in callback")


cdef object _cb_get_noderel(object model, object vars):
    cb = _live_callback(model)
    if cb._where != CallbackClass.MIPNODE:
        raise QuorixError(QRX.ERROR_CALLBACK, "where != QRX.Callback.MIPNODE")
    return _cb_values(cb, vars, "_noderel", CallbackClass.MIPNODE_REL,
                      "Node relaxation not available")


cdef object _check_solution_where(object cb):
    where = cb._where
    if (where != CallbackClass.MIP and where != CallbackClass.MIPNODE and
            where != CallbackClass.MIPSOL):
        raise QuorixError(QRX.ERROR_CALLBACK, "where != QRX.Callback.MIP, "
                          "QRX.Callback.MIPNODE, or QRX.Callback.MIPSOL")


# Stores proposed values into the pending vector. A variable outside the vector undoes
# this call's stores (and the vector it started) before it is refused; other errors
# keep what was stored before them.
cdef object _cb_set_solution(object model, object vars, object solution):
    cb = _live_callback(model)
    _check_solution_where(cb)
    previous = cb._setsol
    if previous is None:
        cb._setsol = [QRX.UNDEFINED] * cb._n
    pending = cb._setsol
    undo = []
    if isinstance(vars, Var):
        pairs = ((solution, vars),)
    elif isinstance(vars, dict):
        pairs = ((solution[k], vars[k]) for k in vars.keys())
    else:
        pairs = ((solution[i], vars[i]) for i in range(len(vars)))
    for value, var in pairs:
        index = var.__cindex__()
        if index < 0 or index >= len(pending):
            for index, old in reversed(undo):
                pending[index] = old
            cb._setsol = previous
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        undo.append((index, pending[index]))
        pending[index] = value
    return None


cdef object _cb_use_solution(object model):
    cb = _live_callback(model)
    _check_solution_where(cb)
    return cb._solnow()


# The sense byte of a cut: element 0 of the sense, a string of one character.
cdef char _cut_sense(object sense) except? 0:
    first = sense[0]
    if not isinstance(first, str):
        raise TypeError("sense must be a one-character string")
    if len(first) != 1:
        raise ValueError("sense must be a one-character string")
    return <char> (ord(first) & 0xff)


cdef object _cb_cut_or_lazy(object model, object lhs, object sense, bint iscut):
    cdef carray.array ind, val
    cdef int n, i, rc
    cdef char csense
    cdef double crhs
    if not isinstance(lhs, LinExpr):
        raise TypeError("a cut or lazy constraint must be linear")
    cb = model._callback
    lhs._flatten()
    n = lhs.size()
    ind = _model_ints(n)
    val = _model_doubles(n)
    for i in range(n):
        var = lhs.getVar(i)
        ind.data.as_ints[i] = var.__cindex__()
        if not model._Model__owns(var) or ind.data.as_ints[i] < 0:
            raise QuorixError(0, "Variable not in model")
        val.data.as_doubles[i] = lhs.getCoeff(i)
    QRXclean2(&n, ind.data.as_ints, val.data.as_doubles)
    crhs = -lhs.getConstant()
    csense = _cut_sense(sense)
    if __modelmap.get(_model_key(model._cmodel)) is not model:
        raise QuorixError(QRX.ERROR_CALLBACK, "Callback error")
    if iscut:
        rc = QRXcbcut(__ptr(cb._cbdata), n, ind.data.as_ints, val.data.as_doubles, csense, crhs)
    else:
        rc = QRXcblazy(__ptr(cb._cbdata), n, ind.data.as_ints, val.data.as_doubles, csense,
                       crhs)
    if rc:
        raise QuorixError(rc, model)
    return None


# The column value of one variable, refused for an index outside the vector.
cdef object _coldata_entry(object coldata, object var):
    index = var.__cindex__()
    if index < 0 or index >= len(coldata):
        raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
    return coldata[index]
