# Quadratic expressions: a native type, readied before any module code runs.

import math


cdef class QuadExpr:
    # The linear part and the constant.
    cdef LinExpr __linexpr
    # Coefficient and variable pair of each quadratic term, parallel lists.
    cdef list _coeffs
    cdef list _vars1
    cdef list _vars2
    # The chain of earlier parts, or None.
    cdef QuadExpr _continue
