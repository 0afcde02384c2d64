# The analysis tools of a model: derived models, the feasibility relaxation, tuning,
# batch submission and the sub-environments of concurrent and multi-objective solves.
# The Model methods that users call are thin; their bodies are here.

from cpython cimport array as carray

# What a derivation that gives no model says, by kind.
cdef tuple _DERIVED_FAILURE = (
    "Failed to create relaxation", "Failed to create fixed model",
    "Unable to create presolved model", "Unable to create dual model",
    "Failed to create feasibility model", "Failed to create linearized model",
    "Failed to create single scenario model")

# Kinds of derivation, the positions of their failure texts above. Compile-time
# constants: a cdef enum would bind a helper name in the module.
DEF _DERIVE_RELAX = 0
DEF _DERIVE_FIXED = 1
DEF _DERIVE_PRESOLVE = 2
DEF _DERIVE_DUAL = 3
DEF _DERIVE_FEASIBILITY = 4
DEF _DERIVE_LINEARIZE = 5
DEF _DERIVE_SCENARIO = 6


cdef object _derived_model(object model, int kind):
    # Only the presolved and the dual model take pending changes along; the others
    # derive from the model as of its last update (the library says so in the log).
    cdef QRXmodel *newmodel = NULL
    cdef QRXmodel *cmodel
    cdef int rc
    _check_live(model._cmodel)
    if kind == _DERIVE_PRESOLVE or kind == _DERIVE_DUAL:
        model.update()
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    if kind == _DERIVE_RELAX:
        rc = QRXrelaxmodel(cmodel, &newmodel)
    elif kind == _DERIVE_FIXED:
        rc = QRXfixmodel(cmodel, &newmodel)
    elif kind == _DERIVE_PRESOLVE:
        rc = QRXpresolvemodel(cmodel, &newmodel)
    elif kind == _DERIVE_DUAL:
        rc = QRXdualmodel(cmodel, &newmodel)
    elif kind == _DERIVE_FEASIBILITY:
        rc = QRXfeasibility(cmodel, &newmodel)
    elif kind == _DERIVE_LINEARIZE:
        rc = QRXlinearizemodel(cmodel, &newmodel)
    else:
        rc = QRXsinglescenariomodel(cmodel, &newmodel)
    if rc:
        # The library records the failure on the source model, not on the user's Env.
        raise QuorixError(rc, model)
    if newmodel == NULL:
        raise QuorixError(-1, _DERIVED_FAILURE[kind])
    return Model(cmodel=__wrapptr(newmodel), env=model._uenv)


# ---- Feasibility relaxation

cdef _check_relaxobjtype(object relaxobjtype):
    if relaxobjtype < 0 or relaxobjtype > 2:
        raise QuorixError(0, "Invalid argument of relaxobjtype")


cdef object _feasrelax_listed(object model, object relaxobjtype, object minrelax, object vars,
                              object lbpen, object ubpen, object constrs, object rhspen):
    cdef Py_ssize_t nv, nc
    model.update()
    _check_relaxobjtype(relaxobjtype)
    nv = 0 if vars is None else len(vars)
    if lbpen is not None and len(lbpen) != nv:
        raise QuorixError(0, "Length of penalty list differs from length of variable list")
    if ubpen is not None and len(ubpen) != nv:
        raise QuorixError(0, "Length of penalty list differs from length of variable list")
    nc = 0 if constrs is None else len(constrs)
    if rhspen is not None and len(rhspen) != nc:
        raise QuorixError(0, "Length of penalty list differs from length of constraint list")
    if nv == 0 and nc == 0:
        return 0
    return model._Model__feasrelax(relaxobjtype, minrelax, nv, nc, vars, lbpen, ubpen,
                                   constrs, rhspen)


cdef object _feasrelax_all(object model, object relaxobjtype, object minrelax, object vrelax,
                           object crelax):
    model.update()
    _check_relaxobjtype(relaxobjtype)
    vl = -1 if vrelax else 0
    cl = -1 if crelax else 0
    if vl == 0 and cl == 0:
        return 0
    return model._Model__feasrelax(relaxobjtype, minrelax, vl, cl, None, None, None, None,
                                   None)


cdef carray.array _feasrelax_indices(object model, object elems, Py_ssize_t n, object kind,
                                     int limit, str what):
    # Every listed element must be a live element of this model below the count taken
    # before the call: a stale or foreign index would store outside the arrays or
    # relax another element.
    cdef carray.array index = _model_ints(n + 1)
    cdef Py_ssize_t i
    cdef int j
    cmodel = model._cmodel
    for i in range(n):
        elem = elems[i]
        if not isinstance(elem, kind) or elem._cmodel is not cmodel:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, what + " not in model")
        j = elem.__cindex__()
        if j < 0 or j >= limit:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, what + " not in model")
        index.data.as_ints[i] = j
    return index


cdef carray.array _feasrelax_array(Py_ssize_t n, double value):
    cdef carray.array out = _model_doubles(n + 1)
    cdef Py_ssize_t i
    for i in range(n):
        out.data.as_doubles[i] = value
    return out


cdef _feasrelax_store(carray.array out, carray.array index, Py_ssize_t n, object pen):
    cdef Py_ssize_t i
    for i in range(n):
        out.data.as_doubles[index.data.as_ints[i]] = pen[i]


cdef object _feasrelax_run(object model, object relaxobjtype, object minrelax, object vlen,
                           object clen, object vars, object lbpen, object ubpen,
                           object constrs, object rhspen):
    cdef int numvars, numconstrs, ctype, cminrelax, rc
    cdef Py_ssize_t nv = vlen, nc = clen
    cdef carray.array lb, ub, rhs, vindex, cindex
    cdef double *plb = NULL
    cdef double *pub = NULL
    cdef double *prhs = NULL
    cdef double feasobj = -1.0
    cdef double fill
    cdef QRXmodel *cmodel
    numvars = model.getAttr("NumVars")
    numconstrs = model.getAttr("NumConstrs")
    if nv > 0:
        vindex = _feasrelax_indices(model, vars, nv, Var, numvars, "Variable")
    if nc > 0:
        cindex = _feasrelax_indices(model, constrs, nc, Constr, numconstrs, "Constraint")
    if nv != 0:
        # Listed elements start unrelaxed; "all" relaxes every one at unit penalty.
        fill = QRX.INFINITY if nv > 0 else 1.0
        lb = _feasrelax_array(numvars, fill)
        ub = _feasrelax_array(numvars, fill)
        if nv > 0 and lbpen is not None:
            _feasrelax_store(lb, vindex, nv, lbpen)
        if nv > 0 and ubpen is not None:
            _feasrelax_store(ub, vindex, nv, ubpen)
        plb = lb.data.as_doubles
        pub = ub.data.as_doubles
    if nc != 0:
        fill = QRX.INFINITY if nc > 0 else 1.0
        rhs = _feasrelax_array(numconstrs, fill)
        if nc > 0 and rhspen is not None:
            _feasrelax_store(rhs, cindex, nc, rhspen)
        prhs = rhs.data.as_doubles
    cminrelax = 1 if minrelax else 0
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    ctype = relaxobjtype
    with nogil:
        rc = QRXfeasrelax(cmodel, ctype, cminrelax, plb, pub, prhs, &feasobj)
    # The library may have added variables and constraints behind the mirrors.
    for listname, field in _MODEL_MIRRORS:
        setattr(model, listname, None)
    if rc:
        raise QuorixError(rc, model)
    model._Model__setup()
    return feasobj


# ---- Tuning, batch submission, sub-environments

cdef object _tune(object model):
    cdef QRXmodel *cmodel
    cdef int rc
    model.update()
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    QRXsetsignal(cmodel)
    with nogil:
        rc = QRXtunemodel(cmodel)
    if rc:
        raise QuorixError(rc, model)
    return None


cdef object _optimize_batch(object model):
    cdef char batchid[513]
    cdef QRXmodel *cmodel
    cdef int rc
    model.update()
    cmodel = <QRXmodel *> __ptr(model._cmodel)
    # The interrupt handler is not armed: the submission would not put the
    # application's own handler back when it ends.
    batchid[0] = 0
    with nogil:
        rc = QRXoptimizebatch(cmodel, batchid)
    if rc:
        raise QuorixError(rc, model)
    return __bytestostring(<bytes> batchid)


# The Env wrappers handed out for a model's sub-environments, concurrent ones first,
# kept so that the discard calls and the model's release can detach them: a detached
# Env holds no handle, so a freed library environment is never reached through it.
cdef tuple _sub_env_wrappers(object model):
    wrappers = model.__dict__.get("_Model__subenvs")
    if wrappers is None:
        wrappers = ([], [])
        model.__dict__["_Model__subenvs"] = wrappers
    return wrappers


cdef _detach_sub_envs(object model, bint concurrent, bint multiobj):
    wrappers = model.__dict__.get("_Model__subenvs")
    if wrappers is None:
        return
    for which, wanted in ((0, concurrent), (1, multiobj)):
        if wanted:
            for env in wrappers[which]:
                env._cenv = None
            del wrappers[which][:]


cdef object _sub_env(object model, object num, bint multiobj):
    cdef QRXenv *cenv
    cdef int cnum
    _check_live(model._cmodel)
    if num < 0:
        raise QuorixError(-1, "Environment number must be non-negative")
    cmodel = model._cmodel
    cnum = num
    if multiobj:
        cenv = QRXgetmultiobjenv(<QRXmodel *> __ptr(cmodel), cnum)
    else:
        cenv = QRXgetconcurrentenv(<QRXmodel *> __ptr(cmodel), cnum)
    if cenv == NULL:
        return None
    env = Env(cenv=__wrapptr(cenv))
    _sub_env_wrappers(model)[1 if multiobj else 0].append(env)
    return env


cdef object _discard_sub_envs(object model, bint multiobj):
    if multiobj:
        QRXdiscardmultiobjenvs(<QRXmodel *> __ptr(model._cmodel))
    else:
        QRXdiscardconcurrentenvs(<QRXmodel *> __ptr(model._cmodel))
    _detach_sub_envs(model, not multiobj, multiobj)
    return None
