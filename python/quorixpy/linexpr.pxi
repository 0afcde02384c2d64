# Linear expressions: a native type, readied before any module code runs.

import math


cdef class LinExpr:
    # The constant of this node's own part.
    cdef double _constant
    # Coefficients and Var handles of the own terms, parallel lists.
    cdef list _coeffs
    cdef list _vars
    # The lazy chain: the next older part of the same expression, or None.
    cdef LinExpr _continue
