// The quadratic-aware pass driver and the clean-up of the QC store: folding fixed
// columns out of the QCs, the activity test with its compaction, the QC flags, and the
// operations every quadratic pass shares (fixing, bound changes, emptying a QC).
//
// The driver runs its steps in one fixed order; the first nonzero result ends it. QC
// flags may be stale between the activity test's rebuild and the final rebuild.
#include "presolve/prepquad.h"

#include <algorithm>
#include <cmath>

#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
// A term whose merged scratch value cancels exactly keeps its column listed with this.
constexpr double kListedZero = 1e-100;
// Linear contributions of folded products below this are dropped.
constexpr double kFoldDrop = 1e-10;
// A '<' QC whose largest activity stays this far below its right-hand side is redundant.
constexpr double kRedundantSlack = -1e-6;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;

bool on(int v) { return v != 0; }

}  // namespace

// A positive integrality tolerance in w takes precedence over the IntFeasTol parameter.
QuadTols prepquad_tols(SolverEnv* env, const PresolveWork* w) {
  QuadTols t;
  t.feas = param_dbl<param_row("FeasibilityTol")>(env);
  t.intfeas = w->int_feas_tol > 0 ? w->int_feas_tol : param_dbl<param_row("IntFeasTol")>(env);
  t.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  return t;
}

// Pulls the ends back to the begins, which is what makes a row empty; its terms stay in their
// arrays. The row keeps its index until prepquad_compact_qconstrs runs. Pass count = 0 if the
// removal is counted elsewhere.
void prepquad_empty_qconstr(PresolveWork* w, int i, int count) {
  w->qrow_lin_end[i] = w->qrow_lin_begin[i];
  w->qrow_quad_end[i] = w->qrow_quad_begin[i];
  w->qrow_rhs[i] = 0.0;
  if (count) ++w->removed_quad_rows;
}

int prepquad_fix_column(SolverEnv* env, PresolveWork* w, int j, double v) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  if (w->compressed_only) return lpprecs_fix_column(env, w, j, 1, v, inf);
  return prepred_fix_column(env, w, j, 1, v, inf);
}

void prepquad_change_bounds(SolverEnv* env, PresolveWork* w, int j, double l, double u) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double ol = w->lb[j], ou = w->ub[j];
  if (ol == l && ou == u) return;
  // The activities are updated while w->lb and w->ub still hold the old bounds, with both pairs
  // passed in. Writing the bounds directly would leave the stored activities out of step.
  if (w->compressed_only)
    lpprecs_update_activities(w, j, ol, ou, l, u, inf);
  else
    prepred_update_activities(w, j, ol, ou, l, u, inf);
  w->lb[j] = l;
  w->ub[j] = u;
  if (w->marks) prepmark_mark_column(w->marks, j);
  w->tightened_bounds += (ol != l) + (ou != u);
}

// Moves the row headers down in order and leaves the terms where they are. Row indices change, so
// a caller that holds some, as prepqprobe_substitute_quadratic_definitions does, must be done with
// them first.
void prepquad_compact_qconstrs(PresolveWork* w) {
  const int n = w->num_quad_rows;
  if (n <= 0 || !w->qrow_lin_begin) return;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (prepquad_is_empty(w, i)) continue;
    if (kept != i) {
      w->qrow_lin_begin[kept] = w->qrow_lin_begin[i];
      w->qrow_lin_end[kept] = w->qrow_lin_end[i];
      w->qrow_quad_begin[kept] = w->qrow_quad_begin[i];
      w->qrow_quad_end[kept] = w->qrow_quad_end[i];
      w->qrow_sense[kept] = w->qrow_sense[i];
      w->qrow_rhs[kept] = w->qrow_rhs[i];
      w->qrow_origin[kept] = w->qrow_origin[i];
    }
    ++kept;
  }
  if (kept != n) {
    // Carries the end of the term store down to the new last slot, where later rows are appended.
    // With 3 rows of which the middle one is empty, the third header moves to slot 1 and slot 2
    // takes the begins of old slot 3.
    w->qrow_lin_begin[kept] = w->qrow_lin_begin[n];
    w->qrow_quad_begin[kept] = w->qrow_quad_begin[n];
    w->num_quad_rows = kept;
  }
  prepwork_add_work(w, 7.0 * n);
}

// Sets flags and clears none. Clear kQcFlags beforehand, or columns that have left the quadratic
// rows will keep them.
void prepquad_set_qc_flags(PresolveWork* w) {
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p) {
      w->col_flags[w->qrow_quad_col1[p]] |= kColQrowQuad;
      w->col_flags[w->qrow_quad_col2[p]] |= kColQrowQuad;
    }
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) w->col_flags[w->qrow_lin_col[p]] |= kColQrowLin;
    work += 4.0 * (w->qrow_quad_end[i] - w->qrow_quad_begin[i]) + 2.0 * (w->qrow_lin_end[i] - w->qrow_lin_begin[i]) + 4;
  }
  prepwork_add_work(w, work);
}

int prepquad_fold_fixed_quadratic_terms(SolverEnv* env, PresolveWork* w, int no_marks) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return 0;
  const double feas = param_dbl<param_row("FeasibilityTol")>(env);
  const double* lb = w->lb;
  const double* ub = w->ub;
  // val must be all zero on entry, since a nonzero entry means that the column is already in list.
  // It is back at zero after each row, and so on the infeasible exit too.
  double* val = w->dim.dbl_zero;
  int* list = w->col_scratch;
  // A nearly fixed column counts as fixed and is valued at its lower bound.
  auto fixed = [&](int j) { return ub[j] - lb[j] < kQuadFixedRange; };
  // This sweep folds a fixed column out of the rows it meets, so the flags can go at the first
  // such term.
  auto drop_flags = [&](int j) {
    w->col_flags[j] &= ~kQcFlags;
    if (!no_marks && w->marks) prepmark_mark_column(w->marks, j);
  };
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    int listed = 0;
    auto add = [&](int j, double v) {
      // Without kListedZero, contributions of 3 and -3 would cancel to 0 and the next one would
      // list the column a second time.
      if (val[j] == 0.0) list[listed++] = j;
      val[j] += v;
      if (val[j] == 0.0) val[j] = kListedZero;
    };
    const bool was_empty = prepquad_is_empty(w, i);
    int kept = w->qrow_quad_begin[i];
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i]; ++p) {
      work += 10;
      const int f = w->qrow_quad_col1[p], s = w->qrow_quad_col2[p];
      const double q = w->qrow_quad_val[p];
      const bool ff = fixed(f), fs = fixed(s);
      if (!ff && !fs) {
        w->qrow_quad_col1[kept] = f;
        w->qrow_quad_col2[kept] = s;
        w->qrow_quad_val[kept++] = q;
        continue;
      }
      if (ff && fs) {
        // With both factors fixed the term is a constant: 2xy at x = 3 and y = 4 takes 24 off the
        // right-hand side. With x alone fixed it becomes the linear term 6y. A square of a fixed
        // column comes here, as both its factors are the same column.
        w->qrow_rhs[i] -= lb[f] * (q * lb[s]);
        drop_flags(f);
        drop_flags(s);
      } else {
        const int g = ff ? f : s, o = ff ? s : f;
        add(o, q * lb[g]);
        drop_flags(g);
      }
    }
    w->qrow_quad_end[i] = kept;
    kept = w->qrow_lin_begin[i];
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i]; ++p) {
      work += 6;
      const int j = w->qrow_lin_col[p];
      const double a = w->qrow_lin_val[p];
      if (fixed(j)) {
        w->qrow_rhs[i] -= a * lb[j];
        drop_flags(j);
      } else if (val[j] != 0.0) {
        // The column already collects folded products, so its linear coefficient joins them and is
        // written from list later: 6y from a product and y here give one term 7y.
        val[j] += a;
        if (val[j] == 0.0) val[j] = kListedZero;
      } else {
        w->qrow_lin_col[kept] = j;
        w->qrow_lin_val[kept++] = a;
      }
    }
    // This can write past the old end of the linear part, by at most one slot per folded product.
    // The store must leave that much room between rows, as
    // prepqprobe_substitute_quadratic_definitions does with l += prods.
    for (int t = 0; t < listed; ++t) {
      const int j = list[t];
      if (std::fabs(val[j]) > kFoldDrop) {
        w->qrow_lin_col[kept] = j;
        w->qrow_lin_val[kept++] = val[j];
      }
      val[j] = 0.0;
      list[t] = 0;
    }
    work += 4.0 * listed;
    w->qrow_lin_end[i] = kept;
    if (prepquad_is_empty(w, i)) {
      // With no terms left the right-hand side alone decides, so it is tested before it is reset
      // to 0.
      if (prepquad_empty_row_fails(w, i, feas)) {
        prepwork_add_work(w, work);
        return kInfeasible;
      }
      w->qrow_rhs[i] = 0.0;
      // Counted here, once: the activity test only drops QCs that are already empty.
      if (!was_empty) ++w->removed_quad_rows;
    }
  }
  prepwork_add_work(w, work + 4.0 * w->num_quad_rows);
  return 0;
}

int prepquad_remove_redundant_qconstrs(SolverEnv* env, PresolveWork* w, int rebuild) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return 0;
  const QuadTols tol = prepquad_tols(env, w);
  EnvBuffer<int> listed;
  if (rebuild && !listed.alloc_zeroed(env, static_cast<std::size_t>(w->num_cols) + 1)) return kOutOfMemory;
  const double* lb = w->lb;
  const double* ub = w->ub;
  int first_empty = -1;
  double work = 0;
  for (int i = 0; i < w->num_quad_rows; ++i) {
    if (prepquad_is_empty(w, i)) {
      if (first_empty < 0) first_empty = i;
      continue;
    }
    // min_slack is the right-hand side less the smallest activity, max_slack the right-hand side
    // less the largest. For xy <= 10 with both columns in [0, 3] they are 10 and 1, so the row is
    // redundant; with a right-hand side of -1, min_slack is -1 and the model is infeasible.
    double min_slack = w->qrow_rhs[i], max_slack = w->qrow_rhs[i];
    int nmin = 0, nmax = 0;
    // Once both activities are unbounded none of the tests below can decide, so the scans stop
    // early.
    for (int p = w->qrow_quad_begin[i]; p < w->qrow_quad_end[i] && !(nmin && nmax); ++p) {
      work += 5;
      const int a = w->qrow_quad_col1[p], b = w->qrow_quad_col2[p];
      const double v = w->qrow_quad_val[p];
      const double lo = misc_qterm_min_activity(a, b, lb, ub, v, tol.inf);
      const double neg = misc_qterm_min_activity(a, b, lb, ub, -v, tol.inf);
      if (lo <= -1e100)
        nmin += 2;
      else
        min_slack -= lo;
      if (neg <= -1e100)
        nmax += 1;
      else
        max_slack += neg;
    }
    for (int p = w->qrow_lin_begin[i]; p < w->qrow_lin_end[i] && !(nmin && nmax); ++p) {
      work += 4;
      const int j = w->qrow_lin_col[p];
      const double a = w->qrow_lin_val[p];
      // lo is the bound that gives the smallest product: for -2x with x in [1, 5] it is 5, giving
      // -10.
      const double lo = a > 0 ? lb[j] : ub[j], hi = a > 0 ? ub[j] : lb[j];
      if (lo <= -tol.inf || lo >= tol.inf)
        ++nmin;
      else
        min_slack -= a * lo;
      if (hi <= -tol.inf || hi >= tol.inf)
        ++nmax;
      else
        max_slack -= a * hi;
    }
    if (nmin && nmax) continue;
    if (nmin == 0 && min_slack < -tol.feas) {
      prepwork_add_work(w, work);
      return kInfeasible;
    }
    // An equality also fails if its largest activity stays below the right-hand side by more than
    // the tolerance.
    if (nmax == 0 && w->qrow_sense[i] == '=' && max_slack > tol.feas) {
      prepwork_add_work(w, work);
      return kInfeasible;
    }
    if (nmax == 0 && w->qrow_sense[i] == '<' && max_slack > kRedundantSlack) {
      prepquad_empty_qconstr(w, i, 1);
      if (first_empty < 0) first_empty = i;
    }
  }
  prepwork_add_work(w, work);
  if (first_empty >= 0) prepquad_compact_qconstrs(w);
  // The flags are rebuilt after the compaction so that dropped rows set none. Columns that had a
  // flag and did not get one back have left the quadratic rows, and these are marked.
  if (rebuild) {
    int count = 0;
    for (int j = 0; j < w->num_cols; ++j) {
      if (!(w->col_flags[j] & kQcFlags)) continue;
      w->col_flags[j] &= ~kQcFlags;
      listed[count++] = j;
    }
    prepwork_add_work(w, static_cast<double>(w->num_cols) + count);
    prepquad_set_qc_flags(w);
    for (int t = 0; t < count; ++t)
      if (!(w->col_flags[listed[t]] & kQcFlags) && w->marks) prepmark_mark_column(w->marks, listed[t]);
    prepwork_add_work(w, 2.0 * count);
  }
  return 0;
}

int prepquad_pass_driver(SolverEnv* env, PresolveWork* w, double* clb, double* cub, int split) {
  auto presolve = [&] { return on(param_int<param_row("Presolve")>(env)); };
  auto dualred = [&] { return on(param_int<param_row("DualReductions")>(env)); };
  auto aggregate = [&] { return on(param_int<param_row("Aggregate")>(env)); };
  const bool candidates = clb != nullptr && cub != nullptr;
  const bool has_qc = w->has_quad_rows && w->num_quad_rows > 0 && w->qrow_lin_begin;
  if (dualred() && presolve()) {
    if (has_qc)
      if (int rc = prepquad_dual_fix_single_qc_columns(env, w); rc != 0) return rc;
    if (on(param_int<param_row("QUOR_PAR_SOLREDUCTION")>(env)) && !w->is_mip && !w->q_diag &&
        w->num_rows - w->removed_rows == 1 && !candidates && has_qc && w->num_quad_rows > 0)
      if (int rc = prepquad_solve_hyperbolic_model(env, w); rc != 0) return rc;
    if (w->is_mip && aggregate() && has_qc)
      if (int rc = prepquad_substitute_product_columns(env, w); rc != 0) return rc;
  }
  if (presolve() && w->is_mip && aggregate() && has_qc) {
    if (int rc = prepquad_aggregate_qc_column_pairs(env, w); rc != 0) return rc;
    if (int rc = prepquad_diagonalize_vub_products(env, w); rc != 0) return rc;
  }
  // Folding comes before the activity test, which compacts away the rows that folding empties
  // without counting them again.
  if (int rc = prepquad_fold_fixed_quadratic_terms(env, w, 0); rc != 0) return rc;
  if (int rc = prepquad_remove_redundant_qconstrs(env, w, 1); rc != 0) return rc;
  // Leaving here keeps usable flags, as the call above with rebuild = 1 has just derived them from
  // the rows.
  if (!on(param_int<param_row("QUOR_PAR_PREBOUND")>(env)) || !presolve() || !(w->is_mip || candidates)) return 0;
  if (w->has_quad_rows && w->qrow_lin_begin)
    if (int rc = prepquad_bounds_from_squares(env, w); rc != 0) return rc;
  // From here until prepquad_set_qc_flags below, these flags need not describe the rows. They are
  // cleared for the whole column range because that function just adds bits.
  for (int j = 0; j < w->num_cols; ++j) w->col_flags[j] &= ~kQcFlags;
  prepwork_add_work(w, w->num_cols);
  if (w->has_quad_rows && w->qrow_lin_begin) {
    if (int rc = prepquad_propagate_qconstr_bounds(env, w, clb, cub); rc != 0) return rc;
    if (w->is_mip) {
      if (w->num_integer > 0)
        if (int rc = prepquad_linearize_binary_squares(env, w); rc != 0) return rc;
      if (int rc = prepquad_linear_qconstrs_to_rows(env, w); rc != 0) return rc;
      prepquad_round_integer_rhs(env, w);
      if (on(param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(env)))
        if (int rc = prepquad_products_to_sos(env, w); rc != 0) return rc;
      if (int rc = prepquad_opposite_squares(env, w); rc != 0) return rc;
    }
    if (int rc = prepquad_univariate_qconstrs(env, w); rc != 0) return rc;
    if (w->is_mip) {
      if (w->num_integer > 0)
        if (int rc = prepquad_difference_of_squares(env, w); rc != 0) return rc;
      if (on(param_int<param_row("PreQLinearize")>(env)) && split)
        if (int rc = prepquad_split_common_binary_qconstrs(env, w); rc != 0) return rc;
    }
    // rebuild = 0 because the flags were cleared above and are set in full right after the
    // compaction.
    if (int rc = prepquad_remove_redundant_qconstrs(env, w, 0); rc != 0) return rc;
    prepquad_compact_qconstrs(w);
    prepquad_set_qc_flags(w);
  }
  // Stands outside the quadratic-row block, so it is reached by models without such rows too.
  if (on(param_int<param_row("QUOR_PAR_PREPARTOBJ")>(env)))
    if (int rc = prepquad_cancel_objective_terms(env, w); rc != 0) return rc;
  return 0;
}
