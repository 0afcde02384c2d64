# Constraints made by a comparison, before they are added to a model. A TempConstr only
# records its sides and sense; the model's constraint methods judge what it holds.


class TempConstr(object):
    """Objects of this class are created as intermediate results when constraints are
    built with overloaded operators (<=, >=, ==, and >> for indicator constraints).
    A model's constraint methods take them apart again."""

    def __init__(self, lhs, sense, rhs):
        self._lhs = lhs
        self._sense = sense
        self._rhs = rhs

    def __repr__(self):
        if self._sense == QRX.LESS_EQUAL:
            op = " <= "
        elif self._sense == QRX.GREATER_EQUAL:
            op = " >= "
        else:
            op = " == "
        return "<quorix.TempConstr: " + str(self._lhs) + op + str(self._rhs) + ">"

    def __rshift__(self, other):
        return TempConstr(self, "I", other)

    def __le__(self, rhs):
        raise QuorixError(0, "Constraint comparison not implemented")

    def __ge__(self, rhs):
        raise QuorixError(0, "Constraint comparison not implemented")

    def __bool__(self):
        # Python truth-tests the first comparison of "lb <= expr <= ub" before making
        # the second one; that form is the usual way to get here.
        raise QuorixError(0, 'Constraint has no bool value (are you trying "lb <= expr <= ub"?)')

    def __nonzero__(self):
        return self.__bool__()


cdef object _new_tempconstr(object lhs, object sense, object rhs):
    # TempConstr(lhs, sense, rhs) without the call through the class: every comparison
    # that builds a constraint makes one.
    cdef object constr = _new_instance(TempConstr)
    PyObject_GenericSetAttr(constr, "_lhs", lhs)
    PyObject_GenericSetAttr(constr, "_sense", sense)
    PyObject_GenericSetAttr(constr, "_rhs", rhs)
    return constr
