# Matrix quadratic expressions xL' Q xR + le: Q a sparse matrix in coordinate form, xL
# and xR one-dimensional MVars, le an MLinExpr of one row for the linear terms and the
# constant. Sums are lazy: flattened copies of the addends hang on _continuation, newest
# first, and are merged into one block-diagonal Q when the data are needed.
#
# No operation changes an object held in a field, so a copy shares Q, the variables and
# the chain with the expression it was made from.

class MQuadExpr(object):

    __array_priority__ = 100

    def __init__(self, Q=None, xL=None, xR=None, le=None):
        import numpy
        import scipy.sparse
        self._Q = None
        self._xL = None
        self._xR = None
        self._le = None
        self._compound = False
        self._continuation = None
        if Q is None and xL is None and xR is None and le is None:
            return
        if not (isinstance(Q, numpy.ndarray) or scipy.sparse.isspmatrix(Q)):
            raise QuorixError(*_MQUAD_NOT_MATRIX)
        m, n = Q.shape
        if not isinstance(xL, MVar) or not isinstance(xR, MVar):
            raise QuorixError(*_MQUAD_NOT_QUADRATIC)
        # The variable vectors are one-dimensional: flattening lays them out one entry
        # per row and column of Q.
        if xL.ndim != 1 or xR.ndim != 1 or xL.shape[0] != m or xR.shape[0] != n:
            raise QuorixError(*_MLIN_MATRIX_DIMENSIONS)
        if le is not None and not isinstance(le, MLinExpr):
            raise QuorixError(*_MQUAD_NOT_MLINEXPR)
        self._Q = scipy.sparse.coo_matrix(Q, dtype=numpy.float64, copy=True)
        self.shape = (1,)
        self._xL = xL.copy()
        self._xR = xR.copy()
        self._le = le.copy() if le is not None else None

    def __repr__(self):
        self._flatten()
        text = ("<quorix.MQuadExpr:\n" + "Q:\n" + str(self._Q) + "\n" + "xL:\n" + str(self._xL)
                + "\n" + "xR:\n" + str(self._xR) + "\n")
        if self._le is not None:
            text += "le:\n" + str(self._le) + "\n"
        return text + ">"

    def copy(self):
        result = MQuadExpr()
        result._Q = self._Q
        result._xL = self._xL
        result._xR = self._xR
        result._compound = self._compound
        result._le = self._le.copy() if self._le is not None else None
        result._continuation = self._continuation
        result.shape = (1,)
        return result

    def _flatten(self):
        import scipy.sparse
        if self._continuation is None:
            if self._le is not None:
                self._le._flatten()
            return None
        blocks = []
        left = []
        right = []
        part = self
        while part is not None:
            if blocks and part._le is not None:
                linear = part._le.copy()
                if self._le is not None:
                    linear._flatten()
                    linear._continuation = self._le
                self._le = linear
            blocks.append(part._Q)
            left.extend(part._xL._vararr.flat)
            right.extend(part._xR._vararr.flat)
            part = part._continuation
        self._Q = scipy.sparse.block_diag(blocks, format="coo")
        self._xL = MVar(left)
        self._xR = MVar(right)
        if self._le is not None:
            self._le._flatten()
        self._compound = True
        self._continuation = None
        return None

    def _get_Q(self):
        self._flatten()
        return self._Q

    def _get_xL(self):
        self._flatten()
        return self._xL

    def _get_xR(self):
        self._flatten()
        return self._xR

    def _get_le(self):
        self._flatten()
        return self._le

    def getValue(self):
        """ROUTINE:
          getValue()

        PURPOSE:
          Compute the value of a quadratic matrix expression, using the current
          solution.

        ARGUMENTS:
          None.

        RETURN VALUE:
          The computed value, as a NumPy array.

        EXAMPLE:
          expr = x @ Q @ x
          print(expr.getValue())
        """
        self._flatten()
        value = self._xL.X @ self._Q @ self._xR.X
        return value + self._le.getValue()

    def __add__(self, val):
        result = self.copy()
        result += val
        return result

    def __radd__(self, val):
        return self + val

    def __iadd__(self, val):
        if isinstance(val, MQuadExpr):
            self._compound = True
            addend = val.copy()
            addend._flatten()
            # The addend goes first in the chain: one link, however long the chain is.
            addend._continuation = self._continuation
            self._continuation = addend
            return self
        if isinstance(val, (MLinExpr, LinExpr, Var)) or __isscalar(val):
            self._le = self._le + val
            return self
        raise QuorixError(*_MQUAD_ADDITION)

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
        # Scalars only, as for MLinExpr; both parts are computed before either is
        # assigned, so a refused factor leaves the expression as it was.
        if not __isscalar(val):
            raise TypeError("can't multiply MQuadExpr by non-scalar of type '"
                            + type(val).__name__ + "'")
        factor = float(val)
        self._flatten()
        Q = self._Q * factor
        le = self._le * factor if self._le is not None else None
        self._Q = Q
        self._le = le
        return self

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


cdef tuple _MQUAD_NOT_MATRIX = (-1, "Matrix argument not a matrix")
cdef tuple _MQUAD_NOT_QUADRATIC = (-1, "Not a quadratic expression")
cdef tuple _MQUAD_NOT_MLINEXPR = (-1, "Unrecognized MLinExpr")
cdef tuple _MQUAD_ADDITION = (-1, "Unsupported MQuadExpr addition")
