# Helpers that turn arguments into expressions: the scalar test, the conversion of an
# objective into a fresh normalized expression, and the body of quicksum.


def __isscalar(value):
    return _isscalar(value)


# The scalar test the expression code runs on every operand: exactly Python's float()
# succeeding, with the common exact types answered without a conversion.
cdef bint _isscalar(object value):
    cdef type kind = type(value)
    if kind is float or kind is bool:
        return True
    if _never_float(value):
        return False
    try:
        float(value)
    except Exception:
        return False
    return True


# True for the module's own types, which have no float conversion: products of
# handles and expressions skip a conversion that can only fail.
cdef inline bint _never_float(object value):
    cdef type kind = type(value)
    return kind is Var or kind is LinExpr or kind is QuadExpr


def __simpleexpr(arg):
    cdef LinExpr linear
    cdef QuadExpr quad
    if _isscalar(arg) or isinstance(arg, Var) or isinstance(arg, LinExpr):
        linear = LinExpr(arg)
        linear._normalize()
        return linear
    if isinstance(arg, QuadExpr):
        if arg.size() == 0:
            linear = LinExpr(arg.getLinExpr())
            linear._normalize()
            return linear
        quad = QuadExpr(arg)
        quad._normalize()
        return quad
    raise QuorixError(-1, "Unable to convert argument to an expression")


# quicksum's work: one accumulator, added to in place, so that n items cost O(n). The
# running sum turns into a QuadExpr at the first quadratic item (the in-place addition
# of a LinExpr declines it and the plain addition makes the QuadExpr).
cdef object _quicksum(object data):
    cdef LinExpr result, le
    cdef type kind
    # (A dict is tested first: that is a flag test, the class test walks the hierarchy.)
    if isinstance(data, dict) and isinstance(data, tupledict):
        return quicksum(data.values())
    result = LinExpr.__new__(LinExpr)
    result._constant = 0.0
    result._coeffs = []
    result._vars = []
    result._continue = None
    total = result
    for item in data:
        # Handles and unchained expressions go straight into the lists while the sum
        # is still linear; everything else takes the in-place addition.
        if total is result:
            kind = type(item)
            if kind is Var:
                result._coeffs.append(1.0)
                result._vars.append(item)
                continue
            if kind is LinExpr:
                le = <LinExpr> item
                if le._continue is None:
                    result._constant = result._constant + le._constant
                    if len(le._coeffs) == 1 and len(le._vars) == 1:
                        # A product such as 2 * x: one term, appended without a copy.
                        result._coeffs.append(le._coeffs[0])
                        result._vars.append(le._vars[0])
                    else:
                        result._coeffs.extend(le._coeffs)
                        result._vars.extend(le._vars)
                    continue
        total += item
    return total
