# Attribute access through the library, shared by every handle class: one value of a
# model or of one element, or one attribute for a list of elements in one call.

from cpython cimport array as carray

# Templates of the work arrays; clones of them are released with the call.
cdef carray.array _int_template = carray.array("i")
cdef carray.array _dbl_template = carray.array("d")
cdef carray.array _chr_template = carray.array("b")
cdef carray.array _ptr_template = carray.array("Q")


cdef object _map_double(double value):
    # 1e101 marks a value that is not available: it stays, though above the infinity bound.
    if value == QRX.UNDEFINED:
        return value
    if value >= QRX.INFINITY:
        return float("inf")
    if value <= -QRX.INFINITY:
        return float("-inf")
    return value


cdef object _unmap_infinity(object value):
    # Python's infinities as the library's infinity bound; any other value unchanged.
    if value == float("inf"):
        return QRX.INFINITY
    if value == float("-inf"):
        return -QRX.INFINITY
    return value


cdef object _no_attribute(obj, attrname):
    return AttributeError("'quorixpy." + obj._typename + "' object has no attribute '"
                          + attrname + "'")


cdef int _element_index(obj) except? -1:
    # The element's index in the library model, refused while it is not in the model.
    index = obj.__cindex__()
    if index == -1:
        raise QuorixError(0, obj._typename + " has not yet been added to the model")
    if index < -1:
        raise QuorixError(0, obj._typename + " was removed from the model")
    return index


def __geterrormsg(obj):
    # The last error text of the environment behind a model-side object or an
    # environment holder; "" for anything else.
    cdef bytes text
    if hasattr(obj, "_cmodel"):
        text = QRXgetmerrormsg(<QRXmodel *> __ptr(obj._cmodel))
        return __bytestostring(text)
    if hasattr(obj, "_cenv"):
        text = QRXgeterrormsg(<QRXenv *> __ptr(obj._cenv))
        return __bytestostring(text)
    return ""


# The lower-cased names of the library's attributes, read from the first model made:
# a handle whose model is gone still tells its attributes from names it never had.
cdef set _library_attr_names = set()


cdef _remember_attr_names(object cmodel):
    cdef QRXmodel *model
    cdef const char *cname = NULL
    cdef int count, row
    if _library_attr_names:
        return
    model = <QRXmodel *> __ptr(cmodel)
    count = QRXgetnumattributes(model)
    for row in range(count):
        cname = NULL
        if QRXgetattrname(model, row, &cname) == 0 and cname != NULL:
            _library_attr_names.add(__bytestostring(<bytes> cname).lower())


cdef int _check_live_attr(object obj, object attrname) except -1:
    # A disposed model can answer nothing: for one of its attributes that is the error,
    # for any other name the plain AttributeError (getattr with a default, hasattr and
    # copy depend on it).
    if obj._cmodel is not None:
        return 0
    if (not _library_attr_names or not isinstance(attrname, str)
            or attrname.lower() in _library_attr_names):
        raise QuorixError(0, _FREED)
    raise _no_attribute(obj, attrname)


def __getattrinfo(obj, attrname):
    cdef int datatype = -1, kind = -1, settable = -1
    # Without a model no name can be looked up: say why, not that the name is unknown.
    _check_live_attr(obj, attrname)
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    if QRXgetattrinfo(<QRXmodel *> __ptr(obj._cmodel), cname, &datatype, &kind, &settable):
        raise _no_attribute(obj, attrname)
    return (datatype, kind, settable)


def __getattr(obj, attrname):
    cdef QRXmodel *model
    cdef int rc, index, ivalue = 0
    cdef double dvalue = 0
    cdef char cvalue = 0
    cdef char *svalue = NULL
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    # The description comes first, so an unknown name reads the same for every object.
    datatype, kind, settable = __getattrinfo(obj, attrname)
    if isinstance(obj, Model):
        model = <QRXmodel *> __ptr(obj._cmodel)
        if datatype == 1:
            with nogil:
                rc = QRXgetintattr(model, cname, &ivalue)
            value = ivalue
        elif datatype == 2:
            with nogil:
                rc = QRXgetdblattr(model, cname, &dvalue)
            value = _map_double(dvalue)
        elif datatype == 3:
            with nogil:
                rc = QRXgetstrattr(model, cname, &svalue)
            value = "" if rc or svalue == NULL else __bytestostring(<bytes> svalue)
        else:
            return None
    else:
        index = _element_index(obj)
        if kind != obj._typeenum:
            raise _no_attribute(obj, attrname)
        model = <QRXmodel *> __ptr(obj._cmodel)
        if datatype == 0:
            with nogil:
                rc = QRXgetcharattrelement(model, cname, index, &cvalue)
            value = chr(<unsigned char> cvalue)
        elif datatype == 1:
            with nogil:
                rc = QRXgetintattrelement(model, cname, index, &ivalue)
            value = ivalue
        elif datatype == 2:
            with nogil:
                rc = QRXgetdblattrelement(model, cname, index, &dvalue)
            value = _map_double(dvalue)
        elif datatype == 3:
            with nogil:
                rc = QRXgetstrattrelement(model, cname, index, &svalue)
            value = "" if rc or svalue == NULL else __bytestostring(<bytes> svalue)
        else:
            return None
    if rc:
        raise AttributeError(__geterrormsg(obj))
    return value


def __gettypedattrlist(obj, attrname, attrtype, inputlist):
    cdef int n, i, rc
    cdef carray.array indices, values
    cdef int *ind
    cdef char **strings
    cdef QRXmodel *model = <QRXmodel *> __ptr(obj._cmodel)
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    n = len(inputlist)
    indices = carray.clone(_int_template, n, False)
    ind = indices.data.as_ints
    for i in range(n):
        ind[i] = inputlist[i]
    if attrtype == 0:
        values = carray.clone(_chr_template, n, False)
        with nogil:
            rc = QRXgetcharattrlist(model, cname, n, ind, values.data.as_chars)
        if rc:
            raise QuorixError(rc, obj)
        result = [None] * n
        for i in range(n):
            result[i] = chr(<unsigned char> values.data.as_chars[i])
        return result
    if attrtype == 1:
        values = carray.clone(_int_template, n, False)
        with nogil:
            rc = QRXgetintattrlist(model, cname, n, ind, values.data.as_ints)
        if rc:
            raise QuorixError(rc, obj)
        result = [None] * n
        for i in range(n):
            result[i] = values.data.as_ints[i]
        return result
    if attrtype == 2:
        values = carray.clone(_dbl_template, n, False)
        with nogil:
            rc = QRXgetdblattrlist(model, cname, n, ind, values.data.as_doubles)
        if rc:
            raise QuorixError(rc, obj)
        result = [None] * n
        for i in range(n):
            result[i] = _map_double(values.data.as_doubles[i])
        return result
    if attrtype == 3:
        values = carray.clone(_ptr_template, n, True)
        strings = <char **> values.data.as_voidptr
        with nogil:
            rc = QRXgetstrattrlist(model, cname, n, ind, strings)
        if rc:
            raise QuorixError(rc, obj)
        result = [""] * n
        for i in range(n):
            if strings[i] != NULL:
                result[i] = __bytestostring(<bytes> strings[i])
        return result
    raise ValueError("Unknown attribute data type " + repr(attrtype))


# Attributes whose setters refuse a value and leave the batch of pending changes alone.
cdef frozenset _BATCH_KEEPING_SETTERS = frozenset(("lb", "ub", "modelsense", "objcon", "modelname"))


cdef _raise_refused_set(object obj, object attrname, int rc, bint setter):
    # A setter that refuses a value discards the library's batch of pending changes (a
    # few keep it); a refusal of the attribute layer before the setter (a NaN, a
    # read-only name) leaves the batch alone. The mirrors follow the library.
    error = AttributeError(__geterrormsg(obj))
    if (setter and rc != QRX.ERROR_OPTIMIZATION_IN_PROGRESS
            and attrname.lower() not in _BATCH_KEEPING_SETTERS):
        model = obj if isinstance(obj, Model) else _model_of(obj._cmodel)
        if model is not None:
            _forget_pending(model)
    raise error


cdef frozenset _START_ATTRS = frozenset(("pstart", "dstart"))


cdef bint _queue_starts(object model, object attrname, object handles, object values) except -1:
    # The library ignores LP starts set while additions wait for an update, and the
    # update that applies additions drops start values: such starts wait here, as other
    # attributes of new elements wait in the library, and reach it after the update.
    if model is None or attrname.lower() not in _START_ATTRS:
        return False
    mirror = model.__dict__.get("_Model__vars")
    if mirror is None or (len(mirror) <= model._Model__livevars
                          and len(model._Model__constrs) <= model._Model__liveconstrs):
        return False
    element = Var if attrname.lower() == "pstart" else Constr
    values = [float(value) for value in values]
    if (any(value != value for value in values)
            or not all(isinstance(handle, element) for handle in handles)):
        return False  # the library's refusal says what is wrong
    queue = model.__dict__.setdefault("_Model__startqueue", {})
    for handle, value in zip(handles, values):
        queue[(attrname.lower(), id(handle))] = (handle, _unmap_infinity(value))
    return True


cdef _flush_starts(object model):
    # After the update: the starts set while it was pending, by the elements' new indices.
    queue = model.__dict__.pop("_Model__startqueue", None)
    if not queue:
        return None
    for name in ("PStart", "DStart"):
        indices, values = [], []
        for (key, ident), (handle, value) in queue.items():
            if key == name.lower() and handle.__cindex__() >= 0:
                indices.append(handle.__cindex__())
                values.append(value)
        if indices:
            __settypedattrlist(model, name, 2, indices, values)
    return None


def __setattr(obj, attrname, newval):
    cdef QRXmodel *model
    cdef int rc, index, ivalue
    cdef double dvalue
    cdef char cvalue
    cdef const char *svalue
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    datatype, kind, settable = __getattrinfo(obj, attrname)
    if isinstance(obj, Model):
        # The library itself refuses element and read-only attributes here.
        model = <QRXmodel *> __ptr(obj._cmodel)
        if datatype == 1:
            if not isinstance(newval, int):
                raise AttributeError("Attribute '" + attrname + "' takes integer value")
            ivalue = newval
            with nogil:
                rc = QRXsetintattr(model, cname, ivalue)
        elif datatype == 2:
            if not __isscalar(newval):
                raise AttributeError("Attribute '" + attrname + "' takes double value")
            dvalue = _unmap_infinity(newval)
            with nogil:
                rc = QRXsetdblattr(model, cname, dvalue)
        elif datatype == 3:
            if not isinstance(newval, str):
                raise AttributeError("Attribute '" + attrname + "' takes string value")
            data = __stringtobytes(newval)
            svalue = data
            with nogil:
                rc = QRXsetstrattr(model, cname, svalue)
        else:
            return None
    else:
        index = _element_index(obj)
        if kind != obj._typeenum:
            raise _no_attribute(obj, attrname)
        if settable == 0:
            raise AttributeError("Attribute '" + attrname + "' cannot be set")
        model = <QRXmodel *> __ptr(obj._cmodel)
        if datatype == 0:
            if not isinstance(newval, str):
                raise AttributeError("Attribute '" + attrname + "' takes character value")
            cvalue = <char> (ord(newval[0]) & 0xff)
            with nogil:
                rc = QRXsetcharattrelement(model, cname, index, cvalue)
        elif datatype == 1:
            if not isinstance(newval, int):
                raise AttributeError("Attribute '" + attrname + "' takes integer value")
            ivalue = newval
            with nogil:
                rc = QRXsetintattrelement(model, cname, index, ivalue)
        elif datatype == 2:
            if not __isscalar(newval):
                raise AttributeError("Attribute '" + attrname + "' takes double value")
            if _queue_starts(_model_of(obj._cmodel), attrname, (obj,), (newval,)):
                return None
            dvalue = _unmap_infinity(newval)
            with nogil:
                rc = QRXsetdblattrelement(model, cname, index, dvalue)
        elif datatype == 3:
            if not isinstance(newval, str):
                raise AttributeError("Attribute '" + attrname + "' takes string value")
            data = __stringtobytes(newval)
            svalue = data
            with nogil:
                rc = QRXsetstrattrelement(model, cname, index, svalue)
        else:
            return None
    if rc:
        _raise_refused_set(obj, attrname, rc,
                           settable != 0 and (kind == 0) == isinstance(obj, Model)
                           and not (datatype == 2 and dvalue != dvalue))
    return None


def __settypedattrlist(obj, attrname, attrtype, indlist, newval, setter=False):
    cdef int n, i, rc
    cdef carray.array indices, values
    cdef int *ind
    cdef char **strings
    cdef QRXmodel *model = <QRXmodel *> __ptr(obj._cmodel)
    cdef Py_UCS4 character
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    n = len(indlist)
    indices = carray.clone(_int_template, n, False)
    ind = indices.data.as_ints
    for i in range(n):
        ind[i] = indlist[i]
    if attrtype == 0:
        values = carray.clone(_chr_template, n, False)
        for i in range(n):
            item = newval[i]
            if isinstance(item, str):
                character = item
                values.data.as_chars[i] = <char> (<unsigned int> character & 0xff)
            else:
                values.data.as_chars[i] = <char> (ord(item) & 0xff)
        with nogil:
            rc = QRXsetcharattrlist(model, cname, n, ind, values.data.as_chars)
    elif attrtype == 1:
        values = carray.clone(_int_template, n, False)
        for i in range(n):
            values.data.as_ints[i] = newval[i]
        with nogil:
            rc = QRXsetintattrlist(model, cname, n, ind, values.data.as_ints)
    elif attrtype == 2:
        values = carray.clone(_dbl_template, n, False)
        for i in range(n):
            values.data.as_doubles[i] = _unmap_infinity(newval[i])
        with nogil:
            rc = QRXsetdblattrlist(model, cname, n, ind, values.data.as_doubles)
    elif attrtype == 3:
        # The bytes objects stay alive in this list until the library has copied them.
        texts = [__stringtobytes(item) for item in newval]
        values = carray.clone(_ptr_template, n, True)
        strings = <char **> values.data.as_voidptr
        for i in range(n):
            text = texts[i]
            strings[i] = text
        with nogil:
            rc = QRXsetstrattrlist(model, cname, n, ind, strings)
    else:
        return None
    if rc:
        # setter: the caller knows the attribute to be a settable one of elements.
        _raise_refused_set(obj, attrname, rc,
                           setter and not (attrtype == 2 and any(v != v for v in newval)))
    return None


def __prefetchattr(obj, attrname):
    cdef int rc
    name = __stringtobytes(attrname)
    cdef const char *cname = name
    datatype, kind, settable = __getattrinfo(obj, attrname)
    if not isinstance(obj, Model) and kind != obj._typeenum:
        raise _no_attribute(obj, attrname)
    rc = QRXprefetchattr(<QRXmodel *> __ptr(obj._cmodel), cname)
    if rc:
        raise AttributeError(__geterrormsg(obj))
    return None
