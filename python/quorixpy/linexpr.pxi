# Linear expressions: a native type, readied before any module code runs.
#
# An expression is a constant plus terms (coefficient, Var handle) kept in two parallel
# lists, in the order they were added; the same variable may appear in several terms
# until _normalize merges them. Repeated "+" stays linear through the lazy chain: "+"
# copies only its left operand's own lists, and once those reach kChainLength entries it
# pushes the whole sum behind a fresh empty head (_continue). The expression stands for
# the oldest node's terms first and its own terms last, the constants summed oldest
# first. A node is never changed once linked, so copies share nodes freely; every query
# first collapses the chain (_flatten) into the expression's own, new lists.

import math

cimport cython
from libc.math cimport isnan, isinf
from cpython.object cimport Py_LE, Py_EQ, Py_NE, Py_GE

# "+" moves a sum behind a fresh head once its own coefficient list holds this many
# entries: each step then copies a bounded head, not the whole sum.
DEF kChainLength = 200


cdef inline object _invalid_argument(str message):
    return QuorixError(QRX.ERROR_INVALID_ARGUMENT, message)


cdef LinExpr _lin_copy(LinExpr source):
    # What LinExpr(source) makes: new own lists, the same constant, the chain shared.
    # The linear part of a QuadExpr made with __new__ alone is None.
    if source is None:
        raise TypeError("an expression made without its constructor has no terms")
    cdef LinExpr copy = LinExpr.__new__(LinExpr)
    copy._copy_from(source)
    return copy


cdef LinExpr _lin_term(double coeff, object var):
    # What LinExpr(coeff, var) makes for a handle: one term, no constant.
    cdef LinExpr term = LinExpr.__new__(LinExpr)
    term._constant = 0.0
    term._coeffs = [coeff]
    term._vars = [var]
    term._continue = None
    return term


# Products and sums make and drop expressions at a high rate: a few freed objects are
# kept for reuse instead of going back to the allocator.
@cython.freelist(64)
cdef class LinExpr:
    # The constant of this node's own part.
    cdef double _constant
    # Coefficients and Var handles of the own terms, parallel lists.
    cdef list _coeffs
    cdef list _vars
    # The lazy chain: the next older part of the same expression, or None.
    cdef LinExpr _continue

    def __init__(self, arg1=0.0, arg2=None):
        cdef double c
        cdef list coeffs
        if arg2 is None:
            self._constant = 0.0
            self._coeffs = []
            self._vars = []
            self._continue = None
            if type(arg1) is LinExpr:
                # The common copy, ahead of the slower iterable test it cannot pass.
                self._copy_from(arg1)
            elif isinstance(arg1, Var):
                self._add(arg1, 1.0)
            elif isinstance(arg1, Iterable):
                for t in arg1:
                    v = t[1]
                    if not isinstance(v, Var):
                        raise _invalid_argument("Second tuple member should be a Var")
                    # The NaN test converts as math.isnan does: a text is refused.
                    c = t[0]
                    if isnan(c) or isinf(c):
                        raise _invalid_argument("Coefficient is Nan or Inf")
                    self._coeffs.append(c)
                    self._vars.append(v)
            elif isinstance(arg1, LinExpr):
                self._copy_from(arg1)
            elif arg1 is not None:
                if math.isnan(arg1):
                    raise _invalid_argument("Constant is Nan")
                self._add(arg1, 1.0)
        elif isinstance(arg2, Var):
            self._constant = 0.0
            self._coeffs = [float(arg1)]
            self._vars = [arg2]
            self._continue = None
        else:
            if len(arg1) != len(arg2):
                raise _invalid_argument("Linear expression arguments of different length")
            coeffs = [float(c) for c in arg1]
            for value in coeffs:
                c = value
                if isnan(c) or isinf(c):
                    raise _invalid_argument("Coefficient is Nan or Inf")
            for v in arg2:
                if not isinstance(v, Var):
                    raise _invalid_argument("Second argument should be a list of Var")
            self._constant = 0.0
            self._coeffs = coeffs
            self._vars = list(arg2)
            self._continue = None

    # Collapsing, merging and queries.

    def _asprettystring(self):
        cdef Py_ssize_t i
        self._flatten_chain()
        pieces = []
        constant = self._constant
        if self._constant != 0.0:
            pieces.append(str(constant))
        elif not self._coeffs:
            pieces.append("0.0")
        for i in range(len(self._coeffs)):
            if i > 0 or self._constant != 0.0:
                pieces.append(" + ")
            coeff = self._coeffs[i]
            var = self._vars[i]
            text, stale, removed = var._safename()
            if stale or removed:
                text = repr(var)
            if coeff == 1:
                pieces.append(text)
            else:
                pieces.append(str(coeff) + " " + text)
        return "".join(pieces)

    def _flatten(self):
        self._flatten_chain()

    def _normalize(self):
        cdef Py_ssize_t i, n
        cdef dict first
        cdef list coeffs, vars, newcoeffs, newvars
        self._flatten_chain()
        # Merge on a copy, so that a failure half-way leaves the expression as it was.
        coeffs = list(self._coeffs)
        vars = self._vars
        n = len(coeffs)
        first = {}
        for i in range(n):
            key = vars[i]._colno
            j = first.get(key)
            if j is None:
                first[key] = i
            else:
                coeffs[j] = coeffs[j] + coeffs[i]
                coeffs[i] = 0
        newcoeffs = []
        newvars = []
        for i in range(n):
            if coeffs[i] != 0:
                newcoeffs.append(coeffs[i])
                newvars.append(vars[i])
        self._coeffs = newcoeffs
        self._vars = newvars

    def add(self, arg1, mult=1.0):
        """ROUTINE:
          add(expr, mult=1.0)

        PURPOSE:
          Add an expression, a variable or a constant, times a multiplier, to this
          expression in place.

        ARGUMENTS:
          expr: a LinExpr, a Var or a constant
          mult (optional): the multiplier

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.add(x, 2.0)
          expr.add(other, -1.0)
        """
        self._add(arg1, mult)

    def addConstant(self, constant):
        """ROUTINE:
          addConstant(constant)

        PURPOSE:
          Add a constant to the expression.

        ARGUMENTS:
          constant: the number to add

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.addConstant(2.5)
        """
        cdef double c = float(constant)
        if isnan(c):
            raise _invalid_argument("Constant is Nan")
        self._constant += c

    def addTerms(self, newcoeffs, newvars):
        """ROUTINE:
          addTerms(coeffs, vars)

        PURPOSE:
          Append terms: one coefficient and one variable, or two sequences of equal
          length.

        ARGUMENTS:
          coeffs: a coefficient, or a sequence of coefficients
          vars: a Var, or a sequence of Var

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.addTerms(1.0, x)
          expr.addTerms([1.0, 2.0], [x, y])
        """
        cdef double c
        cdef list coeffs, vars
        if isinstance(newvars, Var):
            c = float(newcoeffs)
            if isnan(c) or isinf(c):
                raise _invalid_argument("Coefficient is Nan or Inf")
            self._coeffs.append(c)
            self._vars.append(newvars)
            return
        if not isinstance(newcoeffs, Iterable) or not isinstance(newvars, Iterable):
            raise _invalid_argument("Unrecognized arguments")
        vars = list(newvars)
        coeffs = list(newcoeffs)
        if len(vars) != len(coeffs):
            raise _invalid_argument("Array lengths don't match")
        if not vars:
            return
        for v in vars:
            if not isinstance(v, Var):
                raise _invalid_argument("Second argument should be a list of Var")
        try:
            coeffs = [float(value) for value in coeffs]
        except Exception:
            coeffs = None
        if coeffs is None:
            raise _invalid_argument("First argument should be a list of floats")
        for value in coeffs:
            c = value
            if isnan(c) or isinf(c):
                raise _invalid_argument("Coefficient is Nan or Inf")
        self._coeffs.extend(coeffs)
        self._vars.extend(vars)

    def _mul(self, x):
        self._scale(x)

    def size(self):
        """ROUTINE:
          size()

        PURPOSE:
          The number of terms, repeated variables and zero coefficients included.

        RETURN VALUE:
          An int.

        EXAMPLE:
          print(expr.size())
        """
        self._flatten_chain()
        return len(self._coeffs)

    def getConstant(self):
        """ROUTINE:
          getConstant()

        PURPOSE:
          The constant of the expression.

        RETURN VALUE:
          A float.

        EXAMPLE:
          print(expr.getConstant())
        """
        self._flatten_chain()
        return self._constant

    def getCoeff(self, i):
        """ROUTINE:
          getCoeff(i)

        PURPOSE:
          The coefficient of term i (a negative i counts from the end).

        ARGUMENTS:
          i (int): the term's position

        RETURN VALUE:
          The coefficient.

        EXAMPLE:
          print(expr.getCoeff(0))
        """
        self._flatten_chain()
        return self._coeffs[i]

    def getVar(self, i):
        """ROUTINE:
          getVar(i)

        PURPOSE:
          The variable of term i (a negative i counts from the end).

        ARGUMENTS:
          i (int): the term's position

        RETURN VALUE:
          The Var of that term.

        EXAMPLE:
          print(expr.getVar(0).VarName)
        """
        self._flatten_chain()
        return self._vars[i]

    def getValue(self):
        """ROUTINE:
          getValue()

        PURPOSE:
          The value of the expression in the model's current solution (the variables'
          X attribute).

        RETURN VALUE:
          A float.

        EXAMPLE:
          model.optimize()
          print(expr.getValue())
        """
        cdef Py_ssize_t i
        self._flatten_chain()
        value = self._constant
        for i in range(len(self._coeffs)):
            value = value + self._coeffs[i] * self._vars[i].x
        return value

    def remove(self, which):
        """ROUTINE:
          remove(which)

        PURPOSE:
          Remove the term at a position, or every term of a variable.

        ARGUMENTS:
          which: a position (int) or a Var

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.remove(0)
          expr.remove(x)
        """
        cdef Py_ssize_t i
        cdef list coeffs, vars
        self._flatten_chain()
        if isinstance(which, int):
            # The first deletion checks the position, before anything changes.
            del self._vars[which]
            del self._coeffs[which]
        elif isinstance(which, Var):
            coeffs = []
            vars = []
            for i in range(len(self._vars)):
                if not self._vars[i].sameAs(which):
                    coeffs.append(self._coeffs[i])
                    vars.append(self._vars[i])
            self._coeffs = coeffs
            self._vars = vars

    def clear(self):
        """ROUTINE:
          clear()

        PURPOSE:
          Make the expression zero: no terms and a zero constant.

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.clear()
        """
        self._constant = 0.0
        self._coeffs = []
        self._vars = []
        self._continue = None

    def copy(self):
        """ROUTINE:
          copy()

        PURPOSE:
          A copy of the expression, which changes independently of this one.

        RETURN VALUE:
          A new LinExpr.

        EXAMPLE:
          expr2 = expr.copy()
        """
        return LinExpr(self)

    def __repr__(self):
        return "<quorix.LinExpr: {}>".format(self._asprettystring())

    # The building blocks the methods and operators share.

    cdef _copy_from(self, LinExpr source):
        # New own lists with the source's items, its constant, its chain shared.
        self._constant = source._constant
        self._coeffs = list(source._coeffs)
        self._vars = list(source._vars)
        self._continue = source._continue

    cdef _flatten_chain(self):
        cdef LinExpr node
        cdef list nodes, coeffs, vars
        cdef double constant = 0.0
        if self._continue is None:
            return
        nodes = []
        node = self._continue
        while node is not None:
            nodes.append(node)
            node = node._continue
        nodes.reverse()
        coeffs = []
        vars = []
        for node in nodes:
            constant += node._constant
            coeffs.extend(node._coeffs)
            vars.extend(node._vars)
        constant += self._constant
        coeffs.extend(self._coeffs)
        vars.extend(self._vars)
        self._constant = constant
        self._vars = vars
        self._coeffs = coeffs
        self._continue = None

    cdef _add(self, arg1, mult):
        # Adds mult times arg1 (a Var, a LinExpr or a scalar); every test comes before
        # the first change.
        cdef double m, constant
        cdef LinExpr le
        cdef list coeffs
        if isinstance(arg1, Var):
            m = float(mult)
            if isnan(m) or isinf(m):
                raise _invalid_argument("Coefficient is Nan or Inf")
            self._coeffs.append(m)
            self._vars.append(arg1)
        elif isinstance(arg1, LinExpr):
            le = arg1
            if le._continue is not None:
                le = _lin_copy(le)
                le._flatten_chain()
            constant = self._constant + mult * le._constant
            if type(mult) is float and <double> mult == 1.0:
                coeffs = list(le._coeffs)
            else:
                coeffs = [mult * c for c in le._coeffs]
            self._constant = constant
            self._coeffs.extend(coeffs)
            self._vars.extend(le._vars)
        elif _isscalar(arg1):
            self.addConstant(mult * arg1)
        else:
            raise _invalid_argument("Unsupported type (" + str(type(arg1)) +
                                    ") for LinExpr addition argument")

    cdef _scale(self, x):
        # Multiplies the expression in place by the scalar x.
        cdef double factor
        cdef list coeffs
        if not _isscalar(x):
            raise _invalid_argument("Invalid argument to LinExpr multiplication")
        if x == 1.0:
            return
        factor = float(x)
        if isnan(factor) or isinf(factor):
            raise _invalid_argument("Multiplier is Nan or Inf")
        self._flatten_chain()
        self._constant *= factor
        coeffs = [factor * c for c in self._coeffs]
        self._coeffs = coeffs

    cdef object _iadd(self, b):
        if isinstance(b, Var):
            self._coeffs.append(1.0)
            self._vars.append(b)
            return self
        if isinstance(b, QuadExpr) or isinstance(b, MLinExpr) or isinstance(b, MQuadExpr):
            return NotImplemented
        self._add(b, 1.0)
        return self

    cdef object _isub(self, b):
        if isinstance(b, QuadExpr):
            return NotImplemented
        self._add(b, -1.0)
        return self

    cdef object _imul(self, b):
        # A factor that does not scale (a handle, an expression) gives the product as a
        # new object.
        if _never_float(b):
            return self * b
        try:
            self._scale(float(b))
        except Exception:
            return self * b
        return self

    # Operators. The two-operand slots get their operands in source order, so the
    # expression may be either one.

    def __add__(a, b):
        cdef LinExpr result, head
        if isinstance(b, QuadExpr) or isinstance(b, MLinExpr):
            return NotImplemented
        if type(a) is LinExpr:
            result = _lin_copy(<LinExpr> a)
        else:
            result = LinExpr(a)
        result._add(b, 1.0)
        if len(result._coeffs) < kChainLength:
            return result
        head = LinExpr()
        head._continue = result
        return head

    def __sub__(a, b):
        return a + (-1 * b)

    def __mul__(a, b):
        cdef LinExpr result
        if _isscalar(a):
            result = LinExpr(b)
            result._scale(a)
            return result
        if isinstance(a, LinExpr) and a.size() == 0:
            result = LinExpr(b)
            result._scale(a.getConstant())
            return result
        if isinstance(b, LinExpr) and b.size() == 0:
            result = LinExpr(a)
            result._scale(b.getConstant())
            return result
        if isinstance(b, Var) or isinstance(b, LinExpr):
            quad = QuadExpr(a)
            quad._mul(b)
            return quad
        if isinstance(b, QuadExpr):
            quad = QuadExpr(b)
            quad._mul(a)
            return quad
        result = LinExpr(a)
        result._scale(b)
        return result

    def __truediv__(a, b):
        cdef double divisor
        cdef bint refused = False
        try:
            divisor = float(b)
        except Exception:
            refused = True
        if refused:
            raise _invalid_argument("Divisor must be a constant")
        if divisor == 0.0:
            raise ZeroDivisionError("float division")
        return a * (1.0 / divisor)

    def __pow__(a, b, m):
        # Only a number is compared with 2: an expression's == would build a constraint
        # and fail on its truth test instead of reporting the unsupported operand.
        if m is None and _isscalar(b) and b == 2:
            return a * a
        return NotImplemented

    def __neg__(self):
        return self * -1

    def __iadd__(self, b):
        return self._iadd(b)

    def __isub__(self, b):
        return self._isub(b)

    def __imul__(self, b):
        return self._imul(b)

    def __richcmp__(self, other, int op):
        if op == Py_LE:
            return _new_tempconstr(self, QRX.LESS_EQUAL, other)
        if op == Py_GE:
            return _new_tempconstr(self, QRX.GREATER_EQUAL, other)
        if op == Py_EQ:
            if other is None:
                return False
            return _new_tempconstr(self, QRX.EQUAL, other)
        if op == Py_NE:
            raise QuorixError(0, "Inequality constraints not supported")
        raise NotImplementedError()
