# The bodies of the model's general-constraint adders. Each checks its variables against
# the model's mirror lists, converts lists, numbers and texts for one library call and
# appends a GenConstr awaiting update. The library checks everything else before it
# queues anything, so a refusal leaves the pending changes alone; only a memory failure
# drops them, and the mirrors follow.

cdef tuple _GC_NOT_IN_MODEL = (20001, "Variable not in model")
cdef tuple _GC_X_NOT_IN_MODEL = (20001, "x variable not in model")
cdef tuple _GC_Y_NOT_IN_MODEL = (20001, "y variable not in model")
cdef tuple _GC_BAD_VARS = (10003, "Invalid data in vars array")
cdef str _GC_BAD_LHS = "Invalid lhs argument for general constraint of indicator type"
cdef str _GC_BAD_SENSE = "Invalid sense argument for general constraint of indicator type"
cdef str _GC_BAD_RHS = "Invalid rhs argument for general constraint of indicator type"
cdef str _GC_MORE_SENSE = "Additional sense argument provided for general constraint of indicator type"
cdef str _GC_MORE_RHS = "Additional rhs argument provided for general constraint of indicator type"

# Kinds of the variable-list adders.
cdef enum:
    _GC_MAX = 0
    _GC_MIN = 1
    _GC_AND = 3
    _GC_OR = 4
    _GC_NORM = 5

# Kinds of the function adders, by their library codes.
cdef enum:
    _GC_POLY = 8
    _GC_EXP = 9
    _GC_EXPA = 10
    _GC_LOG = 11
    _GC_LOGA = 12
    _GC_POW = 13
    _GC_SIN = 14
    _GC_COS = 15
    _GC_TAN = 16


cdef int _gc_var_index(object model, object var, tuple refusal) except -1:
    # The usable index of a single-variable argument of this model.
    cdef int index = var.__cindex__()
    if not model._Model__owns(var) or index < 0:
        raise QuorixError(*refusal)
    return index


# The library's text for an option string it cannot read.
cdef str _GC_OPTIONS_REFUSED = "invalid options '"


cdef bytes _gc_text(object text):
    if text is None:
        return b""
    return __stringtobytes(text)


cdef object _gc_added(object model, int rc, bint kept=False):
    # A refusal raises with the library's message. The library dropped its whole batch of
    # pending changes with the constraint, and the mirrors follow, unless the refusal
    # came from a check that runs before the batch is touched (kept).
    if rc and kept:
        raise QuorixError(rc, model)
    if rc:
        _raise_refused_change(model, rc)
    genconstr = GenConstr(model._cmodel, -1)
    model._Model__genconstrs.append(genconstr)
    return genconstr


cdef carray.array _gc_gather(object model, object vars, int kind, double *constant, int *count):
    # The indices of the Var items of vars, in order; MAX and MIN fold the numbers
    # into the constant. A walk longer than the reported length stops at its first
    # surplus item, so no store passes the array's room.
    cdef Py_ssize_t room, walked = 0
    cdef carray.array ind
    cdef int n = 0
    cdef double value
    if isinstance(vars, tupledict):
        vars = vars.values()
    elif kind == _GC_NORM and isinstance(vars, MVar):
        if vars.ndim != 1:
            raise TypeError("Applicable only to 1-dim MVar")
        vars = vars.tolist()
    room = len(vars)
    ind = _model_ints(room)
    for item in vars:
        if walked >= room:
            raise QuorixError(*_GC_BAD_VARS)
        walked += 1
        if isinstance(item, Var):
            ind.data.as_ints[n] = item.__cindex__()
            if not model._Model__owns(item) or ind.data.as_ints[n] < 0:
                raise QuorixError(*_GC_NOT_IN_MODEL)
            n += 1
        elif (kind == _GC_MAX or kind == _GC_MIN) and _isscalar(item):
            value = float(item)
            if kind == _GC_MAX:
                if value > constant[0]:
                    constant[0] = value
            elif value < constant[0]:
                constant[0] = value
        else:
            raise QuorixError(*_GC_BAD_VARS)
    count[0] = n
    return ind


cdef object _gc_add_list(object model, int kind, object resvar, object vars, object extra,
                         object name):
    # MAX, MIN, AND, OR and NORM: a resultant variable and a list of arguments; extra is
    # the constant of MAX and MIN and the norm of NORM.
    cdef int res, n = 0, rc
    cdef double constant = 0.0, which
    cdef carray.array ind
    cdef const char *cname
    cdef QRXmodel *cmodel
    model._Model__setup()
    res = _gc_var_index(model, resvar, _GC_NOT_IN_MODEL)
    if kind == _GC_MAX or kind == _GC_MIN:
        if extra is None:
            constant = -1e100 if kind == _GC_MAX else 1e100
        else:
            constant = extra
    ind = _gc_gather(model, vars, kind, &constant, &n)
    data = _gc_text(name)
    cname = data
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    if kind == _GC_MAX:
        rc = QRXaddgenconstrMax(cmodel, cname, res, n, ind.data.as_ints, constant)
    elif kind == _GC_MIN:
        rc = QRXaddgenconstrMin(cmodel, cname, res, n, ind.data.as_ints, constant)
    elif kind == _GC_AND:
        rc = QRXaddgenconstrAnd(cmodel, cname, res, n, ind.data.as_ints)
    elif kind == _GC_OR:
        rc = QRXaddgenconstrOr(cmodel, cname, res, n, ind.data.as_ints)
    else:
        which = extra
        rc = QRXaddgenconstrNorm(cmodel, cname, res, n, ind.data.as_ints, which)
        # The library refuses a norm other than 0, 1, 2 and infinity before the batch.
        if rc == QRX.ERROR_VALUE_OUT_OF_RANGE and not (which in (0.0, 1.0, 2.0) or which >= 1e100):
            return _gc_added(model, rc, True)
    return _gc_added(model, rc)


cdef object _gc_add_abs(object model, object resvar, object argvar, object name):
    cdef int res, arg
    cdef const char *cname
    model._Model__setup()
    res = _gc_var_index(model, resvar, _GC_NOT_IN_MODEL)
    arg = _gc_var_index(model, argvar, _GC_NOT_IN_MODEL)
    data = _gc_text(name)
    cname = data
    return _gc_added(model, QRXaddgenconstrAbs(<QRXmodel *> __ptr(model._cmodel), cname, res,
                                                arg))


cdef object _gc_add_indicator(object model, object binvar, object binval, object lhs,
                              object sense, object rhs, object name):
    cdef int ind_var, cbinval, n, i, rc
    cdef carray.array ind, val
    cdef char csense
    cdef double crhs
    cdef const char *cname
    model._Model__setup()
    if _isscalar(lhs) or isinstance(lhs, (Var, LinExpr)):
        expr = LinExpr(lhs)
        expr._flatten()
        rhs = rhs - expr._constant
        if sense != QRX.LESS_EQUAL and sense != QRX.EQUAL and sense != QRX.GREATER_EQUAL:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, _GC_BAD_SENSE)
        if not _isscalar(rhs):
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, _GC_BAD_RHS)
    elif isinstance(lhs, TempConstr):
        expr = LinExpr(lhs._lhs - lhs._rhs)
        expr._flatten()
        if sense is not None:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, _GC_MORE_SENSE)
        if rhs is not None:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, _GC_MORE_RHS)
        sense = lhs._sense
        rhs = -expr._constant
    else:
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, _GC_BAD_LHS)
    ind_var = _gc_var_index(model, binvar, _GC_NOT_IN_MODEL)
    cbinval = binval
    termvars = expr._vars
    coeffs = expr._coeffs
    n = len(termvars)
    ind = _model_ints(n)
    val = _model_doubles(n)
    for i in range(n):
        var = termvars[i]
        ind.data.as_ints[i] = var.__cindex__()
        val.data.as_doubles[i] = coeffs[i]
        if not model._Model__owns(var) or ind.data.as_ints[i] < 0:
            raise QuorixError(*_GC_NOT_IN_MODEL)
    csense = _sense_byte(sense)
    crhs = float(rhs)
    data = _gc_text(name)
    cname = data
    QRXclean2(&n, ind.data.as_ints, val.data.as_doubles)
    rc = QRXaddgenconstrIndicator(<QRXmodel *> __ptr(model._cmodel), cname, ind_var, cbinval, n,
                                  ind.data.as_ints, val.data.as_doubles, csense, crhs)
    return _gc_added(model, rc)


cdef carray.array _gc_doubles(object values):
    # Item k of a sized, indexable sequence as a double; texts have no such conversion.
    # An empty polynomial is refused here, after both variables were accepted.
    cdef Py_ssize_t k, n
    if len(values) == 0:
        raise QuorixError(-1, "Error: empty polynomial function")
    n = len(values)
    cdef carray.array out = _model_doubles(n)
    for k in range(n):
        out.data.as_doubles[k] = values[k]
    return out


cdef object _gc_add_pwl(object model, object xvar, object yvar, object xpts, object ypts,
                        object name):
    cdef int x, y, npts
    cdef Py_ssize_t k
    cdef carray.array xa, ya
    cdef const char *cname
    model._Model__setup()
    x = _gc_var_index(model, xvar, _GC_X_NOT_IN_MODEL)
    y = _gc_var_index(model, yvar, _GC_Y_NOT_IN_MODEL)
    if xpts is None:
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "xpts is None")
    if ypts is None:
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "ypts is None")
    if len(xpts) != len(ypts):
        raise QuorixError(-1, "Arguments xpts and ypts must have the same length")
    npts = len(xpts)
    if npts < 2:
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Less than 2 points for PWL constraint")
    xa = _model_doubles(npts)
    ya = _model_doubles(npts)
    for k in range(npts):
        xa.data.as_doubles[k] = xpts[k]
        ya.data.as_doubles[k] = ypts[k]
    data = _gc_text(name)
    cname = data
    return _gc_added(model, QRXaddgenconstrPWL(<QRXmodel *> __ptr(model._cmodel), cname, x, y,
                                                npts, xa.data.as_doubles, ya.data.as_doubles))


cdef object _gc_add_function(object model, int kind, object xvar, object yvar, object extra,
                             object name, object options):
    # The function constraints: extra is the coefficient list of POLY, the base of EXPA
    # and LOGA, the exponent of POW, and unused by the others.
    cdef int x, y, rc, plen = 0
    cdef double a = 0.0
    cdef carray.array p = None
    cdef const char *cname
    cdef const char *coptions
    cdef QRXmodel *cmodel
    model._Model__setup()
    x = _gc_var_index(model, xvar, _GC_X_NOT_IN_MODEL)
    y = _gc_var_index(model, yvar, _GC_Y_NOT_IN_MODEL)
    if kind == _GC_POLY:
        p = _gc_doubles(extra)
        plen = len(p)
    elif kind == _GC_EXPA or kind == _GC_LOGA or kind == _GC_POW:
        a = extra
    data = _gc_text(name)
    cname = data
    optdata = _gc_text(options)
    coptions = optdata
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    if kind == _GC_POLY:
        rc = QRXaddgenconstrPoly(cmodel, cname, x, y, plen, p.data.as_doubles, coptions)
    elif kind == _GC_EXP:
        rc = QRXaddgenconstrExp(cmodel, cname, x, y, coptions)
    elif kind == _GC_EXPA:
        rc = QRXaddgenconstrExpA(cmodel, cname, x, y, a, coptions)
    elif kind == _GC_LOG:
        rc = QRXaddgenconstrLog(cmodel, cname, x, y, coptions)
    elif kind == _GC_LOGA:
        rc = QRXaddgenconstrLogA(cmodel, cname, x, y, a, coptions)
    elif kind == _GC_POW:
        rc = QRXaddgenconstrPow(cmodel, cname, x, y, a, coptions)
    elif kind == _GC_SIN:
        rc = QRXaddgenconstrSin(cmodel, cname, x, y, coptions)
    elif kind == _GC_COS:
        rc = QRXaddgenconstrCos(cmodel, cname, x, y, coptions)
    else:
        rc = QRXaddgenconstrTan(cmodel, cname, x, y, coptions)
    # The option text is read before the batch is touched; its refusal keeps the batch.
    if rc == QRX.ERROR_INVALID_ARGUMENT:
        return _gc_added(model, rc, __geterrormsg(model).startswith(_GC_OPTIONS_REFUSED))
    return _gc_added(model, rc)
