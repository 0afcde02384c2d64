# Columns: the coefficient and constraint pairs of a variable.
#
# Two parallel lists, term i being (_coeffs[i], _constrs[i]); terms keep the order in
# which they were added, and constraints are told apart by identity. Every check of a
# call comes before its first change, so a refused call leaves the column as it was.

from collections.abc import Iterable as _Iterable


class Column(object):
    """Quorix column object: the constraint coefficients of a variable.

    Build one from a coefficient and a constraint, or from a list of each:
      col = Column([1.0, 2.5], [c0, c1])
    and hand it to Model.addVar(column=col).
    """

    def __init__(self, coeffs=None, constrs=None):
        self._coeffs = []
        self._constrs = []
        if coeffs is None and constrs is None:
            return
        if isinstance(coeffs, _Iterable) and isinstance(constrs, _Iterable):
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
        """Append terms: one coefficient and constraint, or a list of each."""
        if isinstance(constrs, Constr):
            self._coeffs.append(float(coeffs))
            self._constrs.append(constrs)
        elif isinstance(constrs, _Iterable):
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
        """Number of terms."""
        return len(self._coeffs)

    def getCoeff(self, i):
        """Coefficient of term i."""
        return self._coeffs[i]

    def getConstr(self, i):
        """Constraint of term i."""
        return self._constrs[i]

    def remove(self, which):
        """Remove the term at a position, or every term of a constraint."""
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
        """Remove every term."""
        self._coeffs = []
        self._constrs = []
        return None

    def copy(self):
        """A new column with the same terms."""
        return Column(self._coeffs, self._constrs)
