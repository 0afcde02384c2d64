#pragma once
// Reduction primitives of the list-form working model: implied bounds of a column from
// its rows (primal and dual), fixing a column with its records, fixing a column whose
// bounds nearly meet, and the dual removal of a column whose entries all point one way.
// The singleton-column pass and the pass that makes inequalities equalities sit here too.
//
// Codes: 0 done or nothing to do; 3 infeasible and 5 unbounded with the column in
// bad_col; 10001 a record could not be pushed (that step left undone).
#include "presolve/prepwork.h"

struct SolverModel;

// Over the columns to revisit: crossed bounds (3), nearly fixed columns fixed, empty
// columns removed at their cost-preferred bound (5 when that bound is infinite),
// implied-free singletons substituted out with their row, the rest to dual fixing.
// 0, 3, 5, 10001 or a primitive's code.
[[nodiscard]] int prepred_singleton_columns(PresolveWork* w, SolverEnv* env);
// Over the columns to revisit: a '<' row that is the only obstacle of a column in the
// direction its cost allows, with that side's bound implied by the rows, becomes '='
// (integral columns only through rows of integral data over the coefficient). Needs
// dual reductions; always 0.
[[nodiscard]] int prepred_rows_to_equalities(PresolveWork* w, SolverEnv* env);

// Tightens the running implied bounds [*lo, *up] of a column with coefficient a in a row
// with gaps gmin, gmax and infinite counts nmin, nmax; l, u the column's bounds.
void prepred_row_implied_bounds(double gmin, double gmax, int nmin, int nmax, char sense, double a, double l,
                                double u, double inf, double* lo, double* up);
// 1 when the objective cannot fall as the column moves up from its lower bound.
int prepred_objective_nondecreasing(const PresolveWork* w, int col);
// Implied bounds of col; mode bits 1 primal (rows), 2 dual (cost direction). With
// single_row only that row (coefficient coef) is used for the primal bounds. Integral
// columns are rounded. *out_u >= *out_l always.
void prepred_implied_column_bounds(PresolveWork* w, int col, int mode, int single_row, int row, double inf,
                                   double coef, double* out_l, double* out_u);
// Fixes col at v: constant and rhs take its terms, entries deleted, gaps updated with
// plain arithmetic. With remove (cleared for columns flagged other than Q/PWL) records
// 11 and 1 are pushed first and the column leaves (length -2). 0, 3 or 10001.
[[nodiscard]] int prepred_fix_column(SolverEnv* env, PresolveWork* w, int col, int remove, double v, double inf);
// Fixes col when its range times its largest coefficient is within t (3 when its bounds
// cross by more than 2t). Gaps are left stale: callers recompute them. 0, 3 or 10001.
[[nodiscard]] int prepred_fix_nearly_fixed_column(SolverEnv* env, PresolveWork* w, int col, double t);
// Dual fixing of a column whose entries all loosen ('<') rows in one direction the cost
// does not oppose: fixed at its bound, or removed with its rows when that bound is
// infinite (value from the rows in postsolve). 0, 5, 10001 or a fixing code.
[[nodiscard]] int prepred_remove_row_defined_column(SolverEnv* env, PresolveWork* w, int col, double inf,
                                                    double t);
