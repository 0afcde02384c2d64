# Matrix linear expressions A @ x + b over a one-dimensional MVar x, or, in transposed
# form (made by x @ A), x' A + b. Sums are lazy: each added expression is linked as a
# flattened private copy behind the receiver (_continuation) and the chain is stacked
# into one matrix once, when the data are needed.
#
# No operation changes an object held in a field: changes assign new objects, so a copy
# may share every field with the expression it was made from.
#
# An expression in transposed form is turned into the plain form (A' as the stored
# matrix) before its rows are compared, before it is linked, flattened or evaluated;
# the products that need the transposed form read it before that.

class MLinExpr(object):

    __array_priority__ = 100

    def __init__(self, A=None, x=None, transpose=False, b=None):
        import numpy
        import scipy.sparse
        self._A = None
        self._x = None
        self._b = None
        self._transpose = False
        self._compound = False
        self._continuation = None
        if A is None and x is None and b is None:
            return
        if not (isinstance(A, numpy.ndarray) or scipy.sparse.isspmatrix(A)):
            raise QuorixError(*_MLIN_NOT_MATRIX)
        if len(A.shape) != 2:
            raise QuorixError(*_MLIN_NOT_MATRIX)
        if not isinstance(x, MVar) or x.ndim != 1:
            raise QuorixError(*_MLIN_NOT_1D)
        m, n = A.shape
        if not transpose and x.shape[0] != n:
            raise QuorixError(*_MLIN_VECTOR_LENGTH)
        if transpose and x.shape[0] != m:
            raise QuorixError(*_MLIN_VECTOR_LENGTH)
        self._A = scipy.sparse.csr_matrix(A, dtype=numpy.float64, copy=True)
        self._x = x.copy()
        self._transpose = transpose
        if b is None:
            self._b = numpy.zeros(self.shape, dtype=numpy.float64)
        elif b.shape != self.shape:
            raise QuorixError(*_MLIN_VECTOR_LENGTH)
        else:
            self._b = b.copy()

    def __repr__(self):
        cols = nnz = 0
        part = self
        while part is not None:
            cols += part._A.shape[1]
            nnz += part._A.nnz
            part = part._continuation
        return "<quorix.MLinExpr, {} rows, {} cols, {} nnz>".format(self._A.shape[0], cols,
                                                                    nnz)

    def _squeezetofit(self, x):
        if x.ndim == 1:
            return x
        y = x._squeeze()
        if y.ndim == 0:
            return MVar(y._vararr.reshape((1,)))
        return y

    @property
    def shape(self):
        if self._transpose:
            return (self._A.shape[1],)
        return (self._A.shape[0],)

    def copy(self):
        result = MLinExpr()
        result._A = self._A
        result._x = self._x
        result._transpose = self._transpose
        result._compound = self._compound
        result._b = self._b
        result._continuation = self._continuation
        return result

    def _flatten(self):
        import numpy
        import scipy.sparse
        _mlin_plain_form(self)
        if self._continuation is None:
            return None
        matrices = []
        variables = []
        constant = numpy.full(self.shape, 0.0)
        part = self
        while part is not None:
            matrices.append(part._A)
            variables.extend(part._x._vararr.flat)
            constant += part._b
            part = part._continuation
        joined = scipy.sparse.hstack(matrices, format="csr")
        self._A = joined
        self._x = MVar(variables)
        self._b = constant
        self._transpose = False
        self._compound = True
        self._continuation = None
        return None

    def _get_A(self):
        self._flatten()
        return self._A

    def _get_b(self):
        self._flatten()
        return self._b

    def _get_x(self):
        self._flatten()
        return self._x

    def getValue(self, xval=None):
        """ROUTINE:
          getValue()

        PURPOSE:
          Compute the value of a linear matrix expression, using the current
          solution.

        ARGUMENTS:
          None.

        RETURN VALUE:
          The computed matrix expression value, as a 1-D NumPy array.

        EXAMPLE:
          expr = A @ x + b
          print(expr.getValue())
        """
        import numpy
        self._flatten()
        if xval is None:
            values = self._x.X
        elif __isscalar(xval):
            values = [xval] * self._A.shape[1]
        else:
            values = xval
        return self._A @ numpy.asarray(values, dtype=numpy.float64) + self._b

    def __add__(self, val):
        if isinstance(val, MQuadExpr):
            return NotImplemented
        result = self.copy()
        result += val
        return result

    def __radd__(self, val):
        return self + val

    def __iadd__(self, val):
        import numpy
        cdef LinExpr le
        if isinstance(val, MQuadExpr):
            return NotImplemented
        if isinstance(val, MLinExpr):
            addend = val.copy()
            _mlin_plain_form(addend)
            rows = addend._A.shape[0]
            # The receiver's rows count in plain form; its own fields change only once
            # the addend fits.
            if (self._A.shape[1] if self._transpose else self._A.shape[0]) != rows:
                raise QuorixError(*_MLIN_MATRIX_DIMENSIONS)
            addend._flatten()
            _mlin_plain_form(self)
            self._compound = True
            addend._continuation = self._continuation
            self._continuation = addend
            return self
        if isinstance(val, MVar):
            self += val._scalar_mult(1.0)
            return self
        if isinstance(val, Var):
            self += MVar(val)
            return self
        if isinstance(val, LinExpr):
            le = <LinExpr> val
            if le._continue is not None:
                le = LinExpr(le)
                le._flatten()
            A = numpy.array([le._coeffs], dtype=numpy.float64).reshape((1, len(le._coeffs)))
            b = numpy.array([le._constant], dtype=numpy.float64)
            self += MLinExpr(A=A, x=MVar(le._vars), b=b)
            return self
        if __isscalar(val):
            self._b = self._b + float(val)
            return self
        if isinstance(val, numpy.ndarray):
            if val.shape != self._b.shape:
                raise QuorixError(*_MLIN_VECTOR_DIMENSIONS)
            self._b = self._b + val
            return self
        raise QuorixError(*_MLIN_DIMENSIONS)

    def __sub__(self, val):
        return self + (-val)

    def __rsub__(self, val):
        return val + (-self)

    def __isub__(self, val):
        self += -val
        return self

    def __mul__(self, val):
        result = self.copy()
        result *= val
        return result

    def __rmul__(self, val):
        return self * val

    def __imul__(self, val):
        # Scalars only: a vector or matrix factor would go to the sparse product, which
        # is no scaling.
        if not __isscalar(val):
            raise TypeError("can't multiply MLinExpr by non-scalar of type '"
                            + type(val).__name__ + "'")
        self._flatten()
        self._A = self._A * val
        self._b = self._b * val
        return self

    def __truediv__(self, other):
        return self * (1.0 / float(other))

    def __itruediv__(self, other):
        factor = 1.0 / float(other)
        self *= factor
        return self

    def __matmul__(self, x):
        if not self._transpose:
            raise QuorixError(*_MLIN_LEFT)
        if not isinstance(x, MVar):
            raise QuorixError(*_MLIN_NOT_MVAR)
        x = self._squeezetofit(x)
        if x.ndim > 1:
            raise QuorixError(*_MLIN_ND)
        if self.shape[0] != x.shape[0]:
            raise QuorixError(*_MLIN_DONT_MATCH)
        if self._compound:
            raise QuorixError(*_MLIN_COMPOUND)
        return MQuadExpr(self._A, self._x, x, self._b @ x)

    def __rmatmul__(self, x):
        if self._transpose:
            raise QuorixError(*_MLIN_TRANSPOSE)
        if not isinstance(x, MVar):
            raise QuorixError(*_MLIN_NOT_MVAR)
        x = self._squeezetofit(x)
        if x.ndim > 1:
            raise QuorixError(*_MLIN_ND)
        if self.shape[0] != x.shape[0]:
            raise QuorixError(*_MLIN_DONT_MATCH)
        if self._compound:
            raise QuorixError(*_MLIN_COMPOUND)
        return MQuadExpr(self._A, x, self._x, self._b @ x)

    def __neg__(self):
        return self * -1

    def __le__(self, rhs):
        return TempConstr(self - rhs, QRX.LESS_EQUAL, 0)

    def __ge__(self, rhs):
        return TempConstr(self - rhs, QRX.GREATER_EQUAL, 0)

    def __eq__(self, rhs):
        return TempConstr(self - rhs, QRX.EQUAL, 0)

    def __ne__(self, rhs):
        raise QuorixError(*_MLIN_NE)


cdef tuple _MLIN_NOT_MATRIX = (-1, "Matrix argument is not a matrix")
cdef tuple _MLIN_NOT_1D = (-1, "Variable is not a 1D MVar object")
cdef tuple _MLIN_VECTOR_LENGTH = (-1, "Incompatible vector length")
cdef tuple _MLIN_MATRIX_DIMENSIONS = (-1, "Incompatible matrix dimensions")
cdef tuple _MLIN_VECTOR_DIMENSIONS = (-1, "Incompatible vector dimensions")
cdef tuple _MLIN_DIMENSIONS = (-1, "Incompatible dimensions")
cdef tuple _MLIN_LEFT = (-1, "Cannot multiply with an MLinExpr from the left")
cdef tuple _MLIN_NOT_MVAR = (-1, "Argument not an MVar")
cdef tuple _MLIN_ND = (-1, "Multiplication not supported for >1D MVar's")
cdef tuple _MLIN_DONT_MATCH = (-1, "Matrix dimensions don't match")
cdef tuple _MLIN_COMPOUND = (-1, "Not supported for compound MLinExpr")
cdef tuple _MLIN_TRANSPOSE = (-1, "Transpose problem")
cdef tuple _MLIN_NE = (0, "Inequality constraints not supported")


cdef _mlin_plain_form(object expr):
    # x' A + b as A' x + b: the stored matrix becomes its transpose, in CSR form.
    if expr._transpose:
        expr._A = expr._A.transpose().tocsr()
        expr._transpose = False
