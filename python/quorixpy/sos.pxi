# SOS constraint handles: the model's capsule and an index code (k >= 0 the set, -1
# awaiting update, -2 removed, -3 - k removal of set k pending). They print their
# index, so printing never asks the library.


class SOS(object):
    """Quorix SOS constraint object.

    The most used attribute of an SOS is IISSOS, which tells whether the SOS takes part
    in the available IIS.
    """

    def __init__(self, cmodel, sosno):
        self._cmodel = cmodel
        self._sosno = sosno

    def __dir__(self):
        names = set(dir(type(self)))
        names.update(self.__dict__)
        names.update(__attrlist(self._cmodel, self._typeenum))
        return sorted(names)

    def __cindex__(self):
        if self._sosno >= -2:
            return self._sosno
        return -self._sosno - 3

    def __repr__(self):
        if self._sosno == -1:
            return "<quorix.SOS *Awaiting Model Update*>"
        if self._sosno == -2:
            return "<quorix.SOS *Removed*>"
        if self._sosno < -2:
            return "<quorix.SOS " + str(-self._sosno - 3) + " (Removed)>"
        return "<quorix.SOS " + str(self._sosno) + ">"

    @property
    def _typename(self):
        return "SOS"

    @property
    def _typeenum(self):
        return 3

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
          Read the value of one attribute of the SOS constraint.

        ARGUMENTS:
          attrname (string): the attribute's name

        RETURN VALUE:
          The attribute's value.

        EXAMPLE:
          print(sos.getAttr(QRX.Attr.IISSOS))

        See help(QRX.attr) for the list of attributes.
        """
        return __getattr(self, attrname)

    def setAttr(self, attrname, newval):
        """ROUTINE:
          setAttr(attrname, newval)

        PURPOSE:
          Change the value of one attribute of the SOS constraint. The value must have
          the attribute's type. The change is applied at the next Model.update() or
          Model.optimize(). Settable: IISSOSForce (1 forces the SOS into the final
          IIS, 0 keeps it out).

        ARGUMENTS:
          attrname (string): the attribute's name
          newval: the new value

        RETURN VALUE:
          None.

        EXAMPLE:
          sos.setAttr(QRX.Attr.IISSOSForce, 1)
        """
        __setattr(self, attrname, newval)

    def prefetchAttr(self, attrname):
        __prefetchattr(self, attrname)
