from cpython.object cimport PyObject_GenericSetAttr, PyObject_GenericGetAttr
from cpython.object cimport Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE

cdef extern from *:
    """
    /* An instance of a class as its __new__ makes it without arguments: the model makes
       handles by the hundred thousand, and a call through the class costs more than the
       handle itself. */
    static PyObject *qrx_new_instance(PyObject *cls) {
        PyTypeObject *type = (PyTypeObject *) cls;
        PyObject *noargs = PyTuple_New(0);
        PyObject *obj;
        if (noargs == NULL) return NULL;
        obj = type->tp_new(type, noargs, NULL);
        Py_DECREF(noargs);
        return obj;
    }
    """
    object _new_instance "qrx_new_instance"(object cls)

# The one error of a model that was disposed, for the model's own calls and for every
# attribute and library call of its handles, which keep their Python identity.
cdef str _FREED = "Model has already been freed"


cdef int _check_live(object cmodel) except -1:
    if cmodel is None:
        raise QuorixError(0, _FREED)
    return 0


# Variable handles. A handle holds only its model's capsule and an index code; every
# property of the variable is read and written by name through the attribute functions.
#
# Index codes, which only the model writes: k >= 0 the column (or, with UpdateMode 1, the
# position the column will take), -1 awaiting the next update (also every handle of a
# disposed model), -2 removed by an update, -3 - k removal of column k pending.


class Var(object):
    """Quorix variable object.

    Variables have a number of attributes. Some can be set, for example:
      var.UB = 0.0
    and others can only be queried, for example the value in the current solution:
      print(var.X)

    Common attributes: Obj (objective coefficient), LB and UB (bounds), VarName (name),
    VType (type: 'C' continuous, 'B' binary, 'I' integer, 'S' semi-continuous,
    'N' semi-integer), X (solution value), RC (reduced cost) and Xn (value in an
    alternate MIP solution). See help(QRX.attr) for the full list.

    Attribute changes take effect after the next Model.update() or Model.optimize().
    """

    def __init__(self, cmodel, colno):
        self._cmodel = cmodel
        self._colno = colno

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__)
        names.update(__attrlist(self._cmodel, self._typeenum))
        return sorted(names)

    def __hash__(self):
        # The hash is the column index, so it is refused while the handle has none.
        _check_live(self._cmodel)
        if self._colno == -1 or self._colno >= self.__numcols__():
            raise QuorixError(0, "Variable has not yet been added to the model")
        if self._colno < -1:
            raise QuorixError(0, "Variable was removed from the model")
        return hash(self._colno)

    def __cindex__(self):
        if self._colno >= -2:
            return self._colno
        return -self._colno - 3

    def _safename(self):
        # (text, stale, removed): what printed expressions show for this handle.
        if self._colno == -1 or self._colno >= self.__numcols__():
            return ("*Awaiting Model Update*", True, False)
        if self._colno == -2:
            return ("*Removed*", False, True)
        if self._colno < -2:
            return (self.VarName, True, True)
        return (self.VarName, False, False)

    def __repr__(self):
        cdef int solcount = 0
        text, stale, removed = self._safename()
        if stale != removed:
            return "<quorix.Var {}>".format(text)
        s = "<quorix.Var {}".format(text)
        if removed:
            s += " (Removed)"
        else:
            # The value part is optional: nothing that fails while reading it may
            # keep the handle from printing.
            try:
                QRXgetintattr(<QRXmodel *> __ptr(self._cmodel), b"SolCount", &solcount)
                if solcount > 0:
                    s = s + " (value " + str(self.X) + ")"
            except Exception:
                pass
        return s + ">"

    def __numcols__(self):
        # A model that cannot answer (none, or freed) counts as having no columns.
        cdef int count = 0
        QRXgetintattr(<QRXmodel *> __ptr(self._cmodel), b"NumVars", &count)
        return count

    @property
    def _typename(self):
        return "Var"

    @property
    def _typeenum(self):
        return 1

    def __getattr__(self, name):
        # Private and special names are no attributes of the library (a copy asks for
        # them before the handle's own fields exist).
        if name.startswith("_"):
            raise _no_attribute(self, name)
        return self.getAttr(name)

    def __setattr__(self, name, value):
        if name[0] == "_":
            self.__dict__[name] = value
        else:
            self.setAttr(name, value)

    def getAttr(self, attrname):
        """ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Read the value of one attribute of the variable.

        ARGUMENTS:
          attrname (string): the attribute's name

        RETURN VALUE:
          The attribute's value.

        EXAMPLE:
          print(var.getAttr(QRX.Attr.X))
          print(var.getAttr("lb"))

        See help(QRX.attr) for the list of attributes.
        """
        return __getattr(self, attrname)

    def setAttr(self, attrname, newval):
        """ROUTINE:
          setAttr(attrname, newval)

        PURPOSE:
          Change the value of one attribute of the variable. The value must have the
          attribute's type. The change is applied at the next Model.update() or
          Model.optimize(). Typical settable attributes: VarName, LB, UB, Obj, VType.

        ARGUMENTS:
          attrname (string): the attribute's name
          newval: the new value

        RETURN VALUE:
          None.

        EXAMPLE:
          var.setAttr(QRX.Attr.UB, 0.0)
          var.setAttr("ub", 0.0)
        """
        __setattr(self, attrname, newval)

    def prefetchAttr(self, attrname):
        __prefetchattr(self, attrname)

    @property
    def index(self):
        """The variable's index in its model: -2 removed, -1 not (yet) in the model,
        0 or more the column index."""
        return self.__cindex__()

    def sameAs(self, other):
        """ROUTINE:
          sameAs(other)

        PURPOSE:
          Tell whether two handles stand for the same variable of the same model. Use
          it instead of ==, which builds a constraint.

        ARGUMENTS:
          other: another object

        RETURN VALUE:
          True or False.

        EXAMPLE:
          if x.sameAs(model.getVars()[0]):
              print("first variable")
        """
        if not isinstance(other, Var):
            return False
        return self.__dict__ == other.__dict__

    # Comparisons build constraints; arithmetic hands the work to a one-term linear
    # expression of the handle. The handle itself never changes.

    def __le__(self, rhs):
        return _var_compare(self, rhs, Py_LE)

    def __ge__(self, rhs):
        return _var_compare(self, rhs, Py_GE)

    def __eq__(self, rhs):
        return _var_compare(self, rhs, Py_EQ)

    def __ne__(self, rhs):
        return _var_compare(self, rhs, Py_NE)

    def __add__(self, expr):
        return _lin_term(1.0, self)._iadd(expr)

    def __radd__(self, expr):
        return _lin_term(1.0, self)._iadd(expr)

    def __iadd__(self, expr):
        return _lin_term(1.0, self)._iadd(expr)

    def __sub__(self, expr):
        return _lin_term(1.0, self)._isub(expr)

    def __rsub__(self, expr):
        return expr - _lin_term(1.0, self)

    def __isub__(self, expr):
        return _lin_term(1.0, self)._isub(expr)

    def __mul__(self, expr):
        return _var_times(self, expr)

    def __rmul__(self, expr):
        return _var_times(self, expr)

    def __imul__(self, expr):
        return (<LinExpr> LinExpr(self))._imul(expr)

    def __div__(self, constant):
        return _var_over(self, constant)

    def __truediv__(self, constant):
        return _var_over(self, constant)

    def __neg__(self):
        return (<LinExpr> LinExpr(self))._imul(-1)

    def __pow__(self, exponent):
        # Only a number is compared with 2: an expression's == would build a constraint
        # and fail on its truth test instead of reporting the unsupported operand.
        if _isscalar(exponent) and exponent == 2:
            return self * self
        return NotImplemented


cdef object _var_times(object var, object factor):
    # A number gives a one-term expression directly; anything else (a handle, an
    # expression, a refused coefficient) is judged by the expression's multiplication.
    cdef double coeff
    if type(factor) is float:
        return _lin_term(<double> factor, var)
    if _never_float(factor):
        return (<LinExpr> LinExpr(var))._imul(factor)
    try:
        coeff = float(factor)
    except Exception:
        return (<LinExpr> LinExpr(var))._imul(factor)
    return _lin_term(coeff, var)


# A new handle without the instance __setattr__ on each field: the model makes many.
# The generic setter stores what that method stores, without making the instance dict
# an object of its own before anything asks for it.
cdef object _new_var(object cmodel, object colno):
    cdef object var = _new_instance(Var)
    PyObject_GenericSetAttr(var, "_cmodel", cmodel)
    PyObject_GenericSetAttr(var, "_colno", colno)
    return var


cdef object _var_over(object var, object constant):
    cdef double divisor
    cdef bint refused = False
    try:
        divisor = float(constant)
    except Exception:
        refused = True
    if refused or divisor == 0.0:
        raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Divisor must be a constant")
    return (<LinExpr> LinExpr(var))._imul(1.0 / divisor)


cdef object _var_compare(object var, object rhs, int op):
    # The bodies of __le__, __ge__, __eq__ and __ne__; the other two orders are
    # object's, which decline.
    if op == Py_LE:
        return _new_tempconstr(_lin_term(1.0, var), QRX.LESS_EQUAL, rhs)
    if op == Py_GE:
        return _new_tempconstr(_lin_term(1.0, var), QRX.GREATER_EQUAL, rhs)
    if op == Py_EQ:
        if rhs is None:
            return False
        return _new_tempconstr(_lin_term(1.0, var), QRX.EQUAL, rhs)
    if op == Py_NE:
        if rhs is None:
            return True
        raise QuorixError(0, "Inequality constraints not supported")
    return NotImplemented


# ---- Operator slots of Var.
#
# For a class made by a class statement the interpreter fills each operator slot with a
# function that looks the method up by name and calls it with an argument tuple; models
# are written with these operators hundreds of thousands of times, and that lookup costs
# more than the expression it makes. The slots below do what the interpreter's would do
# for Var's own methods, calling their compiled bodies directly. Any later assignment of
# an operator method to the class makes the interpreter put its own slot back, and a
# subclass gets the interpreter's slots, so the methods stay the definition.

cdef extern from *:
    """
    static void qrx_set_operator_slots(PyObject *cls, void *multiply, void *add,
                                       void *subtract, void *compare) {
        PyTypeObject *type = (PyTypeObject *) cls;
        type->tp_as_number->nb_multiply = (binaryfunc) multiply;
        type->tp_as_number->nb_add = (binaryfunc) add;
        type->tp_as_number->nb_subtract = (binaryfunc) subtract;
        type->tp_richcompare = (richcmpfunc) compare;
    }
    """
    void _set_operator_slots "qrx_set_operator_slots"(object cls, void *multiply, void *add,
                                                      void *subtract, void *compare)


DEF kOpMultiply = 0
DEF kOpAdd = 1
DEF kOpSubtract = 2


cdef object _var_op(object var, object other, int which, bint reflected):
    # The body of Var's method for the operator: __mul__/__rmul__, __add__/__radd__,
    # __sub__ or __rsub__ (reflected: var is the right operand).
    if which == kOpMultiply:
        return _var_times(var, other)
    if which == kOpAdd:
        return _lin_term(1.0, var)._iadd(other)
    if reflected:
        return other - _lin_term(1.0, var)
    return _lin_term(1.0, var)._isub(other)


cdef object _var_binary(object a, object b, int which):
    # The interpreter's binary slot for a class with both methods of the operator: the
    # left operand's method when it is a Var, then, unless both are Vars, the right
    # operand's reflected method when that one is.
    if type(a) is Var:
        result = _var_op(a, b, which, False)
        if result is not NotImplemented or type(b) is Var:
            return result
    if type(b) is Var and type(a) is not Var:
        return _var_op(b, a, which, True)
    return NotImplemented


cdef object _var_slot_multiply(object a, object b):
    return _var_binary(a, b, kOpMultiply)


cdef object _var_slot_add(object a, object b):
    return _var_binary(a, b, kOpAdd)


cdef object _var_slot_subtract(object a, object b):
    return _var_binary(a, b, kOpSubtract)


cdef object _var_slot_compare(object a, object b, int op):
    # The interpreter calls a class's comparison slot with an operand of that class first.
    return _var_compare(a, b, op)


_set_operator_slots(Var, <void *> _var_slot_multiply, <void *> _var_slot_add,
                    <void *> _var_slot_subtract, <void *> _var_slot_compare)
