# Quadratic expressions: a native type, readied before any module code runs.
#
# A linear part (a LinExpr holding the constant) plus quadratic terms kept in three
# parallel lists (coefficient, first Var, second Var) in the order they were added.
# The lazy chain works as for LinExpr: "+" pushes a sum whose own quadratic list, or
# whose linear part's own list, holds kChainLength entries or more behind a fresh empty
# head; nodes are never changed once linked, and every query first collapses the chain.

import math

cimport cython


# A QuadExpr made with __new__ alone holds None where its linear part goes: with the
# None checks on, using one raises the interpreter's error instead of reading None as
# a LinExpr.
@cython.nonecheck(True)
cdef class QuadExpr:
    # The linear part and the constant.
    cdef LinExpr __linexpr
    # Coefficient and variable pair of each quadratic term, parallel lists.
    cdef list _coeffs
    cdef list _vars1
    cdef list _vars2
    # The chain of earlier parts, or None.
    cdef QuadExpr _continue

    def __init__(self, expr=None):
        cdef QuadExpr source
        if isinstance(expr, QuadExpr):
            source = expr
            self.__linexpr = _lin_copy(source.__linexpr)
            self._coeffs = list(source._coeffs)
            self._vars1 = list(source._vars1)
            self._vars2 = list(source._vars2)
            self._continue = source._continue
        else:
            if type(expr) is LinExpr:
                self.__linexpr = _lin_copy(<LinExpr> expr)
            else:
                self.__linexpr = LinExpr(expr)
            self._coeffs = []
            self._vars1 = []
            self._vars2 = []
            self._continue = None

    def _flatten(self):
        self._flatten_chain()

    def _normalize(self):
        cdef Py_ssize_t i, n
        cdef dict first
        cdef list coeffs, vars1, vars2, newcoeffs, newvars1, newvars2
        self._flatten_chain()
        self.__linexpr._normalize()
        # Work on copies, so that a failure half-way leaves the expression as it was.
        coeffs = list(self._coeffs)
        vars1 = list(self._vars1)
        vars2 = list(self._vars2)
        n = len(coeffs)
        first = {}
        for i in range(n):
            # One order per pair: the smaller column first.
            if vars1[i]._colno > vars2[i]._colno:
                vars1[i], vars2[i] = vars2[i], vars1[i]
            key = (vars1[i]._colno, vars2[i]._colno)
            j = first.get(key)
            if j is None:
                first[key] = i
            else:
                coeffs[j] = coeffs[j] + coeffs[i]
                coeffs[i] = 0
        newcoeffs = []
        newvars1 = []
        newvars2 = []
        for i in range(n):
            if coeffs[i] != 0:
                newcoeffs.append(coeffs[i])
                newvars1.append(vars1[i])
                newvars2.append(vars2[i])
        self._coeffs = newcoeffs
        self._vars1 = newvars1
        self._vars2 = newvars2

    def add(self, expr, mult=1.0):
        """ROUTINE:
          add(expr, mult=1.0)

        PURPOSE:
          Add an expression, a variable or a constant, times a multiplier, to this
          expression in place.

        ARGUMENTS:
          expr: a QuadExpr, a LinExpr, a Var or a constant
          mult (optional): the multiplier

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.add(x * x, 2.0)
          expr.add(y, -1.0)
        """
        self._add(expr, mult)

    def addConstant(self, constant):
        """ROUTINE:
          addConstant(constant)

        PURPOSE:
          Add a constant to the expression's linear part.

        ARGUMENTS:
          constant: the number to add

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.addConstant(2.5)
        """
        self.__linexpr.addConstant(constant)

    def addTerms(self, coeffs, vars, vars2=None):
        """ROUTINE:
          addTerms(coeffs, vars, vars2=None)

        PURPOSE:
          Append terms. Without vars2 the terms are linear (see LinExpr.addTerms);
          with vars2 each term is a coefficient times two variables: one coefficient
          and two Var, or three sequences of equal length.

        ARGUMENTS:
          coeffs: a coefficient, or a sequence of coefficients
          vars: a Var, or a sequence of Var
          vars2 (optional): a Var, or a sequence of Var

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.addTerms(2.0, x, y)
          expr.addTerms([1.0, 2.0], [x, y], [x, z])
        """
        cdef double c
        cdef list values
        if vars2 is None:
            self.__linexpr.addTerms(coeffs, vars)
            return
        if isinstance(vars, Var) and isinstance(vars2, Var):
            c = float(coeffs)
            if isnan(c) or isinf(c):
                raise _invalid_argument("Coefficient is Nan or Inf")
            self._coeffs.append(c)
            self._vars1.append(vars)
            self._vars2.append(vars2)
            return
        if len(coeffs) != len(vars) or len(coeffs) != len(vars2):
            raise _invalid_argument("Array lengths don't match")
        if len(coeffs) == 0:
            return
        if not all([isinstance(v, Var) for v in vars]):
            raise _invalid_argument("Second argument should be a list of Var")
        if not all([isinstance(v, Var) for v in vars2]):
            raise _invalid_argument("Third argument should be a list of Var")
        values = [float(value) for value in coeffs]
        for value in values:
            c = value
            if isnan(c) or isinf(c):
                raise _invalid_argument("Coefficient is Nan or Inf")
        self._coeffs.extend(values)
        self._vars1.extend(vars)
        self._vars2.extend(vars2)

    def _mul(self, other):
        self._times(other)

    def size(self):
        """ROUTINE:
          size()

        PURPOSE:
          The number of quadratic terms, repeated pairs and zero coefficients included.

        RETURN VALUE:
          An int.

        EXAMPLE:
          print(expr.size())
        """
        self._flatten_chain()
        return len(self._coeffs)

    def getLinExpr(self):
        """ROUTINE:
          getLinExpr()

        PURPOSE:
          The linear part of the expression: the expression's own LinExpr, so that
          changes made through it change this expression.

        RETURN VALUE:
          A LinExpr.

        EXAMPLE:
          print(expr.getLinExpr().getConstant())
        """
        self._flatten_chain()
        return self.__linexpr

    def getCoeff(self, i):
        """ROUTINE:
          getCoeff(i)

        PURPOSE:
          The coefficient of quadratic term i (a negative i counts from the end).

        ARGUMENTS:
          i (int): the term's position

        RETURN VALUE:
          The coefficient.

        EXAMPLE:
          print(expr.getCoeff(0))
        """
        self._flatten_chain()
        return self._coeffs[i]

    def getVar1(self, i):
        """ROUTINE:
          getVar1(i)

        PURPOSE:
          The first variable of quadratic term i (a negative i counts from the end).

        ARGUMENTS:
          i (int): the term's position

        RETURN VALUE:
          A Var.

        EXAMPLE:
          print(expr.getVar1(0).VarName)
        """
        self._flatten_chain()
        return self._vars1[i]

    def getVar2(self, i):
        """ROUTINE:
          getVar2(i)

        PURPOSE:
          The second variable of quadratic term i (a negative i counts from the end).

        ARGUMENTS:
          i (int): the term's position

        RETURN VALUE:
          A Var.

        EXAMPLE:
          print(expr.getVar2(0).VarName)
        """
        self._flatten_chain()
        return self._vars2[i]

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
        value = self.__linexpr.getValue()
        for i in range(len(self._coeffs)):
            value = value + (self._coeffs[i] * self._vars1[i].x) * self._vars2[i].x
        return value

    def remove(self, which):
        """ROUTINE:
          remove(which)

        PURPOSE:
          Remove the quadratic term at a position, or every term (quadratic and
          linear) that holds a variable.

        ARGUMENTS:
          which: a position (int) or a Var

        RETURN VALUE:
          None.

        EXAMPLE:
          expr.remove(0)
          expr.remove(x)
        """
        cdef Py_ssize_t i
        cdef list coeffs, vars1, vars2
        self._flatten_chain()
        if isinstance(which, int):
            # The first deletion checks the position, before anything changes.
            del self._coeffs[which]
            del self._vars1[which]
            del self._vars2[which]
        elif isinstance(which, Var):
            coeffs = []
            vars1 = []
            vars2 = []
            for i in range(len(self._coeffs)):
                if self._vars1[i].sameAs(which) or self._vars2[i].sameAs(which):
                    continue
                coeffs.append(self._coeffs[i])
                vars1.append(self._vars1[i])
                vars2.append(self._vars2[i])
            self._coeffs = coeffs
            self._vars1 = vars1
            self._vars2 = vars2
            self.__linexpr.remove(which)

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
        self.__linexpr.clear()
        self._coeffs = []
        self._vars1 = []
        self._vars2 = []
        self._continue = None

    def copy(self):
        """ROUTINE:
          copy()

        PURPOSE:
          A copy of the expression, which changes independently of this one.

        RETURN VALUE:
          A new QuadExpr.

        EXAMPLE:
          expr2 = expr.copy()
        """
        return QuadExpr(self)

    def __repr__(self):
        cdef Py_ssize_t i
        self._flatten_chain()
        pieces = ["<quorix.QuadExpr: {}".format(self.__linexpr._asprettystring())]
        if self._coeffs:
            pieces.append(" + [ ")
            for i in range(len(self._coeffs)):
                if i > 0:
                    pieces.append(" + ")
                coeff = self._coeffs[i]
                if coeff != 1.0:
                    pieces.append(str(coeff) + " ")
                var1 = self._vars1[i]
                var2 = self._vars2[i]
                pieces.append(_quad_name(var1))
                if var1.sameAs(var2):
                    pieces.append(" ^ 2")
                else:
                    pieces.append(" * ")
                    pieces.append(_quad_name(var2))
            pieces.append(" ]")
        pieces.append(">")
        return "".join(pieces)

    # The building blocks the methods and operators share.

    cdef _flatten_chain(self):
        cdef QuadExpr node
        cdef LinExpr linear
        cdef list nodes, coeffs, vars1, vars2
        if self._continue is not None:
            nodes = []
            node = self._continue
            while node is not None:
                nodes.append(node)
                node = node._continue
            nodes.reverse()
            coeffs = []
            vars1 = []
            vars2 = []
            linear = LinExpr()
            for node in nodes:
                coeffs.extend(node._coeffs)
                vars1.extend(node._vars1)
                vars2.extend(node._vars2)
                linear._add(node.__linexpr, 1.0)
            coeffs.extend(self._coeffs)
            vars1.extend(self._vars1)
            vars2.extend(self._vars2)
            linear._add(self.__linexpr, 1.0)
            self._coeffs = coeffs
            self._vars1 = vars1
            self._vars2 = vars2
            self.__linexpr = linear
            self._continue = None
        self.__linexpr._flatten_chain()

    cdef _add(self, expr, mult):
        # Adds mult times expr; the linear part goes first, so that its refusals leave
        # the quadratic lists unchanged.
        cdef QuadExpr q
        cdef list coeffs
        if expr is None:
            return
        if isinstance(expr, LinExpr) or isinstance(expr, Var) or _isscalar(expr):
            self.__linexpr._add(expr, mult)
        elif isinstance(expr, QuadExpr):
            q = expr
            if q._continue is not None:
                q = QuadExpr(expr)
                q._flatten_chain()
            coeffs = [mult * c for c in q._coeffs]
            self.__linexpr._add(q.__linexpr, mult)
            self._coeffs.extend(coeffs)
            self._vars1.extend(q._vars1)
            self._vars2.extend(q._vars2)
        else:
            raise _invalid_argument("Invalid argument to QuadExpr addition")

    cdef _times(self, other):
        # Multiplies in place by a scalar, or (while the expression is affine) by a Var
        # or a LinExpr, expanding the product term by term.
        cdef LinExpr lin, factor
        cdef double a, b, value
        cdef list coeffs, vars1, vars2, lincoeffs, linvars
        self._flatten_chain()
        lin = self.__linexpr
        if _isscalar(other):
            value = float(other)
            if isnan(value):
                raise _invalid_argument("Constant is Nan")
            # The new coefficients are made first: a factor they cannot take then
            # leaves the expression as it was.
            coeffs = [other * c for c in self._coeffs]
            lin._scale(other)
            self._coeffs = coeffs
            return
        if self._coeffs:
            raise _invalid_argument("Invalid argument to QuadExpr multiplication")
        if isinstance(other, Var):
            a = lin._constant
            self._coeffs = list(lin._coeffs)
            self._vars1 = list(lin._vars)
            self._vars2 = [other] * len(lin._coeffs)
            if a != 0.0:
                lin._coeffs = [a]
                lin._vars = [other]
                lin._constant = 0.0
            else:
                lin.clear()
            return
        if isinstance(other, LinExpr):
            factor = other
            if factor._continue is not None:
                factor = _lin_copy(factor)
                factor._flatten_chain()
            a = lin._constant
            b = factor._constant
            coeffs = []
            vars1 = []
            vars2 = []
            for ci, xi in zip(lin._coeffs, lin._vars):
                for dj, yj in zip(factor._coeffs, factor._vars):
                    coeffs.append(ci * dj)
                    vars1.append(xi)
                    vars2.append(yj)
            lincoeffs = []
            linvars = []
            if b != 0.0:
                lincoeffs.extend([b * c for c in lin._coeffs])
                linvars.extend(lin._vars)
            if a != 0.0:
                lincoeffs.extend([a * d for d in factor._coeffs])
                linvars.extend(factor._vars)
            self._coeffs = coeffs
            self._vars1 = vars1
            self._vars2 = vars2
            lin._coeffs = lincoeffs
            lin._vars = linvars
            lin._constant = a * b
            lin._continue = None
            return
        raise _invalid_argument("Invalid argument to QuadExpr multiplication")

    # Operators. The two-operand slots get their operands in source order, so the
    # expression may be either one; none of them hands an operand over to another type.

    def __add__(a, b):
        cdef QuadExpr result, head
        result = QuadExpr(a)
        result._add(b, 1.0)
        if len(result._coeffs) >= kChainLength or \
                len(result.__linexpr._coeffs) >= kChainLength:
            head = QuadExpr()
            head._continue = result
            return head
        return result

    def __sub__(a, b):
        return a + (-1 * b)

    def __mul__(a, b):
        cdef QuadExpr result
        if _isscalar(a):
            result = QuadExpr(b)
            result._times(a)
        else:
            result = QuadExpr(a)
            result._times(b)
        return result

    def __truediv__(a, b):
        cdef double factor
        cdef bint refused = False
        try:
            factor = 1.0 / float(b)
        except Exception:
            refused = True
        if refused:
            raise _invalid_argument("Divisor must be a constant")
        return a * factor

    def __neg__(self):
        return self * -1

    def __iadd__(self, b):
        self._add(b, 1.0)
        return self

    def __isub__(self, b):
        self._add(b, -1.0)
        return self

    def __imul__(self, b):
        self._times(b)
        return self

    def __richcmp__(self, other, int op):
        if op == Py_LE:
            return TempConstr(self, QRX.LESS_EQUAL, other)
        if op == Py_GE:
            return TempConstr(self, QRX.GREATER_EQUAL, other)
        if op == Py_EQ:
            if other is None:
                return False
            return TempConstr(self, QRX.EQUAL, other)
        if op == Py_NE:
            raise QuorixError(0, "Inequality constraints not supported")
        raise NotImplementedError()


cdef object _quad_name(object var):
    # A handle without a current name (awaiting an update, removed or removal pending)
    # prints as its repr.
    text, stale, removed = var._safename()
    if stale or removed:
        return repr(var)
    return text
