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

cdef inline bint _plain_handle(object handle):
    # One of the handle classes whose __setattr__ stores a private name as the generic
    # setter does (their subclasses may differ).
    cdef type kind = type(handle)
    return (kind is Var or kind is Constr or kind is SOS or kind is QConstr or
            kind is GenConstr)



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


# ---- Bulk building helpers: element names, generator keys, per-key value lists.

from libcpp.vector cimport vector
from cpython.dict cimport PyDict_SetItem, PyDict_Update


cdef str _indexname(object name, object index):
    # name[key]: a str key as it is, the components of any other iterable joined by
    # ",", anything that does not iterate in its str form.
    if not name:
        return ""
    if type(index) is str:
        istr = index
    elif type(index) is int or type(index) is float:
        istr = str(index)
    else:
        try:
            istr = ",".join([str(part) for part in index])
        except TypeError:
            istr = str(index)
    if type(name) is str:
        return <str> name + "[" + istr + "]"
    return "%s[%s]" % (name, istr)


cdef extern from "Python.h":
    long long PyLong_AsLongLongAndOverflow(object obj, int *overflow) except? -1


# The longest decimal text of a 64-bit integer with its sign, and one separator.
DEF kIntTextLength = 22


cdef bint _int_text(object part, char *out, size_t room, size_t *written) except -1:
    # str(part) for an int that fits 64 bits (bool, a subclass, is left to str()). The
    # digits are written by hand: a formatted print costs more than the rest of a name.
    cdef int overflow = 0
    cdef long long value
    cdef unsigned long long magnitude
    cdef char digits[kIntTextLength]
    cdef size_t count = 0, at = 0
    if type(part) is not int:
        return False
    value = PyLong_AsLongLongAndOverflow(part, &overflow)
    if overflow:
        return False
    if value < 0:
        out[0] = b"-"
        at = 1
        magnitude = <unsigned long long> (-(value + 1)) + 1
    else:
        magnitude = <unsigned long long> value
    while True:
        digits[count] = <char> (48 + magnitude % 10)
        count += 1
        magnitude //= 10
        if magnitude == 0:
            break
    if at + count > room:
        return False
    while count > 0:
        count -= 1
        out[at] = digits[count]
        at += 1
    written[0] = at
    return True


cdef bint _key_indexname(const char *stem, size_t stemlen, object key,
                         vector[char] &out) except -1:
    # Appends what _indexname(stem, key) encodes, with its terminator, for a key that is
    # an int or a tuple of ints; False, with out unchanged, for any other key.
    cdef size_t start = out.size(), at, written = 0
    cdef Py_ssize_t i, parts = 1
    cdef tuple t
    if type(key) is tuple:
        t = <tuple> key
        parts = len(t)
        if parts == 0:
            return False
    elif type(key) is not int:
        return False
    out.resize(start + stemlen + <size_t> parts * kIntTextLength + 3)
    at = start
    for i in range(<Py_ssize_t> stemlen):
        out[at + i] = stem[i]
    at += stemlen
    out[at] = b"["
    at += 1
    for i in range(parts):
        if i > 0:
            out[at] = b","
            at += 1
        if not _int_text(t[i] if type(key) is tuple else key, &out[at], kIntTextLength,
                         &written):
            out.resize(start)
            return False
        at += written
    out[at] = b"]"
    out[at + 1] = 0
    out.resize(at + 2)
    return True


cdef extern from "Python.h":
    dict _new_dict "_PyDict_NewPresized"(Py_ssize_t minused)


cdef object _tupledict_of(list keys, list values):
    # tupledict(zip(keys, values)): the pairs go into a dict sized for them at once, which
    # the empty tupledict then takes over whole, instead of growing step by step.
    cdef Py_ssize_t i, n = len(keys)
    cdef dict pairs = _new_dict(n)
    for i in range(n):
        PyDict_SetItem(pairs, keys[i], values[i])
    result = tupledict()
    PyDict_Update(result, pairs)
    return result


cdef list _genexpr_varorder(object code, list myvars):
    # The loop variables in the order of their first appearance among the instructions
    # that name a local, cell or free variable. MAKE_CELL only announces a cell at the
    # code's start, before any loop has bound it.
    cdef list order = []
    wanted = set(myvars)
    named = frozenset(dis.haslocal) | frozenset(dis.hasfree)
    for ins in dis.get_instructions(code):
        if ins.opcode not in named or ins.opname == "MAKE_CELL":
            continue
        names = ins.argval if isinstance(ins.argval, tuple) else (ins.argval,)
        for varname in names:
            if varname in wanted:
                order.append(varname)
                wanted.discard(varname)
        if not wanted:
            break
    return order


cdef tuple _genexpr_key_names(object x):
    # (frame, names, one) of a generator: the key of its current element is the value
    # of its one loop variable (one), or the tuple of its loop variables in order of
    # appearance.
    frame = x.gi_frame
    code = frame.f_code
    myvars = list(code.co_cellvars) + list(code.co_varnames[1:])
    if len(myvars) <= 1:
        return (frame, myvars, True)
    return (frame, _genexpr_varorder(code, myvars), False)


cdef object _genexpr_key_of(object frame, list names, bint one):
    # What the key function of __genexpr_key gives for the frame's current state.
    values = frame.f_locals
    if one:
        return values[names[0]]
    return tuple([values[v] for v in names])


cdef object _real_matrix(object value, str argname):
    # A coefficient matrix as real numbers, dense or sparse as given: a complex part or
    # an entry that is no number (None) is refused, never dropped in the conversion.
    import numpy
    import scipy.sparse
    if not scipy.sparse.issparse(value):
        value = numpy.asarray(value)
    kind = value.dtype.kind
    if kind == "c":
        raise TypeError("Argument '%s' has complex coefficients" % argname)
    if kind == "O":
        # NumPy would read None as NaN.
        for entry in (value.data if scipy.sparse.issparse(value) else value.flat):
            if entry is None:
                raise TypeError("Argument '%s' has an entry None" % argname)
    if kind not in "biuf":
        try:
            value = value.astype(numpy.float64)
        except (TypeError, ValueError) as error:
            raise TypeError("Argument '%s' has an entry that is not a real number: %s"
                            % (argname, error)) from None
    return value


cdef _addvars_count(str key, Py_ssize_t given, Py_ssize_t n):
    # A per-key argument of another length would pair values with the wrong keys.
    if given != n:
        raise ValueError("Argument '%s' has length %d, but %d variables are added"
                         % (key, given, n))


cdef _addvars_fill(double *out, Py_ssize_t n, object listify, str key, object value,
                   double default):
    # One double per key: a float is written everywhere, anything else goes through
    # the per-key list, which must hold exactly one entry per key.
    cdef Py_ssize_t i
    cdef double d
    if isinstance(value, float):
        d = value
        for i in range(n):
            out[i] = d
        return
    values = listify.listify(key, default)
    _addvars_count(key, len(values), n)
    for i in range(n):
        out[i] = values[i]


cdef char _vtype_code(object value) except? 0:
    cdef Py_UCS4 ch
    if isinstance(value, str):
        ch = value
        return <char> ((<unsigned int> ch) % 256)
    if isinstance(value, (bytes, bytearray)) and len(value) == 1:
        return <char> (value[0] % 256)
    raise TypeError("vtype entries must be one-character strings")


# ---- The linear fast path: sides read through their own lists, no new expressions.

cdef tuple _lconstr_side(object side):
    # (term count, constant moved to the right-hand side) of a left side: a LinExpr
    # counts its terms, a Var is -1 (one term), anything else is a number.
    if type(side) is LinExpr:
        return ((<LinExpr> side).size(), -(<LinExpr> side).getConstant())
    if isinstance(side, Var):
        return (-1, 0.0)
    return (0, -float(side))


cdef int _lconstr_terms(object cmodel, object side, int nz, double sign, int *ind,
                        double *val, int at) except -1:
    # Writes the side's terms from position `at`, multiplied by sign. A variable of
    # another model is refused: its index would name a column of this one.
    cdef Py_ssize_t i
    cdef LinExpr expr
    if nz == -1:
        if side._cmodel is not cmodel:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        ind[at] = side.__cindex__()
        val[at] = sign
        return 0
    if nz > 0:
        expr = <LinExpr> side
        for i in range(nz):
            var = expr._vars[i]
            if var._cmodel is not cmodel:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
            ind[at + i] = var.__cindex__()
            val[at + i] = sign * <double> expr._coeffs[i]
    return 0


# ---- The plain constraint of addConstrs, without the general road's new objects.

cdef object _addconstr_plain(object model, object constr, const char *cname,
                             vector[int] &ind, vector[double] &val):
    # Model.addConstr(constr, name=name) for its common argument: a comparison of an
    # unchained LinExpr of variables with a float, under a name already encoded. Gives
    # None, before
    # any change, for anything else, which then takes the general road. The right-hand
    # side is computed with the same operations as there, so it is the same double.
    cdef LinExpr left
    cdef Py_ssize_t i, nz
    cdef int n, rc, code
    cdef double rhs, crhs
    cdef char csense
    cdef list coeffs, handles
    if type(constr) is not TempConstr:
        return None
    # The caller's model is a Model, whose private fields the generic lookup finds.
    cmodel = PyObject_GenericGetAttr(model, "_cmodel")
    if cmodel is None or PyObject_GenericGetAttr(model, "_Model__vars") is None:
        return None
    lhs = constr._lhs
    rhs_obj = constr._rhs
    sense = constr._sense
    if type(lhs) is not LinExpr or type(rhs_obj) is not float:
        return None
    if not (sense == "<" or sense == ">" or sense == "="):
        return None
    left = <LinExpr> lhs
    if left._continue is not None:
        return None
    rhs = rhs_obj
    if isnan(rhs):
        return None
    csense = _sense_byte(sense)
    coeffs = left._coeffs
    handles = left._vars
    nz = len(coeffs)
    ind.resize(nz if nz > 0 else 1)
    val.resize(nz if nz > 0 else 1)
    for i in range(nz):
        var = handles[i]
        if type(var) is not Var:
            return None
        # A Var's private fields sit in the instance: the generic lookup finds them
        # without the class's __getattr__ hook.
        code = PyObject_GenericGetAttr(var, "_colno")
        if code < -2:
            code = -code - 3
        if PyObject_GenericGetAttr(var, "_cmodel") is not cmodel or code < 0:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        ind[i] = code
        val[i] = coeffs[i]
    n = <int> nz
    QRXclean2(&n, ind.data(), val.data())
    crhs = 0.0 - (left._constant + (-rhs))
    rc = QRXaddconstr(<QRXmodel *> __ptr(cmodel), n, ind.data(), val.data(), csense, crhs,
                      cname)
    if rc:
        _raise_refused_change(model, rc)
    mode = PyObject_GenericGetAttr(model, "_Model__updatemode")
    if mode == -1:
        mode = model._Model__getupdatemode()
    constrs = PyObject_GenericGetAttr(model, "_Model__constrs")
    result = _new_constr(cmodel, len(constrs) if mode == 1 else -1)
    constrs.append(result)
    return result


cdef _number_new_handles(list handles, Py_ssize_t start, str field):
    # The handles from position start on take their positions, removed ones excepted.
    cdef Py_ssize_t i, n = len(handles)
    cdef object code
    for i in range(start, n):
        handle = handles[i]
        if _plain_handle(handle):
            code = PyObject_GenericGetAttr(handle, field)
            if code >= -2:
                # What their __setattr__ does with a private field, without the call.
                PyObject_GenericSetAttr(handle, field, i)
        elif getattr(handle, field) >= -2:
            setattr(handle, field, i)


cdef _detach_handles(list handles, str field):
    # Every handle forgets its model and takes the code -1. The handle classes store a
    # private name in the instance as the generic setter does, so their own __setattr__
    # is skipped for them: it would make each handle's dictionary an object of its own.
    for handle in handles:
        if _plain_handle(handle):
            PyObject_GenericSetAttr(handle, "_cmodel", None)
            PyObject_GenericSetAttr(handle, field, -1)
        else:
            handle._cmodel = None
            setattr(handle, field, -1)


# ---- The mirror lists after a refused change call, and small helpers of the matrix
# members.

from cpython.mem cimport PyMem_Malloc, PyMem_Free


cdef inline bint _sense_valid(char sense):
    return (sense == b'<' or sense == b'>' or sense == b'=' or sense == b'l' or
            sense == b'L' or sense == b'g' or sense == b'G' or sense == b'e' or sense == b'E')


cdef char _mq_sense_byte(object sense) except? 0:
    # One character of a str, or the byte of a bytes or bytearray of length one.
    if isinstance(sense, str):
        if len(sense) != 1:
            raise ValueError("Constraint sense must be one character, got %r" % (sense,))
        return <char> (ord(sense) & 0xff)
    if isinstance(sense, (bytes, bytearray)) and len(sense) == 1:
        return <char> sense[0]
    raise TypeError("Constraint sense must be a str or a byte, got %s" % type(sense).__name__)


cdef bint _strictly_increasing(int[::1] codes):
    cdef Py_ssize_t j
    for j in range(1, codes.shape[0]):
        if codes[j] <= codes[j - 1]:
            return False
    return True


cdef _forget_pending(object model):
    # The library dropped every pending change of the model: the handles of pending
    # additions leave the mirror lists as removed, pending removals are withdrawn.
    for kind, (listname, field) in enumerate(_MODEL_MIRRORS):
        handles = getattr(model, listname)
        if handles is None:
            continue
        kept = []
        if kind < 2:
            live = getattr(model, "_Model__livevars" if kind == 0 else "_Model__liveconstrs")
            for handle in handles[live:]:
                setattr(handle, field, -2)
            kept = handles[:live]
            setattr(model, "_Model__delvars" if kind == 0 else "_Model__delconstrs", False)
        else:
            for handle in handles:
                if getattr(handle, field) == -1:
                    setattr(handle, field, -2)
                else:
                    kept.append(handle)
        for handle in kept:
            code = getattr(handle, field)
            if code <= -3:
                setattr(handle, field, -code - 3)
        handles[:] = kept
    model._Model__newranges = 0


# The Model of each live library model, by its capsule: a handle holds only the capsule,
# and a refusal on it may have to put the model's mirrors right.
cdef dict _models_by_capsule = {}


cdef object _model_of(object cmodel):
    ref = _models_by_capsule.get(id(cmodel))
    return None if ref is None else ref()


cdef _raise_refused_change(object model, int rc):
    # A change call that the library refused, other than for a running optimization,
    # dropped the model's whole batch of pending changes; the mirrors follow it.
    error = QuorixError(rc, model)
    if rc != QRX.ERROR_OPTIMIZATION_IN_PROGRESS:
        _forget_pending(model)
    raise error


# What the callback value methods take for their variables.
cdef str _VARS_ARGUMENT = "expected a Var, an MVar, or a list, tuple or dict of Var or of MVar objects"


# Per kind of element: the mirror list and the index field of its handles.
cdef tuple _MODEL_MIRRORS = (("_Model__vars", "_colno"), ("_Model__constrs", "_rowno"),
                              ("_Model__sos", "_sosno"), ("_Model__qconstrs", "_qconstrno"),
                              ("_Model__genconstrs", "_genconstrno"))


# Removal messages by kind, for an element added and not yet updated.
cdef tuple _REMOVEONE_MISSING = ((Var, "a variable"), (Constr, "a constraint"), (SOS, "an SOS"),
                                (QConstr, "a quadratic constraint"),
                                (GenConstr, "a general constraint"))


cdef _model_paramenv(object model):
    # The environment copy went with a disposed model: it must not be reached.
    if model._cmodel is None:
        raise QuorixError(0, "Model has already been freed")
    return model._env


cdef _model_terms(object model, lin):
    # The linear terms of a flattened expression as index and value arrays,
    # refused when a variable is not (or not yet, or no longer) in this model.
    cdef int n = lin.size(), i
    cdef carray.array ind = _model_ints(n), val = _model_doubles(n)
    for i in range(n):
        var = lin.getVar(i)
        ind.data.as_ints[i] = var.__cindex__()
        if not model._Model__owns(var) or ind.data.as_ints[i] < 0:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        val.data.as_doubles[i] = lin.getCoeff(i)
    return ind, val


cdef _model_addlconstr(object model, lhs, sense, rhs, name):
    cdef int lnz, rnz, tnz, rc
    cdef double rhs_c
    cdef char sense_c
    cdef carray.array ind = None, val = None
    cdef int *pind = NULL
    cdef double *pval = NULL
    cdef const char *cname
    cmodel = model._cmodel
    if isinstance(lhs, TempConstr):
        if rhs is not None:
            raise QuorixError(0, "Invalid argument to Model.addLConstr")
        sense_c = <char> (ord(lhs._sense) & 0xff)
        left, right = lhs._lhs, lhs._rhs
        lnz, rhs_c = _lconstr_side(left)
        try:
            rhs_c += float(right)
            rnz = 0
        except Exception:
            if type(right) is LinExpr:
                rnz = right.size()
                rhs_c += right.getConstant()
            else:
                rnz = -1
        if sense is not None:
            if name != "":
                raise QuorixError(0, "Invalid sense or name to Model.addLConstr")
            name = sense
    else:
        left, right = lhs, rhs
        lnz, rhs_c = _lconstr_side(left)
        if type(right) is LinExpr:
            rnz = right.size()
            rhs_c += right.getConstant()
        elif isinstance(right, Var):
            rnz = -1
        else:
            rnz = 0
            try:
                rhs_c += float(right)
            except Exception:
                if sense is not None:
                    raise QuorixError(0, "Invalid argument to Model.addLConstr")
        if abs(lnz) + abs(rnz) == 0:
            if sense is None:
                if rhs is not None or type(lhs) is not bool:
                    raise QuorixError(0, "Invalid argument to Model.addLConstr")
                # True is the row 0 <= 0, False the row 0 <= -1.
                sense_c = b"<"[0]
                rhs_c = 0.0 if rhs_c != 0.0 else -1.0
            else:
                sense_c = _sense_byte(sense)
        else:
            sense_c = _sense_byte(sense)
    tnz = abs(lnz) + abs(rnz)
    if tnz > 0:
        ind, val = _model_ints(tnz), _model_doubles(tnz)
        pind, pval = ind.data.as_ints, val.data.as_doubles
        _lconstr_terms(cmodel, left, lnz, 1.0, pind, pval, 0)
        _lconstr_terms(cmodel, right, rnz, -1.0, pind, pval, abs(lnz))
        QRXclean2(&tnz, pind, pval)
    data = __stringtobytes(name)
    cname = data
    rc = QRXaddconstr(<QRXmodel *> __ptr(cmodel), tnz, pind, pval, sense_c, rhs_c, cname)
    if rc:
        _raise_refused_change(model, rc)
    code = len(model._Model__constrs) if model._Model__getupdatemode() == 1 else -1
    constr = _new_constr(cmodel, code)
    model._Model__constrs.append(constr)
    return constr


cdef _model_update_indexed(object model, kind, handles, listname, field):
    # Variables and linear constraints: new handles take their positions, queued
    # removals go to the library one at a time in list order, the rest renumber.
    cdef QRXmodel *cmodel = <QRXmodel *> __ptr(model._cmodel)
    cdef int rc
    livename = "_Model__livevars" if kind == 0 else "_Model__liveconstrs"
    delname = "_Model__delvars" if kind == 0 else "_Model__delconstrs"
    _number_new_handles(handles, getattr(model, livename), field)
    if getattr(model, delname):
        kept = []
        for handle in handles:
            code = getattr(handle, field)
            if code <= -3:
                rc = _delete_one(cmodel, kind, -code - 3)
                if rc:
                    raise QuorixError(rc, model)
                setattr(handle, field, -2)
            elif code >= -1:
                setattr(handle, field, len(kept))
                kept.append(handle)
        handles = kept
        setattr(model, listname, kept)
        setattr(model, delname, False)
    setattr(model, livename, len(handles))


cdef _model_update_scanned(object model, kind, handles, listname, field):
    # SOS, quadratic and general constraints: rebuilt only when a removal is queued,
    # then every handle takes its position.
    cdef QRXmodel *cmodel = <QRXmodel *> __ptr(model._cmodel)
    cdef int rc
    if any(getattr(handle, field) <= -2 for handle in handles):
        kept = []
        for handle in handles:
            code = getattr(handle, field)
            if code <= -3:
                rc = _delete_one(cmodel, kind, -code - 3)
                if rc:
                    raise QuorixError(rc, model)
                setattr(handle, field, -2)
            elif code >= -1:
                kept.append(handle)
        handles = kept
        setattr(model, listname, kept)
    for i, handle in enumerate(handles):
        setattr(handle, field, i)


cdef _model_vioname(object lookup):
    # The " (name)" suffix of a report row; a name that cannot be found drops it.
    try:
        return " (%s)" % lookup()
    except Exception:
        return ""


class Model(object):
    """Quorix model object: variables, constraints and an objective, solved together."""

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
        _remember_attr_names(self._cmodel)
        import weakref
        _models_by_capsule[id(self._cmodel)] = weakref.ref(self)
        cenv = __wrapptr(QRXgetenv(<QRXmodel *> __ptr(self._cmodel)))
        self._uenv = env
        self._env = Env(cenv=cenv)
        for listname, field in _MODEL_MIRRORS:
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

    def __dir__(self):
        names = dir(type(self)) + list(self.__dict__.keys())
        if self._cmodel is not None:
            names += list(__attrlist(self._cmodel, 0))
        return sorted(set(names))

    def __del__(self):
        if self.__dict__.get("_cmodel") is not None:
            self.close()

    def dispose(self):
        """Free the library model; its handles are detached and the model is unusable."""
        cdef int rc
        if self._cmodel is None:
            return None
        rc = QRXfreemodel(<QRXmodel *> __ptr(self._cmodel))
        if rc:
            # A refused release (a solve of the model runs) keeps everything attached.
            raise QuorixError(rc, self)
        _models_by_capsule.pop(id(self._cmodel), None)
        self._cmodel = None
        # The model's sub-environments went with it.
        _detach_sub_envs(self, True, True)
        for listname, field in _MODEL_MIRRORS:
            handles = getattr(self, listname, None)
            if handles is not None:
                _detach_handles(handles, field)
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

    _typename = property(lambda self: "Model")

    _typeenum = property(lambda self: 0)

    def close(self):
        """Free the library model: synonymous to Model.dispose()."""
        return self.dispose()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        self.close()
        return False

    def __repr__(self):
        if self._cmodel is None:
            return "<quorix.Model empty model>"
        kind = "MIP" if self.IsMIP == 1 else "Continuous"
        numconstrs = self.NumConstrs
        numvars = self.NumVars
        name = self.ModelName
        if name == "":
            name = "Unnamed"
        size = str(numconstrs) + " constrs, " + str(numvars) + " vars"
        changes = self.Params._getChangeList()
        return "<quorix.Model " + kind + " instance " + name + ": " + size + ", " + \
            changes + ">"

    @staticmethod
    def _Model__indexname(name, index):
        return _indexname(name, index)

    @staticmethod
    def _Model__genexpr_key(x):
        # Reads only the generator's frame and instructions: the standard output is
        # never rebound and no source text is evaluated.
        frame, names, one = _genexpr_key_names(x)
        if one:
            def onekey():
                return frame.f_locals[names[0]]
            return onekey

        def tuplekey():
            values = frame.f_locals
            return tuple([values[v] for v in names])
        return tuplekey

    class _Model__listify(object):
        # The keys of an addVars call and its keyword values spread to one per key.

        def __init__(self, *indexes, **kwargs):
            converted = [range(arg) if type(arg) is int else arg for arg in indexes]
            if len(converted) >= 2:
                index = []
                for combo in itertools.product(*converted):
                    key = []
                    for part in combo:
                        if type(part) is tuple:
                            key.extend(part)
                        else:
                            key.append(part)
                    index.append(tuple(key))
                self.index = index
            else:
                self.index = list(converted[0])
            self.kwargs = kwargs
            self.len = len(self.index)

        def flatten(self, x):
            # One level of nesting less per call, down to a level holding a string or
            # something that does not iterate.
            for element in x:
                if isinstance(element, str):
                    return x
            try:
                w = list(itertools.chain(*x))
                if w == x:
                    return x
                return self.flatten(w)
            except TypeError:
                return x

        def listify(self, arg, default):
            val = self.kwargs.get(arg, default)
            if isinstance(val, dict):
                return [val.get(k, default) for k in self.index]
            if isinstance(val, str):
                return [val] * self.len
            if isinstance(val, Iterable):
                return self.flatten(list(val))
            return [val] * self.len

    def _splitlongmessage(self, longstring, sep=" ", length=90):
        # Lines of about `length` characters, cut where a separator begins; a run
        # without a separator after the line's start is cut at the window's end, so
        # every character is written once and the loop always advances.
        start = 0
        end = length
        total = len(longstring)
        while end < total:
            pos = max([longstring.rfind(s, start, end) for s in sep])
            if pos <= start:
                pos = end
            self.message(longstring[start:pos].strip())
            start = pos
            end = pos + length
        if start < total:
            self.message(longstring[start:].strip())
        return None

    def display(self, obj=None):
        """Write the model in algebraic form, or one constraint, to the log."""
        if obj is None:
            self.message("Maximize" if self.modelsense == QRX.MAXIMIZE else "Minimize")
            self._splitlongmessage("  %s" % str(self.getObjective()), sep="+-")
            self.message("Subject To")
            for constr in self.getConstrs():
                self.display(constr)
            for qconstr in self.getQConstrs():
                self.display(qconstr)
            binaries = []
            integers = []
            bounded = []
            for var in self.getVars():
                if var.vType == QRX.BINARY:
                    binaries.append(str(var.varName))
                    if var.lb != 0 or var.ub != 1:
                        bounded.append(var)
                elif var.vType == QRX.INTEGER:
                    integers.append(str(var.varName))
                    if var.lb != 0 or var.ub < 1e9:
                        bounded.append(var)
                elif var.lb != 0 or var.ub < 1e30:
                    bounded.append(var)
            if bounded:
                self.message("Bounds")
                for var in bounded:
                    # An infinite bound shows as the library's infinity, 1e+100.
                    lb, ub = _unmap_infinity(var.lb), _unmap_infinity(var.ub)
                    name = str(var.varName)
                    if lb == ub:
                        self.message("  %s = %g" % (name, lb))
                    elif lb <= -1e30 and ub >= 1e30:
                        self.message("  %s free" % name)
                    else:
                        self.message("  %g <= %s <= %g" % (lb, name, ub))
            if binaries:
                self.message("Binaries")
                self._splitlongmessage("  %s" % binaries)
            if integers:
                self.message("General Integers")
                self._splitlongmessage("  %s" % integers)
        elif isinstance(obj, Constr):
            sense = obj.sense
            sensetext = "=" if sense == QRX.EQUAL else "<=" if sense == QRX.LESS_EQUAL else ">="
            self._splitlongmessage("  %s: %s %s %g" % (str(obj.constrName), str(self.getRow(obj)),
                                                       sensetext, obj.rhs))
        elif isinstance(obj, QConstr):
            sense = obj.qcsense
            sensetext = "=" if sense == QRX.EQUAL else "<=" if sense == QRX.LESS_EQUAL else ">="
            self._splitlongmessage("  %s: %s %s %g" % (str(obj.qcName), str(self.getQCRow(obj)),
                                                       sensetext, obj.qcrhs))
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
            self._Model__vars = [_new_var(cmodel, i) for i in range(counts[0])]
            self._Model__livevars = counts[0]
            self._Model__delvars = False
            self._Model__constrs = [_new_constr(cmodel, i) for i in range(counts[1])]
            self._Model__liveconstrs = counts[1]
            self._Model__delconstrs = False
            self._Model__sos = [SOS(cmodel, -1) for i in range(counts[2])]
            self._Model__qconstrs = [QConstr(cmodel, -1) for i in range(counts[3])]
            self._Model__genconstrs = [GenConstr(cmodel, -1) for i in range(counts[4])]
            self.update()
        finally:
            gc.set_threshold(threshold)
        return None

    def _Model__getVar(self, j):
        self._Model__setup()
        return self._Model__vars[j]

    def _Model__getConstr(self, i):
        self._Model__setup()
        return self._Model__constrs[i]

    def _Model__getSOS(self, s):
        self._Model__setup()
        return self._Model__sos[s]

    def _Model__getQConstr(self, i):
        self._Model__setup()
        return self._Model__qconstrs[i]

    def _Model__getGenConstr(self, i):
        self._Model__setup()
        return self._Model__genconstrs[i]

    def _Model__owns(self, object):
        return object._cmodel is self._cmodel

    def _Model__isAttrAvailable(self, attrname):
        data = __stringtobytes(attrname)
        cdef const char *cname = data
        return int(QRXisattravailable(<QRXmodel *> __ptr(self._cmodel), cname))

    def getVars(self):
        """Return the variables of the model as of its last update."""
        self._Model__setup()
        return self._Model__vars[:self._Model__livevars]

    def getConstrs(self):
        """Return the linear constraints of the model as of its last update."""
        self._Model__setup()
        return self._Model__constrs[:self._Model__liveconstrs]

    def getJSONSolution(self):
        """The current solution information of the model as a JSON text."""
        cdef char *buff = NULL
        cdef int rc
        _check_live(self._cmodel)
        rc = QRXgetjsonsolution(<QRXmodel *> __ptr(self._cmodel), &buff)
        if rc:
            raise QuorixError(rc, self)
        if buff == NULL:
            return ""
        try:
            return (<bytes> buff).decode("UTF-8")
        finally:
            QRXfree(buff)

    def getSOSs(self):
        """Return the SOS constraints of the model as of its last update."""
        self._Model__setup()
        return [s for s in self._Model__sos if s.__cindex__() >= 0]

    def getQConstrs(self):
        """Return the quadratic constraints of the model as of its last update."""
        self._Model__setup()
        return [q for q in self._Model__qconstrs if q.__cindex__() >= 0]

    def getGenConstrs(self):
        """Return the general constraints of the model as of its last update."""
        self._Model__setup()
        return [g for g in self._Model__genconstrs if g.__cindex__() >= 0]

    def getVarByName(self, name):
        """ROUTINE:
          getVarByName(name)

        PURPOSE:
          The variable of that name as of the last update (letter case counts); among
          variables sharing the name, the one with the lowest index.

        RETURN VALUE:
          A Var, or None.

        EXAMPLE:
          x = model.getVarByName("x[1,2]")
        """
        cdef const char *cname
        cdef int index = -1, rc
        self._Model__setup()
        data = __stringtobytes(name)
        cname = data
        rc = QRXgetvarbyname(<QRXmodel *> __ptr(self._cmodel), cname, &index)
        if rc:
            raise QuorixError(rc, self)
        if index < 0:
            return None
        return self._Model__vars[index]

    def getConstrByName(self, name):
        """ROUTINE:
          getConstrByName(name)

        PURPOSE:
          The linear constraint of that name as of the last update (letter case
          counts); among constraints sharing the name, the one with the lowest index.

        RETURN VALUE:
          A Constr, or None.

        EXAMPLE:
          c = model.getConstrByName("c[0]")
        """
        cdef const char *cname
        cdef int index = -1, rc
        self._Model__setup()
        data = __stringtobytes(name)
        cname = data
        rc = QRXgetconstrbyname(<QRXmodel *> __ptr(self._cmodel), cname, &index)
        if rc:
            raise QuorixError(rc, self)
        if index < 0:
            return None
        return self._Model__constrs[index]

    def getConcurrentEnv(self, num):
        """The environment of concurrent instance num, for setting its parameters."""
        return _sub_env(self, num, False)

    def discardConcurrentEnvs(self):
        """Discard the concurrent environments of the model."""
        return _discard_sub_envs(self, False)

    def getMultiobjEnv(self, num):
        """The environment of multi-objective priority level num."""
        return _sub_env(self, num, True)

    def discardMultiobjEnvs(self):
        """Discard the multi-objective environments of the model."""
        return _discard_sub_envs(self, True)

    def optimize(self, callback=None):
        """Optimize the model; a callback function, when given, is called with the model
        and the where code at the solver's callback points."""
        return _run_computation(self, callback, False)

    def optimizeBatch(self):
        """Submit the model as a batch optimization request; returns the batch ID."""
        return _optimize_batch(self)

    def computeIIS(self, callback=None):
        """Compute an irreducible inconsistent subsystem of an infeasible model; a
        callback function is called as in optimize."""
        return _run_computation(self, callback, True)

    def tune(self):
        """Run the parameter tuning tool on the model."""
        return _tune(self)

    def getTuneResult(self, i):
        """Load tuning result number i into the model's parameters."""
        cdef int rc, ci
        _check_live(self._cmodel)
        cmodel = self._cmodel
        ci = i
        rc = QRXgettuneresult(<QRXmodel *> __ptr(cmodel), ci)
        if rc:
            raise QuorixError(rc, self)
        return None

    def remove(self, items):
        """ROUTINE:
          remove(items)

        PURPOSE:
          Queue the removal of model elements; they leave the model at the next update.

        ARGUMENTS:
          items: a Var, Constr, QConstr, SOS or GenConstr, or any nesting of lists,
            tuples and dicts (their values) of them, or an MVar or MConstr

        RETURN VALUE:
          None.

        EXAMPLE:
          model.remove([x, y, c0])
          model.remove(model.getConstrs())
        """
        if isinstance(items, (list, tuple)):
            for item in items:
                self.remove(item)
        elif isinstance(items, dict):
            for item in items.values():
                self.remove(item)
        elif isinstance(items, MConstr):
            for item in items._constrarr.flat:
                self.remove(item)
        elif isinstance(items, MVar):
            for item in items._vararr.flat:
                self.remove(item)
        else:
            self._removeone(items)
        return None

    def _removeone(self, item):
        # Queues the removal of one element for the next update.
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        if not isinstance(item, (Constr, MConstr, Var, MVar, SOS, QConstr, GenConstr)):
            raise QuorixError(-1, "Item to be removed not a Var, MVar, Constr, MConstr, "
                                  "SOS, QConstr, or GenConstr")
        if item._cmodel is not self._cmodel:
            raise QuorixError(-1, "Item to be removed is not in model")
        self._Model__setup()
        for listname, field in _MODEL_MIRRORS:
            if hasattr(item, field):
                break
        else:
            raise QuorixError(-1, "Item to be removed not a Var, MVar, Constr, MConstr, "
                                  "SOS, QConstr, or GenConstr")
        cdef int code = getattr(item, field)
        if code == -1:
            for kind, what in _REMOVEONE_MISSING:
                if isinstance(item, kind):
                    raise QuorixError(-1, "Tried to remove " + what + " that does not exist")
        if code < 0:
            return None
        setattr(item, field, -code - 3)
        if field == "_colno":
            self._Model__delvars = True
        elif field == "_rowno":
            self._Model__delconstrs = True
        return None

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

    def update(self):
        """Apply the pending changes of the model."""
        cdef QRXmodel *cmodel
        cdef int rc, kind
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        cmodel = <QRXmodel *> __ptr(self._cmodel)
        for i in range(self._Model__newranges):
            self._Model__vars.append(_new_var(self._cmodel, -1))
        self._Model__newranges = 0
        for kind, (listname, field) in enumerate(_MODEL_MIRRORS):
            handles = getattr(self, listname)
            if handles is None:
                continue
            if kind < 2:
                _model_update_indexed(self, kind, handles, listname, field)
            else:
                _model_update_scanned(self, kind, handles, listname, field)
        self._Model__updatemode = -1
        with nogil:
            rc = QRXupdatemodel(cmodel)
        if rc:
            raise QuorixError(rc, self)
        _flush_starts(self)
        return None

    def copy(self):
        """Return an independent copy of the model as of its last update."""
        cdef QRXmodel *newmodel = NULL
        if self._cmodel is not None:
            newmodel = QRXcopymodel(<QRXmodel *> __ptr(self._cmodel))
        if newmodel == NULL:
            raise QuorixError(-1, "Failed to create copy")
        return Model(cmodel=__wrapptr(newmodel), env=self._uenv)

    def write(self, filename):
        """Write the model, or data of it, to a file whose kind follows from the name's
        suffix (.mps, .lp, .sol, .bas, .hnt, .attr, .prm, .json, ...; .gz, .bz2, .zip
        and .7z compress)."""
        cdef const char *cname
        cdef QRXmodel *cmodel
        cdef int rc
        data = __stringtobytes(filename)
        cname = data
        if QRXismodelfile(cname) or QRXisattrfile(cname):
            # The model is written as of its pending changes, which a running
            # optimization (a callback of it included) may not apply.
            _check_live(self._cmodel)
            if _model_key(self._cmodel) in _computing:
                raise QuorixError(QRX.ERROR_OPTIMIZATION_IN_PROGRESS,
                                  "Unable to write the model while it is being optimized")
            self.update()
        cmodel = <QRXmodel *> __ptr(self._cmodel)
        with nogil:
            rc = QRXwrite(cmodel, cname)
        if rc:
            raise QuorixError(rc, self)
        return None

    def getParamInfo(self, paramname):
        """ROUTINE:
          getParamInfo(paramname)

        PURPOSE:
          Describe one parameter of this model.

        ARGUMENTS:
          paramname: the parameter's name, or a pattern that matches exactly one name

        RETURN VALUE:
          (name, type, value, minimum, maximum, default), or None when the name
          matches no parameter or several (a notice goes to the model's log).

        EXAMPLE:
          print(model.getParamInfo("TimeLimit"))
        """
        env = _model_paramenv(self)
        names = env._paramlist(paramname)
        if len(names) > 1:
            self._splitlongmessage("Matching parameters:" + str(names))
            return None
        if not names:
            self.message("No parameters matching '" + paramname + "' found")
            return None
        return env._getParamInfo(names[0])[:6]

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
        ind, val = _model_terms(self, lin)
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
            _raise_refused_change(self, rc)
        return None

    def setObjectiveN(self, expr, index, priority=0, weight=1.0, abstol=1e-6, reltol=0.0,
                      name=""):
        """Set objective number index of a multi-objective model from a linear
        expression, with its priority, weight, tolerances and name."""
        cdef carray.array lind, lval
        cdef int lnz, i, rc, cindex, cpriority
        cdef double cweight, cabstol, creltol, objcon
        cdef const char *cname
        self._Model__setup()
        if isinstance(expr, QuadExpr):
            raise QuorixError(-1, "Objective must be linear for multi-objective model")
        if isinstance(expr, (MVar, MLinExpr)):
            return self._setMObjectiveN(expr, index, priority, weight, abstol, reltol, name)
        lin = expr if isinstance(expr, LinExpr) else __simpleexpr(expr)
        objcon = lin.getConstant()
        lnz = lin.size()
        lind, lval = _model_ints(lnz), _model_doubles(lnz)
        for i in range(lnz):
            var = lin.getVar(i)
            lind.data.as_ints[i] = var.__cindex__()
            lval.data.as_doubles[i] = lin.getCoeff(i)
            if not self._Model__owns(var) or lind.data.as_ints[i] < 0:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        uname = __stringtobytes(name)
        cindex = index
        cpriority = priority
        cweight = weight
        cabstol = abstol
        creltol = reltol
        cname = uname
        rc = QRXsetobjectiven(<QRXmodel *> __ptr(self._cmodel), cindex, cpriority, cweight,
                              cabstol, creltol, cname, objcon, lnz, lind.data.as_ints,
                              lval.data.as_doubles)
        if rc:
            _raise_refused_change(self, rc)
        return None

    def _setMObjectiveN(self, mexpr, index, priority, weight, abstol, reltol, name):
        import numpy
        cdef int[::1] codes, positions, lind
        cdef double[::1] coefs, lval
        cdef int lnz, k, rc, cindex, cpriority
        cdef double cweight, cabstol, creltol, objcon
        cdef const char *cname
        if isinstance(mexpr, MVar):
            mexpr = mexpr._tomlinexpr()
        if mexpr.shape[0] != 1:
            raise QuorixError(-1, "Linear objective must reduce to a scalar")
        mexpr._flatten()
        # A transposed expression of length one is one column: read as its plain row.
        _mlin_plain_form(mexpr)
        objcon = float(mexpr._b[0])
        codes = numpy.require(mexpr._x._idxarr(), dtype=numpy.int32, requirements=["C"])
        matrix = mexpr._A
        positions = numpy.require(matrix.indices, dtype=numpy.int32, requirements=["C"])
        coefs = numpy.require(matrix.data, dtype=numpy.float64, requirements=["C"])
        lnz = <int> matrix.nnz
        lind = numpy.empty(max(lnz, 1), dtype=numpy.int32)
        lval = numpy.empty(max(lnz, 1), dtype=numpy.float64)
        for k in range(lnz):
            lind[k] = codes[positions[k]]
            lval[k] = coefs[k]
        QRXclean2(&lnz, &lind[0], &lval[0])
        uname = __stringtobytes(name)
        cindex = index
        cpriority = priority
        cweight = weight
        cabstol = abstol
        creltol = reltol
        cname = uname
        rc = QRXsetobjectiven(<QRXmodel *> __ptr(self._cmodel), cindex, cpriority, cweight,
                              cabstol, creltol, cname, objcon, lnz, &lind[0], &lval[0])
        if rc:
            _raise_refused_change(self, rc)
        return None

    def getObjective(self, index=None):
        """Return the objective (or objective number index) as a LinExpr or QuadExpr."""
        cdef carray.array qrow, qcol, qval
        cdef int qnz = 0, rc, i
        allvars = self.getVars()
        if index is None:
            linobj = LinExpr(self.getAttr("ObjCon"))
            obj = self.getAttr("Obj", allvars) if allvars else []
            for i in range(len(obj)):
                if obj[i] != 0:
                    linobj.addTerms(obj[i], allvars[i])
        else:
            objNumber0 = self.params.objNumber
            self.setParam("objNumber", index)
            try:
                linobj = LinExpr(self.getAttr("ObjNCon"))
                objn = self.getAttr("ObjN", allvars) if allvars else []
            finally:
                self.setParam("objNumber", objNumber0)
            for i in range(len(objn)):
                if objn[i] != 0:
                    linobj.addTerms(objn[i], allvars[i])
            if index > 0:
                return linobj
        numquad = self.getAttr("NumQNZs")
        if numquad == 0:
            return linobj
        quadobj = QuadExpr()
        quadobj.add(linobj)
        qrow, qcol, qval = _model_ints(numquad), _model_ints(numquad), _model_doubles(numquad)
        rc = QRXgetq(<QRXmodel *> __ptr(self._cmodel), &qnz, qrow.data.as_ints,
                     qcol.data.as_ints, qval.data.as_doubles)
        if rc:
            raise QuorixError(rc, self)
        for i in range(qnz):
            quadobj.addTerms(qval.data.as_doubles[i], self._Model__getVar(qrow.data.as_ints[i]),
                             self._Model__getVar(qcol.data.as_ints[i]))
        return quadobj

    def setPWLObj(self, var, x, y):
        """Set a piecewise-linear objective on var from the breakpoints (x[i], y[i]); the
        points take effect at the next update."""
        cdef carray.array cx, cy
        cdef Py_ssize_t count, i
        cdef int rc, col
        _check_live(self._cmodel)
        if not isinstance(var, Var):
            raise QuorixError(-1, "First argument must be a Var")
        if len(x) != len(y):
            raise QuorixError(-1, "Arguments x and y must have the same length")
        count = len(x)
        # One more entry than needed: an empty list still has an address to hand over.
        cx = _model_doubles(count + 1)
        cy = _model_doubles(count + 1)
        for i in range(count):
            cx.data.as_doubles[i] = x[i]
            cy.data.as_doubles[i] = y[i]
        cmodel = self._cmodel
        # A handle of another model would name a variable of this one by its index.
        if not self._Model__owns(var):
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        col = var.__cindex__()
        rc = QRXsetpwlobj(<QRXmodel *> __ptr(cmodel), col, <int> count, cx.data.as_doubles,
                          cy.data.as_doubles)
        if rc:
            _raise_refused_change(self, rc)
        return None

    def getPWLObj(self, var):
        """The breakpoints of the piecewise-linear objective of var as of the last update,
        a list of (x, y) pairs; empty when var has none."""
        cdef carray.array cx, cy
        cdef int rc, col, npoints = 0, i
        if not isinstance(var, Var):
            raise QuorixError(-1, "First argument must be a Var")
        # A model wrapped around a library model builds its mirrors on first need.
        self._Model__setup()
        col = var.__cindex__()
        if col < 0 or col >= self._Model__livevars:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        rc = QRXgetpwlobj(<QRXmodel *> __ptr(self._cmodel), col, &npoints, NULL, NULL)
        if rc:
            raise QuorixError(rc, self)
        cx = _model_doubles(npoints + 1)
        cy = _model_doubles(npoints + 1)
        rc = QRXgetpwlobj(<QRXmodel *> __ptr(self._cmodel), col, &npoints, cx.data.as_doubles,
                          cy.data.as_doubles)
        if rc:
            raise QuorixError(rc, self)
        return [(cx.data.as_doubles[i], cy.data.as_doubles[i]) for i in range(npoints)]

    def setParam(self, paramname, newval):
        """ROUTINE:
          setParam(paramname, newval)

        PURPOSE:
          Set a parameter of this model only (its own copy of the environment).

        ARGUMENTS:
          paramname: the parameter's name (case and underscores ignored), or a pattern
            with '*' and '?' that matches exactly one name
          newval: the new value, or "default" for the parameter's default

        RETURN VALUE:
          None.

        EXAMPLE:
          model.setParam("TimeLimit", 60)
        """
        _model_paramenv(self).setParam(paramname, newval)
        return None

    def fixTuneParam(self, paramname):
        """ROUTINE:
          fixTuneParam(paramname)

        PURPOSE:
          Keep a parameter at its current value while this model is tuned.

        ARGUMENTS:
          paramname: the parameter's name, or a pattern that matches exactly one name

        RETURN VALUE:
          None.

        EXAMPLE:
          model.fixTuneParam("Method")
        """
        _model_paramenv(self).fixTuneParam(paramname)
        return None

    def resetParams(self):
        """ROUTINE:
          resetParams()

        PURPOSE:
          Reset every parameter of this model to its default.

        RETURN VALUE:
          None.

        EXAMPLE:
          model.resetParams()
        """
        env = _model_paramenv(self)
        env.resetParams()
        if (quorix._quorix__interactive and
                self._uenv is quorix._getdefaultenv(create=False)):
            env.setParam("LogFile", "quorix.log")
        return None

    def read(self, filename):
        """Read data for the model (MIP start, basis, branching priorities, hints,
        attributes, parameters) from a file; '*' and '?' pick the first matching name."""
        cdef const char *cname
        cdef QRXmodel *cmodel
        cdef int rc
        _check_live(self._cmodel)
        if "*" in filename or "?" in filename:
            names = glob.glob(filename)
            if not names:
                self.message("No file matching '" + filename + "' found")
                return None
            filename = names[0]
        data = __stringtobytes(filename)
        cname = data
        cmodel = <QRXmodel *> __ptr(self._cmodel)
        with nogil:
            rc = QRXread(cmodel, cname)
        if rc:
            raise QuorixError(rc, self)
        if ".mst" in filename:
            self.message("Read MIP start from file " + filename)
        elif ".prm" in filename:
            self.message("Read parameters from file " + filename)
        elif ".ord" in filename:
            self.message("Read branching order from file " + filename)
        elif ".bas" in filename:
            self.message("Read basis from file " + filename)
        return None

    def getAttr(self, attrname, objs=None):
        """Query the value of a model attribute, or of an element attribute for elements."""
        _check_live_attr(self, attrname)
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
        if isinstance(objs, (MVar, MConstr)):
            # As for a list of its elements, in one call; the values keep its shape.
            import numpy
            if kind != objs._typeenum:
                element = "Var" if objs._typeenum == 1 else "Constr"
                raise AttributeError("'quorixpy." + element + "' object has no attribute '"
                                     + attrname + "'")
            codes = objs._idxarr()
            values = __gettypedattrlist(self, attrname, datatype, codes.flatten().tolist())
            return numpy.array(values, dtype=_MATRIX_ATTR_DTYPES[datatype]).reshape(codes.shape)
        if hasattr(type(objs), "__iter__"):
            return __gettypedattrlist(self, attrname, datatype,
                                      [obj.__cindex__() for obj in objs])
        raise QuorixError(-1, "Unrecognized argument to getAttr")

    def setAttr(self, attrname, arg1, arg2=None):
        """Set a model attribute, or an element attribute for a list or dict of elements."""
        _check_live_attr(self, attrname)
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
        if _queue_starts(self, attrname, [objlist[i] for i in range(n)], vallist):
            return None
        indices = [objlist[i].__cindex__() for i in range(n)]
        __settypedattrlist(self, attrname, datatype, indices, vallist, settable != 0 and kind != 0)
        return None

    def prefetchAttr(self, attrname):
        """Mark an attribute for fetching ahead of its first read."""
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        __prefetchattr(self, attrname)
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

    def relax(self):
        """A new Model holding the continuous relaxation of this model."""
        return _derived_model(self, _DERIVE_RELAX)

    def fixed(self):
        """A new Model holding this model with its integer variables fixed at their
        values in the current solution."""
        return _derived_model(self, _DERIVE_FIXED)

    def presolve(self):
        """A new Model holding the presolved model."""
        return _derived_model(self, _DERIVE_PRESOLVE)

    def dualize(self):
        """A new Model holding the dual of this (linear) model."""
        return _derived_model(self, _DERIVE_DUAL)

    def feasibility(self):
        """A new Model holding the feasibility model: this model without objective."""
        return _derived_model(self, _DERIVE_FEASIBILITY)

    def linearize(self):
        """A new Model holding this model with its quadratic parts linearized."""
        return _derived_model(self, _DERIVE_LINEARIZE)

    def singleScenarioModel(self):
        """A new Model holding the scenario that ScenarioNumber selects of a
        multi-scenario model."""
        return _derived_model(self, _DERIVE_SCENARIO)

    def _Model__feasrelax(self, relaxobjtype, minrelax, vlen, clen, vars, lbpen, ubpen,
                          constrs, rhspen):
        return _feasrelax_run(self, relaxobjtype, minrelax, vlen, clen, vars, lbpen, ubpen,
                              constrs, rhspen)

    def feasRelaxS(self, relaxobjtype, minrelax, vrelax, crelax):
        """Relax all variable bounds (vrelax), all linear constraints (crelax) or both,
        with unit penalties, in place; relaxobjtype 0 linear, 1 quadratic, 2 cardinality.
        Returns the least total penalty with minrelax, else 0.0 (0 when nothing is
        relaxed)."""
        return _feasrelax_all(self, relaxobjtype, minrelax, vrelax, crelax)

    def feasRelax(self, relaxobjtype, minrelax, vars, lbpen, ubpen, constrs, rhspen):
        """Relax the bounds of the listed variables and the listed constraints in place,
        with the penalties per unit of violation given position by position (None: that
        kind not relaxed). Returns as feasRelaxS."""
        return _feasrelax_listed(self, relaxobjtype, minrelax, vars, lbpen, ubpen, constrs,
                                 rhspen)

    def printAttr(self, attrname, filter="*"):
        """Write the values of one or more attributes to the log as a table."""
        import fnmatch
        if isinstance(attrname, str):
            names = [attrname]
        elif hasattr(type(attrname), "__iter__"):
            names = attrname
        else:
            raise QuorixError(0, "Invalid argument")
        numeric = {}
        kind = 0
        for i in range(len(names)):
            datatype, objkind, settable = __getattrinfo(self, names[i])
            numeric[names[i]] = datatype in (1, 2)
            if i == 0:
                kind = objkind
            elif objkind != kind:
                raise QuorixError(0, "Attribute types are not compatible")
        self.message("")
        headings = ("", "Variable", "Constraint", "SOS", "QConstraint", "GenConstr")
        header = "" if kind == 0 else "%12s " % headings[kind]
        for name in names:
            header += "%12s " % name
        self.message(header)
        self.message("-" * (13 * len(names) - 1 if kind == 0 else 13 * len(names) + 12))
        if kind == 0:
            line = ""
            for name in names:
                line += ("%12g " if numeric[name] else "%12s ") % self.getAttr(name)
            self.message(line)
            return None
        elements = (None, self.getVars, self.getConstrs, self.getSOSs, self.getQConstrs,
                    self.getGenConstrs)[kind]()
        if kind == 3:
            elemnames = ["SOS" + str(s.__cindex__()) for s in elements]
        else:
            nameattr = (None, "VarName", "ConstrName", None, "QCName", "GenConstrName")[kind]
            elemnames = self.getAttr(nameattr, elements) if elements else []
        values = [self.getAttr(name, elements) if elements else [] for name in names]
        for i in range(len(elements)):
            if not fnmatch.fnmatch(elemnames[i], filter):
                continue
            row = [v[i] for v in values]
            shown = False
            for k in range(len(names)):
                if not numeric[names[k]] or abs(row[k]) > 1e-6:
                    shown = True
            if not shown:
                continue
            line = "%12s " % elemnames[i]
            for k in range(len(names)):
                line += ("%12g " if numeric[names[k]] else "%12s ") % row[k]
            self.message(line)
        return None

    def _getConstrName(self, index):
        # A name for an index that counts linear, quadratic, SOS and general
        # constraints one after the other.
        numconstrs = self.NumConstrs
        if index < numconstrs:
            name = self.getConstrs()[index].ConstrName
            return name if name != "" else "R" + str(index)
        index -= numconstrs
        numqconstrs = self.NumQConstrs
        if index < numqconstrs:
            name = self.getQConstrs()[index].QCName
            return name if name != "" else "QC" + str(index)
        index -= numqconstrs
        numsos = self.NumSOS
        if index < numsos:
            return "SOS" + str(index)
        index -= numsos
        name = self.getGenConstrs()[index].GenConstrName
        return name if name != "" else "GC" + str(index)

    def printQuality(self):
        """Write the largest violations of the current solution to the log."""
        self.message("")
        name = self.ModelName
        if name == "":
            name = "Unnamed"
        self.message("Solution quality statistics for model " + name + " :")
        varname = lambda attr: lambda: self.getVars()[self.getAttr(attr)].varName
        constrname = lambda: self._getConstrName(self.getAttr("ConstrVioIndex"))
        if self.IsMIP == 1:
            if self.SolCount == 0:
                raise QuorixError(0, "No solution information available")
            rows = (("Bound", self.BoundVio, varname("BoundVioIndex")),
                    ("Constraint", self.ConstrVio, constrname),
                    ("Integrality", self.IntVio, varname("IntVioIndex")))
            self.message("  Maximum violation:")
            for label, value, lookup in rows:
                line = "    %s : %.8e" % (label.ljust(11), value)
                if value > 0:
                    line += _model_vioname(lookup)
                self.message(line)
            return None
        try:
            bound, sbound = self.BoundVio, self.BoundSVio
            constr, sconstr = self.ConstrVio, self.ConstrSVio
        except Exception:
            raise QuorixError(0, "No solution information available")
        try:
            dual, sdual = self.DualVio, self.DualSVio
        except Exception:
            dual, sdual = -1, 0
        try:
            compl = self.ComplVio
        except Exception:
            compl = 0
        rows = [("Bound", bound, sbound, varname("BoundVioIndex")),
                ("Constraint", constr, sconstr, constrname)]
        if dual > -1:
            rows.append(("Dual", dual, sdual,
                         lambda: self.getConstrs()[self.getAttr("DualVioIndex")].constrName))
        self.message("  Maximum violation (unscaled/scaled):")
        for label, value, svalue, lookup in rows:
            line = "    %s : %.8e / %.8e" % (label.ljust(15), value, svalue)
            if value > 0:
                line += _model_vioname(lookup)
            self.message(line)
        if compl > 1e-12:
            line = "    %s : %.8e" % ("Complementarity", compl)
            if compl > 0:
                suffix = _model_vioname(varname("ComplVioIndex"))
                if suffix:
                    line += " " + " " * 16 + suffix
            self.message(line)
        return None

    def printStats(self):
        """Write the model's sizes and coefficient ranges to the log."""
        # Every attribute is read before the first line, so a failed read prints nothing.
        numconstrs, numvars, numnzs = self.NumConstrs, self.NumVars, self.NumNZs
        numbin, numint, numsos = self.NumBinVars, self.NumIntVars, self.NumSOS
        numq, numgen, numqnzs = self.NumQConstrs, self.NumGenConstrs, self.NumQCNZs
        numpwl, name = self.NumPWLObjVars, self.ModelName
        mincoeff, maxcoeff = self.MinCoeff, self.MaxCoeff
        minobj, maxobj = self.MinObjCoeff, self.MaxObjCoeff
        minrhs, maxrhs = self.MinRHS, self.MaxRHS
        minbound, maxbound = self.MinBound, self.MaxBound
        if name == "":
            name = "Unnamed"
        self.message("")
        self.message("Statistics for model " + name + ":")
        self.message("  Linear constraint matrix    : %d Constrs, %d Vars, %d NZs" %
                     (numconstrs, numvars, numnzs))
        if numbin + numint > 0:
            self.message("  Variable types              : %d Continuous," % (numvars - numint))
            if numbin > 0:
                self.message("%d Integer (%d Binary)" % (numint, numbin))
            else:
                self.message("%d Integer" % numint)
        if numpwl > 0:
            self.message("  PWL Objective variables     : %d" % numpwl)
        if numsos > 0:
            self.message("  SOS constraints             : %d" % numsos)
        if numq > 0:
            self.message("  Quadratic constraints       : %d Constrs, %d NZs" % (numq, numqnzs))
        if numgen > 0:
            self.message("  General constraints         : %d Constrs" % numgen)
        self.message("  Matrix coefficient range    : [ %g, %g ]" % (mincoeff, maxcoeff))
        self.message("  Objective coefficient range : [ %g, %g ]" % (minobj, maxobj))
        self.message("  Variable bound range        : [ %g, %g ]" % (minbound, maxbound))
        self.message("  RHS coefficient range       : [ %g, %g ]" % (minrhs, maxrhs))
        return None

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
            _raise_refused_change(self, rc)
        code = len(self._Model__vars) if self._Model__getupdatemode() == 1 else -1
        var = _new_var(self._cmodel, code)
        self._Model__vars.append(var)
        return var

    def addVars(self, *indexes, **kwargs):
        """ROUTINE:
          addVars(*indexes, lb=0.0, ub=QRX.INFINITY, obj=0.0, vtype=QRX.CONTINUOUS, name="")

        PURPOSE:
          Add one variable per key of the index arguments, in a single library call.

        ARGUMENTS:
          indexes: one or more index arguments; an int k stands for 0 .. k-1, any other
            iterable for its elements; several arguments give their product as tuples
          lb, ub, obj, vtype: one value for all, a (nested) list in key order, or a dict
            keyed like the result (missing keys take the default)
          name: a base name (variables are named name[key]), or names per key

        RETURN VALUE:
          A tupledict from each key to its new Var.

        EXAMPLE:
          x = model.addVars(2, 3, ub=1.0, name="x")   # x[0,0] .. x[1,2]

        NOTES:
          Duplicate keys raise KeyError and add nothing.
        """
        cdef Py_ssize_t n, i, pos, total
        cdef int cn, rc, first
        cdef carray.array lb, ub, obj
        cdef bytearray vtypes
        cdef char *ctype_data
        cdef char ctype
        cdef vector[char*] cnames
        cdef char **pnames = NULL
        cdef vector[char] textbuf
        cdef vector[size_t] offsets
        cdef const char *stem_c = NULL
        cdef size_t stemlen = 0, at
        cdef char *base
        if self._cmodel is None:
            raise QuorixError(0, "Model has already been freed")
        unexpected = [key for key in kwargs
                      if key not in ("lb", "ub", "obj", "vtype", "name")]
        if unexpected:
            raise TypeError("addVars() got unexpected keyword argument(s) " + str(unexpected))
        lister = Model._Model__listify(*indexes, **dict(kwargs))
        n = lister.len
        if n == 0:
            return tupledict()
        keys = lister.index
        # Checked before anything is added, so a refused call leaves the model as it was.
        cdef dict positions = _new_dict(n)
        for i in range(n):
            positions[keys[i]] = i
        if len(positions) < n:
            raise KeyError("Duplicate keys in Model.addVars()")
        self._Model__setup()

        names = None
        # A str stem names each key as it is encoded: no list of the texts first.
        stemmed = False
        stem = kwargs.get("name", "")
        if isinstance(stem, str) and stem == "":
            names = None
        elif stem is None:
            names = None
        elif isinstance(stem, str):
            stemmed = True
        else:
            names = lister.listify("name", "")
            _addvars_count("name", len(names), n)
            if names[0] and names[0] == names[-1]:
                names = [_indexname(names[0], key) for key in keys]
        if names is not None or stemmed:
            # Each name and its terminator, one after the other in a single buffer.
            offsets.resize(n)
            total = 0
            if stemmed and type(stem) is str:
                # (A str subclass goes through _indexname, which formats it with %s.)
                try:
                    stemdata = (<str> stem).encode("ascii")
                except UnicodeEncodeError:
                    stemdata = None
                if stemdata is not None:
                    # Names of int and int-tuple keys are written straight into the buffer.
                    stem_c = stemdata
                    stemlen = len(stemdata)
            for i in range(n):
                at = textbuf.size()
                offsets[i] = at
                if stem_c != NULL and _key_indexname(stem_c, stemlen, keys[i], textbuf):
                    total += textbuf.size() - at - 1
                    continue
                nm = _indexname(stem, keys[i]) if stemmed else names[i]
                if not isinstance(nm, str):
                    raise TypeError("Variable names must be strings, not " + type(nm).__name__)
                try:
                    data = (<str> nm).encode("ascii")
                except UnicodeEncodeError:
                    raise OverflowError(("Cannot convert ", nm, "to ASCII characters")) from None
                total += len(data)
                textbuf.insert(textbuf.end(), <char *> data, (<char *> data) + len(data))
                textbuf.push_back(0)
            if total > 0:
                try:
                    cnames.resize(n)
                except MemoryError:
                    raise QuorixError(QRX.ERROR_OUT_OF_MEMORY,
                                      "Out of memory for variable namespace") from None
                base = textbuf.data()
                for i in range(n):
                    cnames[i] = base + offsets[i]
                pnames = cnames.data()

        lb, ub, obj = _model_doubles(n), _model_doubles(n), _model_doubles(n)
        _addvars_fill(lb.data.as_doubles, n, lister, "lb", kwargs.get("lb", 0.0), 0.0)
        _addvars_fill(ub.data.as_doubles, n, lister, "ub", kwargs.get("ub", QRX.INFINITY),
                      QRX.INFINITY)
        _addvars_fill(obj.data.as_doubles, n, lister, "obj", kwargs.get("obj", 0.0), 0.0)
        vtypes = bytearray(n)
        ctype_data = vtypes
        vt = kwargs.get("vtype", QRX.CONTINUOUS)
        if isinstance(vt, str):
            ctype = _vtype_code(vt)
            for i in range(n):
                ctype_data[i] = ctype
        else:
            vtlist = lister.listify("vtype", QRX.CONTINUOUS)
            _addvars_count("vtype", len(vtlist), n)
            for i in range(n):
                ctype_data[i] = _vtype_code(vtlist[i])

        cn = n
        rc = QRXaddvars(<QRXmodel *> __ptr(self._cmodel), cn, 0, NULL, NULL, NULL,
                        obj.data.as_doubles, lb.data.as_doubles, ub.data.as_doubles, ctype_data,
                        pnames)
        if rc:
            _raise_refused_change(self, rc)
        cmodel = self._cmodel
        # n new wrappers at once: collections in between would only walk them again.
        threshold = gc.get_threshold()
        gc.set_threshold(max(threshold[0], n), threshold[1], threshold[2])
        try:
            if self._Model__getupdatemode() == 1:
                first = len(self._Model__vars)
                newvars = [_new_var(cmodel, first + i) for i in range(n)]
            else:
                newvars = [_new_var(cmodel, -1) for i in range(n)]
        finally:
            gc.set_threshold(*threshold)
        result = _tupledict_of(keys, newvars)
        self._Model__vars.extend(newvars)
        # What setord(keys) builds: the keys are distinct, so their positions are these.
        result._tupledict__pos = positions
        result.clean()
        return result

    def addMVar(self, shape, lb=None, ub=None, obj=None, vtype=None, name=None):
        """ROUTINE:
          addMVar(shape, lb=None, ub=None, obj=None, vtype=None, name=None)

        PURPOSE:
          Add a matrix of variables of the given shape in one call.

        ARGUMENTS:
          shape: an int or a tuple of ints
          lb, ub, obj, vtype: one value for all, or an array (or nested list) of the
            shape; None takes the default of addVars
          name: a base name (element k in row-major order is named name[k])

        RETURN VALUE:
          An MVar holding the new variables in row-major order.

        EXAMPLE:
          x = model.addMVar((2, 3), ub=1.0, name="x")
        """
        import numpy
        if type(shape) is not tuple:
            shape = (shape,)
        count = 1
        for extent in shape:
            # NumPy's reshape of this release takes any negative extent as the one to
            # infer; only -1 means that, the others are refused as NumPy's rule says.
            if isinstance(extent, int) and extent < -1:
                raise ValueError("negative dimensions are not allowed")
            count = count * extent
        if type(count) is int:
            # The shape's own faults (two extents to infer) before anything is added.
            numpy.empty(max(count, 0), dtype=numpy.int8).reshape(shape)
        kwargs = {}
        for key, value in (("lb", lb), ("ub", ub), ("obj", obj), ("vtype", vtype),
                           ("name", name)):
            if value is not None:
                kwargs[key] = value
        newvars = self.addVars(count, **kwargs)
        return MVar(newvars.values(), shape)

    def addLConstr(self, lhs, sense=None, rhs=None, name=""):
        """ROUTINE:
          addLConstr(lhs, sense=None, rhs=None, name="")

        PURPOSE:
          Add one linear constraint without building new expression objects.

        ARGUMENTS:
          lhs: a comparison (x + y <= 1), or the left side (LinExpr, Var or number)
          sense: QRX.LESS_EQUAL, QRX.GREATER_EQUAL or QRX.EQUAL ("<=", ">=", "==" too);
            with a comparison as lhs, the constraint's name
          rhs: the right side (LinExpr, Var or number)
          name: the constraint's name

        RETURN VALUE:
          The new Constr.

        EXAMPLE:
          model.addLConstr(x + 2 * y, QRX.LESS_EQUAL, 4, "c0")
        """
        self._Model__setup()
        try:
            return _model_addlconstr(self, lhs, sense, rhs, name)
        except Exception:
            raise QuorixError(0, "Invalid argument to Model.addLConstr")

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
            ind, val = _model_terms(self, expr)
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
                _raise_refused_change(self, rc)
            if lower > -QRX.INFINITY and clower > -_RANGE_BOUND and crhs < _RANGE_BOUND:
                # The library added a range variable with the row; update mirrors it.
                self._Model__newranges += 1
            code = len(self._Model__constrs) if self._Model__getupdatemode() == 1 else -1
            constr = _new_constr(self._cmodel, code)
            self._Model__constrs.append(constr)
            return constr
        if isinstance(expr, QuadExpr):
            lin = expr.getLinExpr()
            lin._flatten()
            ind, val = _model_terms(self, lin)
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
                _raise_refused_change(self, rc)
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
            # A compiled method has no frame of its own: level 1 is the caller's line.
            warnings.warn("Deprecated, pass a TempConstr or use Model.addLConstr",
                          stacklevel=1)
        return self._Model__addConstr(expr, sense, -QRX.INFINITY, 0.0, name)

    def addQConstr(self, lhs, sense=None, rhs=None, name=""):
        """Add one quadratic constraint, usually written as a comparison, and return it."""
        if isinstance(lhs, TempConstr):
            left = lhs._lhs
            if isinstance(left, MQuadExpr):
                left._flatten()
                le = left._le
                return self.addMQConstr(left._Q, le._A.toarray()[0], lhs._sense, -float(le._b),
                                        left._xL, left._xR, le._x, name)
            expr = left - lhs._rhs
            if sense is not None:
                name = sense
            sense = lhs._sense
        elif isinstance(lhs, bool):
            expr = LinExpr(0 if lhs else 1)
            sense = QRX.LESS_EQUAL
        elif lhs is None:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "Invalid None value for lhs when calling Model.addQConstr")
        else:
            expr = lhs - rhs
        return self._Model__addConstr(expr, sense, -QRX.INFINITY, 0.0, name)

    def addRange(self, expr, lower, upper, name=""):
        """Add the range constraint lower <= expr <= upper and return it."""
        self._Model__setup()
        return self._Model__addConstr(expr, QRX.EQUAL, lower, upper, name)

    def addConstrs(self, constrs, name=""):
        """ROUTINE:
          addConstrs(constrs, name="")

        PURPOSE:
          Add one constraint per element of a generator expression.

        ARGUMENTS:
          constrs: a generator expression of constraints
          name: a base name (constraints are named name[key]), a dict from keys to
            names, or "_" to name each constraint by its key

        RETURN VALUE:
          A tupledict from each key (the values of the generator's loop variables) to
          its new constraint.

        EXAMPLE:
          c = model.addConstrs((x[i] + y[j] <= 1 for i in I for j in J), name="c")
        """
        try:
            keyframe, keynames, keyone = _genexpr_key_names(constrs)
        except AttributeError:
            raise KeyError("Missing constraint index") from None
        cdef dict positions
        cdef list keys = [], added = []
        cdef Py_ssize_t i
        cdef vector[int] ind
        cdef vector[double] val
        cdef vector[char] namebuf
        cdef const char *stem = NULL
        cdef size_t stemlen = 0
        names_by_key = isinstance(name, dict)
        by_key = not names_by_key and name == "_"
        # A subclass may redefine addConstr: then every row goes through it.
        plain = type(self) is Model
        if plain and not names_by_key and type(name) is str and name != "" and not by_key:
            # Names of int and int-tuple keys are written straight into one buffer.
            stemdata = (<str> name).encode("UTF-8")
            stem = stemdata
            stemlen = len(stemdata)
        for constr in constrs:
            k = _genexpr_key_of(keyframe, keynames, keyone)
            row = None
            namebuf.clear()
            if stem != NULL and _key_indexname(stem, stemlen, k, namebuf):
                row = _addconstr_plain(self, constr, namebuf.data(), ind, val)
                cname = None
            elif names_by_key:
                cname = name.get(k, "")
            elif by_key:
                cname = k
            else:
                cname = _indexname(name, k)
            if plain and type(cname) is str:
                data = (<str> cname).encode("UTF-8")
                row = _addconstr_plain(self, constr, data, ind, val)
            if row is None:
                if cname is None:
                    cname = _indexname(name, k)
                row = self.addConstr(constr, name=cname)
            added.append(row)
            keys.append(k)
        # Filled once at the end, as a dict built from the pairs and ordered by setord()
        # of the keys: a repeated key keeps its last constraint and the place of its
        # last turn.
        result = _tupledict_of(keys, added)
        positions = _new_dict(len(keys))
        for i in range(len(keys)):
            positions[keys[i]] = i
        result._tupledict__pos = positions
        result.clean()
        return result

    def _createX(self, x):
        if isinstance(x, MVar):
            return x
        if x is None:
            self._Model__setup()
            return MVar(self._Model__vars)
        return MVar(x)

    def _v811_addMConstrs(self, A, sense, b):
        return self.addMConstr(A, None, sense, b, "").tolist()

    def addMConstrs(self, A, x, sense, b, name=""):
        import warnings
        # A compiled method has no frame of its own: level 1 is the caller's line.
        warnings.warn("Deprecated, use Model.addMConstr() instead", stacklevel=1)
        return self.addMConstr(A, x, sense, b, name).tolist()

    def addMConstr(self, A, x, sense, b, name=""):
        """ROUTINE:
          addMConstr(A, x, sense, b, name="")

        PURPOSE:
          Add the linear constraints A @ x (sense) b, one per row of A.

        ARGUMENTS:
          A: a two-dimensional NumPy array or SciPy sparse matrix
          x: an MVar, a list of Var, or None for all variables of the model
          sense: one sense for all rows ("<", ">" or "="), or one per row
          b: the right-hand sides, one per row
          name: a base name (rows are named name[i]; a single row takes the name itself)

        RETURN VALUE:
          An MConstr holding the new constraints in row order.

        EXAMPLE:
          c = model.addMConstr(A, x, "<", b, name="c")
        """
        import numpy
        import scipy.sparse
        cdef int[::1] rowstart, colidx, colmap
        cdef double[::1] coef
        cdef signed char[::1] senses
        cdef double[::1] rhs
        cdef Py_ssize_t m, n, i, j, k, begin, count, longest = 1
        cdef int *scratch_ind = NULL
        cdef double *scratch_val = NULL
        cdef const char *cname
        cdef int length, rc
        cdef double value
        cdef bint increasing
        cdef QRXmodel *cmodel
        m, n = A.shape
        x = self._createX(x)
        onesense = -1
        if type(sense) is str:
            if len(sense) > 0 and ord(sense[0]) < 128:
                # What a one-byte character array of m copies holds, without one.
                onesense = ord(sense[0])
            else:
                broadcast = numpy.chararray((m,))
                broadcast[:] = sense
                sense = broadcast
        self._Model__setup()
        if x.shape[0] != n:
            raise QuorixError(-1, "Incompatible no. columns in argument 'A'")
        if onesense < 0 and len(sense) != m:
            raise QuorixError(-1, "Incompatible 'sense' argument length")
        if len(b) != m:
            raise QuorixError(-1, "Incompatible 'rhs' argument length")
        A = scipy.sparse.csr_matrix(_real_matrix(A, "A"), dtype=numpy.float64, copy=False)
        rowstart = numpy.require(A.indptr, requirements=["C"])
        colidx = numpy.require(A.indices, requirements=["C"])
        coef = numpy.require(A.data, requirements=["C"])
        colmap = numpy.require(x._idxarr(), dtype=numpy.int32, requirements=["C"])
        increasing = _strictly_increasing(colmap)
        # Everything a row hands over is converted and checked before the first row
        # goes to the library, which would refuse the rest of the batch with it.
        senses = numpy.empty(m, dtype=numpy.int8)
        if onesense >= 0:
            senses[:] = <signed char> onesense
        # A numeric vector converts as a whole, element by element the same values.
        plainrhs = (isinstance(b, numpy.ndarray) and b.ndim == 1 and
                    b.dtype.kind in "biuf")
        if plainrhs:
            rhs = numpy.require(b, dtype=numpy.float64, requirements=["C"])
        else:
            rhs = numpy.empty(m, dtype=numpy.float64)
        samename = name == "" or m == 1
        if samename:
            onename = __stringtobytes(name)
        else:
            names = [None] * m
        for i in range(m):
            if onesense < 0:
                senses[i] = <char> (ord(sense[i]) & 0xff)
            if not _sense_valid(senses[i]):
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                  "Invalid constraint sense: '%s'" % chr(<unsigned char> senses[i]))
            if not plainrhs:
                rhs[i] = b[i]
            if rhs[i] != rhs[i]:
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Right-hand side of row %d is Nan" % i)
            if not samename:
                names[i] = __stringtobytes(_indexname(name, i))
            begin = rowstart[i]
            count = rowstart[i + 1] - begin
            if count < 0:
                raise ValueError("Row starts of argument 'A' decrease at row %d" % i)
            if count > longest:
                longest = count
            for k in range(begin, begin + count):
                value = coef[k]
                if value != value or value - value != 0.0:
                    raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                      "Coefficient of row %d is Nan or Inf" % i)
                # Read for its bounds check: a column beyond x fails here, not mid-batch.
                j = colmap[colidx[k]]
        base = len(self._Model__constrs)
        if m > 0:
            cmodel = <QRXmodel *> __ptr(self._cmodel)
            scratch_ind = <int *> PyMem_Malloc(longest * sizeof(int))
            scratch_val = <double *> PyMem_Malloc(longest * sizeof(double))
            try:
                if scratch_ind == NULL or scratch_val == NULL:
                    raise MemoryError()
                for i in range(m):
                    begin = rowstart[i]
                    length = <int> (rowstart[i + 1] - begin)
                    for j in range(length):
                        k = begin + j
                        scratch_ind[j] = colmap[colidx[k]]
                        scratch_val[j] = coef[k]
                    if not increasing:
                        QRXclean2(&length, scratch_ind, scratch_val)
                    cname = <bytes> (onename if samename else names[i])
                    rc = QRXaddconstr(cmodel, length, scratch_ind, scratch_val,
                                      <char> senses[i], rhs[i], cname)
                    if rc:
                        _raise_refused_change(self, rc)
            finally:
                PyMem_Free(scratch_ind)
                PyMem_Free(scratch_val)
        constrs = self._Model__constrs
        # Filled element by element: NumPy's array of a list would ask every handle
        # for the array interfaces, through the library.
        added = numpy.empty(m, dtype=object)
        numbered = self._Model__getupdatemode() == 1
        cmodel_capsule = self._cmodel
        for i in range(m):
            constr = _new_constr(cmodel_capsule, base + i if numbered else -1)
            constrs.append(constr)
            added[i] = constr
        return MConstr(added)

    def addMQConstr(self, Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name=""):
        """ROUTINE:
          addMQConstr(Q, c, sense, rhs, xQ_L=None, xQ_R=None, xc=None, name="")

        PURPOSE:
          Add the quadratic constraint xQ_L' Q xQ_R + c' xc (sense) rhs.

        ARGUMENTS:
          Q: a two-dimensional NumPy array or SciPy sparse matrix, or None
          c: a one-dimensional NumPy array, or None
          sense: the constraint sense ("<", ">" or "=")
          rhs: the right-hand side
          xQ_L, xQ_R, xc: MVars (or lists of Var); None stands for all variables
          name: the constraint's name

        RETURN VALUE:
          The new QConstr.

        EXAMPLE:
          qc = model.addMQConstr(Q, None, "<", 4.0, x, x)
        """
        import scipy.sparse
        import numpy
        cdef int[::1] codes, lcodes, rcodes, coordrow, coordcol, lind, qrow, qcol
        cdef double[::1] coordval, lval, qval
        cdef int lnz = 0, qnz = 0, k, rc, nvars
        cdef int *plind = NULL
        cdef int *pqrow = NULL
        cdef int *pqcol = NULL
        cdef double *plval = NULL
        cdef double *pqval = NULL
        cdef double crhs
        cdef char csense
        cdef const char *cname
        crhs = float(rhs)
        self._Model__setup()
        used = []
        if c is not None:
            if len(c.shape) != 1:
                raise QuorixError(-1, "'c' argument must be a 1-D array")
            xc = self._createX(xc)
            codes = numpy.require(xc._idxarr(), dtype=numpy.int32, requirements=["C"])
            lnz = <int> xc.shape[0]
            if lnz != c.shape[0]:
                raise QuorixError(-1, "Incompatible 'c' argument length")
            lind = numpy.empty(max(lnz, 1), dtype=numpy.int32)
            lval = numpy.empty(max(lnz, 1), dtype=numpy.float64)
            for k in range(lnz):
                lind[k] = codes[k]
                lval[k] = c[k]
            QRXclean2(&lnz, &lind[0], &lval[0])
            if lnz > 0:
                plind = &lind[0]
                plval = &lval[0]
                used.append(xc)
        if Q is not None:
            xQ_L = self._createX(xQ_L)
            xQ_R = self._createX(xQ_R)
            Q = scipy.sparse.coo_matrix(_real_matrix(Q, "Q"), dtype=numpy.float64, copy=False)
            rows, cols = Q.shape
            if rows != xQ_L.shape[0] or cols != xQ_R.shape[0]:
                raise QuorixError(-1, "Q and x dimensions do not match")
            if Q.nnz > 0:
                qnz = <int> Q.nnz
                coordrow = numpy.require(Q.row, dtype=numpy.int32, requirements=["C"])
                coordcol = numpy.require(Q.col, dtype=numpy.int32, requirements=["C"])
                coordval = numpy.require(Q.data, dtype=numpy.float64, requirements=["C"])
                lcodes = numpy.require(xQ_L._idxarr(), dtype=numpy.int32, requirements=["C"])
                rcodes = numpy.require(xQ_R._idxarr(), dtype=numpy.int32, requirements=["C"])
                qrow = numpy.empty(qnz, dtype=numpy.int32)
                qcol = numpy.empty(qnz, dtype=numpy.int32)
                qval = numpy.empty(qnz, dtype=numpy.float64)
                for k in range(qnz):
                    qrow[k] = lcodes[coordrow[k]]
                    qcol[k] = rcodes[coordcol[k]]
                    qval[k] = coordval[k]
                QRXclean3(&qnz, &qrow[0], &qcol[0], &qval[0])
                if qnz > 0:
                    pqrow = &qrow[0]
                    pqcol = &qcol[0]
                    pqval = &qval[0]
                    used.append(xQ_L)
                    used.append(xQ_R)
        if isinstance(name, bytearray):
            name = bytes(name)
        data = __stringtobytes(name)
        cname = data
        csense = _mq_sense_byte(sense)
        # What the library would refuse is refused here, before the call: a refusal
        # there drops the model's whole batch of pending changes.
        if not _sense_valid(csense):
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "Invalid constraint sense: '%s'" % chr(<unsigned char> csense))
        if crhs != crhs:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Right-hand side is Nan")
        for k in range(lnz):
            if lval[k] - lval[k] != 0.0:
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Coefficient is Nan or Inf")
        for k in range(qnz):
            if qval[k] - qval[k] != 0.0:
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Coefficient is Nan or Inf")
        nvars = len(self._Model__vars)
        for x in used:
            if x._cmodel is not None and not self._Model__owns(x):
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        for k in range(lnz):
            if lind[k] < 0 or lind[k] >= nvars:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        for k in range(qnz):
            if qrow[k] < 0 or qrow[k] >= nvars or qcol[k] < 0 or qcol[k] >= nvars:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        rc = QRXaddqconstr(<QRXmodel *> __ptr(self._cmodel), lnz, plind, plval, qnz, pqrow,
                           pqcol, pqval, csense, crhs, cname)
        if rc:
            _raise_refused_change(self, rc)
        qconstr = QConstr(self._cmodel, -1)
        self._Model__qconstrs.append(qconstr)
        return qconstr

    def getA(self):
        """ROUTINE:
          getA()

        PURPOSE:
          Retrieve the linear constraint matrix of the model.
          NOTE: You need to have 'scipy' installed for this function to work.

        ARGUMENTS:
          None.

        RETURN VALUE:
          The matrix as a scipy.sparse matrix in CSR format.

        EXAMPLE:
          A = model.getA()
          print(A.toarray())
        """
        import numpy
        import scipy.sparse
        cdef int[::1] beg, ind
        cdef double[::1] val
        cdef int numnz = 0, rc, m
        cdef QRXmodel *cmodel
        cdef int *pbeg
        cdef int *pind
        cdef double *pval
        self.update()
        m = self.getAttr("numConstrs")
        n = self.getAttr("numVars")
        nz = self.getAttr("numNzs")
        starts = numpy.zeros(m + 1, dtype=numpy.int32)
        columns = numpy.empty(nz, dtype=numpy.int32)
        values = numpy.empty(nz, dtype=numpy.float64)
        if nz > 0:
            beg = starts
            ind = columns
            val = values
            cmodel = <QRXmodel *> __ptr(self._cmodel)
            pbeg = &beg[0]
            pind = &ind[0]
            pval = &val[0]
            with nogil:
                rc = QRXgetconstrs(cmodel, &numnz, pbeg, pind, pval, 0, m)
            if rc:
                raise QuorixError(rc, self)
            beg[m] = numnz
        return scipy.sparse.csr_matrix((values, columns, starts), shape=(m, n), copy=False)

    def getQ(self):
        """Return the quadratic objective terms as a SciPy coordinate matrix."""
        cdef carray.array qrow, qcol, qval
        cdef int qnz2 = 0, rc, i
        import numpy
        import scipy.sparse
        cols = self.numVars
        qnz = self.numQNZs
        qrow, qcol, qval = _model_ints(qnz + 1), _model_ints(qnz + 1), _model_doubles(qnz + 1)
        rc = QRXgetq(<QRXmodel *> __ptr(self._cmodel), &qnz2, qrow.data.as_ints,
                     qcol.data.as_ints, qval.data.as_doubles)
        if rc:
            raise QuorixError(rc, self)
        val = [qval.data.as_doubles[i] for i in range(qnz)]
        row = [qrow.data.as_ints[i] for i in range(qnz)]
        col = [qcol.data.as_ints[i] for i in range(qnz)]
        return scipy.sparse.coo_matrix((val, (row, col)), shape=(cols, cols))

    def _v811_setMObjective(self, Q, c):
        return self.setMObjective(Q, c, 0)

    def setMObjective(self, Q, c, constant, xQ_L=None, xQ_R=None, xc=None, sense=None):
        """ROUTINE:
          setMObjective(Q, c, constant, xQ_L=None, xQ_R=None, xc=None, sense=None)

        PURPOSE:
          Replace the objective by xQ_L' Q xQ_R + c' xc + constant.

        ARGUMENTS:
          Q: a two-dimensional NumPy array or SciPy sparse matrix, or None
          c: a one-dimensional NumPy array, or None
          constant: the objective constant
          xQ_L, xQ_R, xc: MVars (or lists of Var); None stands for all variables
          sense: QRX.MINIMIZE, QRX.MAXIMIZE, or None to keep the model's sense

        RETURN VALUE:
          None.

        EXAMPLE:
          model.setMObjective(None, c, 0.0, sense=QRX.MAXIMIZE)
        """
        import numpy
        import scipy.sparse
        cdef int[::1] lind, qrow, qcol, codes, rowcodes, colcodes
        cdef double[::1] lval, qval, coordval
        cdef int[::1] coordrow, coordcol
        cdef int csense, lnz = 0, qnz = 0, rc
        cdef Py_ssize_t k, count
        cdef double cconstant
        self._Model__setup()
        csense = 0 if sense is None else int(sense)
        lind = numpy.zeros(1, dtype=numpy.int32)
        lval = numpy.zeros(1, dtype=numpy.float64)
        qrow = qcol = lind
        qval = lval
        if c is not None:
            if len(c.shape) != 1:
                raise QuorixError(-1, "'c' argument must be a 1-D array")
            xc = self._createX(xc)
            codes = numpy.require(xc._idxarr(), dtype=numpy.int32, requirements=["C"])
            count = xc.shape[0]
            if count != c.shape[0]:
                raise QuorixError(-1, "Incompatible 'c' argument length")
            lind = numpy.empty(max(count, 1), dtype=numpy.int32)
            lval = numpy.empty(max(count, 1), dtype=numpy.float64)
            for k in range(count):
                lind[k] = codes[k]
                lval[k] = float(c[k])
            lnz = <int> count
            QRXclean2(&lnz, &lind[0], &lval[0])
        if Q is not None:
            xQ_L = self._createX(xQ_L)
            xQ_R = self._createX(xQ_R)
            Q = scipy.sparse.coo_matrix(_real_matrix(Q, "Q"), dtype=numpy.float64, copy=False)
            if Q.shape[0] != xQ_L.shape[0] or Q.shape[1] != xQ_R.shape[0]:
                raise QuorixError(-1, "Q and x dimensions do not match")
            if Q.nnz > 0:
                count = Q.nnz
                coordrow = numpy.require(Q.row, dtype=numpy.int32, requirements=["C"])
                coordcol = numpy.require(Q.col, dtype=numpy.int32, requirements=["C"])
                coordval = numpy.require(Q.data, dtype=numpy.float64, requirements=["C"])
                rowcodes = numpy.require(xQ_L._idxarr(), dtype=numpy.int32, requirements=["C"])
                colcodes = numpy.require(xQ_R._idxarr(), dtype=numpy.int32, requirements=["C"])
                qrow = numpy.empty(count, dtype=numpy.int32)
                qcol = numpy.empty(count, dtype=numpy.int32)
                qval = numpy.empty(count, dtype=numpy.float64)
                for k in range(count):
                    qrow[k] = rowcodes[coordrow[k]]
                    qcol[k] = colcodes[coordcol[k]]
                    qval[k] = coordval[k]
                qnz = <int> count
                if not (_strictly_increasing(rowcodes) and _strictly_increasing(colcodes)):
                    QRXclean3(&qnz, &qrow[0], &qcol[0], &qval[0])
        cconstant = constant
        rc = QRXsetobjective(<QRXmodel *> __ptr(self._cmodel), csense, cconstant, lnz,
                             &lind[0], &lval[0], qnz, &qrow[0], &qcol[0], &qval[0])
        if rc:
            _raise_refused_change(self, rc)
        return None

    def addSOS(self, type, vars, wts=None):
        """Add one SOS constraint of type 1 or 2 over vars (weights 1, 2, ... by default)."""
        cdef int n, i, rc, ctype
        cdef int beg = 0
        cdef carray.array ind, wt
        self._Model__setup()
        n = len(vars)
        if wts is not None and len(wts) != n:
            raise QuorixError(0, "Length of weight list differs from length of variable list")
        ind, wt = _model_ints(n + 1), _model_doubles(n + 1)
        ctype = type
        if ctype != 1 and ctype != 2:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "Invalid SOS type " + str(ctype) + ": must be 1 or 2")
        for i in range(len(vars)):
            var = vars[i]
            ind.data.as_ints[i] = var.__cindex__()
            if not self._Model__owns(var) or ind.data.as_ints[i] < 0:
                raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
            wt.data.as_doubles[i] = i + 1.0 if wts is None else float(wts[i])
        rc = QRXaddsos(<QRXmodel *> __ptr(self._cmodel), 1, n, &ctype, &beg, ind.data.as_ints,
                       wt.data.as_doubles)
        if rc:
            _raise_refused_change(self, rc)
        sos = SOS(self._cmodel, -1)
        self._Model__sos.append(sos)
        return sos

    def addGenConstrMax(self, resvar, vars, constant=None, name=""):
        """ROUTINE:
          addGenConstrMax(resvar, vars, constant, name)

        PURPOSE:
          Add a general constraint of type MAX to the model.

        ARGUMENTS:
          resvar (Var): Resultant variable of MAX constraint
          vars (list of Var, or tupledict): Argument variables of MAX constraint
          constant (float, optional): Constant of MAX constraint
          name (string, optional): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrMax(z, [x1, x2, x3], 17.5, "myMaxConstr")
        """
        return _gc_add_list(self, _GC_MAX, resvar, vars, constant, name)

    def addGenConstrMin(self, resvar, vars, constant=None, name=""):
        """ROUTINE:
          addGenConstrMin(resvar, vars, constant, name)

        PURPOSE:
          Add a general constraint of type MIN to the model.

        ARGUMENTS:
          resvar (Var): Resultant variable of MIN constraint
          vars (list of Var, or tupledict): Argument variables of MIN constraint
          constant (float, optional): Constant of MIN constraint
          name (string, optional): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrMin(z, [x1, x2, x3], 17.5, "myMinConstr")
        """
        return _gc_add_list(self, _GC_MIN, resvar, vars, constant, name)

    def addGenConstrAbs(self, resvar, argvar, name=""):
        """
    ROUTINE:
      addGenConstrAbs(resvar, argvar, name)

    PURPOSE:
      Add a general constraint of type ABS to the model.

    ARGUMENTS:
      resvar (Var): Resultant variable of ABS constraint
      argvar (Var): Argument variable of ABS constraint
      name (string): Constraint name (default is no name)

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrAbs(z, x1, "myAbsConstr")
    """
        return _gc_add_abs(self, resvar, argvar, name)

    def addGenConstrAnd(self, resvar, vars, name=""):
        """ROUTINE:
          addGenConstrAnd(resvar, vars, name)

        PURPOSE:
          Add a general constraint of type AND to the model.

        ARGUMENTS:
          resvar (Var): Resultant variable of AND constraint
          vars (list of Var, or tupledict): Argument variables of AND constraint
          name (string): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrAnd(z, [x1, x2, x3], "myAndConstr")
        """
        return _gc_add_list(self, _GC_AND, resvar, vars, None, name)

    def addGenConstrOr(self, resvar, vars, name=""):
        """ROUTINE:
          addGenConstrOr(resvar, vars, name)

        PURPOSE:
          Add a general constraint of type OR to the model.

        ARGUMENTS:
          resvar (Var): Resultant variable of OR constraint
          vars (list of Var, or tupledict): Argument variables of OR constraint
          name (string): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrOr(z, [x1, x2, x3], "myOrConstr")
        """
        return _gc_add_list(self, _GC_OR, resvar, vars, None, name)

    def addGenConstrNorm(self, resvar, vars, which, name=""):
        """ROUTINE:
          addGenConstrNorm(resvar, vars, which, name)

        PURPOSE:
          Add a general constraint of type NORM to the model.

        ARGUMENTS:
          resvar (Var): Resultant variable of NORM constraint
          vars (list of Var, or tupledict of Var values, or 1-dim Mvar):
               Argument variables of NORM constraint
          which (float): Which norm.  Options are 0, 1, 2, or any
               value >= QRX.INFINITY to choose the l_inf norm
          name (string): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrNorm(z, [x1, x2, x3], 2, "myNormConstr")
        """
        return _gc_add_list(self, _GC_NORM, resvar, vars, which, name)

    def addGenConstrIndicator(self, binvar, binval, lhs, sense=None, rhs=None, name=""):
        """ROUTINE:
          addGenConstrIndicator(binvar, binval, lhs, sense, rhs, name)

        PURPOSE:
          Add a general constraint of type INDICATOR to the model.

        ARGUMENTS:
          QRX.GENCONSTR_INDICATOR (option 1):
            binvar (Var): Antecedent variable of indicator constraint
            binval (bool): Value of antecedent variable that activates the linear constraint
            lhs (float, Var, or LinExpr): Linear expression of constraint triggered by the indicator
            sense (str): Sense of constraint triggered by the indicator (e.g., QRX.LESS_EQUAL)
            rhs (float): Right-hand side of linear constraint triggered by the indicator
            name (string): Constraint name (default is no name)
          QRX.GENCONSTR_INDICATOR (option 2):
            binvar (Var): Antecedent variable of indicator constraint
            binval (bool): Value of antecedent variable that activates the linear constraint
            lhs (TempConstr): Linear constraint triggered by indicator
            name (string): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrIndicator(z, 0, 2*x1 - 1.5*x2 + 3.0*x3 == 4.5, name="myIndicatorConstr")
        """
        return _gc_add_indicator(self, binvar, binval, lhs, sense, rhs, name)

    def addGenConstrPWL(self, xvar, yvar, xpts, ypts, name=""):
        """ROUTINE:
          addGenConstrPWL(xvar, yvar, xpts, ypts, name)

        PURPOSE:
          Add a general constraint of type PWL to the model.

        ARGUMENTS:
          xvar (Var): x variable for constraint
          yvar (Var): y variable for constraint
          xpts (list of float): x coordinates for the breakpoints
          ypts (list of float): y coordinates for the breakpoints
          name (string): Constraint name (default is no name)

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrPWL(x, y, [0, 1, 2], [1.5, 0, 3], "myPWLConstr")
        """
        return _gc_add_pwl(self, xvar, yvar, xpts, ypts, name)

    def addGenConstrPoly(self, xvar, yvar, p, name="", options=""):
        """
    ROUTINE:
      addGenConstrPoly(xvar, yvar, p, name, options)

    PURPOSE:
      Add a general constraint of type POLY to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      p (list of float): Coefficients for polynomial function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrPoly(x, y, [2, 1.5, 0, 1])
      for y = 2 x^3 + 1.5 x^2 + 1
    """
        return _gc_add_function(self, _GC_POLY, xvar, yvar, p, name, options)

    def addGenConstrExp(self, xvar, yvar, name="", options=""):
        """
    ROUTINE:
      addGenConstrExp(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type EXP to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrExp(x, y)
    """
        return _gc_add_function(self, _GC_EXP, xvar, yvar, None, name, options)

    def addGenConstrExpA(self, xvar, yvar, a, name="", options=""):
        """
    ROUTINE:
      addGenConstrExpA(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type EXPA to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): Base of exponential function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrExpA(x, y, 3)
    """
        return _gc_add_function(self, _GC_EXPA, xvar, yvar, a, name, options)

    def addGenConstrLog(self, xvar, yvar, name="", options=""):
        """ROUTINE:
          addGenConstrLog(xvar, yvar, name, options)

        PURPOSE:
          Add a general constraint of type LOG to the model.

        ARGUMENTS:
          xvar (Var): x variable for constraint
          yvar (Var): y variable for constraint
          name (string): Constraint name (default is no name)
          options (string): String to specify options for PWL approximiation

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrLog(x, y)
        """
        return _gc_add_function(self, _GC_LOG, xvar, yvar, None, name, options)

    def addGenConstrLogA(self, xvar, yvar, a, name="", options=""):
        """
    ROUTINE:
      addGenConstrLogA(xvar, yvar, a, name, options)

    PURPOSE:
      Add a general constraint of type LOGA to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      a (float): Base of logarithmic function
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrLogA(x, y, 10)
    """
        return _gc_add_function(self, _GC_LOGA, xvar, yvar, a, name, options)

    def addGenConstrPow(self, xvar, yvar, a, name="", options=""):
        """ROUTINE:
          addGenConstrPow(xvar, yvar, a, name, options)

        PURPOSE:
          Add a general constraint of type POW to the model.

        ARGUMENTS:
          xvar (Var): x variable for constraint
          yvar (Var): y variable for constraint
          a (float): The exponent of the function
          name (string): Constraint name (default is no name)
          options (string): String to specify options for PWL approximiation

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrPow(x, y, 2)
        """
        return _gc_add_function(self, _GC_POW, xvar, yvar, a, name, options)

    def addGenConstrSin(self, xvar, yvar, name="", options=""):
        """ROUTINE:
          addGenConstrSin(xvar, yvar, name, options)

        PURPOSE:
          Add a general constraint of type SIN to the model.

        ARGUMENTS:
          xvar (Var): x variable for constraint
          yvar (Var): y variable for constraint
          name (string): Constraint name (default is no name)
          options (string): String to specify options for PWL approximiation

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrSin(x, y)
        """
        return _gc_add_function(self, _GC_SIN, xvar, yvar, None, name, options)

    def addGenConstrCos(self, xvar, yvar, name="", options=""):
        """
    ROUTINE:
      addGenConstrCos(xvar, yvar, name, options)

    PURPOSE:
      Add a general constraint of type COS to the model.

    ARGUMENTS:
      xvar (Var): x variable for constraint
      yvar (Var): y variable for constraint
      name (string): Constraint name (default is no name)
      options (string): String to specify options for PWL approximiation

    RETURN VALUE:
      The created general constraint object.

    EXAMPLE:
      genconstr = model.addGenConstrCos(x, y)
    """
        return _gc_add_function(self, _GC_COS, xvar, yvar, None, name, options)

    def addGenConstrTan(self, xvar, yvar, name="", options=""):
        """ROUTINE:
          addGenConstrTan(xvar, yvar, name, options)

        PURPOSE:
          Add a general constraint of type TAN to the model.

        ARGUMENTS:
          xvar (Var): x variable for constraint
          yvar (Var): y variable for constraint
          name (string): Constraint name (default is no name)
          options (string): String to specify options for PWL approximiation

        RETURN VALUE:
          The created general constraint object.

        EXAMPLE:
          genconstr = model.addGenConstrTan(x, y)
        """
        return _gc_add_function(self, _GC_TAN, xvar, yvar, None, name, options)

    def getCoeff(self, constr, var):
        """Return the coefficient of a variable in a linear constraint (0.0 if none)."""
        cdef int colno = var.__cindex__()
        cdef int rowno = constr.__cindex__()
        cdef double value = 0.0
        cdef int rc
        self._Model__setup()
        if colno < 0 or colno >= self._Model__livevars:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        if rowno < 0 or rowno >= self._Model__liveconstrs:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Constraint not in model")
        rc = QRXgetcoeff(<QRXmodel *> __ptr(self._cmodel), rowno, colno, &value)
        if rc:
            raise QuorixError(rc, self)
        return value

    def chgCoeff(self, constr, var, newvalue):
        """Change a coefficient of the constraint matrix; it shows after the next update."""
        cdef int colno = var.__cindex__()
        cdef int rowno = constr.__cindex__()
        cdef double value = newvalue
        cdef int rc
        _check_live(self._cmodel)
        # A wrapper of another model would otherwise change this model's element at
        # its index.
        if colno < 0 or not self._Model__owns(var):
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        if rowno < 0 or not self._Model__owns(constr):
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Constraint not in model")
        rc = QRXchgcoeffs(<QRXmodel *> __ptr(self._cmodel), 1, &rowno, &colno, &value)
        if rc:
            _raise_refused_change(self, rc)
        return None

    def getCol(self, var):
        """Return the constraint coefficients of a variable as a Column."""
        cdef size_t nz = 0, begin = 0
        cdef int col, rc, i
        cdef carray.array ind, val
        self._Model__setup()
        code = var.__cindex__()
        if code < 0 or code >= self._Model__livevars:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "Variable not in model")
        col = code
        rc = QRXXgetvars(<QRXmodel *> __ptr(self._cmodel), &nz, NULL, NULL, NULL, col, 1)
        if rc:
            raise QuorixError(rc, self)
        ind, val = _model_ints(nz + 1), _model_doubles(nz + 1)
        rc = QRXXgetvars(<QRXmodel *> __ptr(self._cmodel), &nz, &begin, ind.data.as_ints,
                         val.data.as_doubles, col, 1)
        if rc:
            raise QuorixError(rc, self)
        coeffs = []
        constrs = []
        for i in range(<int> nz):
            constrs.append(self._Model__getConstr(ind.data.as_ints[i]))
            coeffs.append(val.data.as_doubles[i])
        return Column(coeffs, constrs)

    def getRow(self, constr):
        """Return the left-hand side of a linear constraint as a LinExpr."""
        cdef size_t nz = 0, begin = 0
        cdef int row, rc, i
        cdef carray.array ind, val
        self._Model__setup()
        code = constr.__cindex__()
        if code < 0 or code >= self._Model__liveconstrs:
            raise QuorixError(0, "Constraint not in model")
        row = code
        rc = QRXXgetconstrs(<QRXmodel *> __ptr(self._cmodel), &nz, NULL, NULL, NULL, row, 1)
        if rc:
            raise QuorixError(rc, self)
        # One spare entry, so the filling call never gets a missing array.
        ind, val = _model_ints(nz + 1), _model_doubles(nz + 1)
        rc = QRXXgetconstrs(<QRXmodel *> __ptr(self._cmodel), &nz, &begin, ind.data.as_ints,
                            val.data.as_doubles, row, 1)
        if rc:
            raise QuorixError(rc, self)
        mycoeffs = []
        myvars = []
        for i in range(<int> nz):
            mycoeffs.append(val.data.as_doubles[i])
            myvars.append(self._Model__getVar(ind.data.as_ints[i]))
        return LinExpr(mycoeffs, myvars)

    def getSOS(self, sos):
        """Return (type, members, weights) of an SOS constraint."""
        cdef int length = 0, sostype = 0, begin = 0, rc, i, sosno
        cdef carray.array ind, wt
        _check_live(self._cmodel)
        code = sos.__cindex__()
        if code < 0:
            raise QuorixError(QRX.ERROR_NOT_IN_MODEL, "SOS not in model")
        sosno = code
        rc = QRXgetsos(<QRXmodel *> __ptr(self._cmodel), &length, NULL, NULL, NULL, NULL,
                       sosno, 1)
        if rc:
            raise QuorixError(rc, self)
        ind, wt = _model_ints(length + 1), _model_doubles(length + 1)
        rc = QRXgetsos(<QRXmodel *> __ptr(self._cmodel), &length, &sostype, &begin,
                       ind.data.as_ints, wt.data.as_doubles, sosno, 1)
        if rc:
            raise QuorixError(rc, self)
        myvars = []
        weights = []
        for i in range(length):
            myvars.append(self._Model__getVar(ind.data.as_ints[i]))
            weights.append(wt.data.as_doubles[i])
        return (sostype, myvars, weights)

    def getQCRow(self, qc):
        """Return the left-hand side of a quadratic constraint as a QuadExpr."""
        cdef int lnz = 0, qnz = 0, rc, i, index
        cdef carray.array lind, lval, qrow, qcol, qval
        _check_live(self._cmodel)
        if qc.__cindex__() < 0:
            raise QuorixError(0, "Quadratic constraint not in model")
        index = qc.__cindex__()
        rc = QRXgetqconstr(<QRXmodel *> __ptr(self._cmodel), index, &lnz, NULL, NULL, &qnz,
                           NULL, NULL, NULL)
        if rc:
            raise QuorixError(rc, self)
        lind, lval = _model_ints(lnz + 1), _model_doubles(lnz + 1)
        qrow, qcol, qval = _model_ints(qnz + 1), _model_ints(qnz + 1), _model_doubles(qnz + 1)
        rc = QRXgetqconstr(<QRXmodel *> __ptr(self._cmodel), index, &lnz, lind.data.as_ints,
                           lval.data.as_doubles, &qnz, qrow.data.as_ints, qcol.data.as_ints,
                           qval.data.as_doubles)
        if rc:
            raise QuorixError(rc, self)
        result = QuadExpr()
        for i in range(lnz):
            result += lval.data.as_doubles[i] * self._Model__getVar(lind.data.as_ints[i])
        for i in range(qnz):
            result += (qval.data.as_doubles[i] * self._Model__getVar(qrow.data.as_ints[i]) *
                       self._Model__getVar(qcol.data.as_ints[i]))
        return result

    def getGenConstrMax(self, genconstr):
        """ROUTINE:
          getGenConstrMax(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type MAX.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (resvar, vars, constant) containing:
            resvar (Var): Resultant variable of MAX constraint
            vars (list of Var): Operand variables of MAX constraint
            constant (float): Constant of MAX constraint

        EXAMPLE:
          (resvar, vars, constant) = model.getGenConstrMax(model.getGenConstrs()[0])
        """
        return _gc_get_list(self, _GC_MAX, genconstr)

    def getGenConstrMin(self, genconstr):
        """ROUTINE:
          getGenConstrMin(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type MIN.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (resvar, vars, constant) containing:
            resvar (Var): Resultant variable of MIN constraint
            vars (list of Var): Operand variables of MIN constraint
            constant (float): Constant of MIN constraint

        EXAMPLE:
          (resvar, vars, constant) = model.getGenConstrMin(model.getGenConstrs()[0])
        """
        return _gc_get_list(self, _GC_MIN, genconstr)

    def getGenConstrAbs(self, genconstr):
        """ROUTINE:
          getGenConstrAbs(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type ABS.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (resvar, argvar) containing:
            resvar (Var): Resultant variable of ABS constraint
            argvar (Var): Argument variable of ABS constraint

        EXAMPLE:
          (resvar, argvar) = model.getGenConstrAbs(model.getGenConstrs()[0])
        """
        return _gc_get_abs(self, genconstr)

    def getGenConstrAnd(self, genconstr):
        """
    ROUTINE:
      getGenConstrAnd(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type AND.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type AND whose data is
                             being queried.

    RETURN VALUE:
      A tuple (resvar, vars) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of AND constraint
        vars (list of Var): Operand variables of AND constraint

    EXAMPLE:
      (resvar, vars) = model.getGenConstrAnd(model.getGenConstrs()[0])
    """
        return _gc_get_list(self, _GC_AND, genconstr)

    def getGenConstrOr(self, genconstr):
        """ROUTINE:
          getGenConstrOr(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type OR.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (resvar, vars) containing:
            resvar (Var): Resultant variable of OR constraint
            vars (list of Var): Operand variables of OR constraint

        EXAMPLE:
          (resvar, vars) = model.getGenConstrOr(model.getGenConstrs()[0])
        """
        return _gc_get_list(self, _GC_OR, genconstr)

    def getGenConstrNorm(self, genconstr):
        """
    ROUTINE:
      getGenConstrNorm(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type NORM.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type NORM whose data is
                             being queried.

    RETURN VALUE:
      A tuple (resvar, vars, which) that contains the data associated
      with the general constraint:
        resvar (Var): Resultant variable of NORM constraint
        vars (list of Var): Operand variables of NORM constraint
        which (float): Which norm?

    EXAMPLE:
      (resvar, vars, which) = model.getGenConstrNorm(model.getGenConstrs()[0])
    """
        return _gc_get_list(self, _GC_NORM, genconstr)

    def getGenConstrIndicator(self, genconstr):
        """ROUTINE:
          getGenConstrIndicator(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type INDICATOR.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (binvar, binval, expr, sense, rhs) containing:
            binvar (Var): Antecedent variable of indicator constraint
            binval (int): Value of antecedent variable that activates the linear constraint
            expr (LinExpr): LinExpr object containing the left-hand side of the constraint triggered by the indicator
            sense (str): Sense of linear constraint triggered by the indicator (e.g., QRX.LESS_EQUAL)
            rhs (float): Right-hand side of linear constraint triggered by the indicator

        EXAMPLE:
          (binvar, binval, expr, sense, rhs) = model.getGenConstrIndicator(model.getGenConstrs()[0])
        """
        return _gc_get_indicator(self, genconstr)

    def getGenConstrPWL(self, genconstr):
        """ROUTINE:
          getGenConstrPWL(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type PWL.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (xvar, yvar, xpts, ypts) containing:
            xvar (Var): x variable for constraint
            yvar (Var): y variable for constraint
            xpts (list of float): x coordinates for the breakpoints
            ypts (list of float): y coordinates for the breakpoints

        EXAMPLE:
          (xvar, yvar, xpts, ypts) = model.getGenConstrPWL(model.getGenConstrs()[0])
        """
        return _gc_get_pwl(self, genconstr)

    def getGenConstrPoly(self, genconstr):
        """ROUTINE:
          getGenConstrPoly(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type POLY.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (xvar, yvar, p) containing:
            xvar (Var): x variable for constraint
            yvar (Var): y variable for constraint
            p (list of float): Coefficients for polynomial function

        EXAMPLE:
          (xvar, yvar, p) = model.getGenConstrPoly(model.getGenConstrs()[0])
        """
        return _gc_get_function(self, _GC_POLY, genconstr)

    def getGenConstrExp(self, genconstr):
        """
    ROUTINE:
      getGenConstrExp(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type EXP.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type EXP whose data is
                             being queried.

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated with
      the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrExp(model.getGenConstrs()[0])
    """
        return _gc_get_function(self, _GC_EXP, genconstr)

    def getGenConstrExpA(self, genconstr):
        """ROUTINE:
          getGenConstrExpA(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type EXPA.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (xvar, yvar, a) containing:
            xvar (Var): x variable for constraint
            yvar (Var): y variable for constraint
            a (float): Base of exponential function

        EXAMPLE:
          (xvar, yvar, a) = model.getGenConstrExpA(model.getGenConstrs()[0])
        """
        return _gc_get_function(self, _GC_EXPA, genconstr)

    def getGenConstrLog(self, genconstr):
        """
    ROUTINE:
      getGenConstrLog(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type LOG.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type LOG whose data is
                             being queried.

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated with
      the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrLog(model.getGenConstrs()[0])
    """
        return _gc_get_function(self, _GC_LOG, genconstr)

    def getGenConstrLogA(self, genconstr):
        """
    ROUTINE:
      getGenConstrLogA(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type LOGA.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type LOGA whose data is
                             being queried.

    RETURN VALUE:
      A tuple (xvar, yvar, a) that contains the data associated with
      the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint
        a (float): Base of logarithmic function

    EXAMPLE:
      (xvar, yvar, a) = model.getGenConstrLogA(model.getGenConstrs()[0])
    """
        return _gc_get_function(self, _GC_LOGA, genconstr)

    def getGenConstrPow(self, genconstr):
        """ROUTINE:
          getGenConstrPow(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type POW.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (xvar, yvar, a) containing:
            xvar (Var): x variable for constraint
            yvar (Var): y variable for constraint
            a (float): The exponent of the function

        EXAMPLE:
          (xvar, yvar, a) = model.getGenConstrPow(model.getGenConstrs()[0])
        """
        return _gc_get_function(self, _GC_POW, genconstr)

    def getGenConstrSin(self, genconstr):
        """ROUTINE:
          getGenConstrSin(genconstr)

        PURPOSE:
          Obtain all data associated with a general constraint of type SIN.

        ARGUMENTS:
          genconstr (GenConstr): The general constraint

        RETURN VALUE:
          A tuple (xvar, yvar) containing:
            xvar (Var): x variable for constraint
            yvar (Var): y variable for constraint

        EXAMPLE:
          (xvar, yvar) = model.getGenConstrSin(model.getGenConstrs()[0])
        """
        return _gc_get_function(self, _GC_SIN, genconstr)

    def getGenConstrCos(self, genconstr):
        """
    ROUTINE:
      getGenConstrCos(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type COS.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type COS whose data is
                             being queried.

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated with
      the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrCos(model.getGenConstrs()[0])
    """
        return _gc_get_function(self, _GC_COS, genconstr)

    def getGenConstrTan(self, genconstr):
        """
    ROUTINE:
      getGenConstrTan(genconstr)

    PURPOSE:
      Obtain all data associated with a general constraint of type TAN.

    ARGUMENTS:
      genconstr (GenConstr): The general constraint of type TAN whose data is
                             being queried.

    RETURN VALUE:
      A tuple (xvar, yvar) that contains the data associated with
      the general constraint:
        xvar (Var): x variable for constraint
        yvar (Var): y variable for constraint

    EXAMPLE:
      (xvar, yvar) = model.getGenConstrTan(model.getGenConstrs()[0])
    """
        return _gc_get_function(self, _GC_TAN, genconstr)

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
        try:
            items = list(items)
        except TypeError:
            raise TypeError(_VARS_ARGUMENT + ", not " + type(v).__name__) from None
        # One kind throughout, named by the first element.
        kind = MVar if items and isinstance(items[0], MVar) else Var
        for i, x in enumerate(items):
            if not isinstance(x, kind):
                raise TypeError(_VARS_ARGUMENT + ": element " + str(i) + " is "
                                + type(x).__name__)
        if kind is Var:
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

    def _Model__getupdatemode(self):
        if self._Model__updatemode == -1:
            self._Model__updatemode = self.params.updatemode
        return self._Model__updatemode
