// The pass schedule of the main presolve: the opening, up to two sweeps of up to five
// phases made of rounds (an inner loop, special structures, substitutions, dual and
// pair passes), the phase-end passes, the passes after the phases, and the final
// passes. A nonzero code ends presolve; the pass limit (or a spent budget) stops the
// schedule, after which the driver's closing runs.
//
// The mark slot is 2 during the inner loop, 1 for the rest of a round and 0 at phase
// ends and after the phases.
#include <algorithm>
#include <cmath>

#include "presolve/gctranslate.h"
#include "model/model.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/markbred.h"
#include "presolve/mipprep_run.h"
#include "presolve/modk.h"
#include "presolve/prepbi.h"
#include "presolve/prepbitcliq.h"
#include "presolve/prepcoeff.h"
#include "presolve/prepcomp.h"
#include "presolve/prepdom.h"
#include "presolve/prepdriver.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepmergevubs.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepops.h"
#include "presolve/preppar.h"
#include "presolve/prepprobe0.h"
#include "presolve/prepqprobe.h"
#include "presolve/prepquad.h"
#include "presolve/prepred.h"
#include "presolve/prepsmallcliq.h"
#include "presolve/prepsparsify.h"
#include "presolve/prepsubexpr.h"
#include "presolve/prepsubexpr2.h"
#include "presolve/prepsubst.h"
#include "presolve/preptransred.h"
#include "presolve/preptworows.h"
#include "presolve/standins.h"
#include "presolve/symmagg.h"
#include "presolve/symmtrans.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/paramlimit.h"

namespace {

// Pass meters.
enum : int {
  kMReductions = 0,
  kMAggregate = 1,
  kMPropagate = 2,
  kMCoefficients = 3,
  kMDual = 4,
  kMSubstitute = 5,
  kMParallel = 6,
  kMTwoRows = 7,
  kMProbe = 8,
  kMQProbe = 9,
  kMProbe0 = 10,
  kMSmallCliques = 11,
  kMCliqueRows = 12,
  kMVubs = 13,
  kMQuadCliques = 14,
  kMCancel = 15,
  kMDominated = 16,
  kMSubsume = 17,
  kMDepRows = 18,
  kMSparsify = 19,
  kMComponents = 20,
  kMBiconnected = 21,
  kMSubsumedRows = 22,
  kMSymmAgg = 23,
  kMTransRed = 24,
  kMStorage = 25,
};

// The exact solve of a restarting search's one-row model: its table size and work
// limit; the dense equality systems it solves have this many rows.
constexpr double kSmallModelTable = 5e8;
constexpr double kSmallModelWorkLimit = 5e9;
constexpr int kDenseSystemMinRows = 3;
constexpr int kDenseSystemMaxRows = 7;

// Tolerance of the partial-objective step.
constexpr double kPartialTol = 1e-10;
// Bound step: a new bound must gain this many FeasibilityTol and stay below this size.
constexpr double kBoundGain = 1000.0;
constexpr double kBoundSize = 1e8;
// Unit scaling: candidates have bounds within this size and a wider range than this;
// an entry times the range must not be smaller (nor, with a range above 1, larger) than
// these; values this close count as equal.
constexpr double kUnitBoundSize = 1e6;
constexpr double kUnitMinRange = 1e-6;
constexpr double kUnitTinyEntry = 1e-10;
constexpr double kUnitHugeEntry = 1e6;
constexpr double kUnitTol = 1e-10;
// Automatic unit scaling maps every candidate while they are at most this many times the
// integer columns.
constexpr double kUnitAllShare = 5.0;
// An inequality row that no activity in its bounds can break allows any move of its
// columns; its maximal activity may exceed the right-hand side by this much.
constexpr double kUnitRowSlack = 1e-9;

// Implied-integer scaling: values below this are zero, a common divisor must exceed the
// smallest scale to be used, and larger divisors are brought down by tens below the
// largest.
constexpr double kScaleZero = 1e-10;
constexpr double kScaleSmallest = 0.001;
constexpr double kScaleLargest = 1000.0;

struct Schedule {
  MipPrepRun& run;
  PresolveWork* w;
  SolverEnv* env;
  int presolve, dualred, aggregate, prebound, submip;
  long r = 0;
  int phase = 0, sweep = 0, round_in_phase = 0;
  CounterSnapshot s1{}, s2{}, s3{}, s4{};

  explicit Schedule(MipPrepRun& rr) : run(rr), w(rr.w), env(rr.env) {
    presolve = param_int<param_row("Presolve")>(env);
    dualred = param_int<param_row("DualReductions")>(env);
    aggregate = param_int<param_row("Aggregate")>(env);
    prebound = param_int<param_row("QUOR_PAR_PREBOUND")>(env);
    submip = prep_env_submip_level(env);
  }
  int rows_left() const { return w->num_rows - w->removed_rows; }
  int cols_left() const { return w->num_cols - w->removed_cols; }
  double inf() const { return param_dbl<param_row("QUOR_PAR_INFBOUND")>(env); }

  void purge() {
    meter_start(&run.meters[kMStorage], run.base());
    lpprep_purge_deleted_entries(w);
    meter_stop(&run.meters[kMStorage], run.base());
  }
  void recompute() {
    meter_start(&run.meters[kMStorage], run.base());
    lpprep_recompute_row_activities(w, env, 0, nullptr);
    meter_stop(&run.meters[kMStorage], run.base());
  }

  PrepFlow opening();
  PrepFlow sweeps();
  PrepFlow round();
  PrepFlow phase_end(bool* end_phases);
  PrepFlow final_passes();
  int integer_to_binary();
  int partial_objective();
  int bound_step();
  int implied_integer_scaling();
};

PrepFlow Schedule::opening() {
  // Symmetric columns a restarting search found are merged before anything else.
  if (aggregate && run.state && param_int<param_row("QUOR_PAR_DISTRIBUTED")>(env) < 2)
    PREP_STEP(run.pass(kMReductions, [&] {
      return prepsubst_merge_symmetric_columns(w, env, run.state, &run.symm_count);
    }));
  PREP_STEP(run.pass(kMReductions, [&] { return lpprep_remove_empty_rows(w, env); }));
  recompute();
  if (presolve == 0) return PrepFlow::Stop;
  if (rows_left() >= 0.2 * w->num_cols && param_int<param_row("QUOR_PAR_PREPARALLEL")>(env) != 0)
    PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, &run.meters[kMParallel], 0, 0); }));
  // Very small models of a restarting search with solution reductions are solved exactly.
  if (dualred > 0 && w->num_scenario_cols == 0 && run.state && prep_ops.solution_reduction(run.state) >= 1) {
    if (rows_left() == 1) {
      // Another instance of a concurrent run may lower the work limit meanwhile.
      const double vlimit = std::min(param_vtimelimit(env), kSmallModelWorkLimit);
      PREP_STEP(run.pass(kMReductions, [&] { return markbred_single_row_model(env, w, kSmallModelTable, vlimit); }));
    } else if (run.r1 > 0 && rows_left() >= kDenseSystemMinRows && rows_left() <= kDenseSystemMaxRows) {
      PREP_STEP(run.pass(kMReductions, [&] {
        return markbred_dense_equality_system(env, run.state, w, &run.meters[kMReductions]);
      }));
    }
  }
  if (prebound && dualred)
    PREP_STEP(run.pass(kMDual, [&] { return lpprep_dual_fix_singleton_columns(w, env); }));
  PREP_STEP(run.check());
  if (w->q_diag && dualred) {
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
    if (presolve != 0)
      PREP_STEP(run.pass(kMReductions, [&] { return prepquad_dual_fix_quadratic_columns(env, w); }));
  }
  if (w->has_quad_rows)
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 0); }));
  PREP_STEP(run.check());
  return PrepFlow::Go;
}

PrepFlow Schedule::round() {
  // Inner loop.
  for (int i = 0;; ++i) {
    preputil_snapshot_counters(w, &s1);
    prepmark_set_slot(w->marks, 2);
    prepmark_commit_slot(w->marks, w);
    if (int stop = preputil_progress_log(env, w); stop != 0) return run.code = stop, PrepFlow::End;
    PREP_STEP(run.check());
    PREP_STEP(run.pass(kMReductions, [&] { return prepred_singleton_columns(w, env); }));
    PREP_STEP(run.pass(kMReductions, [&] { return lpprep_drop_tiny_coefficients(w, env); }));
    if (prebound) {
      PREP_STEP(run.pass(kMPropagate, [&] { return lpprep_propagate_row_bounds(w, env); }));
      PREP_STEP(run.check());
    }
    std::int64_t turned = 0;
    PREP_STEP(run.pass(kMReductions, [&] { return lpprep_singleton_rows_to_bounds(w, env, -1, nullptr, &turned); }));
    if (turned > 1000000) {
      purge();
      PREP_STEP(run.pass(kMReductions, [&] { return lpprep_drop_tiny_coefficients(w, env); }));
      PREP_STEP(run.check());
    }
    PREP_STEP(run.counted(integer_to_binary()));
    if (param_int<param_row("QUOR_PAR_PRECOEFFICIENT")>(env))
      run.unexamined(kMCoefficients, [&] { return prepcoeff_tighten_coefficients(w, env); });
    if (aggregate) {
      int status = 0;
      PREP_STEP(run.pass(kMSubstitute, [&] { return prepsubst_aggregate_changed_rows(w, env, 0, &status); }));
      if (status != 0) return run.code = status, PrepFlow::End;
    }
    purge();
    const double threshold = i <= 5 ? 0.0 : (i - 5) * 0.001;
    if (!(preputil_progress_since_snapshot(w, &s1) > threshold)) break;
  }
  prepmark_set_slot(w->marks, 1);
  if (w->num_genconstrs > 0) {
    PREP_STEP(run.counted(genconstrs_presolve_translate(env, run.model, w)));
    mipprep_set_work_budgets(env, run.model->Data, run.state, w->nnz, w->binary_heavy, run.meters, run.probing);
    prepmark_set_slot(w->marks, 0);
    PREP_STEP(run.pass(kMReductions, [&] { return prepred_singleton_columns(w, env); }));
    PREP_STEP(run.pass(kMReductions, [&] { return lpprep_drop_tiny_coefficients(w, env); }));
    prepmark_set_slot(w->marks, 1);
  }
  if (cols_left() <= 0 || rows_left() <= 0) return PrepFlow::Stop;
  if (r > 0 && preputil_progress_since_snapshot(w, &s2) <= (r <= 2 ? 0.0 : (r - 2) * 0.001)) return PrepFlow::Stop;
  preputil_snapshot_counters(w, &s2);
  prepmark_commit_slot(w->marks, w);
  // Special structures.
  const double infb = inf();
  if (w->num_sos - w->removed_sos > 0)
    PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_sos_pass(env, w, infb); }));
  if (w->num_semicont > 0)
    PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_semicont_pass(env, w, infb); }));
  if (w->num_pwl_cols > 0) PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_pwl_pass(w, env); }));
  if (w->q_diag && dualred)
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
  if (w->has_quad_rows)
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 1); }));
  if (aggregate && param_int<param_row("QUOR_PAR_PREQSUBST")>(env) != 0 && (w->q_diag || w->has_quad_rows)) {
    int status = 0;
    PREP_STEP(run.pass(kMSubstitute, [&] { return prepsubst_aggregate_equations(w, env, 1, w->num_rows, nullptr, &status); }));
    if (status != 0) return run.code = status, PrepFlow::End;
  }
  const int parallel = param_int<param_row("QUOR_PAR_PREPARALLEL")>(env);
  if (parallel && w->precrush == 0 && dualred)
    PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, &run.meters[kMParallel], 3, 0); }));
  if (param_int<param_row("QUOR_PAR_PRECOEFFICIENT")>(env)) {
    PREP_STEP(run.pass(kMCoefficients, [&] { return prepcoeff_integer_equations(w, env); }));
    PREP_STEP(run.pass(kMCoefficients, [&] { return prepcoeff_strengthen_rows(w, env); }));
  }
  if (param_int<param_row("QUOR_PAR_PREPARTOBJ")>(env))
    PREP_STEP(run.pass(kMCoefficients, [&] { return partial_objective(); }));
  if (dualred && r < 3 && !run.restricted)
    PREP_STEP(run.pass_08(kMDual, [&] { return lpprep_dual_bounds_fix_columns(w, env, &run.meters[kMDual]); }));
  if (param_int<param_row("QUOR_PAR_PREDUALSLACK")>(env) && dualred)
    PREP_STEP(run.pass(kMDual, [&] { return prepdom_equality_row_locks_fix(w, env); }));
  if (parallel) {
    WorkMeter* pm = &run.meters[kMParallel];
    if (dualred) PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, pm, 1, 0); }));
    PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, pm, 0, 1); }));
    if (w->has_quad_rows) {
      PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, pm, 4, 0); }));
      PREP_STEP(run.pass_08(kMParallel, [&] { return preppar_parallel_pass(w, env, pm, 5, 0); }));
    }
    PREP_STEP(run.check());
  }
  if (run.restricted) return PrepFlow::Stop;
  if (round_in_phase == 0 && phase == 0 && submip == 0 && param_int<param_row("QUOR_PAR_PRETRANSRED")>(env))
    PREP_STEP(run.pass(kMTransRed, [&] { return preptransred_reduce(w, env); }));
  if (dualred && param_int<param_row("QUOR_PAR_PREDOMINATE")>(env)) {
    PREP_STEP(run.pass_08(kMDominated, [&] { return prepdom_dominated_columns(w, env, &run.meters[kMDominated]); }));
    PREP_STEP(run.check());
  }
  const int cancel = param_int<param_row("QUOR_PAR_PRECANCEL")>(env);
  if (cancel != 0) {
    const int level = cancel == -1 ? (run.r1 > 0 ? 3 : 2) : cancel - 1;
    PREP_STEP(run.pass_08(kMCancel, [&] {
      return prepdom_equality_row_cancellation(w, env, level, &run.meters[kMCancel]);
    }));
    PREP_STEP(run.check());
  }
  if (round_in_phase == 0 && param_int<param_row("QUOR_PAR_PRESUBSUME")>(env)) {
    PREP_STEP(run.pass_08(kMSubsume, [&] { return prepdom_scaled_row_subsumption(w, env, &run.meters[kMSubsume]); }));
    PREP_STEP(run.check());
  }
  if (param_int<param_row("QUOR_PAR_PRECLIQSUB")>(env)) {
    PREP_STEP(run.pass_08(kMSubsume, [&] { return prepdom_clique_row_subsumption(w, env, &run.meters[kMSubsume]); }));
    PREP_STEP(run.check());
  }
  purge();
  meter_start(&run.meters[kMStorage], run.base());
  lpprep_compact_storage(w, env);
  meter_stop(&run.meters[kMStorage], run.base());
  PREP_STEP(run.check());
  if (dualred) run.unexamined(kMDual, [&] { return prepred_rows_to_equalities(w, env); });
  if (aggregate)
    PREP_STEP(run.pass_08(kMAggregate, [&] {
      return lpprep_aggregate(w, env, run.model->Data, &run.meters[kMAggregate]);
    }));
  recompute();
  if (prebound && dualred) PREP_STEP(run.pass(kMDual, [&] { return bound_step(); }));
  if (aggregate && dualred) {
    PREP_STEP(run.pass(kMDual, [&] { return prepdom_column_pair_substitution(w, env); }));
    PREP_STEP(run.pass(kMDual, [&] { return mipprep_unit_scaling(w, env); }));
  }
  const int clique = param_int<param_row("QUOR_PAR_PRECLIQUE")>(env);
  if (clique) {
    PREP_STEP(run.pass_08(kMQuadCliques, [&] {
      return prepquad_clique_row_reductions(env, w, &run.meters[kMQuadCliques]);
    }));
    const int level = !run.state && presolve < 2 && clique < 2 ? 1 : 2;
    PREP_STEP(run.pass_08(kMCliqueRows, [&] {
      return prepbitcliq_clique_rows(w, env, &run.meters[kMCliqueRows], level);
    }));
    // Pair rows merge after the clique rows have their unit form.
    PREP_STEP(run.pass_08(kMSmallCliques, [&] {
      return prepsmallcliq_merge_pair_rows(w, env, &run.meters[kMSmallCliques]);
    }));
    PREP_STEP(run.check());
  }
  if (param_int<param_row("QUOR_PAR_PREMERGEVUBS")>(env)) {
    PREP_STEP(run.pass_08(kMVubs, [&] { return prepmergevubs_merge(env, w, &run.meters[kMVubs]); }));
    PREP_STEP(run.check());
  }
  const int tworows = param_int<param_row("QUOR_PAR_PRETWOROWS")>(env);
  if (tworows != 0 && presolve != 1) {
    PREP_STEP(run.pass_08(kMTwoRows, [&] {
      return preptworows_two_row_bounds(w, env, &run.meters[kMTwoRows], std::abs(tworows));
    }));
    PREP_STEP(run.check());
  }
  if (round_in_phase == 0) {
    const int deprow = param_int<param_row("PreDepRow")>(env);
    if (deprow > 0) PREP_STEP(run.pass_08(kMDepRows, [&] { return prepdriver_dependent_rows(env, w, 1); }));
    if (deprow != 0 && dualred)
      PREP_STEP(run.pass_08(kMDepRows, [&] { return prepdriver_dependent_rows(env, w, 2); }));
  }
  PREP_STEP(run.counted(0));
  PREP_STEP(run.check());
  if (preputil_progress_since_snapshot(w, &s1) <= 1e-4) return PrepFlow::Stop;
  return PrepFlow::Go;
}

PrepFlow Schedule::phase_end(bool* end_phases) {
  prepmark_set_slot(w->marks, 0);
  if (phase > 0 || sweep > 0) {
    const bool coarse = sweep > 0 || (phase >= 2 && run.probing < 2 && presolve < 2);
    if (preputil_progress_since_snapshot(w, &s3) <= (coarse ? 0.05 : 0.01)) {
      *end_phases = true;
      return PrepFlow::Go;
    }
  }
  // Dense-MIP test.
  if (run.probing < 3 && !w->binary_heavy && submip == 0 && presolve != 0 && !run.state) {
    int live_bin = 0, live_eq = 0;
    for (int j = 0; j < w->num_cols; ++j) live_bin += w->col_len[j] >= 0 && w->vtype && w->vtype[j] == 'B';
    for (int i = 0; i < w->num_rows; ++i) live_eq += w->row_len[i] >= 0 && w->sense[i] == '=';
    if (rows_left() > 1.2 * cols_left() && live_bin >= 0.99 * cols_left() && rows_left() < 1000.0 * live_eq) {
      w->binary_heavy = 1;
      for (int k : {kMProbe, kMQProbe, kMProbe0})
        meter_set_limit(&run.meters[k], 2 * meter_get_limit(&run.meters[k]));
    }
  }
  preputil_snapshot_counters(w, &s3);
  prepmark_commit_slot(w->marks, w);
  if (run.restricted) {
    *end_phases = true;
    return PrepFlow::Go;
  }
  const int target = param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(env);
  if (aggregate && dualred && target != 0) {
    PREP_STEP(run.pass(kMDual, [&] { return prepnonlin_scale_objective_columns(env, w, &run.meters[kMDual]); }));
    PREP_STEP(run.check());
  }
  const double sos1 = param_dbl<param_row("PreSOS1BigM")>(env), sos2 = param_dbl<param_row("PreSOS2BigM")>(env);
  if (w->num_sos - w->removed_sos > 0 && (sos1 != 0 || sos2 != 0)) {
    const double infb = inf();
    PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_sos_pass(env, w, infb); }));
    PREP_STEP(run.check());
    meter_start(&run.meters[kMReductions], run.base());
    const int rc = prepnonlin_reformulate_sos(env, w, run.r1 > 0);
    meter_stop(&run.meters[kMReductions], run.base());
    if (rc != 0) return run.code = rc, PrepFlow::End;
    PREP_STEP(run.check());
  }
  if (prebound && dualred) {
    PREP_STEP(run.pass(kMDual, [&] { return lpprep_dual_fix_singleton_columns(w, env); }));
    PREP_STEP(run.check());
  }
  if (param_int<param_row("QUOR_PAR_PREVUBLIFT")>(env)) {
    PREP_STEP(run.pass(kMVubs, [&] { return prepsubexpr2_variable_bound_rows(w, env, &run.meters[kMVubs]); }));
    PREP_STEP(run.check());
  }
  if (run.r1 == 0 && run.r2 == 0 && submip == 0 && phase == 0) {
    if (param_int<param_row("PreSparsify")>(env) != 0) {
      PREP_STEP(run.pass(kMSparsify, [&] {
        return prepsubexpr_extract_common_terms(env, w, &run.meters[kMSparsify]);
      }));
      PREP_STEP(run.check());
    }
    if (param_int<param_row("QUOR_PAR_PRESS2MIP")>(env)) {
      PREP_STEP(run.pass(kMSparsify, [&] {
        return prepsubexpr2_extract_equal_magnitude_groups(env, w, &run.meters[kMSparsify]);
      }));
      PREP_STEP(run.check());
    }
  }
  if (param_int<param_row("QUOR_PAR_PREPROBE0")>(env)) {
    PREP_STEP(run.pass_08(kMProbe0, [&] { return prepprobe0_probe(w, env, &run.meters[kMProbe0], run.probing); }));
    PREP_STEP(run.check());
  }
  if (submip == 0 && param_int<param_row("QUOR_PAR_PRECOVERS")>(env)) {
    PREP_STEP(run.pass_08(kMSubsumedRows, [&] {
      return prepdom_subsumed_rows(w, env, &run.meters[kMSubsumedRows]);
    }));
    PREP_STEP(run.check());
  }
  if (dualred && param_int<param_row("QUOR_PAR_PREDUALREDUNDANT")>(env)) {
    PREP_STEP(run.pass(kMDual, [&] { return prepsubexpr2_dual_redundant_rows(w, env); }));
    PREP_STEP(run.check());
    PREP_STEP(run.pass(kMDual, [&] { return lpprep_dual_redundancy_fix(w, env); }));
    PREP_STEP(run.check());
  }
  PREP_STEP(run.pass(kMReductions, [&] { return modk_presolve(env, w, run.state == nullptr, 2, &run.meters[kMReductions]); }));
  PREP_STEP(run.check());
  if (run.probing != 0) {
    const int level = std::max(run.probing, 2);
    PREP_STEP(run.pass_08(kMQProbe, [&] {
      return prepqprobe_probing_pass(run.model, run.state, w, env, &run.meters[kMQProbe], level, 0, 0, 0, 0);
    }));
    PREP_STEP(run.counted(0));  // probing counts as two passes
    PREP_STEP(run.check());
  }
  if (param_int<param_row("QUOR_PAR_PRECLIQSUB")>(env)) {
    PREP_STEP(run.pass_08(kMSubsume, [&] { return prepdom_clique_row_subsumption(w, env, &run.meters[kMSubsume]); }));
    PREP_STEP(run.check());
  }
  const int tworows = param_int<param_row("QUOR_PAR_PRETWOROWS")>(env);
  if (tworows == 2 || (tworows == -1 && run.r1 > 0 && presolve != 1)) {
    PREP_STEP(run.pass_08(kMTwoRows, [&] { return preptworows_two_row_bounds(w, env, &run.meters[kMTwoRows], 2); }));
    PREP_STEP(run.check());
  }
  if (preputil_progress_since_snapshot(w, &s1) <= 1e-4 || phase + 1 >= 5) *end_phases = true;
  return PrepFlow::Go;
}

PrepFlow Schedule::sweeps() {
  for (sweep = 0; sweep < 2; ++sweep) {
    for (phase = 0; phase < 5; ++phase) {
      for (round_in_phase = 0; r < run.round_limit; ++round_in_phase) {
        const PrepFlow f = round();
        ++r;
        if (f == PrepFlow::End) return f;
        if (f == PrepFlow::Stop) {
          // A stop of the rounds by their rules ends the phase's rounds; a pass limit
          // ends the schedule.
          if (run.code != 0 || w->pass_limit < 0 || run.passes >= w->pass_limit) return PrepFlow::Stop;
          break;
        }
      }
      bool end_phases = false;
      PREP_STEP(phase_end(&end_phases));
      if (end_phases) break;
    }
    // After the phases.
    prepmark_set_slot(w->marks, 0);
    if (sweep == 1) break;
    preputil_snapshot_counters(w, &s4);
    const int symmetry = param_int<param_row("Symmetry")>(env);
    if (symmetry != 0 && dualred && submip == 0) {
      const double limit = meter_has_limit(&run.meters[kMSymmAgg])
                               ? meter_get_limit(&run.meters[kMSymmAgg]) - meter_current_work(&run.meters[kMSymmAgg], run.base())
                               : 1e100;
      int classes = 0, status = 0;
      PREP_STEP(run.pass(kMSymmAgg, [&] {
        return symmagg_aggregate_classes(env, w, symmetry < 2 ? 5000 : 10000, 1, &status, 1.02,
                                         symmetry < 2 || limit >= 1e100 ? limit : 10 * limit, &classes);
      }));
      run.symm_classes += classes;
      PREP_STEP(run.check());
    }
    if (run.probing >= 2 && !run.restricted && run.below(kMProbe, 0.8) &&
        param_int<param_row("QUOR_PAR_PRELIFTGROW")>(env) != 0) {
      PREP_STEP(run.pass(kMProbe, [&] {
        return prepqprobe_probing_pass(run.model, run.state, w, env, &run.meters[kMProbe], std::max(run.probing, 2), 1, 1, 1,
                                1);
      }));
    }
    if (preputil_progress_since_snapshot(w, &s4) <= 1e-4) break;
  }
  return PrepFlow::Go;
}

PrepFlow Schedule::final_passes() {
  if (param_int<param_row("QUOR_PAR_SOLREDUCTION")>(env) >= 1 && dualred >= 1 && w->num_rows - w->removed_rows == 1) {
    const double vlimit = std::min(param_vtimelimit(env), 1e6);
    PREP_STEP(run.pass(kMReductions, [&] { return markbred_single_row_model(env, w, 1e6, vlimit); }));
  }
  int components = 0;
  const int connected = param_int<param_row("QUOR_PAR_PRECONNECTED")>(env);
  if (connected != 0 && dualred)
    PREP_STEP(run.pass(kMComponents, [&] {
      return prepcomp_solve_components(w, env, &run.meters[kMComponents], &components);
    }));
  if (param_int<param_row("QUOR_PAR_PREBICONNECTED")>(env) && dualred)
    PREP_STEP(run.pass(kMBiconnected, [&] {
      return prepbi_biconnected_blocks(w, env, &run.meters[kMBiconnected]);
    }));
  const double infb = inf();
  const bool sos_left = w->num_sos - w->removed_sos > 0;
  if (components > 0) {
    if (sos_left) PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_sos_pass(env, w, infb); }));
    if (w->has_quad_rows)
      PREP_STEP(run.pass(kMReductions, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 1); }));
    if (sos_left || w->has_quad_rows)
      PREP_STEP(run.pass(kMReductions, [&] { return prepred_singleton_columns(w, env); }));
  }
  const int sparsify = param_int<param_row("PreSparsify")>(env);
  if (submip == 0 && presolve != 0 && sparsify != 0 && !run.restricted && (sparsify > 0 || !run.state)) {
    PREP_STEP(run.pass_08(kMSparsify, [&] {
      return prepsparsify_sparsify(w, env, &run.meters[kMSparsify], run.r2, run.r1);
    }));
    PREP_STEP(run.check());
  }
  if (sos_left) {
    PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_sos_pass(env, w, infb); }));
    if (param_dbl<param_row("PreSOS1BigM")>(env) != 0 || param_dbl<param_row("PreSOS2BigM")>(env) != 0) {
      const int rc = prepnonlin_reformulate_sos(env, w, run.r1 > 0);
      if (rc != 0) return run.code = rc, PrepFlow::End;
    }
  }
  if (w->num_semicont > 0)
    PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_semicont_pass(env, w, infb); }));
  if (w->num_pwl_cols > 0) PREP_STEP(run.pass(kMReductions, [&] { return prepnonlin_pwl_pass(w, env); }));
  if (w->q_diag && dualred && presolve != 0) {
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_fix_empty_quadratic_columns(env, w); }));
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_dual_fix_quadratic_columns(env, w); }));
  }
  if (w->has_quad_rows) {
    PREP_STEP(run.pass(kMReductions, [&] { return prepquad_pass_driver(env, w, nullptr, nullptr, 1); }));
    if (param_int<param_row("PreQLinearize")>(env) > 0)
      PREP_STEP(run.pass(kMReductions, [&] { return prepquad_linearize_q(env, w); }));
  }
  if (presolve != 0) run.unexamined(kMReductions, [&] { return prepcoeff_drop_tiny_entries(w, env); });
  for (;;) {
    const int before = w->removed_cols;
    PREP_STEP(run.pass(kMReductions, [&] { return lpprep_drop_tiny_coefficients(w, env); }));
    if (!dualred) break;
    PREP_STEP(run.pass(kMReductions, [&] { return lpprep_fix_empty_columns(w, env); }));
    if (w->removed_cols == before) break;
  }
  if (param_int<param_row("QUOR_PAR_IMPLIEDINT")>(env) != 0 && submip == 0 && !w->q_diag && !w->has_quad_rows &&
      w->num_pwl_cols == 0 && presolve != 0) {
    PREP_STEP(run.counted(implied_integer_scaling()));
    PREP_STEP(run.check());
  }
  const int symmtrans = param_int<param_row("QUOR_PAR_SYMMTRANS")>(env);
  int* mark = run.state ? prep_ops.symmtrans_mark(run.state) : nullptr;
  if (param_int<param_row("Symmetry")>(env) != 0 && dualred && submip == 0 && symmtrans != 0 &&
      (symmtrans > 1 || (run.r1 > 0 && mark && *mark >= 0))) {
    PREP_STEP(run.counted(symmtrans_orient_binaries(env, w)));
    // A restart tries the transformation again only while it keeps finding something.
    if (mark) *mark = w->extra_count != 0 ? 1 : -1;
  }
  return PrepFlow::Go;
}

int Schedule::integer_to_binary() {
  if (!w->vtype) return 0;
  int count = 0;
  const int* list = nullptr;
  prepmark_changed_columns(w->marks, &count, &list);
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    if (w->col_len[j] < 0 || w->vtype[j] != 'I' || w->lb[j] != 0.0 || w->ub[j] != 1.0) continue;
    w->vtype[j] = 'B';
    ++w->num_binary;
    prepmark_mark_column(w->marks, j);
    ++w->unit_scaled_cols;
  }
  prepwork_add_work(w, 4.0 * count);
  return 0;
}

// An equality row whose costed columns' costs are proportional to its entries carries
// its part of the objective as a constant.
int Schedule::partial_objective() {
  int costed = 0;
  for (int j = 0; j < w->num_cols; ++j) costed += w->col_len[j] >= 0 && std::fabs(w->obj[j]) > kPartialTol;
  double work = w->num_cols;
  int count = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit(w->marks, w, &count, &list);
  for (int t = 0; t < count; ++t) {
    const int i = list[t];
    work += 3;
    if (w->row_len[i] < 1 || w->row_len[i] > costed - 1 || w->sense[i] != '=') continue;
    double q = 0;
    bool whole = true, first = true;
    for (const MatrixNode* n = w->row_head[i]; n && whole; n = n->next_in_row) {
      if (n->col < 0) continue;
      work += 4;
      const double c = w->obj[n->col];
      if (std::fabs(c) <= kPartialTol) {
        whole = false;
      } else if (first) {
        q = n->value / c;
        first = false;
      } else if (std::fabs(n->value - q * c) > kPartialTol) {
        whole = false;
      }
    }
    if (!whole || first || q == 0) continue;
    w->obj_const += w->rhs[i] / q;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      work += 2;
      w->obj[n->col] = 0;
      prepmark_mark_column(w->marks, n->col);
    }
  }
  prepwork_add_work(w, work);
  return 0;
}

// Implied bounds of the columns near the changes replace bounds they improve clearly.
int Schedule::bound_step() {
  const double tol = kBoundGain * param_dbl<param_row("FeasibilityTol")>(env), infb = inf();
  int count = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit_2(w->marks, w, &count, &list);
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    if (w->col_len[j] <= 0) continue;
    double nl = -infb, nu = infb;
    prepred_implied_column_bounds(w, j, 2, 0, -1, infb, 0.0, &nl, &nu);
    const double ol = w->lb[j], ou = w->ub[j];
    double l = ol, u = ou;
    if (std::fabs(nl) < kBoundSize && nl > ol + tol) l = nl;
    if (std::fabs(nu) < kBoundSize && nu < ou - tol) u = nu;
    if (l == ol && u == ou) continue;
    prepred_update_activities(w, j, ol, ou, l, u, infb);
    w->lb[j] = l;
    w->ub[j] = u;
    w->tightened_bounds += (l != ol) + (u != ou);
    prepmark_mark_column(w->marks, j);
  }
  return 0;
}

// A continuous column that is alone in an equality row with integer columns (or with
// continuous columns scaled before it) takes the common divisor of the other terms
// relative to its own entry as its scale: x = scale x', so that x' is integral whenever
// the others are. Scaled columns let further rows qualify. Columns with flags (SOS,
// semi-continuous and the like) and models with general constraints, whose later
// translation reads the columns as they are, are left alone.
int Schedule::implied_integer_scaling() {
  if (!w->vtype || w->num_genconstrs > 0 || w->num_scenario_cols > 0) return 0;
  const int n = w->num_cols, m = w->num_rows;
  EnvBuffer<double> scale, terms;
  EnvBuffer<int> queue;
  EnvBuffer<char> queued;
  // scale: 1 integer, 0 continuous not yet scaled, -1 continuous that cannot be, else
  // the continuous column's scale.
  if (!scale.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !terms.alloc_zeroed(env, static_cast<std::size_t>(n) + 2) ||
      !queue.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !queued.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) {
      scale[static_cast<std::size_t>(j)] = -1.0;  // removed: no row with it qualifies
      continue;
    }
    const bool flagged = w->col_flags && w->col_flags[j] != 0;
    scale[static_cast<std::size_t>(j)] = w->vtype[j] != 'C' ? 1.0 : (flagged ? -1.0 : 0.0);
  }
  // A ring of rows to examine, each in it at most once at a time, in row order first.
  int head = 0, tail = 0, pending = 0;
  auto push_row = [&](int i) {
    if (w->row_len[i] <= 0 || w->sense[i] != '=' || queued[static_cast<std::size_t>(i)]) return;
    queued[static_cast<std::size_t>(i)] = 1;
    queue[static_cast<std::size_t>(tail)] = i;
    tail = (tail + 1) % m;
    ++pending;
  };
  for (int i = 0; i < m; ++i) push_row(i);
  double work = n;
  // The common divisor that scales row i's one unscaled continuous column (*col) with
  // the row's other scaled entries and right-hand side integral; 0 when the row has no
  // such single column or no divisor worth taking.
  auto row_divisor = [&](int i, int* col) -> double {
    int c = -1;
    double ac = 0;
    bool usable = true;
    for (const MatrixNode* e = w->row_head[i]; e && usable; e = e->next_in_row) {
      if (e->col < 0) continue;
      work += 2;
      const double sc = scale[static_cast<std::size_t>(e->col)];
      if (sc < 0 || (sc == 0 && c >= 0)) usable = false;
      else if (sc == 0) c = e->col, ac = e->value;
    }
    if (!usable || c < 0 || std::fabs(ac) <= kScaleZero) return 0.0;
    int k = 0;
    for (const MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
      if (e->col < 0 || e->col == c) continue;
      terms[static_cast<std::size_t>(k++)] = std::fabs(e->value * scale[static_cast<std::size_t>(e->col)] / ac);
    }
    if (std::fabs(w->rhs[i]) > kScaleZero) terms[static_cast<std::size_t>(k++)] = std::fabs(w->rhs[i] / ac);
    double g = k > 0 ? misc_common_divisor(k, terms.data()) : 0.0;
    if (!(g > kScaleSmallest)) return 0.0;
    while (g > kScaleLargest) g /= 10;
    *col = c;
    return g;
  };
  while (pending > 0) {
    const int i = queue[static_cast<std::size_t>(head)];
    head = (head + 1) % m;
    --pending;
    queued[static_cast<std::size_t>(i)] = 0;
    int c = -1;
    const double g = row_divisor(i, &c);
    if (g == 0.0) continue;  // another row may still scale it
    scale[static_cast<std::size_t>(c)] = g;
    // The rows of the column may now hold a single unscaled continuous column.
    for (const MatrixNode* e = w->col_head[c]; e; e = e->next_in_col)
      if (e->col >= 0 && e->row != i) push_row(e->row);
  }
  const double infb = inf();
  // Inequality rows with one unscaled continuous column are divided by the same common
  // divisor, which leaves their feasible points as they are. Only where no duals are
  // mapped back: the row's dual would change by the divisor.
  EnvBuffer<double> row_scale;
  const bool scale_rows = dualred && !preplog_dual_mode(w);
  if (scale_rows) {
    if (!row_scale.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    for (int i = 0; i < m; ++i) {
      if (w->row_len[i] <= 0 || w->sense[i] != '<' || std::fabs(w->rhs[i]) >= infb) continue;
      int c = -1;
      row_scale[static_cast<std::size_t>(i)] = row_divisor(i, &c);
    }
  }
  for (int j = 0; j < n; ++j) {
    const double s = scale[static_cast<std::size_t>(j)];
    if (w->col_len[j] < 0 || w->vtype[j] != 'C' || s <= 0 || std::fabs(s - 1.0) <= kScaleZero) continue;
    if (int rc = preputil_push_affine_column(env, w, j, 0.0, s); rc != 0) return rc;
    // Activities stay: each entry grows by s as the column's range shrinks by it.
    for (MatrixNode* e = w->col_head[j]; e; e = e->next_in_col) {
      if (e->col < 0) continue;
      e->value *= s;
      work += 2;
      ++w->modified_coefs;
    }
    w->obj[j] *= s;
    if (w->lb[j] > -infb) w->lb[j] /= s;
    if (w->ub[j] < infb) w->ub[j] /= s;
    prepmark_mark_column(w->marks, j);
  }
  for (int i = 0; scale_rows && i < m; ++i) {
    const double g = row_scale[static_cast<std::size_t>(i)];
    if (g <= 0 || std::fabs(g - 1.0) <= kScaleZero) continue;
    for (MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      e->value /= g;
      work += 2;
      ++w->modified_coefs;
    }
    w->rhs[i] /= g;
    prepmark_mark_row(w->marks, i);
    lpprep_recompute_row_activities(w, env, 1, &i);
  }
  prepwork_add_work(w, work);
  return 0;
}

}  // namespace

// A column that its cost and every row of it let move all the way to one bound has an
// optimum at that bound whatever the other columns do, so it may take just its two
// bounds: it is mapped onto a binary (x = l + (u - l) x', complemented for an SOS member
// below 0 so that x' = 0 keeps x = 0). Down needs a cost that is not negative, up one
// that is not positive; an SOS member only moves towards 0. A row allows the move when
// it is an inequality the move eases, or one that no activity within the bounds breaks;
// an equality row allows no move.
int mipprep_unit_scaling(PresolveWork* w, SolverEnv* env) {
  if (!w->vtype || w->num_binary == w->num_cols) return 0;
  constexpr std::uint32_t kSosFlags = kColSos1 | kColSos2;
  const int mode = param_int<param_row("QUOR_PAR_PREDUALCONVTOBIN")>(env);
  int count = 0;
  const int* list = nullptr;
  prepmark_columns_to_revisit(w->marks, w, &count, &list);
  EnvBuffer<int> cand;
  if (!cand.alloc_zeroed(env, static_cast<std::size_t>(count) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // Whether each entry of column j allows the move in direction dir (-1 down, +1 up).
  auto rows_allow = [&](int j, int dir, double* work) {
    for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col) {
      if (e->col < 0) continue;
      *work += 3;
      const int i = e->row;
      if (w->sense[i] == '=') return false;
      if (e->value * dir < 0) continue;  // the move lowers the row's activity
      if (w->row_max_inf[i] != 0 || w->row_max_act[i] > kUnitRowSlack) return false;
    }
    return true;
  };
  double work = 0;
  int found = 0;
  for (int t = 0; t < count; ++t) {
    const int j = list[t];
    work += 2;
    if (w->col_len[j] < 0 || w->vtype[j] == 'B') continue;
    const std::uint32_t flags = w->col_flags ? w->col_flags[j] : 0;
    if ((flags & ~kSosFlags) != 0 || (w->col_len[j] == 0 && (flags & kSosFlags) == 0)) continue;
    const double l = w->lb[j], u = w->ub[j], range = u - l;
    if (l < -kUnitBoundSize || u > kUnitBoundSize || !(range > kUnitMinRange)) continue;
    bool sized = true;
    for (const MatrixNode* e = w->col_head[j]; e && sized; e = e->next_in_col) {
      if (e->col < 0) continue;
      work += 1;
      const double p = std::fabs(e->value * range);
      sized = p >= kUnitTinyEntry && !(range > 1 && p > kUnitHugeEntry);
    }
    if (!sized) continue;
    const bool sos = (flags & kSosFlags) != 0;
    const double c = w->obj[j];
    const bool down = c >= 0 && (!sos || std::fabs(l) <= kUnitTol) && rows_allow(j, -1, &work);
    const bool up = !down && c <= 0 && (!sos || std::fabs(u) <= kUnitTol) && rows_allow(j, 1, &work);
    if (down || up) cand[static_cast<std::size_t>(found++)] = j;
  }
  const bool all = mode == 1 || (mode == -1 && found <= kUnitAllShare * w->num_integer);
  for (int t = 0; t < found; ++t) {
    const int j = cand[static_cast<std::size_t>(t)];
    const std::uint32_t sos = w->col_flags ? w->col_flags[j] & kSosFlags : 0;
    if (!all && std::fabs(w->ub[j] - w->lb[j] - 1.0) <= kUnitTol && sos == 0) continue;
    const bool was_continuous = w->vtype[j] == 'C';
    const int complement = sos != 0 && w->lb[j] < -kUnitTol;
    if (int rc = preputil_scale_column_unit(env, w, j, complement, w->work_counter); rc != 0) return rc;
    ++w->num_binary;
    if (was_continuous) ++w->num_integer;
  }
  prepwork_add_work(w, work);
  return 0;
}

int mipprep_run_schedule(MipPrepRun* run) {
  Schedule s(*run);
  PrepFlow f = s.opening();
  if (f == PrepFlow::Go) f = s.sweeps();
  if (f == PrepFlow::Go) f = s.final_passes();
  return f == PrepFlow::End ? run->code : 0;
}
