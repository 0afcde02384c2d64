# The bodies of the model's general-constraint readers. A reader with a variable-length
# part asks the library twice: once for the counts, once into buffers of those counts.
# Variable indices come back as the model's own Var handles.


cdef int _gc_index(object model, object genconstr) except -1:
    # A handle of another model would read this model's constraint of the same index;
    # an object without a model of its own is taken by its index alone.
    cdef int index = genconstr.__cindex__()
    if index < 0 or getattr(genconstr, "_cmodel", model._cmodel) is not model._cmodel:
        raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "general constraint not in model")
    return index


cdef inline QRXmodel *_gc_model(object model):
    return <QRXmodel *> __ptr(model._cmodel)


cdef inline _gc_check(object model, int rc):
    if rc:
        raise QuorixError(rc, model)


cdef list _gc_vars(object model, carray.array ind, int n):
    cdef int i
    getvar = model._Model__getVar
    return [getvar(ind.data.as_ints[i]) for i in range(n)]


cdef list _gc_floats(carray.array values, int n):
    cdef int i
    return [values.data.as_doubles[i] for i in range(n)]


cdef tuple _gc_get_list(object model, int kind, object genconstr):
    # MAX, MIN, AND, OR and NORM: the resultant, the arguments and, but for AND and OR,
    # the constant or the norm.
    cdef int index = _gc_index(model, genconstr), res = 0, n = 0, rc
    cdef double extra = 0.0
    cdef carray.array ind
    cdef QRXmodel *cmodel = _gc_model(model)
    if kind == _GC_MAX:
        rc = QRXgetgenconstrMax(cmodel, index, &res, &n, NULL, &extra)
    elif kind == _GC_MIN:
        rc = QRXgetgenconstrMin(cmodel, index, &res, &n, NULL, &extra)
    elif kind == _GC_AND:
        rc = QRXgetgenconstrAnd(cmodel, index, &res, &n, NULL)
    elif kind == _GC_OR:
        rc = QRXgetgenconstrOr(cmodel, index, &res, &n, NULL)
    else:
        rc = QRXgetgenconstrNorm(cmodel, index, &res, &n, NULL, &extra)
    _gc_check(model, rc)
    ind = _model_ints(n)
    if kind == _GC_MAX:
        rc = QRXgetgenconstrMax(cmodel, index, NULL, NULL, ind.data.as_ints, NULL)
    elif kind == _GC_MIN:
        rc = QRXgetgenconstrMin(cmodel, index, NULL, NULL, ind.data.as_ints, NULL)
    elif kind == _GC_AND:
        rc = QRXgetgenconstrAnd(cmodel, index, NULL, NULL, ind.data.as_ints)
    elif kind == _GC_OR:
        rc = QRXgetgenconstrOr(cmodel, index, NULL, NULL, ind.data.as_ints)
    else:
        rc = QRXgetgenconstrNorm(cmodel, index, NULL, NULL, ind.data.as_ints, NULL)
    _gc_check(model, rc)
    vars = _gc_vars(model, ind, n)
    resvar = model._Model__getVar(res)
    if kind == _GC_AND or kind == _GC_OR:
        return (resvar, vars)
    if kind == _GC_NORM and extra >= QRX.INFINITY:
        extra = float("inf")
    return (resvar, vars, extra)


cdef tuple _gc_get_abs(object model, object genconstr):
    cdef int index = _gc_index(model, genconstr), res = 0, arg = 0
    _gc_check(model, QRXgetgenconstrAbs(_gc_model(model), index, &res, &arg))
    return (model._Model__getVar(res), model._Model__getVar(arg))


cdef tuple _gc_get_indicator(object model, object genconstr):
    cdef int index = _gc_index(model, genconstr), binvar = 0, binval = 0, n = 0, i
    cdef char sense = 0
    cdef double rhs = 0.0
    cdef carray.array ind, val
    cdef QRXmodel *cmodel = _gc_model(model)
    _gc_check(model, QRXgetgenconstrIndicator(cmodel, index, &binvar, &binval, &n, NULL, NULL,
                                              &sense, &rhs))
    ind = _model_ints(n)
    val = _model_doubles(n)
    _gc_check(model, QRXgetgenconstrIndicator(cmodel, index, NULL, NULL, NULL, ind.data.as_ints,
                                              val.data.as_doubles, NULL, NULL))
    getvar = model._Model__getVar
    termvars = []
    coeffs = []
    for i in range(n):
        termvars.append(getvar(ind.data.as_ints[i]))
        coeffs.append(val.data.as_doubles[i])
    return (getvar(binvar), binval, LinExpr(coeffs, termvars), chr(<unsigned char> sense), rhs)


cdef tuple _gc_get_pwl(object model, object genconstr):
    cdef int index = _gc_index(model, genconstr), x = 0, y = 0, n = 0
    cdef carray.array xa, ya
    cdef QRXmodel *cmodel = _gc_model(model)
    _gc_check(model, QRXgetgenconstrPWL(cmodel, index, &x, &y, &n, NULL, NULL))
    xa = _model_doubles(n)
    ya = _model_doubles(n)
    _gc_check(model, QRXgetgenconstrPWL(cmodel, index, &x, &y, &n, xa.data.as_doubles,
                                        ya.data.as_doubles))
    return (model._Model__getVar(x), model._Model__getVar(y), _gc_floats(xa, n),
            _gc_floats(ya, n))


cdef tuple _gc_get_function(object model, int kind, object genconstr):
    # The function constraints: the two variables, then the coefficient list of POLY,
    # the base of EXPA and LOGA or the exponent of POW.
    cdef int index = _gc_index(model, genconstr), x = 0, y = 0, n = 0, rc
    cdef double a = 0.0
    cdef carray.array p
    cdef QRXmodel *cmodel = _gc_model(model)
    if kind == _GC_POLY:
        _gc_check(model, QRXgetgenconstrPoly(cmodel, index, &x, &y, &n, NULL))
        p = _model_doubles(n)
        _gc_check(model, QRXgetgenconstrPoly(cmodel, index, &x, &y, &n, p.data.as_doubles))
        return (model._Model__getVar(x), model._Model__getVar(y), _gc_floats(p, n))
    if kind == _GC_EXP:
        rc = QRXgetgenconstrExp(cmodel, index, &x, &y)
    elif kind == _GC_EXPA:
        rc = QRXgetgenconstrExpA(cmodel, index, &x, &y, &a)
    elif kind == _GC_LOG:
        rc = QRXgetgenconstrLog(cmodel, index, &x, &y)
    elif kind == _GC_LOGA:
        rc = QRXgetgenconstrLogA(cmodel, index, &x, &y, &a)
    elif kind == _GC_POW:
        rc = QRXgetgenconstrPow(cmodel, index, &x, &y, &a)
    elif kind == _GC_SIN:
        rc = QRXgetgenconstrSin(cmodel, index, &x, &y)
    elif kind == _GC_COS:
        rc = QRXgetgenconstrCos(cmodel, index, &x, &y)
    else:
        rc = QRXgetgenconstrTan(cmodel, index, &x, &y)
    _gc_check(model, rc)
    if kind == _GC_EXPA or kind == _GC_LOGA or kind == _GC_POW:
        return (model._Model__getVar(x), model._Model__getVar(y), a)
    return (model._Model__getVar(x), model._Model__getVar(y))
