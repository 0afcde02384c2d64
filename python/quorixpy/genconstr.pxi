# General constraint handles: the model's capsule and an index code (k >= 0 the
# constraint, -1 awaiting update, -2 removed, -3 - k removal of constraint k pending).
# They print their index, so printing never asks the library.


class GenConstr(object):
    """Quorix general constraint object.

    General constraints have a number of attributes. Some can be set, for example:
      genconstr.GenConstrName = "maxc"
    and others can only be queried, for example the kind of the constraint:
      print(genconstr.GenConstrType)

    Some attributes, such as FuncPieces, apply to function constraints only. See
    help(QRX.attr) for the full list.

    Attribute changes take effect after the next Model.update() or Model.optimize().
    """

    def __init__(self, cmodel, genconstrno):
        self._cmodel = cmodel
        self._genconstrno = genconstrno

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__)
        names.update(__attrlist(self._cmodel, self._typeenum))
        return sorted(names)

    def __cindex__(self):
        if self._genconstrno >= -2:
            return self._genconstrno
        return -self._genconstrno - 3

    def __repr__(self):
        if self._genconstrno == -1:
            return "<quorix.GenConstr *Awaiting Model Update*>"
        if self._genconstrno == -2:
            return "<quorix.GenConstr *Removed*>"
        if self._genconstrno < -2:
            return "<quorix.GenConstr " + str(-self._genconstrno - 3) + " (Removed)>"
        return "<quorix.GenConstr " + str(self._genconstrno) + ">"

    @property
    def _typename(self):
        return "GenConstr"

    @property
    def _typeenum(self):
        return 5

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
          Read the value of one attribute of the general constraint.

        ARGUMENTS:
          attrname (string): the attribute's name

        RETURN VALUE:
          The attribute's value.

        EXAMPLE:
          print(genconstr.getAttr(QRX.Attr.GenConstrType))

        See help(QRX.attr) for the list of attributes.
        """
        return __getattr(self, attrname)

    def setAttr(self, attrname, newval):
        """ROUTINE:
          setAttr(attrname, newval)

        PURPOSE:
          Change the value of one attribute of the general constraint. The value must
          have the attribute's type. The change is applied at the next Model.update()
          or Model.optimize().

        ARGUMENTS:
          attrname (string): the attribute's name
          newval: the new value

        RETURN VALUE:
          None.

        EXAMPLE:
          genconstr.setAttr(QRX.Attr.GenConstrName, "maxc")
        """
        __setattr(self, attrname, newval)

    def prefetchAttr(self, attrname):
        __prefetchattr(self, attrname)
