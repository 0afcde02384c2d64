#pragma once
// What the engine's two source files share: thresholds and the internal row helpers.
#include "presolve/propset.h"

// A bound at or beyond this magnitude is infinite for activities.
inline constexpr double kPropInf = 1e30;
// Row, bound and objective tests.
inline constexpr double kPropTol = 1e-6;
// Zero coefficients and steps; integer snapping of new bounds.
inline constexpr double kPropZero = 1e-10;
// New bounds this close to zero are zero; ranges this small always fix a column.
inline constexpr double kPropSnapZero = 1e-13;
// New bounds beyond this magnitude are ignored.
inline constexpr double kPropIgnore = 1e10;
// Margin of the reverse implications and of the quadratic rows' bound changes.
inline constexpr double kPropImplTol = 9.999999999999999e-6;
// One unit of outward rounding of an incremental sum.
inline constexpr double kPropEps = 2.220446049250313e-16;
// Implication chains stop at this depth.
inline constexpr int kPropMaxDepth = 1000;

inline int prop_rows(const PropagationSet* e) {
  return e->num_linear_rows + e->num_quad_rows + e->num_single_term_rows;
}

// The type of a position: a column's type, a model-row slack's, 'C' for other slacks.
char prop_type(const PropagationSet* e, int p);
char prop_quad_sense(const PropagationSet* e, int r);
double prop_row_rhs(const PropagationSet* e, int r);
// cutoff and lower_limit from the links (objective propagation only).
void prop_refresh_limits(PropagationSet* e);
// Row r's activity record from scratch (linear rows with fused multiply-adds).
void prop_linear_row_activity(PropagationSet* e, int r, double* work);
void prop_quad_row_activity(PropagationSet* e, int r, double* work);
// Row r's implied slack bounds written into lb and ub, not through the stacks.
void prop_write_slack(PropagationSet* e, int r);
double prop_column_max_coef(const PropagationSet* e, int j);
// The activities after position p's bound of kind sense went from b to c (the arrays
// already hold c). 1 when a derived slack bound proves the box empty.
int prop_update_activities(PropagationSet* e, int p, char sense, int level, double* work, double b, double c);
// obj_min/obj_max and rc_min/rc_max from scratch.
void prop_objective_sums(PropagationSet* e, double* work);
// Infeasibility, counts and the objective and reduced-cost sums of s into t.
void prop_copy_scalars(PropagationSet* t, const PropagationSet* s);
