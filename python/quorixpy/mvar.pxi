# Matrix variables: a NumPy object array of Var handles of one model, indexed like the
# array, read and written attribute by attribute for all its variables in one library
# call, and turned into matrix expressions by its operators. NumPy and SciPy are
# imported inside the members, so the module imports without them.

class MVar(object):
    """Matrix variable handle, acting as an array of Var objects.
    You typically create such objects using Model.addMVar().
    """

    __array_priority__ = 100

    def __init__(self, varlist, shape=None):
        import numpy
        if type(varlist) is numpy.ndarray:
            array = numpy.array(varlist, copy=True)
        elif isinstance(varlist, Var):
            array = numpy.array([varlist], dtype="O")
        else:
            count = len(varlist)
            if shape is None:
                shape = (count,)
            array = numpy.empty(count, dtype="O")
            for i in range(count):
                array[i] = varlist[i]
            array = numpy.reshape(array, shape)
        self._cmodel = array.flat[0]._cmodel if array.size > 0 else None
        self._vararr = array

    def __repr__(self):
        codes = self._idxarr()
        pending = " *awaiting update*" if (codes == -1).any() else ""
        removed = " (some removed)" if (codes <= -2).any() else ""
        return "<{} matrix variable{}{}>".format(self.shape, pending, removed)

    def copy(self):
        return MVar(self._vararr)

    def tolist(self):
        """ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix variable into a list of individual Var objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of Var objects.

        EXAMPLE:
          x = model.addMVar(3)
          xlist = x.tolist()
        """
        return self._vararr.tolist()

    def __getitem__(self, obj):
        selection = self._vararr[obj]
        if isinstance(selection, Var):
            return selection
        return MVar(selection)

    @property
    def _typename(self):
        return "MVar"

    @property
    def _typeenum(self):
        return 1

    def __getattr__(self, name):
        # The two fields are missing only while the constructor runs (or in a subclass
        # that skips it); asking the library for them would come back here.
        if name == "_cmodel" or name == "_vararr":
            raise AttributeError("'quorixpy.MVar' object has no attribute '" + name + "'")
        return self.getAttr(name)

    def __setattr__(self, name, value):
        if name[0] == "_":
            self.__dict__[name] = value
        else:
            self.setAttr(name, value)

    def __mul__(self, other):
        return self._scalar_mult(other)

    def __matmul__(self, other):
        import numpy
        import scipy.sparse
        if isinstance(other, MVar):
            if self.ndim == 1:
                # Declined by this method for the expression, so the expression's
                # reflected product makes the quadratic form.
                return self @ other._scalar_mult(1.0)
            if self.ndim == 2 and self.shape[0] == 1:
                return self._squeeze(0)._tomlinexpr(True) @ other
            return NotImplemented
        if isinstance(other, numpy.ndarray) or scipy.sparse.isspmatrix(other):
            if len(other.shape) == 1:
                return MLinExpr(numpy.expand_dims(other, 0), self)
            if len(other.shape) == 2:
                return MLinExpr(other, self, True)
        return NotImplemented

    def __add__(self, other):
        return self._tomlinexpr() + other

    def __radd__(self, other):
        return other + self._tomlinexpr()

    def __sub__(self, other):
        return self._tomlinexpr() - other

    def __rsub__(self, other):
        return other - self._tomlinexpr()

    def __rmul__(self, other):
        return self._scalar_mult(other)

    def __rmatmul__(self, other):
        import numpy
        import scipy.sparse
        if isinstance(other, numpy.ndarray) or scipy.sparse.isspmatrix(other):
            if len(other.shape) == 1:
                return MLinExpr(numpy.expand_dims(other, 0), self)
            if len(other.shape) == 2:
                return MLinExpr(other, self)
        return NotImplemented

    def __neg__(self):
        return self * -1

    def __pos__(self):
        return self

    def __truediv__(self, other):
        divisor = float(other)
        if divisor == 0.0:
            raise ZeroDivisionError("float division")
        return self._scalar_mult(1.0 / divisor)

    def _squeeze(self, axis=None):
        import numpy
        return MVar(numpy.squeeze(self._vararr, axis))

    def _tomlinexpr(self, transpose=False):
        import scipy.sparse
        return MLinExpr(scipy.sparse.identity(self.shape[0]), self, transpose)

    def _scalar_mult(self, s):
        return float(s) * self._tomlinexpr()

    def _idxarr(self):
        import numpy
        codes = numpy.empty_like(self._vararr, dtype=numpy.int32)
        codes.flat = [var._colno for var in self._vararr.flat]
        return codes

    def sum(self):
        import numpy
        flat = MVar(self._vararr.flatten())
        return numpy.full(flat.shape, 1) @ flat

    def _indexed_data(self, a, dtype):
        import numpy
        data = numpy.array(a, dtype=dtype)
        result = numpy.empty_like(self._vararr, dtype=dtype)
        result.flat = data[self._idxarr().flat]
        return result

    def getAttr(self, attrname):
        """ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Query the value of a variable attribute for all variables of this matrix
          variable at once. See help(QRX.attr) for the list of attributes.

        ARGUMENTS:
          attrname: the name of the attribute.

        RETURN VALUE:
          A NumPy array of the matrix variable's shape holding the values.

        EXAMPLE:
          x = model.addMVar((2, 3))
          model.optimize()
          print(x.getAttr("X"))
        """
        import numpy
        if self._cmodel is None:
            return numpy.array([]).reshape(self.shape)
        datatype, kind, settable = __getattrinfo(self, attrname)
        if kind != 1:
            raise AttributeError("'quorixpy.Var' object has no attribute '" + attrname + "'")
        values = __gettypedattrlist(self, attrname, datatype, self._idxarr().flatten().tolist())
        return numpy.array(values, dtype=_MATRIX_ATTR_DTYPES[datatype]).reshape(self.shape)

    def setAttr(self, attrname, value):
        """ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Set a variable attribute for all variables of this matrix variable from a
          NumPy array of its shape whose dtype fits the attribute, or from a scalar,
          which is promoted to that shape. The change takes effect at the next
          Model.update() or Model.optimize().

        ARGUMENTS:
          attrname: the name of the attribute.
          value: a scalar, or an array of the matrix variable's shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          x = model.addMVar((2, 3))
          x.setAttr("UB", numpy.full((2, 3), 10.0))
          x.setAttr("LB", 0.0)
        """
        if self._cmodel is None:
            return None
        return _matrix_setattr(self, attrname, value, 1, "Var")

    def prefetchAttr(self, attrname):
        if self._cmodel is None:
            return None
        __prefetchattr(self, attrname)
        return None

    @property
    def shape(self):
        """The shape of the matrix variable, as a tuple of ints"""
        return self._vararr.shape

    @property
    def ndim(self):
        """The number of dimensions of this matrix variable"""
        return self._vararr.ndim

    def __le__(self, other):
        return self._tomlinexpr() <= other

    def __ge__(self, other):
        return self._tomlinexpr() >= other

    def __eq__(self, other):
        return self._tomlinexpr() == other

    def __ne__(self, other):
        raise QuorixError(*_MVAR_NE_ERROR)


# Result dtypes of attribute arrays by attribute data type: char, int, double, string.
cdef tuple _MATRIX_ATTR_DTYPES = ("U1", "int32", "float64", "O")
cdef tuple _MATRIX_SHAPE_ERROR = ("Shape mismatch",)
cdef tuple _MATRIX_VALUE_ERROR = ("Use scalar or ndarray to set attribute",)
cdef tuple _MVAR_NE_ERROR = (-1, "Inequality constraints not supported")


cdef object _matrix_setattr(object handle, object attrname, object value, int kind_wanted,
                            str element):
    # The shared body of MVar.setAttr and MConstr.setAttr: one list call for all
    # elements, values spread from a text, a scalar, an array of the handle's shape or
    # an iterable.
    import numpy
    from collections.abc import Iterable
    datatype, kind, settable = __getattrinfo(handle, attrname)
    if kind != kind_wanted:
        raise AttributeError("'quorixpy." + element + "' object has no attribute '"
                             + attrname + "'")
    if settable == 0:
        raise AttributeError("Attribute '" + attrname + "' cannot be set")
    shape = handle.shape
    n = int(numpy.prod(shape))
    if __isstr(value):
        values = [value] * n
    elif __isscalar(value):
        values = [float(value)] * n
    elif isinstance(value, numpy.ndarray):
        if value.shape != shape:
            raise AttributeError(*_MATRIX_SHAPE_ERROR)
        values = value.flatten().tolist()
    elif isinstance(value, Iterable):
        items = list(value)
        if len(items) == 1:
            # The list already made is repeated: a set or a generator repeats its
            # element, and the object itself is never multiplied.
            values = items * n
        elif len(shape) == 1 and shape[0] == len(items):
            values = items
        else:
            raise AttributeError(*_MATRIX_SHAPE_ERROR)
    else:
        raise AttributeError(*_MATRIX_VALUE_ERROR)
    __settypedattrlist(handle, attrname, datatype, handle._idxarr().flatten().tolist(),
                       values, True)
    return None
