# Columns: the coefficient and constraint pairs of a variable.
#
# Two parallel lists, term i being (_coeffs[i], _constrs[i]); terms keep the order in
# which they were added, and constraints are told apart by identity. Every check of a
# call comes before its first change, so a refused call leaves the column as it was.


class Column(object):
    """Quorix column object: the coefficient and constraint pairs that capture the
    linear constraints in which a variable takes part.

    The constructor takes two arguments: a list of coefficients and a Constr or a
    list of Constr objects, for example
      col = Column([1.0, 2.5], [c0, c1])
    which Model.addVar(column=col) then takes.

    Methods:
      addTerms  add one or more terms
      clear     remove every term
      copy      a copy of the column
      getCoeff  the coefficient of one term
      getConstr the constraint of one term
      remove    remove a term, or every term of one constraint
      size      the number of terms

    See help(Column.<method>) for each method.
    """

    def __init__(self, coeffs=None, constrs=None):
        self._coeffs = []
        self._constrs = []
        if coeffs is None and constrs is None:
            return
        if isinstance(coeffs, Iterable) and isinstance(constrs, Iterable):
            if len(coeffs) != len(constrs):
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Array lengths don't match")
            values = [float(c) for c in coeffs]
            self._coeffs.extend(values)
            self._constrs.extend(constrs)
        elif isinstance(constrs, Constr):
            self._coeffs.append(float(coeffs))
            self._constrs.append(constrs)
        else:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "No constructor available for Column(" + str(type(coeffs)) +
                              ", " + str(type(constrs)) + ")")

    def __repr__(self):
        s = "<quorix.Column: "
        for coeff, constr in zip(self._coeffs, self._constrs):
            s += repr(coeff) + " " + constr.getAttr("ConstrName") + " "
        return s + ">"

    def _normalize(self):
        # Merge the terms of one constraint into its first term, then drop zeros.
        first = {}
        coeffs = list(self._coeffs)
        for i, constr in enumerate(self._constrs):
            key = id(constr)
            if key in first:
                coeffs[first[key]] += coeffs[i]
                coeffs[i] = 0.0
            else:
                first[key] = i
        keep = [i for i in range(len(coeffs)) if coeffs[i] != 0]
        self._constrs = [self._constrs[i] for i in keep]
        self._coeffs = [coeffs[i] for i in keep]
        return None

    def addTerms(self, coeffs, constrs):
        """ROUTINE:
          addTerms(coeffs, constrs)

        PURPOSE:
          Append terms: one coefficient and one Constr, or a list of each.

        ARGUMENTS:
          coeffs: a number, or a list of numbers.
          constrs: a Constr, or a list of Constr objects of the same length.

        EXAMPLE:
          col.addTerms([1.0, 2.0], [c0, c1])
        """
        if isinstance(constrs, Constr):
            self._coeffs.append(float(coeffs))
            self._constrs.append(constrs)
        elif isinstance(constrs, Iterable):
            if len(coeffs) != len(constrs):
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT, "Array lengths don't match")
            if len(coeffs) == 0:
                return None
            if any(not isinstance(c, Constr) for c in constrs):
                raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                                  "Second argument should be a list of Constr")
            values = [float(c) for c in coeffs]
            self._coeffs.extend(values)
            self._constrs.extend(constrs)
        else:
            raise QuorixError(QRX.ERROR_INVALID_ARGUMENT,
                              "Unsupported data type (" + str(type(constrs)) +
                              ") for constraint argument")
        return None

    def size(self):
        """ROUTINE:
          size()

        PURPOSE:
          The number of terms.

        RETURN VALUE:
          An int.

        EXAMPLE:
          n = col.size()
        """
        return len(self._coeffs)

    def getCoeff(self, i):
        """ROUTINE:
          getCoeff(i)

        PURPOSE:
          The coefficient of term i (negative i counts from the end).

        RETURN VALUE:
          A float.

        EXAMPLE:
          a = col.getCoeff(0)
        """
        return self._coeffs[i]

    def getConstr(self, i):
        """ROUTINE:
          getConstr(i)

        PURPOSE:
          The constraint of term i (negative i counts from the end).

        RETURN VALUE:
          A Constr.

        EXAMPLE:
          c = col.getConstr(0)
        """
        return self._constrs[i]

    def remove(self, which):
        """ROUTINE:
          remove(which)

        PURPOSE:
          Remove the term at position which (an int), or every term whose
          constraint is the Constr which.

        EXAMPLE:
          col.remove(0)
          col.remove(c1)
        """
        if isinstance(which, int):
            del self._constrs[which]
            del self._coeffs[which]
        elif isinstance(which, Constr):
            keep = [i for i in range(len(self._constrs)) if self._constrs[i] is not which]
            coeffs = [self._coeffs[i] for i in keep]
            constrs = [self._constrs[i] for i in keep]
            self._coeffs = coeffs
            self._constrs = constrs
        return None

    def clear(self):
        """ROUTINE:
          clear()

        PURPOSE:
          Remove every term.

        EXAMPLE:
          col.clear()
        """
        self._coeffs = []
        self._constrs = []
        return None

    def copy(self):
        """ROUTINE:
          copy()

        PURPOSE:
          A new column with the same coefficients and Constr objects.

        RETURN VALUE:
          A Column.

        EXAMPLE:
          col2 = col.copy()
        """
        return Column(self._coeffs, self._constrs)
