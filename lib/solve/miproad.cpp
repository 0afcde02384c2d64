// The MIP road after its presets: a fresh solution record, the outcomes that need no
// search, the main presolve, the MIP solve entry on the presolved model with its
// solutions mapped back, the report into the result attributes and the closing summary.
// The presolved model keeps its search state after the solve, so that a later call
// continues that search; the user's record holds the pool mapped to the user's columns.
// MIP starts and the pre-presolve heuristic are not in this build.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/barqp.h"
#include "barrier/clean.h"
#include "heuristics/origheur.h"
#include "mip/mipsolve.h"
#include "runtime/status.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "analysis/quality.h"
#include "mip/start.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/classify.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"
#include "model/scenarios.h"
#include "model/transform.h"
#include "solve/solvelog.h"
#include "solve/standins.h"

namespace {

constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowPrePreHeur = param_row("QUOR_PAR_PREPREHEUR");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// A kept solution replaces the search's only when better by more than this (relative).
constexpr double kSameObjective = 1e-9;

// Whether the quadratic objective fails the relaxation's convexity test. The test only
// reports here: the message it records is the presolve's to give, or nobody's.
bool objective_not_psd(SolverModel* model) {
  if (model->Data->NumQNZs == 0) return false;
  SolverEnv* env = model->Env;
  const bool quiet = env->LastError == 0;
  double largest = 0.0;
  const int rc = barqp_check_objective_psd(model, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc == QRX_ERROR_Q_NOT_PSD && quiet) errors_clear(env);
  return rc == QRX_ERROR_Q_NOT_PSD;
}

// Integer columns whose bounds are not integral, or binaries with bounds outside [0, 1]:
// a change after the column was made leaves them as set.
bool integer_bounds_unnormalised(const ModelData* d) {
  if (!d->VType) return false;
  for (int j = 0; j < d->NumVars; ++j) {
    const char t = d->VType[j];
    if (t != 'I' && t != 'B') continue;
    const double l = d->Lb[j], u = d->Ub[j];
    if ((l > -1e30 && l != std::floor(l)) || (u < 1e30 && u != std::floor(u))) return true;
    if (t == 'B' && (l < 0 || u > 1)) return true;
  }
  return false;
}

// Callback reports, the pool, branching priorities, hints and partitions are mapped
// between the user's columns and the presolved model's. A search kept on the model
// itself (presolve was off when it began) continues there. Lazy rows are rows of the
// model for the presolve; the search then holds them out of its presolved model. MIP
// starts are not read by this build's search, presolved or not.
// The presolve does not know the indicator columns of an extended multi-scenario
// model (it could merge or fix them away): such a model is searched as built.
// The search knows semi-continuous and semi-integer columns only in the split form that
// the presolved model gives them (a binary indicator for the zero side): with Presolve 0
// such a model still goes through the presolve, whose schedule then removes nothing but
// empty rows. So does a model whose integer columns carry bounds a change left as set
// (fractional, or outside [0, 1] for a binary): the search assumes the presolve's
// integer normalisation rounded them. Quadratic constraints likewise reach the search
// only through the presolve's closing, which rewrites them into the search's forms or
// refuses them, and so do general constraints and piecewise-linear objective terms,
// which the closing translates into rows, columns and SOS. With NonConvex 2 a quadratic objective the
// search's relaxation cannot take (not PSD) goes there too: the closing moves it into a
// quadratic constraint. Otherwise the search refuses it, naming NonConvex 2.
bool presolve_applies(SolverModel* model) {
  const ModelData* d = model->Data;
  if (model->Mip || scenarios_marker(model, nullptr) != 0) return false;
  return param_int<kRowPresolve>(model->Env) != 0 || integer_bounds_unnormalised(d) ||
         misc_model_has_semi_columns(model) || d->NumQConstrs > 0 ||
         d->NumGenConstrs > 0 || d->NumPWLObjVars > 0 ||
         (param_int<kRowNonConvex>(model->Env) > 1 && objective_not_psd(model));
}

// A search on the presolved model that a later call continues.
bool presolved_search_kept(const SolverModel* model) {
  return model->Presolved && model->Presolved->Mip && model->Presolve;
}

// The presolved model's size before its search (not with Presolve 0, where the model
// only went through for its special columns or rows).
void log_presolved(const SolverModel* model) {
  SolverEnv* env = model->Env;
  const int presolve = param_int<kRowPresolve>(env);
  const ModelData* pd = model->Presolved->Data;
  if (presolve == 0 || pd->NumVars == 0) return;
  log_printf(env, "Presolved: %d rows, %d columns, %lu nonzeros\n", pd->NumConstrs, pd->NumVars,
             static_cast<unsigned long>(pd->NumNZs));
  if (pd->NumSOS > 0) log_printf(env, "Presolved model has %d SOS constraint(s)\n", pd->NumSOS);
  if (pd->NumQNZs > 0 && model->Data->Kind != 7)
    log_printf(env, "Presolved model has %d quadratic objective terms\n", pd->NumQNZs);
  if (pd->NumQConstrs > 0) log_printf(env, "Presolved model has %d quadratic constraint(s)\n", pd->NumQConstrs);
  if (pd->NumBilinear > 0) log_printf(env, "Presolved model has %d bilinear constraint(s)\n", pd->NumBilinear);
}

// A per-column input of the user's model as the presolved model's: each presolved
// column takes the value of the user's column it stands for, or fallback when it
// stands for none.
template <class T>
int crush_column_input(SolverModel* model, const T* in, T fallback, T** out) {
  const PresolveState* st = preplog_model_presolve(model);
  const ModelData* pd = model->Presolved->Data;
  const int np = pd->NumVars;
  const std::size_t cap = static_cast<std::size_t>(std::max({pd->ColCap, np, 1}));
  auto* a = static_cast<T*>(malloc_alloc(model->Env, sizeof(T) * cap));
  if (!a) return 10001;
  std::fill(a, a + cap, fallback);
  for (int p = 0; p < np && p < st->n_presolved_cols; ++p) {
    const int j = st->inv_col_map[p];
    if (j >= 0 && j < st->orig_cols) a[p] = in[j];
  }
  *out = a;
  return 0;
}

// Branching priorities, variable hints and partitions steer the search: the presolved
// model gets them in its own columns. Hint values go through the crush, so that a
// shifted or scaled column keeps the hinted point.
int crush_search_inputs(SolverModel* model) {
  SolverEnv* env = model->Env;
  SolverModel* pm = model->Presolved;
  PresolveState* st = preplog_model_presolve(model);
  if (!pm || !st || (!model->BranchPriority && !model->VarHintVal && !model->Partition)) return 0;
  if (int rc = prepadd_build_inverse_column_map(env, st, st->n_presolved_cols); rc != 0) return rc;
  if (model->BranchPriority) {
    if (int rc = crush_column_input(model, model->BranchPriority, 0, &pm->BranchPriority); rc != 0) return rc;
  }
  if (model->Partition) {
    if (int rc = crush_column_input(model, model->Partition, -1, &pm->Partition); rc != 0) return rc;
  }
  if (!model->VarHintVal) return 0;
  if (model->VarHintPri) {
    if (int rc = crush_column_input(model, model->VarHintPri, 0, &pm->VarHintPri); rc != 0) return rc;
  }
  const int np = pm->Data->NumVars;
  const std::size_t cap = static_cast<std::size_t>(std::max({pm->Data->ColCap, np, st->n_presolved_cols, 1}));
  pm->VarHintVal = static_cast<double*>(malloc_alloc(env, sizeof(double) * cap));
  if (!pm->VarHintVal) return 10001;
  std::fill(pm->VarHintVal, pm->VarHintVal + cap, kCrushUnavailable);
  int incomplete = 0;
  return prepadd_crush_primal(env, st, nullptr, nullptr, model->VarHintVal, pm->VarHintVal, &incomplete, nullptr);
}

// Keeps a bound (the model's sense) from passing a solution of objective v (minimised
// sense). An unproven bound is the sense's own infinity (the record starts so in
// solve_mip_search), which no solution is past.
void bound_within_solution(double* bound, int sense, double v) {
  if (sense * *bound > v) *bound = sense * v;
}

// Maps the presolved solutions into the user's list, best first: entry 0 of the pool
// (the presolved record's X) becomes X, then the presolved list. Objectives are those
// of the user's model. A failure keeps what was mapped, counted.
int map_presolved_solutions(SolverModel* model, const SavedSolutionStore* pre) {
  SolverEnv* env = model->Env;
  SavedSolutionStore* rec = model->Saved;
  const int n = model->Data->NumVars;
  rec->SolCount = 0;
  int rc = lppost_uncrush_primal(env, preplog_model_presolve(model), pre->X, rec->X, n);
  if (rc == 0) rc = savedsols_add_solution(model, rec->X, nullptr);
  if (rc != 0) {
    malloc_free(env, rec->X);
    rec->X = nullptr;
    return rc;
  }
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) rc = 10001;
  for (int k = 0; rc == 0 && k < pre->Count; ++k) {
    rc = lppost_uncrush_primal(env, preplog_model_presolve(model), pre->Vectors[k], x.data(), n);
    if (rc == 0) rc = savedsols_add_solution(model, x.data(), nullptr);
  }
  rec->SolCount = rec->Count;
  // The attributes read the list: X is its first solution (the incumbent or one of equal
  // objective), so that Xn 0 and X agree. Its objective as the user's model has it; a
  // bound cannot pass it.
  if (n > 0) std::memcpy(rec->X, rec->Vectors[0], sizeof(double) * static_cast<std::size_t>(n));
  const int sense = model->Data->ObjSense;
  const double v = rec->Objs[0];
  rec->ObjVal = sense * v;
  bound_within_solution(&rec->ObjBound, sense, v);
  bound_within_solution(&rec->ObjBoundC, sense, v);
  return rc;
}

// The presolved model's outcome as the model's: counts and bounds as they are, the
// solution through postsolve.
int take_presolved_results(SolverModel* model) {
  SolverEnv* env = model->Env;
  SavedSolutionStore* rec = model->Saved;
  SolverModel* pm = model->Presolved;
  const SavedSolutionStore* pre = pm ? pm->Saved : nullptr;
  const int n = model->Data->NumVars;
  if (pre) {
    // Counts, bounds and status as they are; the saved list holds presolved columns and
    // stays with the presolved model, which frees it. The solutions saved here before
    // presolve entered that search: its list replaces them.
    savedsols_free_solutions(env, rec);
    double* x = rec->X;
    *rec = *pre;
    rec->X = x;
    rec->LargestCount = rec->Count = rec->Capacity = rec->ScenCount = 0;
    rec->Vectors = rec->ScenVectors = nullptr;
    rec->Sums = rec->Objs = rec->ScenObjs = nullptr;
    // Solutions count once they are mapped.
    rec->SolCount = 0;
  }
  if (pre && !(pre->SolCount > 0 && pre->X)) return 0;
  // Without a presolved model every column follows from postsolve alone.
  if (!rec->X) {
    rec->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (!rec->X) return 10001;
  }
  if (pre) return map_presolved_solutions(model, pre);
  double dummy = 0;
  if (int rc = lppost_uncrush_primal(env, preplog_model_presolve(model), &dummy, rec->X, n); rc != 0) return rc;
  // The one point left is no solution when it does not beat the cutoff.
  const double cutoff = param_dbl<kRowCutoff>(env);
  if (quality_objective_value(model, rec->X) >= cutoff) {
    rec->Status = kStatusCutoff;
    rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = model->Data->ObjSense * cutoff;
    malloc_free(env, rec->X);
    rec->X = nullptr;
    return 0;
  }
  // The user sees the solution before it counts; a lazy constraint added then cuts it
  // off (the callback changes the model's status).
  if (env->UserCallback) {
    CbReport report{};
    report.model_x = rec->X;
    model->Status = kStatusOptimal;
    if (int rc = querycb_invoke(env, &report, kCbMipSol); rc != 0) return rc;
    if (model->Status != kStatusOptimal) {
      rec->Status = model->Status;
      malloc_free(env, rec->X);
      rec->X = nullptr;
      return 0;
    }
  }
  // The model's own list holds the mapped solution, so that Xn 0 and X agree.
  if (int rc = savedsols_add_solution(model, rec->X, nullptr); rc != 0) return rc;
  const ModelData* d = model->Data;
  const double obj = quality_objective_value(model, rec->X);
  // A callback that asked to stop interrupts the solve, as it would a search; the
  // solution stays.
  rec->Status = misc_terminate_requested(env) ? kMipInterrupted : kStatusOptimal;
  rec->SolCount = 1;
  rec->ObjVal = rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = d->ObjSense * obj;
  return 0;
}

// A linear MIP whose relaxation is unbounded is unbounded exactly when it has an integer
// point. When the search ended on that relaxation without one, the same model without
// objective tells which: a quiet search of it finds a point or proves there is none.
int settle_inf_or_unbd(SolverModel* model, WorkTimer* timer, bool searched) {
  SavedSolutionStore* rec = model->Saved;
  const ModelData* d = model->Data;
  if (!searched || rec->Status != kStatusInfOrUnbd || rec->SolCount > 0) return 0;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumSOS > 0 || d->NumGenConstrs > 0 || d->NumBilinear > 0 ||
      scenarios_marker(model, nullptr) != 0 || std::none_of(d->Obj, d->Obj + d->NumVars, [](double c) { return c != 0; }))
    return 0;
  SolverEnv* env = model->Env;
  SolverModel* copy = nullptr;
  int rc = transform_feasibility_copy(model, &copy);
  if (rc == 0) {
    SolverEnv* ce = copy->Env;
    log_silence_copy(ce, env);
    for (int k = 0; k < 3; ++k) ce->TerminateFlags[k] = env->TerminateFlags[k];
    ce->TerminateOwn = 0;
    rc = solve_mip_search(copy, timer);
  }
  if (rc == 0) {
    const SavedSolutionStore* feas = copy->Saved;
    const int sense = d->ObjSense;
    if (feas->SolCount > 0) {
      rec->Status = kStatusUnbounded;
      rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = -sense * kSolverInfinity;
    } else if (feas->Status == kStatusInfeasible) {
      rec->Status = kStatusInfeasible;
      rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = sense * kSolverInfinity;
    }
  }
  model_free(&copy);
  return rc;
}

// The solutions loaded before the search (accepted MIP starts, the heuristic on the
// model) hold in the user's model within its tolerances. The search works on
// reductions that hold only for exactly integral points, so it may refuse such a
// point and even prove its own model infeasible: the loaded point still stands. A copy
// of the best, taken before the search replaces the list; only a point that meets
// every row within the tolerances a start is accepted with, quadratic and bilinear
// rows included, is kept (the list may hold candidates checked on linear rows alone).
int loaded_solutions_keep(SolverModel* model, EnvVector<double>* kept) {
  const SavedSolutionStore* rec = model->Saved;
  kept->clear();
  if (!rec) return 0;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double feas_tol = param_dbl<kRowFeasTol>(model->Env);
  const double int_tol = param_dbl<kRowIntFeasTol>(model->Env);
  for (int k = 0; k < rec->Count; ++k) {
    double row = 0, integrality = 0;
    if (int rc = quality_violations(model, rec->Vectors[k], 1, &row, &integrality); rc != 0) return rc;
    if (d->NumIntVars == 0) integrality = 0;
    if (!(row < 2 * feas_tol && integrality < int_tol)) continue;
    try {
      kept->assign(rec->Vectors[k], rec->Vectors[k] + n);
    } catch (const std::bad_alloc&) {
      return 10001;
    }
    return 0;
  }
  return 0;
}

// After the search: a kept solution better than what the search reports (or the only
// one) becomes the model's solution. A search that proved its model infeasible or cut
// off ends optimal at that point (nothing better exists); one that ended infeasible or
// unbounded is unbounded with it (the closing rule of the road); a search stopped by a
// limit keeps its status, its bound never passing the solution.
int loaded_solutions_restore(SolverModel* model, const EnvVector<double>& kept) {
  SavedSolutionStore* rec = model->Saved;
  const int n = model->Data->NumVars;
  if (kept.empty() || rec->Status == kStatusUnbounded) return 0;
  const int sense = model->Data->ObjSense;
  const double v = quality_objective_value(model, kept.data());
  // A point that does not beat the cutoff is no answer of this solve.
  if (v >= param_dbl<kRowCutoff>(model->Env)) return 0;
  if (rec->SolCount > 0 && rec->X && sense * rec->ObjVal <= v + kSameObjective * (1.0 + std::fabs(v))) return 0;
  // The search's own state reads its pool for the pool attributes: it holds nothing as
  // good, so the record alone answers them from here on.
  if (model->Mip) tree_free_mip_state(model->Env, &model->Mip);
  if (int rc = savedsols_add_solution(model, kept.data(), nullptr); rc != 0) return rc;
  if (!rec->X) {
    rec->X = static_cast<double*>(malloc_calloc(model->Env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (!rec->X) return 10001;
  }
  if (n > 0) std::memcpy(rec->X, kept.data(), sizeof(double) * static_cast<std::size_t>(n));
  rec->SolCount = std::max(rec->Count, 1);
  rec->ObjVal = sense * v;
  if (rec->Status == kStatusInfeasible || rec->Status == kStatusCutoff) {
    rec->Status = kStatusOptimal;
    rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = rec->ObjVal;
  }
  bound_within_solution(&rec->ObjBound, sense, v);
  bound_within_solution(&rec->ObjBoundC, sense, v);
  bound_within_solution(&rec->PoolObjBound, sense, v);
  return 0;
}

// Points the result attributes at the solution record and gives the model its status.
int report_results(SolverModel* model) {
  SavedSolutionStore* rec = model->Saved;
  const auto bind = [&](const char* name, void* address) { attributes_bind_value(model, name, address); };
  // Slack and QCSlack are computed from X when read (their getters know the record).
  bind("Slack", nullptr);
  bind("QCSlack", nullptr);
  rec->MIPGap = quality_mip_gap(model->Data->ObjSense, rec->ObjBound, rec->ObjVal);
  const bool solution = rec->SolCount > 0;
  bind("ObjVal", solution ? &rec->ObjVal : nullptr);
  bind("X", rec->X ? &rec->X : nullptr);
  bind("ObjBound", &rec->ObjBound);
  bind("ObjBoundC", &rec->ObjBoundC);
  bind("PoolObjBound", &rec->PoolObjBound);
  bind("MIPGap", &rec->MIPGap);
  bind("NodeCount", &rec->NodeCount);
  bind("OpenNodeCount", &rec->OpenNodeCount);
  bind("TOpen", &rec->TOpen);
  bind("IterCount", &rec->IterCount);
  bind("IterCount0", &rec->IterCount0);
  bind("BarIterCount", &rec->BarIterCount);
  // Read through their getters: the rows are not unbound when the store goes.
  bind("SolCount", nullptr);
  bind("FirstSolNode", nullptr);
  model->Status = rec->Status;
  return 0;
}

int log_summary(SolverModel* model, WorkTimer* timer, int error) {
  SolverEnv* env = model->Env;
  SavedSolutionStore* rec = model->Saved;
  if (!rec || !solve_mip_summary_wanted(env)) return 0;
  const int sense = model->Data->ObjSense;
  // The pool's values in pool order, in the user's sense (the summary shows the first
  // three and the last of a long list). Without a search state (presolve solved the
  // model, or the search state went with a failed or presolved solve) the saved list
  // holds them.
  EnvVector<double> listed{EnvAllocator<double>(env)};
  const MipState* s = tree_model_mip(model);
  try {
    if (s && s->pool) {
      for (int k = 0; k < s->pool->count; ++k) listed.push_back(sense * s->pool->entries[k].obj);
    } else {
      for (int k = 0; k < rec->Count; ++k) listed.push_back(sense * rec->Objs[k]);
      if (listed.empty() && rec->SolCount > 0) listed.push_back(rec->ObjVal);
    }
  } catch (const std::bad_alloc&) {
    listed.clear();
  }
  MipSummary sum{};
  sum.nodes = rec->NodeCount;
  sum.iterations = rec->IterCount;
  sum.runtime = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  sum.work = timer ? timer->work / 1e9 : 0.0;
  sum.distributed_jobs = rec->DistributedJobs;
  sum.concurrent_jobs = rec->ConcurrentJobs;
  // A model that presolve settles never starts the search, which records its thread
  // count; the solve then ran on the calling thread alone.
  sum.threads = rec->Threads > 0 ? rec->Threads : 1;
  sum.processors = env->NumLogical;
  sum.sol_count = rec->SolCount;
  sum.listed = listed.data();
  sum.num_listed = static_cast<int>(listed.size());
  sum.from_pool = 1;
  sum.sense = sense;
  sum.objval = rec->SolCount > 0 ? rec->ObjVal : sense * kSolverInfinity;
  sum.objbound = rec->ObjBound;
  sum.pool_bound = rec->PoolObjBound;
  sum.status = rec->Status;
  sum.error = error;
  solve_log_mip_summary_head(env, sum);
  int rc = 0;
  if (rec->X && rec->SolCount > 0) rc = quality_report_violations(model, rec->X, rec);
  solve_log_mip_summary_best(env, sum);
  return rc;
}

}  // namespace

void solve_mip_report(SolverModel* model, WorkTimer* timer, int error) {
  if (!model->Saved) return;
  (void)report_results(model);
  (void)log_summary(model, timer, error);
}

int solve_mip_search(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  model_free_solution_record(model);
  if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* rec = model->Saved;
  // Until something proves a bound the record claims none: -infinity for a
  // minimisation, +infinity for a maximisation (a stop in presolve reports it as is).
  rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = -model->Data->ObjSense * kSolverInfinity;
  int rc = 0;
  bool searched = false;
  EnvVector<double> loaded{EnvAllocator<double>(env)};
  if (param_int<kRowSolutionLimit>(env) <= rec->SolCount) {
    rec->Status = kStatusSolutionLimit;
  } else {
    bool presolved = presolved_search_kept(model);
    int pstatus = 0;
    // The starts are loaded before a fresh search; a kept search has its solutions.
    if (!presolved && !model->Mip) rc = start_process_mip_starts(model, timer);
    // Loaded starts that reach SolutionLimit end the solve before any search.
    int settle_rc = 0;
    const bool settled = rc == 0 && !presolved && !model->Mip && start_settle_at_limit(model, &settle_rc);
    if (rc == 0) rc = settle_rc;
    // The heuristic on the user's model: on at 1, at -1 only in a top-level solve.
    const int preheur = param_int<kRowPrePreHeur>(env);
    if (rc == 0 && !presolved && !settled && !model->Mip && (preheur == 1 || (preheur == -1 && env->SubMipLevel == 0)))
      rc = origheur_run(model, timer);
    if (!presolved) model_free(&model->Presolved);
    if (rc == 0 && !presolved && !settled && !model->Mip) rc = loaded_solutions_keep(model, &loaded);
    if (settled) {
      // The record holds the outcome.
    } else if (rc == 0 && !presolved && presolve_applies(model)) {
      rc = mipprep_presolve(model, param_int<kRowPreProbe>(env), nullptr, timer, &pstatus);
      if (rc == 0 && pstatus != 0) rec->Status = pstatus;
      // An infeasible model has no solution to pass: its bound is the closed side's
      // infinity, as the search reports it.
      if (rc == 0 && pstatus == kStatusInfeasible)
        rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = model->Data->ObjSense * kSolverInfinity;
      presolved = rc == 0 && pstatus == 0;
      if (presolved) rc = crush_search_inputs(model);
    }
    if (presolved && !model->Presolved) {
      log_printf(env, "Presolve: All rows and columns removed\n");
      rc = take_presolved_results(model);
    } else if (rc == 0 && pstatus == 0 && !settled) {
      searched = true;
      if (presolved) log_presolved(model);
      rc = mipsolve_optimize(model, timer);
      SavedSolutionStore* r = model->Presolved ? model->Presolved->Saved : rec;
      if (rc == 0 && r && r->Status == kMipImproveSwitch) rc = mipsolve_optimize_improve(model, timer);
      if (presolved && rc != 0 && !(model->Presolved && model->Presolved->Saved)) {
        // The search failed before it kept any result: nothing to map (taking the
        // results now would read it as a model presolve removed entirely).
        rec->Status = kMipInterrupted;
      } else if (presolved) {
        const int e = take_presolved_results(model);
        // A solve whose results cannot be mapped is interrupted, whatever it reached.
        if (e != 0) rec->Status = kMipInterrupted;
        if (rc == 0) rc = e;
      }
    }
    // Whatever ended the solve (presolve's verdict or the search), a loaded point stands.
    if (rc == 0 && !settled) rc = loaded_solutions_restore(model, loaded);
    // The reported point polished, whichever road found it.
    if (rc == 0 && rec->SolCount > 0 && rec->X && (searched || presolved)) {
      WorkMeter meter{};
      meter.work = timer ? timer->work : 0.0;
      rc = clean_solution(model, rec->X, &meter);
    }
    // A kept search stays with its presolved model and the mapping back.
    if (presolved && !presolved_search_kept(model)) {
      model_free(&model->Presolved);
      preputil_free_presolve_state(env, &model->Presolve);
    }
  }
  if (rc == 0) rc = settle_inf_or_unbd(model, timer, searched);
  // A failed solve claims no solution its search did not deliver: the candidates saved
  // before it (MIP starts, the heuristic on the model) go with the failure.
  if (rc != 0 && rec->SolCount == 0) {
    savedsols_free_solutions(env, rec);
    malloc_free(env, rec->X);
    rec->X = nullptr;
  }
  (void)report_results(model);
  if (model->Status == kStatusInfOrUnbd && rec->SolCount > 0) model->Status = rec->Status = kStatusUnbounded;
  // The violation lines are an extra of a finished solve: without memory for them they
  // are left out and the solve's outcome stands.
  (void)log_summary(model, timer, rc);
  return rc;
}
