// The main presolve driver: the start (working model, integer normalisation, structure
// tests, work budgets), the pass schedule (mipprep_schedule.cpp), the closing (general
// constraints, integer snapping, empty rows, the presolved model and its conversions,
// the convexity test), the summary lines and the status; and the retry without
// quadratic substitutions.
#include "presolve/mipprep.h"

#include <algorithm>
#include <cmath>

#include "model/classify.h"
#include "presolve/gctranslate.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/transform.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep_run.h"
#include "presolve/preplog.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepmark.h"
#include "presolve/prepops.h"
#include "presolve/prepdriver.h"
#include "presolve/prepqprobe.h"
#include "presolve/preputil_build.h"
#include "presolve/preputil_presolved.h"
#include "presolve/preputil_rows.h"
#include "presolve/standin_conversions.h"
#include "presolve/standins.h"
#include "quorix_c.h"
#include "runtime/errors.h"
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
// Probing choice of large models: more columns than this, costs below this are zero,
// and the costed binaries (and long ones, of more entries than this) that keep it.
constexpr int kProbeChoiceCols = 10000;
constexpr double kProbeCostTol = 1e-10;
constexpr int kProbeLongColumn = 20;
constexpr int kProbeCostedBinaries = 50;
constexpr int kProbeLongCostedBinaries = 20;
// The MIP state's status that restricts the schedule to its cheap passes.
constexpr int kRestrictedStatus = 4;
// Pick-one order rows: the tolerance of their integral entries and right-hand sides,
// the range of h, and how many choose-one rows or candidates make the scan worth it.
constexpr double kPickTol = 1e-10;
constexpr int kOrderMinHalf = 3;
constexpr int kOrderMaxHalf = 20;
constexpr int kPickRowsNeeded = 4;

// A linearised copy of the presolved model takes its place: it works under the model's
// environment, as the model it replaces, with its row-wise matrix and sorted binaries.
int replace_presolved(SolverModel* model, SolverModel* copy) {
  SolverModel* pm = model->Presolved;
  if (PresolveState* st = preplog_model_presolve(model)) {
    st->n_added_reform = copy->Data->NumVars - pm->Data->NumVars;
    st->fn_in_objective = 1;
  }
  copy->SymmAggClasses = pm->SymmAggClasses;
  SolverEnv* own = copy->OwnsEnv ? copy->Env : nullptr;
  copy->Env = pm->Env;
  copy->OwnsEnv = 0;
  if (own) param_env_release(&own);
  model_free(&model->Presolved);
  model->Presolved = copy;
  if (int rc = misc_build_row_matrix(copy); rc != 0) return rc;
  return preputil_sort_model_rows_binaries(copy, copy->Data->VType, nullptr);
}

// The rows and columns a linearized copy adds to the presolved model pm, for the summary.
void note_linearized(MipPrepRun& run, const SolverModel* pm, const SolverModel* copy) {
  run.linearized_rows += std::max(copy->Data->NumConstrs - pm->Data->NumConstrs, 0);
  run.linearized_cols += std::max(copy->Data->NumVars - pm->Data->NumVars, 0);
}

// The quadratic parts of the presolved model reformulated for the search. The model as
// it was before is kept on the result as its MIP presolve copy (MipPresolveCopy; its
// columns are the result's first columns) for the search's NLP heuristic, which solves
// it locally: only when that heuristic may run (NLPHeur, Heuristics), the model has
// continuous columns, and the reformulation left bilinear rows, on which alone the
// heuristic runs. 0 or the code.
int reformulate_quadratics(SolverModel* model, MipPrepRun& run) {
  SolverEnv* env = run.env;
  SolverModel* before = nullptr;
  struct Owner {
    SolverModel** slot;
    ~Owner() { model_free(slot); }
  } owner{&before};
  if (SolverModel* pm = model->Presolved;
      pm && param_int<param_row("NLPHeur")>(env) != 0 && param_dbl<param_row("Heuristics")>(env) > 0) {
    if (int rc = lpchg_update_model(pm); rc != 0) return rc;
    if (pm->Data->NumIntVars < pm->Data->NumVars && !misc_model_is_continuous(pm))
      if (int rc = transform_copy_model(pm, pm->Env, &before); rc != 0) return rc;
  }
  if (int rc = qcpconvert_reformulate_qconstrs(model, run.r1, nullptr); rc != 0) return rc;
  // The reformulation only appends columns: the kept model's columns stay a prefix.
  SolverModel* pm = model->Presolved;
  if (pm && before && pm->Data->NumBilinear > 0 && pm->Data->NumVars >= before->Data->NumVars) {
    model_free(&pm->MipPresolveCopy);
    pm->MipPresolveCopy = before;
    before = nullptr;
  }
  return 0;
}

// The quadratic objective of a presolved MIQP without quadratic constraints: products
// with a binary factor linearised (PreQLinearize), what stays quadratic tested for
// convexity; a nonconvex objective is linearised in the forced mode, expanded over its
// integers, or with NonConvex 2 moved into a constraint. 0 or the code.
int close_quadratic_objective(SolverModel* model, MipPrepRun& run) {
  SolverEnv* env = run.env;
  PresolveState* st = preplog_model_presolve(model);
  const int linearize = param_int<param_row("PreQLinearize")>(env);
  SolverModel* copy = nullptr;
  if (int rc = transform_linearize_qp(model->Presolved, &copy, linearize, nullptr); rc != 0) return rc;
  if (copy) {
    note_linearized(run, model->Presolved, copy);
    if (int rc = replace_presolved(model, copy); rc != 0) return rc;
  }
  SolverModel* pm = model->Presolved;
  if (!misc_model_is_qp(pm)) return 0;
  int adjusted = 0;
  int rc = prep_ops.check_objective_psd(pm, 1, &adjusted, run.timer);
  if (rc == 0 && adjusted && st) st->fn_in_objective = 1;
  if (rc != kNotPsd) return rc;
  if (linearize != 0 && !copy) {
    // The forced mode takes the objective as nonconvex; its copy counts only when what
    // stays quadratic in it is convex.
    SolverModel* forced = nullptr;
    if (int e = transform_linearize_qp(pm, &forced, -2, nullptr); e != 0) return e;
    if (forced) {
      int adj = 0;
      const int fr = misc_model_is_qp(forced) ? prep_ops.check_objective_psd(forced, 1, &adj, run.timer) : 0;
      if (fr == 0) {
        errors_clear(env);
        note_linearized(run, pm, forced);
        return replace_presolved(model, forced);
      }
      model_free(&forced);
      if (fr != kNotPsd) return fr;
    }
  }
  if (param_int<param_row("QUOR_PAR_QPSDADJUST")>(env) != 0 && linearize != 0) {
    const int adj = prepnonlin_expand_q_integers(model, nullptr);
    if (adj != kNotPsd) return adj;
  }
  // Still not convex: with NonConvex 2 the reformulation moves the objective into a
  // quadratic constraint over a new column, whose products become bilinear constraints
  // for the search to branch on.
  if (param_int<param_row("NonConvex")>(env) >= 2) {
    errors_clear(env);
    return reformulate_quadratics(model, run);
  }
  return rc;
}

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
  if (param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(env) == 0 && presolve != 0 && w->has_quad_rows)
    if (int rc = prepqprobe_substitute_quadratic_definitions(env, w); rc != 0) return rc;
  if (int rc = preputil_build_presolved_model(model, w, nullptr); rc != 0) return rc;
  if (model->Presolved) model->Presolved->SymmAggClasses = run.symm_classes;
  if (int rc = prepnonlin_convert_presolved_pwl(model); rc != 0) return rc;
  SolverModel* pm = model->Presolved;
  PresolveState* st = preplog_model_presolve(model);
  if (pm && misc_model_is_quadratic(pm)) {
    if (pm->Data->NumQConstrs > 0) {
      if (int rc = reformulate_quadratics(model, run); rc != 0) return rc;
    } else if (misc_model_is_qp(pm) && !misc_model_is_continuous(pm)) {
      // (A continuous model for the local nonlinear solver keeps its objective as it is.)
      if (int rc = close_quadratic_objective(model, run); rc != 0) return rc;
    }
  }
  pm = model->Presolved;
  if (st && pm) st->n_presolved_cols = pm->Data->NumVars;
  return preputil_progress_log(env, w);
}

// Large models with a middling share of binaries: the probing level by how much of the
// matrix the binaries hold, unless the objective says probing pays (costed continuous
// columns, many costed binaries or long costed binaries keep the level).
int probing_choice(const PresolveWork* w, SolverEnv* env, int probing) {
  const int n = w->num_cols;
  if (n <= kProbeChoiceCols || probing != 1 || param_int<param_row("QUOR_PAR_PREPROBE")>(env) != 1 || !w->vtype)
    return probing;
  if (!(w->num_binary > n / 50 + 1 && w->num_binary < n / 5)) return probing;
  int costed = 0, costed_long = 0;
  double binary_entries = 0;
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] < 0) continue;
    const bool nonzero_cost = std::fabs(w->obj[j]) > kProbeCostTol;
    if (w->vtype[j] != 'B') {
      if (nonzero_cost) return probing;
      continue;
    }
    binary_entries += w->col_len[j];
    if (!nonzero_cost) continue;
    ++costed;
    costed_long += w->col_len[j] > kProbeLongColumn;
  }
  if (costed >= kProbeCostedBinaries || costed_long >= kProbeLongCostedBinaries) return probing;
  const double r = std::max(0.5, 5.0 * w->num_binary / n);
  return binary_entries <= r * static_cast<double>(w->nnz) ? 1 : 3;
}

}  // namespace

int mipprep_retry_wanted(SolverEnv* env, const PresolveWork* w, int code) {
  return code == kNotPsd && param_int<param_row("QUOR_PAR_PREQSUBST")>(env) == -1 &&
         (w->qobj_pass_flag != 0 || w->qrow_pass_value != 0);
}

int mipprep_pick_one_order(PresolveWork* w, SolverEnv* env, int* rewritten) {
  *rewritten = 0;
  if (!w->vtype) return 0;
  const int m = w->num_rows;
  EnvBuffer<char> choose;  // 1 for a choose-one row
  EnvBuffer<int> order;    // the order candidates
  EnvBuffer<int> by_value; // column of each value -h..h of the row at hand
  if (!choose.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !by_value.alloc_zeroed(env, 2 * static_cast<std::size_t>(kOrderMaxHalf) + 1))
    return kOutOfMemory;
  auto binary = [&](int j) { return w->vtype[j] == 'B'; };
  int num_choose = 0, num_order = 0;
  double work = 0;
  for (int i = 0; i < m; ++i) {
    const int len = w->row_len[i];
    if (len < 0) continue;
    work += 2;
    const double b = w->rhs[i];
    if (std::fabs(b - 1.0) <= kPickTol && len > 2) {
      bool unit = true;
      for (const MatrixNode* e = w->row_head[i]; e && unit; e = e->next_in_row) {
        if (e->col < 0) continue;
        work += 1;
        unit = binary(e->col) && std::fabs(e->value - 1.0) <= kPickTol;
      }
      if (unit) choose[static_cast<std::size_t>(i)] = 1, ++num_choose;
      continue;
    }
    if (w->sense[i] != '<' || std::fabs(b) > kPickTol || len % 2 != 0) continue;
    const int h = len / 2;
    if (h < kOrderMinHalf || h > kOrderMaxHalf) continue;
    std::fill(by_value.data(), by_value.data() + 2 * h + 1, -1);
    bool ok = true;
    for (const MatrixNode* e = w->row_head[i]; e && ok; e = e->next_in_row) {
      if (e->col < 0) continue;
      work += 1;
      const double v = std::round(e->value);
      ok = binary(e->col) && std::fabs(e->value - v) <= kPickTol && v != 0 && std::fabs(v) <= h;
      if (!ok) break;
      int& slot = by_value[static_cast<std::size_t>(static_cast<int>(v) + h)];
      ok = slot < 0;  // each value once
      slot = e->col;
    }
    if (!ok) continue;
    order[static_cast<std::size_t>(num_order++)] = i;
  }
  if (num_choose <= kPickRowsNeeded && num_order <= kPickRowsNeeded) {
    prepwork_add_work(w, work);
    return 0;
  }
  // One choose-one row holding every column of cols[0..h).
  auto one_choose_row = [&](const int* cols, int h) {
    for (const MatrixNode* e = w->col_head[cols[0]]; e; e = e->next_in_col) {
      if (e->col < 0 || !choose[static_cast<std::size_t>(e->row)]) continue;
      bool all = true;
      for (int k = 1; k < h && all; ++k) {
        all = false;
        for (const MatrixNode* f = w->col_head[cols[k]]; f && !all; f = f->next_in_col) {
          work += 1;
          all = f->col >= 0 && f->row == e->row;
        }
      }
      if (all) return true;
    }
    return false;
  };
  int pos[kOrderMaxHalf], neg[kOrderMaxHalf];
  for (int t = 0; t < num_order; ++t) {
    const int i = order[static_cast<std::size_t>(t)];
    const int h = w->row_len[i] / 2;
    for (const MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      const int v = static_cast<int>(std::round(e->value));
      (v > 0 ? pos[v - 1] : neg[-v - 1]) = e->col;
    }
    if (!one_choose_row(pos, h) || !one_choose_row(neg, h)) continue;
    for (MatrixNode* e = w->row_head[i]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      const int v = static_cast<int>(std::round(e->value));
      e->value = std::copysign(std::ldexp(1.0, std::abs(v) - 1), e->value);
      ++w->modified_coefs;
      prepmark_mark_column(w->marks, e->col);
    }
    prepmark_mark_row(w->marks, i);
    lpprep_recompute_row_activities(w, env, 1, &i);
    ++*rewritten;
  }
  prepwork_add_work(w, work);
  if (*rewritten > 0 && !prep_env_silent(env)) log_printf(env, "Pick one order rows %d\n", *rewritten);
  return 0;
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

void mipprep_set_work_budgets(SolverEnv* env, const ModelData* d, void* state, std::int64_t nnz,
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
    e = std::max(500 * a, 0.5 * prep_ops.summed_work(state)) + 1e7;
  for (int k = 0; k < kMipPrepMeters; ++k) meter_set_limit(&meters[k], e);
  for (int k : kHalfBudgetMeters) meter_set_limit(&meters[k], e / 2);
  meter_set_limit(&meters[kSymmetryMeter], 2 * e);
  if (binary_heavy || probing > 2)
    for (int k : kProbingMeters) meter_set_limit(&meters[k], 2 * e);
}

int mipprep_presolve_main(SolverModel* model, int probing, void* state, WorkTimer* timer, int* status,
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
  if (state) {
    // A restarting search: its restart count, and status 4 restricts the schedule.
    run.r1 = prep_ops.restart_count(state);
    run.r2 = 0;
    run.restricted = prep_ops.search_status(state) == kRestrictedStatus;
  }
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
      if (prep_env_submip_level(env) == 0 && presolve != 0 && state && prep_ops.solution_reduction(state) >= 1 &&
          run.r1 == 1) {
        int rewritten = 0;
        rc = mipprep_pick_one_order(w, env, &rewritten);
        ++run.passes;
      }
    }
    if (rc == 0) {
      if (prep_env_submip_level(env) == 0 && presolve != 0) {
        // Dense MIPs of binaries with many rows get more probing work.
        if (!state && w->num_binary >= 0.99 * w->num_cols && w->num_rows > 1.2 * w->num_cols) {
          int eq = 0;
          for (int i = 0; i < w->num_rows; ++i) eq += w->row_len[i] >= 0 && w->sense[i] == '=';
          if (w->num_rows < 1000.0 * eq) w->binary_heavy = 1;
        }
        run.probing = probing_choice(w, env, run.probing);
      }
      mipprep_set_work_budgets(env, model->Data, state, w->nnz, w->binary_heavy, run.meters, run.probing);
      rc = mipprep_run_schedule(&run);
    }
  }
  if (rc == 0 && w) rc = closing(run);
  meter_stop(&base_meter, run.base());
  if (model->Presolve) preplog_model_presolve(model)->status = rc;
  if (w) *retry = mipprep_retry_wanted(env, w, rc);
  if (w && presolve != 0 && !prep_env_silent(env)) {
    const int a = std::max(w->num_rows - w->orig_rows, 0) - w->removed_rows + run.linearized_rows;
    const int b = std::max(w->num_cols - w->orig_cols, 0) - w->removed_cols + run.linearized_cols;
    if (a > 0 || b > 0) log_printf(env, "Presolve added %d rows and %d columns\n", std::max(a, 0), std::max(b, 0));
    if (a < 0 || b < 0) log_printf(env, "Presolve removed %d rows and %d columns\n", std::max(-a, 0), std::max(-b, 0));
    log_printf(env, "Presolve time: %.2fs\n", base_meter.time);
  }
  if (w) {
    model->PresolveWorkUsed = base_meter.work;
    model->PresolveSeconds = base_meter.time;
  }
  preputil_free_working_model(env, &run.w);
  if (rc == 0) return 0;
  return prepdriver_finish(model, rc, status);
}

int (*mipprep_first_run)(SolverModel*, int, void*, WorkTimer*, int*, int*) = mipprep_presolve_main;

int mipprep_presolve(SolverModel* model, int probing, void* state, WorkTimer* timer, int* status) {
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
