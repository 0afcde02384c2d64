// dependrow_lu: the entry of the dependent-line factorization, and its two presolve
// modes. The dependent-row mode factorizes the equality rows carrying their right-hand
// sides; a row the elimination empties or drops is removed when its carried
// right-hand side vanishes, proves infeasibility when it clearly does not, and stays
// in between. The free-column mode does the same for free continuous columns and their
// costs: fixed at 0, or unbounded. Neither mode pushes a reduction record for a row; a
// fixed column gets the records its fix pushes.
#include "presolve/dependrow.h"

#include <algorithm>
#include <cmath>

#include "simplex/dependrow_engine.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprecs_extract.h"
#include "presolve/preputil_ops.h"
#include "presolve/preputil_rows.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParMarkowitz = param_row("MarkowitzTol");
constexpr int kParZero = param_row("QUOR_PAR_ZERO");
constexpr int kParPreDepRow = param_row("PreDepRow");
constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");

// A line whose largest magnitude is below this is dependent (presolve modes).
constexpr double kPresolveDepTol = 1e-6;
// Least Markowitz threshold of the presolve modes.
constexpr double kPresolveMinThreshold = 0.01;
// Carried values within this many feasibility tolerances of 0 vanish; beyond 1000
// times as many they prove infeasibility or unboundedness; in between the line stays.
constexpr double kDecisionFactor = 10;
constexpr double kProofFactor = 1000;
// Nonzero counts above which the growth cap halves.
constexpr double kHugeMatrix = 1e8;
// Early abandon: only when almost nothing was removed before, and after this share of
// the pass budget.
constexpr double kAbandonShare = 0.1;
constexpr double kAbandonFewLines = 5;
constexpr double kAbandonLineShare = 1e-4;

}  // namespace

int dependrow_presolve_poll(LuEngine& lu, bool* end_normal) {
  PresolveWork* pw = static_cast<PresolveWork*>(lu.pw);
  if (int rc = preputil_progress_log(lu.env, pw); rc != 0) return rc;
  if (int rc = preputil_check_limits(lu.env, pw); rc != 0) return rc;
  if (pw->pass_limit < 0) {
    *end_normal = true;
    return 0;
  }
  if (lu.abandon_armed && lu.work && *lu.work - lu.work_at_start > lu.abandon_budget && lu.step < 0.5 * lu.m) {
    pw->removed_rows = pw->removed_cols = pw->eq_from_ineq = 0;
    return kDepRowAbandoned;
  }
  return 0;
}

namespace {

int presolve_mode(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int mode, double* work, double weight) {
  if (work) *work += 3.0 * weight * static_cast<double>(w->nnz);
  DepRowLists lists;
  const int rc_build = mode == kDepRowRows ? lpprecs_equality_row_lists(env, w, &lists)
                                           : lpprecs_free_column_lists(env, w, &lists);
  if (rc_build != 0) return rc_build;
  if ((mode == kDepRowRows && lists.rows == 0) || (mode == kDepRowFreeColumns && lists.cols == 0)) return 0;

  const double feas = param_dbl<kParFeasTol>(env);
  LuEngine lu(env);
  lu.mode = mode;
  lu.tdep = kPresolveDepTol;
  lu.tzero = param_dbl<kParZero>(env);
  lu.u = std::max(param_dbl<kParMarkowitz>(env), kPresolveMinThreshold);
  const double size = std::max(2.0 * w->num_cols, static_cast<double>(w->nnz));
  lu.fill_cap = 2 * size;
  lu.growth_cap = (static_cast<double>(w->nnz) > kHugeMatrix ? 5 : 10) * size;
  lu.drop_rows = mode == kDepRowRows;
  lu.drop_cols = mode == kDepRowFreeColumns;
  lu.automatic = param_int<kParPreDepRow>(env) == -1;
  lu.feas_tol = feas;
  lu.work = work;
  lu.weight = weight;
  lu.meter = meter;
  lu.pw = w;
  lu.meter_work = w->work_counter ? &w->work_counter->work : nullptr;
  lu.work_at_start = work ? *work : 0;
  if (w->deprow_flag) {
    int removed_rows = w->removed_rows;
    if (preputil_split_rows_wanted(env, w, 0)) removed_rows += w->num_parallel_rows;
    lu.abandon_armed = w->removed_cols <= std::min(kAbandonFewLines, kAbandonLineShare * w->num_cols) &&
                       removed_rows <= std::min(kAbandonFewLines, kAbandonLineShare * w->num_rows);
    lu.abandon_budget = kAbandonShare * w->work_budget;
  }
  LuInput in;
  in.m = lists.rows;
  in.n = lists.cols;
  in.col_start = lists.col_start.data();
  in.row_index = lists.row_index.data();
  in.value = lists.value.data();
  if (int rc = lu.init(in); rc != 0) return rc;
  if (mode == kDepRowRows) {
    if (!lu.rvals.alloc_zeroed(env, static_cast<std::size_t>(lists.rows) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    std::copy(lists.carried.data(), lists.carried.data() + lists.rows, lu.rvals.data());
    lu.has_rvals = true;
  } else {
    if (!lu.cvals.alloc_zeroed(env, static_cast<std::size_t>(lists.cols) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    std::copy(lists.carried.data(), lists.carried.data() + lists.cols, lu.cvals.data());
    lu.has_cvals = true;
  }
  lu.charge(3.0 * static_cast<double>(lists.nnz));
  LuEnd end = LuEnd::Normal;
  if (int rc = lu.run(&end); rc != 0) return rc;
  if (end == LuEnd::Discarded) return 0;

  const double d = kDecisionFactor * feas;
  if (mode == kDepRowRows) {
    int removed = 0;
    for (int r = 0; r < lists.rows; ++r) {
      if (lu.rcount[r] != 0) continue;
      const double v = std::fabs(lu.rvals[r]);
      const int row = lists.map[r];
      if (v <= d) {
        if (w->compressed_only) {
          lpprecs_remove_row(w, row);  // marks its columns
          ++removed;
        } else {
          preputil_remove_row(w, row);  // counts itself
        }
      } else if (v >= kProofFactor * d) {
        w->removed_rows += removed;
        w->bad_row = row;
        return 3;
      }
    }
    w->removed_rows += removed;
    return 0;
  }
  const double inf = param_dbl<kParInfBound>(env);
  for (int c = 0; c < lists.cols; ++c) {
    if (lu.ccount[c] != 0) continue;
    const double v = std::fabs(lu.cvals[c]);
    const int col = lists.map[c];
    if (v <= d) {
      if (int rc = lpprecs_fix_column(env, w, col, 1, 0.0, inf); rc != 0) return rc;
    } else if (v >= kProofFactor * d) {
      w->bad_col = col;
      return 5;
    }
  }
  return 0;
}

}  // namespace

int dependrow_lu(PresolveWork* w, CrossoverBasisRequest* request, SolverEnv* env, WorkMeter* meter, int mode,
                 double* work, double weight) {
  if (mode == kDepRowStartBasis) return dependrow_start_basis(request, env, work, weight);
  return presolve_mode(w, env, meter, mode, work, weight);
}
