#pragma once
// The reductions over quadratic constraints (QCs) that prepquad_pass_driver runs, and
// the small operations they share. A QC i holds linear terms [lin_begin, lin_end) and
// product terms [quad_begin, quad_end); sense '<' or '='. The linear part of each QC
// keeps at least as many free slots after its end as the QC has product terms, so a
// square may move into the linear part in place. An emptied QC has both parts empty and
// right-hand side 0; the pass that empties it counts it in removed_quad_rows at once, and
// the compaction drops it physically.
#include "presolve/prepwork.h"

struct SolverEnv;

// Tolerances every quadratic pass reads.
struct QuadTols {
  double feas;     // FeasibilityTol
  double intfeas;  // IntFeasTol
  double inf;      // QUOR_PAR_INFBOUND
};
QuadTols prepquad_tols(SolverEnv* env, const PresolveWork* w);

// A column counts as fixed in a QC when its range is below this.
constexpr double kQuadFixedRange = 1e-13;

// ---- Shared operations (prepquad.cpp) ----
// Empties QC i; count adds one to the removed-QC counter.
void prepquad_empty_qconstr(PresolveWork* w, int i, int count);
inline bool prepquad_is_empty(const PresolveWork* w, int i) {
  return w->qrow_lin_end[i] == w->qrow_lin_begin[i] && w->qrow_quad_end[i] == w->qrow_quad_begin[i];
}
// An empty quadratic row reads 0 '<' rhs or 0 '=' rhs (the stored senses); true when
// that fails beyond feas.
inline bool prepquad_empty_row_fails(const PresolveWork* w, int i, double feas) {
  return w->qrow_rhs[i] < -feas || (w->qrow_sense[i] == '=' && w->qrow_rhs[i] > feas);
}
// Fixes column j at v through the fixing of the storage form in use, records pushed.
[[nodiscard]] int prepquad_fix_column(SolverEnv* env, PresolveWork* w, int j, double v);
// New bounds [l, u] for j: row activities updated first, bounds written, j marked
// changed, one tightened bound counted per side that moved.
void prepquad_change_bounds(SolverEnv* env, PresolveWork* w, int j, double l, double u);
// Drops every empty QC, the others moved down in order; 7 work per QC.
void prepquad_compact_qconstrs(PresolveWork* w);
// Sets 0x10 on the columns of every product term and 0x20 on every linear column.
void prepquad_set_qc_flags(PresolveWork* w);

// ---- Clean-up ----
// Folds fixed columns (range below 1e-13) out of every QC. no_marks: no change marks.
// 0, or 3 when an emptied QC's right-hand side is violated.
[[nodiscard]] int prepquad_fold_fixed_quadratic_terms(SolverEnv* env, PresolveWork* w, int no_marks);
// Activity test: 3 for a QC that cannot hold, never-violated '<' QCs emptied and
// counted, the list compacted; rebuild resets the QC flags (columns left without one
// are marked). 0, 3 or 10001.
[[nodiscard]] int prepquad_remove_redundant_qconstrs(SolverEnv* env, PresolveWork* w, int rebuild);

// ---- Single QCs (prepquad_single.cpp) ----
// Columns only in one '<' QC fixed where the QC and the cost agree. 0, 3 or an error.
[[nodiscard]] int prepquad_dual_fix_single_qc_columns(SolverEnv* env, PresolveWork* w);
// QCs a x x (sense) rhs: bounds or a fixing. 0, 3 or an error.
[[nodiscard]] int prepquad_bounds_from_squares(SolverEnv* env, PresolveWork* w);
// QCs a x x + b x (sense) rhs: bounds, a binary column or x = r1 + (r2 - r1) z with a
// new binary z. 0, 3 or an error.
[[nodiscard]] int prepquad_univariate_qconstrs(SolverEnv* env, PresolveWork* w);

// ---- Propagation (prepquad_prop.cpp) ----
// Bounds implied by each QC; on the candidate arrays when given. 0, 3 or 10001.
[[nodiscard]] int prepquad_propagate_qconstr_bounds(SolverEnv* env, PresolveWork* w, double* clb, double* cub);

// ---- Rewrites (prepquad_rewrite.cpp) ----
// Binary squares into linear terms; linear-only QCs into rows; all-integer right-hand
// sides rounded; products equal to 0 into SOS1 sets; two opposite squares into rows;
// differences of squares of row-defined columns into one product. 0 or an error.
[[nodiscard]] int prepquad_linearize_binary_squares(SolverEnv* env, PresolveWork* w);
[[nodiscard]] int prepquad_linear_qconstrs_to_rows(SolverEnv* env, PresolveWork* w);
void prepquad_round_integer_rhs(SolverEnv* env, PresolveWork* w);
[[nodiscard]] int prepquad_products_to_sos(SolverEnv* env, PresolveWork* w);
[[nodiscard]] int prepquad_opposite_squares(SolverEnv* env, PresolveWork* w);
[[nodiscard]] int prepquad_difference_of_squares(SolverEnv* env, PresolveWork* w);

// ---- Substitutions (prepquad_subst.cpp) ----
// Columns only in QCs replaced through two-entry rows x_j = r x_k. 0, 3 or an error.
[[nodiscard]] int prepquad_aggregate_qc_column_pairs(SolverEnv* env, PresolveWork* w);
// QCs f a z + g s s (sense) 0 with a = 1 + x, z = (g / f)(y - x) (s = x or a copy of x)
// rewritten as x y + y - x (sense) 0; a, z and s substituted, their bounds kept as bounds
// of x and rows on y - x. 0, 3 or an error.
[[nodiscard]] int prepquad_substitute_product_columns(SolverEnv* env, PresolveWork* w);

// ---- Special shapes (prepquad_shapes.cpp) ----
// -w u + w v + u v <= 0 rewritten as a sum of squares of three new columns. 0 or an error.
[[nodiscard]] int prepquad_diagonalize_vub_products(SolverEnv* env, PresolveWork* w);
// QCs whose products share one binary b handed to the two-row conversion as the rows for
// b = 0 and b = 1; emptied when it built linear rows. 0 or an error.
[[nodiscard]] int prepquad_split_common_binary_qconstrs(SolverEnv* env, PresolveWork* w);

// ---- Closed forms and the objective ----
// One-row models min c'x, a'x <= b, x_i x_j >= k, x >= 0 solved and fixed. 0 or an error.
[[nodiscard]] int prepquad_solve_hyperbolic_model(SolverEnv* env, PresolveWork* w);
// Objective products cancelled through equality QCs. 0 or 10001.
[[nodiscard]] int prepquad_cancel_objective_terms(SolverEnv* env, PresolveWork* w);
