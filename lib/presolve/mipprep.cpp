// The main presolve driver: the start (working model, integer normalisation, structure
// tests, work budgets), the pass schedule (mipprep_schedule.cpp), the closing (general
// constraints, integer snapping, empty rows, the presolved model and its conversions,
// the convexity test), the summary lines and the status; and the retry without
// quadratic substitutions.
#include "presolve/mipprep.h"

#include <algorithm>
#include <cmath>

#include "barrier/barqp.h"
#include "model/classify.h"
#include "model/gctranslate.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep_run.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepdriver.h"
#include "presolve/prepqprobe.h"
#include "presolve/preputil_build.h"
#include "presolve/preputil_presolved.h"
#include "presolve/standin_conversions.h"
#include "presolve/standins.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
constexpr int kNotPsd = 10020;
constexpr double kNoBudget = 1e100;
// Values this close to an integer are snapped to it.
constexpr double kSnapTol = 1e-13;
// Meters holding the costliest pair and clique passes get half the budget.
constexpr int kHalfBudgetMeters[] = {7, 12, 14, 15, 16, 17, 19, 22};
constexpr int kSymmetryMeter = 23;
constexpr int kProbingMeters[] = {8, 9, 10};

// The closing of a run after the schedule (or its stop points): general constraints,
// snapping, empty rows, the presolved model and its conversions. 0 or the code.
int closing(MipPrepRun& run) {
  PresolveWork* w = run.w;
  SolverEnv* env = run.env;
  SolverModel* model = run.model;
  if (w->num_genconstrs > 0)
    if (int rc = genconstrs_presolve_translate(env, model, w); rc != 0) return rc;
  {
    int count = 0;
    const int* list = nullptr;
    prepmark_changed_rows(w->marks, &count, &list);
    for (int t = 0; t < count; ++t)
      if (w->row_len[list[t]] >= 0) mipprep_snap_to_integer(&w->rhs[list[t]]);
    double work = 2.0 * count;
    prepmark_changed_columns(w->marks, &count, &list);
    for (int t = 0; t < count; ++t) {
      const int j = list[t];
      if (w->col_len[j] < 0) continue;
      mipprep_snap_to_integer(&w->lb[j]);
      mipprep_snap_to_integer(&w->ub[j]);
      mipprep_snap_to_integer(&w->obj[j]);
    }
    prepwork_add_work(w, work + 4.0 * count);
  }
  if (int rc = lpprep_remove_empty_rows(w, env); rc != 0) return rc;
  const int presolve = param_int<param_row("Presolve")>(env);
  if (param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(env) <= 0 && presolve != 0 && w->has_quad_rows)
    if (int rc = prepqprobe_quadratic_bounds(env, w); rc != 0) return rc;
  if (w->num_pwl_cols > 0) {
    // The presolved model carries no piecewise-linear objective: it must be converted.
    SolverModel* converted = nullptr;
    const int rc = transform_pwlobj_to_sos(model, &converted);
    model_free(&converted);
    if (rc != 0) return rc;
  }
  if (int rc = preputil_build_presolved_model(model, w, nullptr); rc != 0) return rc;
  SolverModel* pm = model->Presolved;
  PresolveState* st = model->Presolve;
  if (pm && misc_model_is_quadratic(pm)) {
    if (pm->Data->NumQConstrs > 0) {
      if (int rc = qcpconvert_reformulate_qconstrs(model, run.r1, nullptr); rc != 0) return rc;
    } else if (misc_model_is_qp(pm)) {
      const int linearize = param_int<param_row("PreQLinearize")>(env);
      SolverModel* copy = nullptr;
      if (int rc = transform_linearize_qp(pm, &copy, linearize, nullptr); rc != 0) return rc;
      // No linearised copy: the convexity test decides.
      model_free(&copy);
      int adjusted = 0;
      int rc = barqp_check_objective_psd(pm, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, run.timer);
      if (rc == 0 && adjusted) st->fn_in_objective = 1;
      if (rc == kNotPsd) {
        if (linearize != 0) {
          if (int e = transform_linearize_qp(pm, &copy, -2, nullptr); e != 0) return e;
          model_free(&copy);
        }
        if (param_int<param_row("QUOR_PAR_QPSDADJUST")>(env) != 0 && linearize != 0) {
          const int adj = qlinearization_psd_adjust(model, nullptr);
          if (adj != kNotPsd) rc = adj;
        }
      }
      if (rc != 0) return rc;
    }
  }
  if (st && pm) st->n_presolved_cols = pm->Data->NumVars;
  return preputil_progress_log(env, w);
}

}  // namespace

int mipprep_retry_wanted(SolverEnv* env, const PresolveWork* w, int code) {
  return code == kNotPsd && param_int<param_row("QUOR_PAR_PREQSUBST")>(env) == -1 &&
         (w->qobj_pass_flag != 0 || w->qrow_pass_value != 0);
}

int mipprep_snap_to_integer(double* v) {
  const double r = std::floor(*v + 0.5);
  if (std::fabs(*v - r) > kSnapTol) return 0;
  *v = r;
  return 1;
}

int mipprep_normalise_integers(PresolveWork* w, SolverEnv* env) {
  const double tol = param_dbl<param_row("IntFeasTol")>(env);
  w->num_integer = w->num_binary = 0;
  if (!w->vtype) return 0;
  for (int j = 0; j < w->num_cols; ++j) {
    char& t = w->vtype[j];
    if (t == 'C' || w->col_len[j] < 0) continue;
    ++w->num_integer;
    if (t == 'B') ++w->num_binary;
    double& l = w->lb[j];
    double& u = w->ub[j];
    if (l == u) {
      const double near = std::floor(l + 0.5);
      if ((t == 'B' && (l < -tol || l > 1 + tol)) || std::fabs(l - near) > tol) {
        w->bad_col = j;
        return kInfeasible;
      }
      if (l != near) {
        // Integral within the tolerance but not exactly: kept as the continuous value.
        if (t == 'B') --w->num_binary;
        --w->num_integer;
        t = 'C';
      }
      continue;
    }
    l = std::ceil(l - tol);
    u = std::floor(u + tol);
    if (t == 'B') {
      l = std::max(l, 0.0);
      u = std::min(u, 1.0);
    } else if (t == 'I' && l == 0.0 && u == 1.0) {
      t = 'B';
      ++w->num_binary;
      ++w->unit_scaled_cols;
    }
  }
  prepwork_add_work(w, 3.0 * w->num_cols);
  return 0;
}

void mipprep_set_work_budgets(SolverEnv* env, const ModelData* d, MipState* state, std::int64_t nnz,
                              int binary_heavy, WorkMeter* meters, int probing) {
  double a = static_cast<double>(nnz) + d->NumQNZs + (d->NumSOS > 0 ? d->SOSStart[d->NumSOS] - d->SOSStart[0] : 0);
  if (d->NumQConstrs > 0) a += 2.0 * (d->QCLinStart[d->NumQConstrs] + d->QCQuadStart[d->NumQConstrs]);
  if (d->NumBilinear > 0) a += 2.0 * (d->NumBilinear + d->BLStart[d->NumBilinear]);
  const int presolve = param_int<param_row("Presolve")>(env);
  double e;
  if (presolve == 2 || param_int<param_row("PrePasses")>(env) > 1 ||
      param_int<param_row("QUOR_PAR_PREPROBE")>(env) > 1 || param_int<param_row("PreSparsify")>(env) > 0)
    e = kNoBudget;
  else if (!state)
    e = (presolve == 1 ? 500 : 2500) * a + 1e7;
  else
    e = 500 * a + 1e7;  // the MIP's work so far is not reachable yet
  for (int k = 0; k < kMipPrepMeters; ++k) meter_set_limit(&meters[k], e);
  for (int k : kHalfBudgetMeters) meter_set_limit(&meters[k], e / 2);
  meter_set_limit(&meters[kSymmetryMeter], 2 * e);
  if (binary_heavy || probing > 2)
    for (int k : kProbingMeters) meter_set_limit(&meters[k], 2 * e);
}

int mipprep_presolve_main(SolverModel* model, int probing, MipState* state, WorkTimer* timer, int* status,
                          int* retry) {
  *retry = 0;
  *status = 0;
  SolverEnv* env = model->Env;
  MipPrepRun run{};
  run.model = model;
  run.env = env;
  run.timer = timer;
  run.state = state;
  run.probing = probing;
  const double start_work = timer ? timer->work : 0.0;
  WorkMeter base_meter;
  meter_init_start(&base_meter, run.base(), 1);
  for (WorkMeter& m : run.meters) meter_init(&m, 0);
  model_free_barrier_result(model);
  int rc = preputil_build_working_model(model, state, 1, timer, &run.w);
  if (rc == 0 && !run.w) rc = kOutOfMemory;
  PresolveWork* w = run.w;
  if (rc == 0) {
    w->start_work = start_work;
    rc = preputil_progress_log(env, w);
  }
  const int presolve = param_int<param_row("Presolve")>(env);
  if (rc == 0 && param_int<param_row("QUOR_PAR_DISTRIBUTED")>(env) < 2) {
    const int prepasses = param_int<param_row("PrePasses")>(env);
    run.round_limit = prepasses >= 0 ? prepasses : state ? 2000000000L : presolve == 2 ? 2000000000L : presolve == 1 ? 20 : 100;
    rc = mipprep_normalise_integers(w, env);
    if (rc == 0) {
      ++run.passes;
      // The dense-MIP structure test; probing choices and the pick-one order need a
      // MIP state or a large model and find nothing to change without them.
      if (prep_env_submip_level(env) == 0 && presolve != 0 && !state && w->num_binary >= 0.99 * w->num_cols &&
          w->num_rows > 1.2 * w->num_cols) {
        int eq = 0;
        for (int i = 0; i < w->num_rows; ++i) eq += w->row_len[i] >= 0 && w->sense[i] == '=';
        if (w->num_rows < 1000.0 * eq) w->binary_heavy = 1;
      }
      mipprep_set_work_budgets(env, model->Data, state, w->nnz, w->binary_heavy, run.meters, probing);
      rc = mipprep_run_schedule(&run);
    }
  }
  if (rc == 0 && w) rc = closing(run);
  meter_stop(&base_meter, run.base());
  if (model->Presolve) model->Presolve->status = rc;
  if (w) *retry = mipprep_retry_wanted(env, w, rc);
  if (w && presolve != 0 && !prep_env_silent(env)) {
    const int a = std::max(w->num_rows - w->orig_rows, 0) - w->removed_rows;
    const int b = std::max(w->num_cols - w->orig_cols, 0) - w->removed_cols;
    if (a > 0 || b > 0) log_printf(env, "Presolve added %d rows and %d columns\n", std::max(a, 0), std::max(b, 0));
    if (a < 0 || b < 0) log_printf(env, "Presolve removed %d rows and %d columns\n", std::max(-a, 0), std::max(-b, 0));
    log_printf(env, "Presolve time: %.2fs\n", base_meter.time);
  }
  preputil_free_working_model(env, &run.w);
  if (rc == 0) return 0;
  return prepdriver_finish(model, rc, status);
}

int (*mipprep_first_run)(SolverModel*, int, MipState*, WorkTimer*, int*, int*) = mipprep_presolve_main;

int mipprep_presolve(SolverModel* model, int probing, MipState* state, WorkTimer* timer, int* status) {
  SolverEnv* env = model->Env;
  int retry = 0;
  const int rc = mipprep_first_run(model, probing, state, timer, status, &retry);
  if (!retry) return rc;
  preputil_free_presolve_state(env, &model->Presolve);
  log_printf(env, "\n");
  log_printf(env, "Q matrix is non-PSD after presolve substitutions\n");
  log_printf(env, "Trying again without substitutions in Q matrices...\n");
  log_printf(env, "\n");
  std::int32_t& qsubst = param_int<param_row("QUOR_PAR_PREQSUBST")>(env);
  const std::int32_t saved = qsubst;
  qsubst = 0;
  int again = 0;
  const int rc2 = mipprep_presolve_main(model, probing, state, timer, status, &again);
  qsubst = saved;
  return rc2;
}
