#pragma once
// Coefficient passes of the main presolve: coefficient tightening of integer columns in
// inequality rows, knapsack row strengthening, tiny entries moved into the right-hand
// side, and the number theory of equality rows over integer columns (divisors, lattices,
// residue classes and lattice bounds of rows with two to four coefficient classes).
// None of them changes the set of integer solutions of the working model.
#include "presolve/prepwork.h"

// One equality row read as sum over classes |a_c| y_c = b, where a class gathers the
// columns sharing one coefficient magnitude and y_c = sum of sign(a_j) x_j over them.
struct EquationClasses {
  static constexpr int kMaxClasses = 5;
  int usable;      // cleared once a column breaks the class rules
  int n;           // classes in use
  int infeasible;  // set by the bound routines when the row cannot be completed
  double rhs;
  double tol;      // IntFeasTol
  double mag[kMaxClasses];  // |a| of the class (integral after normalisation)
  int count[kMaxClasses];   // columns in the class
  int first_col[kMaxClasses];
  int first_sign[kMaxClasses];
  double lo[kMaxClasses], up[kMaxClasses];  // bounds of the class variable
  int order[kMaxClasses];   // classes by decreasing magnitude (after normalisation)
};

// Lowers the coefficient of an integer column of a '<' row to the row's slack over its
// maximal activity when it exceeds it. Cannot fail; returns 0.
int prepcoeff_tighten_coefficients(PresolveWork* w, SolverEnv* env);
// Hands every inequality row to the knapsack row strengthener and writes a changed row
// back. 0 or the strengthener's error.
[[nodiscard]] int prepcoeff_strengthen_rows(PresolveWork* w, SolverEnv* env);
// Removes entries whose effect over their column's range is negligible (within 0.1
// FeasibilityTol per row, and 0.1 OptimalityTol on the objective side), moving their
// part at the lower bound into the right-hand side. Cannot fail; returns 0.
int prepcoeff_drop_tiny_entries(PresolveWork* w, SolverEnv* env);

// Integer equality rows of the changed rows: divided by their divisor, a continuous
// column moved onto the row's lattice, residue-class substitutions and class bounds.
// 0, 3 (infeasible: w->bad_row or w->bad_col set) or 10001.
[[nodiscard]] int prepcoeff_integer_equations(PresolveWork* w, SolverEnv* env);

// For an integer column x with a x = c (mod m), m >= 2: x = r + m x' with a r = c (mod m)
// and r shifted towards the lower bound (within the NumericFocus limit); pushes the
// affine record, rescales the entries, bounds and cost. *done = 1 when substituted.
// 0, 3 (the new bounds cross; w->bad_col set) or 10001.
[[nodiscard]] int prepcoeff_substitute_residue_class(PresolveWork* w, SolverEnv* env, int col, int a, int m, int c,
                                                     int* done);

// For classes A and B of an integral summary: dir 1 gives in *answer the smallest value
// >= floor(target + tol) of |a_A| y_A + |a_B| y_B over integers within the class bounds,
// dir 0 the largest value <= it; *none = 1 when no such value exists.
void prepcoeff_two_column_bound(int A, int B, int dir, const EquationClasses* s, double* answer, int* none,
                                double target);
// Tightens the bound of class k on side dir (1 upper, 0 lower) from the lattice values
// the other classes can take; *changes grows by 1 when the bound moved (or the row
// cannot be completed: s->infeasible set). Both return 0.
int prepcoeff_three_column_bound(EquationClasses* s, int dir, int k, int o1, int o2, int* changes);
int prepcoeff_four_column_bound(EquationClasses* s, int dir, int k, int o1, int o2, int o3, int* changes);
