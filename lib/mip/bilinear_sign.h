#pragma once
// Which quadratic constraints need their product fixed or linearized to stay convex.

// 1 when a quadratic constraint (in the caller's signs) is nonconvex by its single
// quadratic term: exactly one term, and an equality, a product of two different
// columns, or a square whose coefficient lies on the nonconvex side of the sense ('<'
// negative, '>' positive) while the row has a linear part or the column's lower bound
// (lb, indexed by column) is negative. 0 otherwise, and for any other term count.
int bilinear_row_sign_test(int nlin, int nquad, const int* qrow, const int* qcol, const double* qval,
                           const double* lb, char sense);
