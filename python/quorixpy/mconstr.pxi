# Matrix constraints: a NumPy object array of Constr handles of one model, indexed like
# the array and read and written attribute by attribute for all its constraints in one
# library call.

class MConstr(object):
    """Matrix constraint handle, acting as an array of Constr objects.
    Usually you don't create such objects directly, but receive them as a
    result of Model.addConstr(MLinExpr).
    """

    def __init__(self, constrlist, shape=None):
        import numpy
        if type(constrlist) is numpy.ndarray:
            array = numpy.array(constrlist, copy=True)
        elif isinstance(constrlist, Constr):
            array = numpy.array([constrlist], dtype=object)
        else:
            if shape is None:
                shape = (len(constrlist),)
            array = numpy.array(constrlist, dtype=object).reshape(shape)
        self._cmodel = array.flat[0]._cmodel if array.size > 0 else None
        self._constrarr = array

    def __repr__(self):
        awaiting = removed = ""
        if self._cmodel is not None:
            numrows = self._numrows()
            codes = self._idxarr()
            if ((codes == -1) | (codes >= numrows)).any():
                awaiting = " *awaiting model update*"
            if (codes <= -2).any():
                removed = " (some removed)"
        return "<{} matrix constraint{}{}>".format(self.shape, awaiting, removed)

    def __getitem__(self, obj):
        selection = self._constrarr[obj]
        if isinstance(selection, Constr):
            return selection
        return MConstr(selection)

    def __getattr__(self, name):
        # The two fields are missing only while the constructor runs (or in a subclass
        # that skips it); asking the library for them would come back here.
        if name == "_cmodel" or name == "_constrarr":
            raise AttributeError("'quorixpy.MConstr' object has no attribute '" + name + "'")
        return self.getAttr(name)

    def __setattr__(self, name, value):
        if name[0] == "_":
            self.__dict__[name] = value
        else:
            self.setAttr(name, value)

    def _idxarr(self):
        import numpy
        codes = numpy.empty_like(self._constrarr, dtype=numpy.int32)
        codes.flat[:] = [constr._rowno for constr in self._constrarr.flat]
        return codes

    def _numrows(self):
        cdef int count = 0
        if self._cmodel is None:
            return None
        QRXgetintattr(<QRXmodel *> __ptr(self._cmodel), b"NumConstrs", &count)
        return count

    def tolist(self):
        """ROUTINE:
          tolist()

        PURPOSE:
          Convert this matrix constraint into a list of individual Constr
          objects.

        ARGUMENTS:
          None.

        RETURN VALUE:
          List of Constr objects.

        EXAMPLE:
          mc = model.addConstr(A @ x <= b)
          constrlist = mc.tolist()
        """
        return self._constrarr.tolist()

    def getAttr(self, attrname):
        """ROUTINE:
          getAttr(attrname)

        PURPOSE:
          Query the value of a linear constraint attribute for all constraints of this
          matrix constraint at once. See help(QRX.attr) for the list of attributes.

        ARGUMENTS:
          attrname: the name of the attribute.

        RETURN VALUE:
          A NumPy array of the matrix constraint's shape holding the values.

        EXAMPLE:
          c = model.addConstr(A @ x <= b)
          model.optimize()
          print(c.getAttr("Pi"))
        """
        import numpy
        if self._cmodel is None:
            return numpy.array([]).reshape(self.shape)
        datatype, kind, settable = __getattrinfo(self, attrname)
        if kind != 2:
            raise AttributeError("'quorixpy.Constr' object has no attribute '" + attrname
                                 + "'")
        values = __gettypedattrlist(self, attrname, datatype, self._idxarr().flatten().tolist())
        return numpy.array(values, dtype=_MATRIX_ATTR_DTYPES[datatype]).reshape(self.shape)

    def setAttr(self, attrname, value):
        """ROUTINE:
          setAttr(attrname, value)

        PURPOSE:
          Set a linear constraint attribute for all constraints of this matrix
          constraint from a NumPy array of its shape whose dtype fits the attribute, or
          from a scalar, which is promoted to that shape. The change takes effect at the
          next Model.update() or Model.optimize().

        ARGUMENTS:
          attrname: the name of the attribute.
          value: a scalar, or an array of the matrix constraint's shape.

        RETURN VALUE:
          None.

        EXAMPLE:
          c = model.addConstr(A @ x <= b)
          c.setAttr("RHS", numpy.ones(c.shape))
        """
        if self._cmodel is None:
            return None
        return _matrix_setattr(self, attrname, value, 2, "Constr")

    def prefetchAttr(self, attrname):
        if self._cmodel is None:
            return None
        __prefetchattr(self, attrname)
        return None

    @property
    def shape(self):
        """The shape of the matrix constraint, as a tuple of ints"""
        return self._constrarr.shape

    @property
    def size(self):
        """The number of Constr objects encapsulated by this matrix
        constraint"""
        return self._constrarr.size

    @property
    def ndim(self):
        """The number of dimensions of this matrix constraint"""
        return self._constrarr.ndim

    @property
    def _typename(self):
        return "MConstr"

    @property
    def _typeenum(self):
        return 2
