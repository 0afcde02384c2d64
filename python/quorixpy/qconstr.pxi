# Quadratic constraint handles: the model's capsule and an index code (k >= 0 the
# constraint, -1 awaiting update, -2 deleted, -3 - k removal of constraint k pending).


class QConstr(object):
    """Quorix quadratic constraint object.

    Quadratic constraints have a number of attributes. Some can be set, for example:
      qconstr.QCRHS = 1.0
    and others can only be queried, for example the dual value:
      print(qconstr.QCPi)

    Common attributes: QCSense (sense), QCRHS (right-hand side), QCName (name),
    QCPi (dual value) and QCSlack (slack in the current solution). See help(QRX.attr)
    for the full list.

    Attribute changes take effect after the next Model.update() or Model.optimize().
    """

    def __init__(self, cmodel, qconstrno):
        self._cmodel = cmodel
        self._qconstrno = qconstrno

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__)
        names.update(__attrlist(self._cmodel, self._typeenum))
        return sorted(names)

    def __cindex__(self):
        if self._qconstrno >= -2:
            return self._qconstrno
        return -self._qconstrno - 3

    def __repr__(self):
        if self._qconstrno == -1:
            return "<quorix.QConstr Not Yet Added>"
        if self._qconstrno == -2:
            return "<quorix.QConstr Deleted>"
        s = "<quorix.QConstr " + self.QCName
        if self._qconstrno < -2:
            s += " (Deleted)"
        return s + ">"

    @property
    def _typename(self):
        return "QConstr"

    @property
    def _typeenum(self):
        return 4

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
          Read the value of one attribute of the quadratic constraint.

        ARGUMENTS:
          attrname (string): the attribute's name

        RETURN VALUE:
          The attribute's value.

        EXAMPLE:
          print(qconstr.getAttr(QRX.Attr.QCSlack))
          print(qconstr.getAttr("qcrhs"))

        See help(QRX.attr) for the list of attributes.
        """
        return __getattr(self, attrname)

    def setAttr(self, attrname, newval):
        """ROUTINE:
          setAttr(attrname, newval)

        PURPOSE:
          Change the value of one attribute of the quadratic constraint. The value must
          have the attribute's type. The change is applied at the next Model.update()
          or Model.optimize(). Typical settable attributes: QCName, QCSense, QCRHS.

        ARGUMENTS:
          attrname (string): the attribute's name
          newval: the new value

        RETURN VALUE:
          None.

        EXAMPLE:
          qconstr.setAttr(QRX.Attr.QCRHS, 1.0)
          qconstr.setAttr("qcrhs", 1.0)
        """
        __setattr(self, attrname, newval)

    def prefetchAttr(self, attrname):
        __prefetchattr(self, attrname)
