// The LP presolve driver: build of the working model, the work budget, the dependent-row
// mode, the opening passes, the rounds (an inner loop, a second row group, parallel
// objects, aggregation and the round-0 passes), the closing passes, the build of the
// presolved model with its conversions, and the summary line and status.
//
// Every pass runs under its own work meter, nested on the caller's timer. After a pass
// a nonzero code ends presolve; the pass counter grows, and once it reaches the pass
// limit the schedule jumps to the closing phase. A spent work budget (pass limit -1)
// also jumps there; the closing passes then run with the limit restored.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepmark.h"
#include "presolve/prepops.h"
#include "presolve/preppar.h"
#include "presolve/prepquad.h"
#include "presolve/preputil.h"
#include "presolve/preputil_build.h"
#include "presolve/preputil_ops.h"
#include "presolve/preputil_presolved.h"
#include "presolve/prepdriver.h"
#include "presolve/standins.h"
#include "presolve/symmagg.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Codes listed in prepdriver_finish reach the caller through *status with a return of 0. This one
// is not among them, so it comes back as an error.
constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
constexpr int kInfOrUnbd = 4;
constexpr int kUnbounded = 5;
constexpr int kNoPresolve = -1000;
// Budgets at or above this value count as unlimited, and the pass meters then get the limit 5e99.
constexpr double kNoBudget = 1e100;
// Rounds of the LP presolve when PrePasses is automatic: conservative, network and
// default presolve.
constexpr int kConservativeRounds = 5;
constexpr int kNetworkRounds = 10;
constexpr int kDefaultRounds = 100;
// Tolerance of the cost-preferred point's row tests.
constexpr double kPointTol = 1e-10;
// PWL monotone step: columns this far out count as unbounded on that side.
constexpr double kPwlFarLower = -1e6;
constexpr double kPwlFarUpper = 1e10;
// The bound that the unit cost pushes a column towards must lie strictly within this distance of
// zero.
constexpr double kPwlNearBound = 1e6;
constexpr double kPwlMinRange = 1e-6;
constexpr double kPwlFlatTol = 1e-10;

// The pass meters of the LP presolve.
enum LpMeter {
  // The enumerators index LpDriver::meters and kLpMeters sizes it, so a new meter has to go before
  // kLpMeters.
  kMeterEmptyRows,
  kMeterBoundPrepass,
  kMeterQuad,
  kMeterRowTests,
  kMeterColumnPass,
  kMeterSingletonRows,
  kMeterForcingRows,
  kMeterRedundantRows,
  kMeterEmptyColumns,
  kMeterCostPoint,
  kMeterDualBounds,
  kMeterDualStrengthen,
  kMeterParallel,
  kMeterPwlMonotone,
  kMeterColumnLocks,
  kMeterAggregate,  // both aggregation passes
  kMeterTwoRows,
  kMeterSymmAgg,
  kMeterDepRows,
  kMeterImpliedBounds,
  kMeterPwlTrim,
  kLpMeters
};

// Go runs the next pass. Closing skips the rest of the schedule but still reaches closing(). End
// leaves at once, with the reason already stored in LpDriver::code.
enum class Flow { Go, Closing, End };

// State of one presolve call. It is filled by aggregate initialisation with the first three
// members, so their order matters; w stays null until the working model is built.
struct LpDriver {
  SolverModel* model;
  SolverEnv* env;
  WorkTimer* timer;
  PresolveWork* w = nullptr;
  WorkMeter meters[kLpMeters] = {};
  int code = 0;  // the code presolve ends with
  int passes = 0;
  int network = 0;
  // A bit mask: bit 1 asks for the first dependent-row pass and bit 2 for the second, which also
  // needs dualred.
  int deprow_mode = 0;
  int symm_classes = 0;  // classes the symmetric aggregation merged
  int presolve = 0, dualred = 0, prebound = 0, prepasses = 0, agg = 0;
  double inf = 0;

  const double* base() const { return timer ? &timer->work : nullptr; }

  // Runs f under meter k; the pass conventions decide how the schedule goes on.
  template <class F>
  Flow pass(int k, F&& f) {
    // The meter is stopped before the return code is tested, so the work of a failing pass is
    // still measured.
    meter_start(&meters[k], base());
    const int rc = f();
    meter_stop(&meters[k], base());
    if (rc != 0) {
      code = rc;
      return Flow::End;
    }
    ++passes;
    // With a limit of 3 the third pass returns Closing. A negative limit is not a count and is
    // passed over here; the marker -1 is acted on in check().
    if (w->pass_limit >= 0 && passes >= w->pass_limit) return Flow::Closing;
    return Flow::Go;
  }
  // Progress report and limit check; inner checks see no budget.
  Flow check(bool inner) {
    if (int rc = preputil_progress_log(env, w); rc != 0) {
      code = rc;
      return Flow::End;
    }
    // The budget is swapped out only for the call and put back before the code is tested, so an
    // error exit cannot leave the unlimited value behind.
    const double budget = w->work_budget;
    if (inner) w->work_budget = kNoBudget;
    const int rc = preputil_check_limits(env, w);
    w->work_budget = budget;
    if (rc != 0) {
      code = rc;
      return Flow::End;
    }
    // The marker is read after inner checks too, so a -1 that was set during an earlier pass takes
    // effect at the next check, whichever kind it is.
    return w->pass_limit == -1 ? Flow::Closing : Flow::Go;
  }
  bool fraction_below(int k, double share) const { return meter_fraction_used(&meters[k], base()) < share; }

  Flow opening();
  Flow rounds();
  Flow round(int r, int rounds_total, CounterSnapshot* s1, CounterSnapshot* s2, bool* stop);
  void closing();
  Flow closing_passes();
  int cost_preferred_point();
};

// Returns from the enclosing function, so it works only where the return type is Flow. The
// do/while shell makes it one statement that can follow an unbraced if.
#define LP_STEP(expr)                             \
  do {                                            \
    if (Flow f_ = (expr); f_ != Flow::Go) return f_; \
  } while (0)

Flow LpDriver::opening() {
  // With presolve automatic or 1, matrix class 4 takes the short network schedule: the empty-row
  // pass and the bound prepass are skipped, and rounds() and round() drop further passes on the
  // flag.
  if (presolve < 2 && presolve != 0 && w->matrix_class == 4) {
    lpprecs_compute_activities(w, env, 0, nullptr);
    network = 1;
    passes = 0;
    return Flow::Go;
  }
  // Metered by hand instead of through pass(), so this step does not count towards the pass limit.
  meter_start(&meters[kMeterEmptyRows], base());
  int rc = lpprecs_empty_and_free_rows(w, env);
  meter_stop(&meters[kMeterEmptyRows], base());
  if (rc != 0) {
    code = rc;
    return Flow::End;
  }
  lpprecs_compute_activities(w, env, 0, nullptr);
  passes = 0;
  if (prebound != 0) {
    meter_start(&meters[kMeterBoundPrepass], base());
    rc = lpprecs_dual_fix_row_singletons(w, env);
    meter_stop(&meters[kMeterBoundPrepass], base());
    if (rc != 0) {
      code = rc;
      return Flow::End;
    }
    passes = 1;
    // The prepass was pass number one, so limits of 0 and 1 are used up. A limit of -1 also
    // satisfies this test, whereas pass() would let it through.
    if (w->pass_limit <= 1) return Flow::Closing;
  }
  return Flow::Go;
}

Flow LpDriver::rounds() {
  if (w->q_diag && dualred) LP_STEP(pass(kMeterQuad, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
  if (w->has_quad_rows) {
    // The quadratic pass gets copies of the bounds as they stood before it, held in work arrays
    // apart from w->lb and w->ub.
    std::copy(w->lb, w->lb + w->num_cols, w->dim.dbl_a);
    std::copy(w->ub, w->ub + w->num_cols, w->dim.dbl_b);
    LP_STEP(pass(kMeterQuad, [&] { return prepquad_pass_driver(env, w, w->dim.dbl_a, w->dim.dbl_b, 0); }));
  }
  int total = prepasses;
  // Only a negative PrePasses picks a default. Presolve 1 is tested first, so a network model
  // under it gets 5 rounds and not 10. An explicit 0 runs no round at all.
  if (total < 0) total = presolve == 1 ? kConservativeRounds : network ? kNetworkRounds : kDefaultRounds;
  // The comma keeps both assignments under the null test; splitting them into two statements would
  // need braces.
  if (lpprep_path) lpprep_path->network = network, lpprep_path->round_limit = total;
  // Both snapshots live outside the loop because round() compares its progress with the s2 taken
  // in the round before.
  CounterSnapshot s1{}, s2{};
  for (int r = 0; r < total; ++r) {
    bool stop = false;
    if (lpprep_path) ++lpprep_path->rounds;
    LP_STEP(round(r, total, &s1, &s2, &stop));
    if (stop) break;
  }
  // End of rounds.
  prepmark_set_slot(w->marks, 0);
  // A round that returns Closing jumps over this slot change, which is why closing() looks at the
  // slot and makes the change itself.
  prepmark_commit_slot(w->marks, w);
  if (!network && prebound != 0) LP_STEP(pass(kMeterBoundPrepass, [&] { return lpprecs_dual_fix_row_singletons(w, env); }));
  return Flow::Go;
}

Flow LpDriver::round(int r, int total, CounterSnapshot* s1, CounterSnapshot* s2, bool* stop) {
  // Read once, so the choice between linear and quadratic row passes stays the same through the
  // round.
  const bool quad_rows = w->has_quad_rows != 0;
  // Inner loop.
  for (int i = 0;; ++i) {
    // Retaken at the start of each sweep, so the test at the foot of the loop measures that sweep
    // alone.
    preputil_snapshot_counters(w, s1);
    prepmark_set_slot(w->marks, 2);
    LP_STEP(check(true));
    prepmark_commit_slot(w->marks, w);
    // Runs only with prebound of 2 or more, and then only in the first two sweeps of round 0.
    if (prebound > 1 && r == 0 && i < 2) LP_STEP(pass(kMeterRowTests, [&] { return lpprecs_redundant_rows(w, env); }));
    LP_STEP(pass(kMeterColumnPass, [&] { return lpprecs_column_pass(w, env); }));
    LP_STEP(pass(kMeterSingletonRows, [&] { return lpprecs_singleton_rows(w, env); }));
    if (!quad_rows) LP_STEP(pass(kMeterForcingRows, [&] { return lpprecs_forcing_rows(w, env); }));
    LP_STEP(pass(kMeterRedundantRows, [&] { return lpprecs_row_cleanup(w, env, 0); }));
    if (lpprep_path) lpprep_path->max_inner = std::max(lpprep_path->max_inner, i + 1);
    if (network) break;
    // Sweeps 0 to 5 go on after any positive progress. Later ones need a little more each time,
    // for example 2e-11 at i = 7, so tiny bound changes cannot keep the loop alive.
    const double threshold = i <= 5 ? 0.0 : (i - 5) * 1e-11;
    if (!(preputil_progress_since_snapshot(w, s1) > threshold)) break;
  }
  // Second half of the round.
  prepmark_set_slot(w->marks, 1);
  // With no live column or no live row left the second half has nothing to work on; the closing
  // passes still follow.
  if (w->num_cols - w->removed_cols <= 0 || w->num_rows - w->removed_rows <= 0) {
    *stop = true;
    return Flow::Go;
  }
  // The s2 snapshot dates from the middle of the previous round, so this covers that round's
  // second half plus the sweeps just done. Rounds 1 and 2 need any progress, round 3 more than
  // 1e-4 and round 12 more than 1e-3. Round 0 is exempt because s2 is still empty.
  if (r >= 1 && preputil_progress_since_snapshot(w, s2) <= (r < 3 ? 0.0 : (r - 2) * 1e-4)) {
    *stop = true;
    return Flow::Go;
  }
  // Has to come after the test above, which would otherwise always see zero progress.
  preputil_snapshot_counters(w, s2);
  prepmark_commit_slot(w->marks, w);
  LP_STEP(pass(kMeterRedundantRows, [&] { return lpprecs_row_cleanup(w, env, 1); }));
  // The cost point picks column values by the objective and so cuts off other feasible points,
  // which is allowed only with dual reductions on.
  if (dualred) {
    LP_STEP(pass(kMeterEmptyColumns, [&] { return lpprecs_empty_columns(w, env); }));
    LP_STEP(pass(kMeterCostPoint, [&] { return cost_preferred_point(); }));
  }
  // Second row group.
  auto row_tests = [&] {
    // Models with quadratic rows get the quadratic pass in place of the linear row tests, unless
    // presolve is 2. The null arrays mean that no bound copies are handed over, unlike the call in
    // rounds().
    if (!quad_rows || presolve == 2) return pass(kMeterRowTests, [&] { return lpprecs_redundant_rows(w, env); });
    return pass(kMeterQuad, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 0); });
  };
  // The dual-bound group runs in rounds 0 to 4, or in every round with presolve 2. Otherwise only
  // the row tests and perhaps a column pass run.
  if (!network && dualred && w->precrush < 2 && (r < 5 || presolve == 2)) {
    LP_STEP(row_tests());
    LP_STEP(pass(kMeterDualBounds, [&] { return lpprecs_dual_bounds(w, env); }));
    if (quad_rows || presolve == 2) LP_STEP(pass(kMeterColumnPass, [&] { return lpprecs_column_pass(w, env); }));
    LP_STEP(pass(kMeterSingletonRows, [&] { return lpprecs_singleton_rows(w, env); }));
    if (!quad_rows) LP_STEP(pass(kMeterForcingRows, [&] { return lpprecs_forcing_rows(w, env); }));
  } else {
    LP_STEP(row_tests());
    if (quad_rows || presolve == 2) LP_STEP(pass(kMeterColumnPass, [&] { return lpprecs_column_pass(w, env); }));
  }
  LP_STEP(check(true));
  // Parallel objects.
  if (!network) {
    if (dualred && presolve == 2)
      LP_STEP(pass(kMeterDualStrengthen, [&] { return lpprecs_dual_row_removal(env, w); }));
    if (param_int<param_row("QUOR_PAR_PREPARALLEL")>(env) != 0) {
      // Both parallel passes draw on one meter, and each starts only while less than 0.8 of it is
      // used, so the first can use up the share of the second.
      if (dualred && fraction_below(kMeterParallel, 0.8))
        LP_STEP(pass(kMeterParallel, [&] { return preppar_parallel_pass(w, env, &meters[kMeterParallel], 1, 0); }));
      if (fraction_below(kMeterParallel, 0.8))
        LP_STEP(pass(kMeterParallel, [&] { return preppar_parallel_pass(w, env, &meters[kMeterParallel], 0, 0); }));
    }
  }
  if (dualred) {
    if (w->num_pwl_cols > 0) LP_STEP(pass(kMeterPwlMonotone, [&] { return lpprep_pwl_monotone(w, env); }));
    LP_STEP(pass(kMeterColumnLocks, [&] { return lpprecs_rows_to_equalities(w, env); }));
  } else {
    // The empty pass still raises the pass count, so the pass limit can be reached here although
    // nothing ran.
    LP_STEP(pass(kMeterColumnLocks, [] { return 0; }));
  }
  // Aggregation.
  if (agg != 0 && (r == 0 || agg > 1) &&
      (!network || w->num_cols - w->removed_cols < 20 * (w->num_rows - w->removed_rows))) {
    if (w->has_quad_rows && prep_env_submip_level(env) == 0 && param_int<param_row("AggFill")>(env) > 0)
      LP_STEP(pass(kMeterAggregate, [&] { return lpprecs_chain_aggregate(w, env); }));
    // Reached in round 0, or in every round when Aggregate is above 1. A network also needs fewer
    // than 20 live columns per live row: with 100 rows, at most 1999 columns.
    LP_STEP(pass(kMeterAggregate, [&] { return lpprecs_aggregate_rounds(w, env, &meters[kMeterAggregate]); }));
  }
  {
    int count = 0;
    const int* list = nullptr;
    prepmark_rows_to_revisit(w->marks, w, &count, &list);
    // Row activities are brought up to date for the rows on the revisit list before the two-row
    // pass below. This step is not counted as a pass.
    lpprecs_compute_activities(w, env, count, list);
  }
  if (w->q_diag && dualred) LP_STEP(pass(kMeterQuad, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
  // Values from 1 up are passed on as they are. Below that the pass runs only with presolve 2,
  // where -1 becomes 1 and any other value becomes 0.
  const int tworows = param_int<param_row("QUOR_PAR_PRETWOROWS")>(env);
  if (tworows >= 1)
    LP_STEP(pass(kMeterTwoRows, [&] { return lpprecs_two_row_bounds(w, env, tworows); }));
  else if (presolve == 2)
    LP_STEP(pass(kMeterTwoRows, [&] { return lpprecs_two_row_bounds(w, env, tworows == -1 ? 1 : 0); }));
  if (r == 0) {
    if (!network && param_int<param_row("QUOR_PAR_PRESYMMPASSES")>(env) < 0 &&
        w->num_cols - w->removed_cols >= 500 && w->num_rows - w->removed_rows >= 100 && w->num_pwl_cols == 0 &&
        !w->q_diag && !w->has_quad_rows) {
      const bool strong = param_int<param_row("Symmetry")>(env) == 2;
      int status = 0;
      LP_STEP(pass(kMeterSymmAgg, [&] {
        // The work allowance is a fifth of the budget plus 1e7. A budget of 1e9 gives 2.1e8, or
        // 2.1e9 in the strong setting.
        return symmagg_aggregate_classes(env, w, strong ? 5000 : 5, 0, &status, 1.1,
                                         (w->work_budget / 5 + 1e7) * (strong ? 10 : 1), nullptr);
      }));
      // Symmetric structure leaves dependent rows that the reduction would only chase.
      if (status > 0 && param_int<param_row("PreDepRow")>(env) == -1) deprow_mode = 0;
    }
    // Mode 3 runs both kinds, one after the other. The mode is tested after the symmetry pass
    // because that pass may have reset it to 0.
    if (deprow_mode & 1) LP_STEP(pass(kMeterDepRows, [&] { return prepdriver_dependent_rows(env, w, 1); }));
    if ((deprow_mode & 2) && dualred)
      LP_STEP(pass(kMeterDepRows, [&] { return prepdriver_dependent_rows(env, w, 2); }));
  }
  // The one check in the round that passes the real budget on; the others hide it.
  LP_STEP(check(false));
  // Here s1 still holds the start of the last inner sweep, so the progress covers that sweep and
  // the whole second half.
  if (preputil_progress_since_snapshot(w, s1) <= 1e-6 || r + 1 >= total) *stop = true;
  return Flow::Go;
}

Flow LpDriver::closing_passes() {
  if (w->q_diag && dualred) LP_STEP(pass(kMeterQuad, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
  if (w->has_quad_rows)
    for (int t = 0; t < 2; ++t) {
      LP_STEP(pass(kMeterQuad, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 0); }));
      LP_STEP(pass(kMeterColumnPass, [&] { return lpprecs_column_pass(w, env); }));
    }
  for (;;) {
    // Emptying columns can make more rows removable, so both passes repeat until no further column
    // goes. Each repeat needs a newly removed column, which bounds the loop. Without dualred a
    // single row cleanup is enough.
    const int before = w->removed_cols;
    LP_STEP(pass(kMeterRedundantRows, [&] { return lpprecs_row_cleanup(w, env, 1); }));
    if (!dualred) break;
    LP_STEP(pass(kMeterEmptyColumns, [&] { return lpprecs_empty_columns(w, env); }));
    if (w->removed_cols == before) break;
  }
  if (prebound != 0) LP_STEP(pass(kMeterImpliedBounds, [&] { return lpprecs_propagate_and_relax_bounds(w, env); }));
  return Flow::Go;
}

void LpDriver::closing() {
  // The slot is still nonzero when a round was left early through Closing; after a normal end of
  // rounds() this does nothing.
  if (prepmark_get_slot(w->marks) != 0) {
    prepmark_set_slot(w->marks, 0);
    prepmark_commit_slot(w->marks, w);
  }
  const int limit = param_int<param_row("QUOR_PAR_PRELIMIT")>(env);
  bool run = true;
  // The marker has to be replaced by the real limit so that pass() can count again. The budget is
  // lifted as well, or a check during the closing passes could find it spent once more. The pass
  // count is kept, so the limit may still end them early.
  if (w->pass_limit == -1) {
    if (lpprep_path) lpprep_path->budget_spent = 1;
    w->pass_limit = limit;
    w->work_budget = kNoBudget;
  } else if (passes >= w->pass_limit) {
    run = false;
  }
  if (run && lpprep_path) lpprep_path->closing_passes = 1;
  // Only End matters here. Closing just means that the limit cut the passes short, and the
  // trimming below still runs.
  if (run && closing_passes() == Flow::End) return;
  if (w->num_pwl_cols > 0) {
    meter_start(&meters[kMeterPwlTrim], base());
    for (int j = 0; j < w->num_cols; ++j)
      if (w->col_len[j] >= 0) prepnonlin_trim_pwl_column(w, env, j);
    meter_stop(&meters[kMeterPwlTrim], base());
  }
}

// Each column at the bound its cost prefers; when that point holds every row, every
// column is fixed there; when it holds the equality rows and each column they hold sits
// at the bound that eases every inequality row it is in, those columns are fixed.
int LpDriver::cost_preferred_point() {
  const int n = w->num_cols, m = w->num_rows;
  EnvBuffer<double> xb;
  EnvBuffer<unsigned char> marks;
  EnvBuffer<int> list;
  // The extra element keeps every size positive, even for a model without columns.
  if (!xb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !marks.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !list.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  double* x = xb.data();
  double work = 0;
  // The destructor books the work on every return path. It holds a reference to the running total,
  // so that total must be declared before it.
  struct Work {
    PresolveWork* w;
    double& units;
    ~Work() { prepwork_add_work(w, units); }
  } charge{w, work};
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    work += 5;
    if (w->col_flags[j] != 0) return 0;
    const double c = w->obj[j], l = w->lb[j], u = w->ub[j];
    if (l > u) return 0;  // crossed bounds give no point
    // The cost sign picks the bound: cost -2 on [0, 10] gives 10. At zero cost the bound nearest
    // zero is taken, so [2, 5] gives 2. A range with zero strictly inside, such as [-3, 4], gives
    // no point and ends the pass.
    if (c < 0) {
      if (u >= inf) return 0;
      x[j] = u;
    } else if (c > 0) {
      if (l <= -inf) return 0;
      x[j] = l;
    } else if (l > 0) {
      x[j] = l;
    } else if (u < 0) {
      x[j] = u;
    } else if (l == 0 || u == 0) {
      x[j] = 0;
    } else {
      return 0;  // undetermined
    }
  }
  // Row entries of row i into scratch arrays.
  EnvBuffer<int> rc;
  EnvBuffer<double> rv;
  if (!rc.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !rv.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  auto row_entries = [&](int i) {
    int len = 0;
    // Rows come either from compressed arrays or from linked nodes. A negative column index marks
    // a dead entry in both and is skipped. Each call overwrites the scratch arrays of the one
    // before.
    if (w->compressed_only) {
      for (std::int64_t k = w->crow_start[i]; k < w->crow_start[i] + w->crow_len[i]; ++k)
        if (w->crow_col[k] >= 0) {
          rc[static_cast<std::size_t>(len)] = w->crow_col[k];
          rv[static_cast<std::size_t>(len++)] = w->crow_val[k];
        }
    } else {
      for (const MatrixNode* q = w->row_head[i]; q; q = q->next_in_row)
        if (q->col >= 0) {
          rc[static_cast<std::size_t>(len)] = q->col;
          rv[static_cast<std::size_t>(len++)] = q->value;
        }
    }
    work += 2;
    return len;
  };
  int collected = 0;
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] < 0 || w->sense[i] != '=') continue;
    const int len = row_entries(i);
    work += 5;
    const double act = lpprep_row_activity_bound_collect(len, rc.data(), rv.data(), w->col_len, x, marks.data(),
                                                         list.data(), &collected, inf, &work);
    // Nothing has been fixed yet, so giving up on a missed equality row leaves the model as it
    // was.
    if (std::fabs(act) >= inf || std::fabs(act - w->rhs[i]) > kPointTol) return 0;
  }
  // The inequality rows: all holding fixes every column; else the collected columns
  // must sit at the row-minimising bound in every inequality row they are in.
  bool all_hold = true, collected_ease = true;
  // A separate mark array keeps the inequality rows from adding columns to the marks and list
  // gathered from the equality rows.
  EnvBuffer<unsigned char> none;
  if (!none.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return kOutOfMemory;
  int dummy_count = 0;
  EnvBuffer<int> dummy;
  if (!dummy.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return kOutOfMemory;
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] < 0 || w->sense[i] == '=') continue;
    const int len = row_entries(i);
    work += 5;
    if (all_hold) {
      // Cleared for each row so that its columns are collected afresh and the count cannot outgrow
      // the dummy list.
      std::fill(none.data(), none.data() + n, 0);
      dummy_count = 0;
      const double act = lpprep_row_activity_bound_collect(len, rc.data(), rv.data(), w->col_len, x, none.data(),
                                                           dummy.data(), &dummy_count, inf, &work);
      if (std::fabs(act) >= inf || act > w->rhs[i] + kPointTol) all_hold = false;
    }
    for (int k = 0; k < len && collected_ease; ++k) {
      const int j = rc[static_cast<std::size_t>(k)];
      work += 4;
      if (!marks[static_cast<std::size_t>(j)]) continue;
      // These rows read a x <= b, so a positive coefficient is eased by the lower bound and a
      // negative one by the upper. In 2x - y <= 4 that is x at its lower and y at its upper bound.
      const double easing = rv[static_cast<std::size_t>(k)] > 0 ? w->lb[j] : w->ub[j];
      // Exact comparison works because the point was copied from these same bounds, or is 0 where
      // one of them is 0.
      if (x[j] != easing) collected_ease = false;
    }
    if (!all_hold && !collected_ease) return 0;
  }
  if (all_hold) {
    for (int j = 0; j < n; ++j) {
      if (w->col_len[j] < 0) continue;
      work += 2;
      if (int e = lpprecs_fix_column(env, w, j, 1, x[j], inf); e != 0) return e;
    }
  } else {
    // The equality rows hold at these values and every inequality row gets the most room from
    // them, so the fixes take nothing away from the remaining columns.
    for (int t = 0; t < collected; ++t) {
      const int j = list[static_cast<std::size_t>(t)];
      work += 2;
      if (int e = lpprecs_fix_column(env, w, j, 1, x[j], inf); e != 0) return e;
    }
  }
  // The cleanup belongs to the same pass, so the caller counts the fixes and the cleanup as one.
  if (all_hold || collected > 0) return lpprecs_row_cleanup(w, env, 0);
  return 0;
}

}  // namespace

// A PWL column unbounded on one side whose function is monotone over its range gets a
// unit cost in place of the function while the dual fixing decides it.
int lpprep_pwl_monotone(PresolveWork* w, SolverEnv* env) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  int count = 0;
  const int* list = nullptr;
  prepmark_changed_columns(w->marks, &count, &list);
  const double opt_tol = param_dbl<param_row("OptimalityTol")>(env);
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    if (w->col_len[j] < 0 || !w->pwl_count || w->pwl_count[j] <= 0) continue;
    const double l = w->lb[j], u = w->ub[j];
    if (u - l < kPwlMinRange || !(l <= kPwlFarLower || u >= kPwlFarUpper)) continue;
    // Folding comes first so that the function carries the column's whole cost and obj[j] is free
    // to hold the trial cost.
    lpprep_pwl_fold_linear_cost(w, j);
    double lo = lpprep_pwl_value(w, j, l), hi = lo;
    const double at_l = lo;
    auto see = [&](double v) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    };
    see(lpprep_pwl_value(w, j, u));
    // A piecewise linear function takes its extremes at breakpoints or range ends, so these
    // samples are enough to find them.
    for (int k = w->pwl_begin[j]; k < w->pwl_begin[j] + w->pwl_count[j]; ++k) see(lpprep_pwl_value(w, j, w->pwl_start[k]));
    double cost = 0;
    // The lowest value sits at the lower bound, so a cost of 1 stands for the pull towards it. A
    // far-off lower bound is refused because the column would be fixed there.
    if (std::fabs(lo - at_l) <= kPwlFlatTol && l > -kPwlNearBound) cost = 1;
    else if (std::fabs(hi - at_l) <= kPwlFlatTol && u < kPwlNearBound) cost = -1;
    if (cost == 0) continue;
    w->obj[j] = cost;
    w->col_flags[j] &= ~kColPwl;
    if (int rc = lpprecs_dual_fix_column(env, w, j, inf, opt_tol); rc != 0) return rc;
    if (w->col_len[j] < 0) {
      const double at = cost > 0 ? l : u;
      // Fixing accounts for the trial cost, not the function, so the difference goes into the
      // constant. With cost 1, l = 2 and a function value of 7 there, 5 is added.
      w->obj_const += lpprep_pwl_value(w, j, at) - cost * at;
      w->pwl_count[j] = 0;
      // This count later decides whether the model needs a PWL conversion, so it has to follow
      // each fixed column.
      --w->num_pwl_cols;
    } else {
      // The column survived, so the trial cost is withdrawn. Zero is right because the linear cost
      // was folded into the function above.
      w->obj[j] = 0;
      w->col_flags[j] |= kColPwl;
    }
  }
  return 0;
}

// Optional record of the path taken, one per thread. It may be null, so every use tests it first.
thread_local LpPrepPath* lpprep_path = nullptr;

int lpprep_map_status(SolverModel* model, int code) {
  SolverEnv* env = model->Env;
  const bool dualred = param_int<param_row("DualReductions")>(env) != 0;
  auto bounded = [&] { return misc_model_objective_bounded(model) ? kInfeasible : kInfOrUnbd; };
  switch (code) {
    case kInfeasible:
      // With dual reductions on, a contradiction may also come from an unbounded model. The plain
      // infeasible answer is kept only if the objective is known to be bounded.
      return dualred ? bounded() : kInfeasible;
    case kUnbounded:
      // Unbounded is certain only when there are no rows to violate; otherwise the model might
      // still be infeasible.
      return misc_model_is_bounds_only(model) ? kUnbounded : bounded();
    case kInfOrUnbd:
      return bounded();
    default:
      return code;
  }
}

int prepdriver_finish(SolverModel* model, int code, int* status) {
  // Drops any presolved model already attached, so failing exits must come through here and not
  // return directly.
  model_free(&model->Presolved);
  const int mapped = lpprep_map_status(model, code);
  switch (mapped) {
    case 3: case 4: case 5: case 9: case 11: case 16: case kNoPresolve:
      *status = mapped;
      return 0;
    default:
      *status = 0;
      return mapped;
  }
}

int lpprep_presolve_lp(SolverModel* model, WorkTimer* timer, int* status, int dep_rows) {
  *status = 0;
  LpDriver dr{model, model->Env, timer};
  SolverEnv* env = dr.env;
  // The timer may already carry work and time from the caller; both starting values are subtracted
  // at the end.
  const double start_work = timer ? timer->work : 0.0;
  const double start_time = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  for (WorkMeter& mt : dr.meters) meter_init(&mt, 0);
  WorkMeter build_meter;
  meter_init_start(&build_meter, dr.base(), 0);
  int rc = preputil_build_working_model(model, nullptr, 0, timer, &dr.w);
  meter_stop(&build_meter, dr.base());
  if (rc != 0) return prepdriver_finish(model, rc, status);
  if (!dr.w) return prepdriver_finish(model, kOutOfMemory, status);
  PresolveWork* w = dr.w;
  // Frees the working model on every return below. It keeps the address of dr.w and is declared
  // after dr, so it is destroyed while dr still exists.
  struct Owner {
    SolverEnv* env;
    PresolveWork** w;
    ~Owner() { preputil_free_working_model(env, w); }
  } owner{env, &dr.w};
  w->deprow_flag = dep_rows;
  w->start_work = start_work;

  // Work budget from the size figure.
  const ModelData* d = model->Data;
  double g = static_cast<double>(w->nnz) + d->NumQNZs;
  // The last entries of the two start arrays are the total linear and quadratic term counts of the
  // quadratic rows; they weigh double.
  if (d->NumQConstrs > 0) g += 2.0 * (d->QCLinStart[d->NumQConstrs] + d->QCQuadStart[d->NumQConstrs]);
  dr.presolve = param_int<param_row("Presolve")>(env);
  dr.prepasses = param_int<param_row("PrePasses")>(env);
  dr.dualred = param_int<param_row("DualReductions")>(env) != 0;
  dr.prebound = param_int<param_row("QUOR_PAR_PREBOUND")>(env);
  dr.agg = param_int<param_row("Aggregate")>(env);
  dr.inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  // A size figure of 1000 gives 2e5 work units with presolve 1, 1e6 by default and no limit with
  // presolve 2.
  double budget = dr.presolve == 1 ? 200 * g : dr.presolve == 2 ? kNoBudget : 1000 * g;
  if (dr.prepasses >= 2) budget = kNoBudget;
  // Each meter gets half the budget as its own limit. This is set before the override below, which
  // therefore does not shrink the meters.
  for (WorkMeter& mt : dr.meters) meter_set_limit(&mt, budget >= kNoBudget ? 5e99 : budget / 2);
  if (lpprep_path && lpprep_path->spend_budget) budget = -1;
  w->work_budget = budget;

  // Dependent-row mode.
  int mode = param_int<param_row("PreDepRow")>(env);
  // Only the automatic setting is resolved here, and the first matching case wins. In the last
  // one, 1000 columns with 2600 nonzeros give mode 1, and with 2500 give mode 0.
  if (mode == -1) {
    if (param_int<param_row("QUOR_PAR_PRESYMMPASSES")>(env) >= 1) mode = 0;
    else if (dr.presolve == 2) mode = 3;
    else if (dr.presolve == 1) mode = 0;
    else if (param_int<param_row("Method")>(env) == 2 || w->barrier_only || w->matrix_class == 1) mode = 3;
    else if (param_int<param_row("QUOR_PAR_INTBASIS")>(env) >= 1) mode = 0;
    else mode = static_cast<double>(w->nnz) > 2.5 * w->num_cols ? 1 : 0;
  }
  dr.deprow_mode = mode;

  Flow flow = Flow::Go;
  // With presolve 0 no pass runs, but the presolved model is still built from the working model
  // below.
  if (dr.presolve != 0) {
    flow = dr.opening();
    if (flow == Flow::Go) flow = dr.rounds();
    if (flow != Flow::End) dr.closing();
  }
  rc = dr.code;

  bool convert_pwl = false;
  if (rc == 0 && w->num_pwl_cols > 0) {
    const ModelData* src = model->Data;
    // Quadratic terms, quadratic rows, Method 2 or the PWL method setting force the conversion.
    // Otherwise kNoPresolve goes out as a status, not as an error.
    convert_pwl = param_int<param_row("QUOR_PAR_PWLMETHOD")>(env) == 1 || src->NumQNZs > 0 ||
                  src->NumQConstrs > 0 || param_int<param_row("Method")>(env) == 2;
    // Without the conversion the simplex solves such a model as it is.
    if (!convert_pwl) rc = kNoPresolve;
  }
  if (rc == 0) {
    WorkMeter presolved_meter;
    meter_init_start(&presolved_meter, dr.base(), 0);
    rc = preputil_build_presolved_model(model, w, nullptr);
    meter_stop(&presolved_meter, dr.base());
  }
  // The conversion changes the presolved model, so it has to come before the class tests below.
  if (rc == 0 && convert_pwl) rc = prepnonlin_convert_presolved_pwl(model);
  if (rc == 0 && model->Presolved) {
    SolverModel* pm = model->Presolved;
    if (pm->Data->NumQConstrs > 0) {
      rc = prep_ops.qcpconvert_to_cones(model, 0, nullptr);
    } else if (misc_model_is_qp(pm)) {
      int adjusted = 0;
      rc = prep_ops.check_objective_psd(pm, 0, &adjusted, timer);
      if (rc == 0 && adjusted) preplog_model_presolve(model)->fn_in_objective = 1;
    }
    if (rc == 0) rc = preputil_progress_log(env, w);
  }
  model->SymmAggClasses = dr.symm_classes;
  if (model->Presolved) model->Presolved->SymmAggClasses = dr.symm_classes;
  if (model->Presolve) preplog_model_presolve(model)->status = rc;
  model->PresolveWorkUsed = timer ? timer->work - start_work : 0.0;
  model->PresolveSeconds = timer && timer->start >= 0 ? malloc_wallclock() - timer->start - start_time : 0.0;
  if (!prep_env_silent(env) && (w->removed_rows != 0 || w->removed_cols != 0))
    log_printf(env, "%s removed %d rows and %d columns\n",
               prep_env_root_relaxation(env) ? "Root relaxation presolve" : "Presolve", w->removed_rows,
               w->removed_cols);
  // Success keeps the presolved model attached. Any other code goes through prepdriver_finish,
  // which frees it and sorts statuses from errors.
  if (rc == 0) return 0;
  return prepdriver_finish(model, rc, status);
}
