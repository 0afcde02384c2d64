# Linear constraint handles: the model's capsule and an index code (as for Var: k >= 0
# the row, -1 awaiting update, -2 removed, -3 - k removal of row k pending).


class Constr(object):
    """Quorix linear constraint object.

    Constraints have a number of attributes. Some can be set, for example:
      constr.RHS = 1.0
    and others can only be queried, for example the dual value:
      print(constr.Pi)

    Common attributes: Sense (sense), RHS (right-hand side), ConstrName (name),
    Pi (dual value) and Slack (slack in the current solution). See help(QRX.attr)
    for the full list.

    Attribute changes take effect after the next Model.update() or Model.optimize().
    """

    def __init__(self, cmodel, rowno):
        self._cmodel = cmodel
        self._rowno = rowno

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__)
        names.update(__attrlist(self._cmodel, self._typeenum))
        return sorted(names)

    def __cindex__(self):
        if self._rowno >= -2:
            return self._rowno
        return -self._rowno - 3

    def __repr__(self):
        if self._rowno == -1 or self._rowno >= self.__numrows__():
            return "<quorix.Constr *Awaiting Model Update*>"
        if self._rowno == -2:
            return "<quorix.Constr *Removed*>"
        s = "<quorix.Constr " + self.ConstrName
        if self._rowno < -2:
            s += " (Removed)"
        return s + ">"

    def __numrows__(self):
        # A model that cannot answer (none, or freed) counts as having no rows.
        cdef int count = 0
        QRXgetintattr(<QRXmodel *> __ptr(self._cmodel), b"NumConstrs", &count)
        return count

    @property
    def _typename(self):
        return "Constr"

    @property
    def _typeenum(self):
        return 2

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
          Read the value of one attribute of the linear constraint.

        ARGUMENTS:
          attrname (string): the attribute's name

        RETURN VALUE:
          The attribute's value.

        EXAMPLE:
          print(constr.getAttr(QRX.Attr.Slack))
          print(constr.getAttr("rhs"))

        See help(QRX.attr) for the list of attributes.
        """
        return __getattr(self, attrname)

    def setAttr(self, attrname, newval):
        """ROUTINE:
          setAttr(attrname, newval)

        PURPOSE:
          Change the value of one attribute of the linear constraint. The value must
          have the attribute's type. The change is applied at the next Model.update()
          or Model.optimize(). Typical settable attributes: ConstrName, Sense, RHS.

        ARGUMENTS:
          attrname (string): the attribute's name
          newval: the new value

        RETURN VALUE:
          None.

        EXAMPLE:
          constr.setAttr(QRX.Attr.RHS, 0.0)
          constr.setAttr("rhs", 0.0)
        """
        __setattr(self, attrname, newval)

    def prefetchAttr(self, attrname):
        __prefetchattr(self, attrname)

    @property
    def index(self):
        """The constraint's index in its model: -2 removed, -1 not (yet) in the model,
        0 or more the row index."""
        return self.__cindex__()

    def sameAs(self, other):
        """ROUTINE:
          sameAs(other)

        PURPOSE:
          Tell whether two handles stand for the same constraint of the same model.

        ARGUMENTS:
          other: another object

        RETURN VALUE:
          True or False.

        EXAMPLE:
          if c.sameAs(model.getConstrs()[0]):
              print("first constraint")
        """
        if not isinstance(other, Constr):
            return False
        return self.__dict__ == other.__dict__


cdef object _new_constr(object cmodel, object rowno):
    # As Constr(cmodel, rowno), without the instance __setattr__ on each field.
    cdef object constr = _new_instance(Constr)
    PyObject_GenericSetAttr(constr, "_cmodel", cmodel)
    PyObject_GenericSetAttr(constr, "_rowno", rowno)
    return constr
