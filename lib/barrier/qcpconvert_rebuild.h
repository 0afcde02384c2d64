#pragma once
// One run of the rebuild of a presolved model's quadratic parts: each quadratic
// constraint (read as '<' or '=', a '>' one negated) stays as a convex constraint, a
// cone or a ratio form, or is replaced by linear rows over product columns, or (with
// NonConvex 2) becomes a bilinear constraint or is rewritten term by term with product
// columns; a nonconvex objective is linearized or (NonConvex 2) moved into a
// constraint t >= q(x). The product columns are tied to their products by the product
// table (presolve/qlinearization.h). Every change goes through the building calls.
struct SolverModel;

// 1 when at most one of columns a and b is non-binary; *nonbinary is that one (-1 when
// both are binary). Binary: a type other than 'C', 'S' or 'N', lb >= 0 and ub <= 1.
int qcpconvert_nonbinary_factor(const char* types, const double* lb, const double* ub, int a, int b, int* nonbinary);
// Counts the product columns (*vars) and rows (*rows) that linearizing the count terms
// first[k] second[k] coef[k] of a constraint with this sense needs (both added to).
// 1 when every term has at most one non-binary factor.
int qcpconvert_count_linearization(int count, const int* first, const int* second, const double* coef,
                                   const char* types, const double* lb, const double* ub, char sense, double* vars,
                                   double* rows);
// One run on the presolved model pm. effort sets the size caps of linearization.
// *obj_flag: the objective was moved into a constraint (run again); *readd_flag: a
// constraint was added back with squares left in it (run again). UpdateMode is 1 for
// the run and restored. 0, 3 (a constraint no point satisfies), 10001, 10020, 10021,
// a stop status of a convexity test (9, 11, 16) or a building call's error.
[[nodiscard]] int qcpconvert_rebuild(SolverModel* pm, int effort, int* obj_flag, int* readd_flag);
