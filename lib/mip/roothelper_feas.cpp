// The feasibility helper and the parallel presolve helper (see roothelper.h).
//
// Feasibility helper: a copy of the model without objective, solved with settings
// aimed at any feasible point. Its result counts only when it was reached with less
// work than the main thread had done when it first asked for it (the stop work): the
// main thread writes that work into the copy's work stop, so the copy ends there.
// The main solve asks at fixed points only (its first candidate solution, the end of
// the root's cut passes): a helper that wrote its final work into the main solve's
// work stop would stop the main solve wherever its work happened to be when the write
// arrived, and the counts of the solve would follow the scheduling.
//
// Parallel presolve helper: an aggressive presolve of a copy. The helper keeps the
// presolved copy in its own record; only the join on the main thread hands it to the
// state (for the restart), so a restart never races with the helper.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "barrier/subsolve.h"
#include "mip/restart.h"
#include "mip/roothelper.h"
#include "mip/roothelper_impl.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "model/transform.h"
#include "presolve/mipprep.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

// Outcomes of the feasibility helper's solve.
enum FeasOutcome : int { kFeasNone = 0, kFeasDiveInfeasible = 1, kFeasFound = 2, kFeasInfeasible = 3 };
// States of the feasibility helper: running, done, joined, solution taken.
enum FeasState : int { kFeasRunning = 0, kFeasDone = 1, kFeasJoined = 2, kFeasTaken = 3 };

struct FeasibilityHelperRecord {
  MipState* state;
  SolverEnv* env;            // the MIP environment
  PoolTask* task;            // NULL once joined
  SolverModel* copy;         // owned
  WorkTimer timer;           // the helper's work (helper)
  double iters;              // the state's iteration count at the last poll
  double final_work;         // the helper's work when its solve ended (helper, before done)
  double stop_work;          // -1 until the main thread first asks
  double copy_iters;         // the copy's simplex iterations (helper, before done)
  double* x;                 // the found point, the copy's columns (helper, before done)
  int ncols;
  int outcome;               // FeasOutcome (helper, before done)
  int dive;                  // the copy's bounds come from a fixing dive
  int error;                 // the helper's error code (helper, before done)
  int decides;               // SolutionLimit 1 (or a dive): a result ends the solve
  double feastol;            // the MIP environment's tolerances, read at the start
  double inttol;
  std::atomic<int> phase;    // FeasState
  std::atomic<int> started;
};

struct ParallelPresolveRecord {
  MipState* state;
  SolverEnv* env;
  PoolTask* task;
  SolverModel* copy;         // owned (NULL when discarded)
  SolverModel* kept;         // the copy, when its presolved model is clearly smaller
  SolverEnv* copy_env;       // the copy's environment, through which it is stopped
  WorkTimer timer;
  int rows, cols;            // the MIP model's
  int result;
  std::atomic<double> final_work;
  std::atomic<int> done;
  std::atomic<int> started;
};

namespace {

constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");
constexpr int kRowFeasHelper = param_row("QUOR_PAR_FEASHELPER");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowSymmetry = param_row("Symmetry");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowNlpAlg = param_row("QUOR_PAR_NLPALG");
constexpr int kRowNLPHeur = param_row("NLPHeur");
constexpr int kRowBlindHeur = param_row("QUOR_PAR_BLINDHEUR");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowSlamHeur = param_row("QUOR_PAR_SLAMHEUR");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowIntBasis = param_row("QUOR_PAR_INTBASIS");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowRootProbe = param_row("QUOR_PAR_ROOTPROBE");
constexpr int kRowNodeProbe = param_row("QUOR_PAR_NODEPROBE");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");

// The helper's own search is marked by this FEASHELPER value (the root loop reads it).
constexpr int kFeasHelperMark = -2;
constexpr std::uint32_t kFeasSeedOffset = 22;
constexpr int kFeasSolutionLimit = 2000000000;
// A found point counts as feasible within this factor of the tolerances.
constexpr double kToleranceSlack = 1.000001;
constexpr double kFeasTolFactor = 10.0;
constexpr int kFeasNodeLimit = 100;
constexpr double kFeasHeuristics = 0.2;
// The copy's LP method: dual simplex (1) on models with more than this many columns
// per row, else primal (0).
constexpr int kWideModel = 3;
// A re-presolve is kept when it leaves fewer than this share of rows or of columns.
constexpr double kKeepShare = 0.98;
constexpr double kNoStop = 1e100;

double work_value(const WorkTimer* t) { return t ? t->work : 0.0; }

void load_store(double* cell, double v) { std::atomic_ref<double>(*cell).store(v, std::memory_order_release); }

void wait_until(const std::atomic<int>& word, int at_least) {
  for (long polls = 0; word.load(std::memory_order_acquire) < at_least; ++polls) {
    if (polls < kWaitSpinPolls) {
      thread_spin_pause();
    } else {
      timespec ts{0, kWaitSleepNanos};
      nanosleep(&ts, nullptr);
    }
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool start_fault(int step) { return roothelper_test_start_fault && roothelper_test_start_fault(step) != 0; }

// Whether rounding alone could make the relaxation's points integral: a model whose
// integer columns each appear only in inequalities with one coefficient sign.
bool needs_helper(const ModelData* d) {
  bool any_int = false, all_int = true;
  for (int j = 0; j < d->NumVars; ++j) {
    const bool integer = d->VType[j] != 'C';
    any_int |= integer;
    all_int &= integer;
  }
  if (!any_int && d->NumBilinear == 0) return false;
  if (all_int) return true;
  for (int j = 0; j < d->NumVars; ++j) {
    if (d->VType[j] == 'C' || d->ColLen[j] == 0) continue;
    bool pos = false, neg = false;
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      if (d->Sense[d->RowIndex[k]] == '=') return true;
      pos |= d->ColValue[k] > 0;
      neg |= d->ColValue[k] < 0;
    }
    if (pos && neg) return true;
  }
  return false;
}

void set_feas_params(FeasibilityHelperRecord* f, SolverEnv* env, SolverEnv* ce, const ModelData* d) {
  const std::uint32_t seed = static_cast<std::uint32_t>(param_int<kRowSeed>(ce));
  (void)param_reset_all(ce);
  param_int<kRowFeasHelper>(ce) = kFeasHelperMark;
  param_int<kRowSeed>(ce) = static_cast<std::int32_t>((seed + kFeasSeedOffset) & 0x7fffffffu);
  ce->UserCallback = nullptr;
  ce->LogCallback = nullptr;
  ce->LogCallbackData = nullptr;
  log_silence_copy(ce, env);
  param_int<kParOutputFlag>(ce) = -1;
  ce->ErrorMsg = nullptr;
  param_int<kRowSolutionLimit>(ce) = kFeasSolutionLimit;
  misc_reset_terminate(ce);
  param_int<kRowCuts>(ce) = 0;
  param_int<kParThreads>(ce) = 1;
  param_int<kRowSymmetry>(ce) = 0;
  param_dbl<kRowTimeLimit>(ce) = param_dbl<kRowTimeLimit>(env);
  param_dbl<kRowWorkLimit>(ce) = param_dbl<kRowWorkLimit>(env);
  param_int<kRowNlpAlg>(ce) = param_int<kRowNlpAlg>(env);
  param_int<kRowNLPHeur>(ce) = 0;
  param_int<kRowBlindHeur>(ce) = param_int<kRowBlindHeur>(env);
  param_int<kRowMethod>(ce) = d->NumVars > kWideModel * d->NumConstrs ? 1 : 0;
  if (param_int<kRowSlamHeur>(ce) == -1) {
    bool all_binary = true;
    for (int j = 0; j < d->NumVars && all_binary; ++j) all_binary = d->VType[j] == 'B';
    if (all_binary) param_int<kRowSlamHeur>(ce) = 1;
  }
  param_dbl<kRowFeasTol>(ce) = kFeasTolFactor * param_dbl<kRowFeasTol>(env);
  // The user's other tolerances hold in the copy too, or it could reject what the
  // model accepts.
  param_dbl<kRowIntFeasTol>(ce) = param_dbl<kRowIntFeasTol>(env);
  param_dbl<kRowOptTol>(ce) = param_dbl<kRowOptTol>(env);
  param_dbl<kRowMarkowitzTol>(ce) = param_dbl<kRowMarkowitzTol>(env);
  param_int<kRowVarBranch>(ce) = 1;
  param_int<kRowDegenMoves>(ce) = 0;
  param_int<kRowIntBasis>(ce) = 0;
  param_dbl<kRowNodeLimit>(ce) = kFeasNodeLimit;
  param_int<kRowRootProbe>(ce) = 0;
  param_int<kRowNodeProbe>(ce) = 0;
  param_dbl<kRowIterationLimit>(ce) = 2.0 * d->NumConstrs + d->NumVars;
  param_dbl<kRowHeuristics>(ce) = kFeasHeuristics;
  // The copy's own work stop, which the main thread lowers to its stop work.
  ce->OuterLimit = kNoStop;
  ce->OuterLimitLink = &ce->OuterLimit;
  (void)f;
}

void feas_main(void* arg) {
  auto* f = static_cast<FeasibilityHelperRecord*>(arg);
  f->started.store(1, std::memory_order_release);
  int rc = subsolve_ops.solve_model(f->copy, &f->timer);
  // A copy whose quadratic parts its own presolve refuses (the search's model holds
  // them rewritten already) ends without an outcome, not as the search's failure.
  if (rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) rc = 0;
  f->final_work = f->timer.work;
  const SavedSolutionStore* r = f->copy->Saved;
  if (rc == 0 && r) {
    f->copy_iters = r->IterCount;
    if (r->Status == kMipOptimal && r->X && r->SolCount > 0) {
      double viol = 0, intviol = 0;
      rc = quality_violations(f->copy, r->X, 0, &viol, &intviol);
      if (rc == 0 && viol < kToleranceSlack * f->feastol && intviol < kToleranceSlack * f->inttol) {
        std::memcpy(f->x, r->X, sizeof(double) * static_cast<std::size_t>(f->ncols));
        f->outcome = kFeasFound;
      }
    } else if (r->Status == kMipInfeasible) {
      f->outcome = f->dive ? kFeasDiveInfeasible : kFeasInfeasible;
    }
  }
  f->error = rc;
  f->phase.store(kFeasDone, std::memory_order_release);
}

void release_feas(FeasibilityHelperRecord* f) {
  SolverEnv* env = f->env;
  model_free(&f->copy);
  malloc_free(env, f->x);
  f->~FeasibilityHelperRecord();
  malloc_free(env, f);
}

void join_feas(FeasibilityHelperRecord* f) {
  if (!f->task) return;
  wait_until(f->phase, kFeasDone);
  thread_pool_wait(f->env, f->task);
  f->task = nullptr;
  if (f->phase.load(std::memory_order_relaxed) == kFeasDone) f->phase.store(kFeasJoined, std::memory_order_relaxed);
}

void presolve_main(void* arg) {
  auto* p = static_cast<ParallelPresolveRecord*>(arg);
  p->started.store(1, std::memory_order_release);
  int status = 0;
  int rc = mipprep_presolve(p->copy, 0, nullptr, &p->timer, &status);
  if (rc == 0 && status == 0 && p->copy->Presolved) {
    const ModelData* d = p->copy->Presolved->Data;
    if (d->NumConstrs < kKeepShare * p->rows || d->NumVars < kKeepShare * p->cols) {
      p->kept = p->copy;
      p->copy = nullptr;
    }
  }
  p->result = rc;
  p->final_work.store(p->timer.work, std::memory_order_relaxed);
  p->done.store(1, std::memory_order_release);
}

void release_presolve(ParallelPresolveRecord* p) {
  SolverEnv* env = p->env;
  model_free(&p->copy);
  model_free(&p->kept);
  p->~ParallelPresolveRecord();
  malloc_free(env, p);
}

}  // namespace

int roothelper_start_feasibility_helper(MipState* s, SolverModel*, WorkTimer* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (const RootHelperSet* set = roothelper_set_of(s); set && set->feas) return 0;
  const bool limit_one = param_int<kRowSolutionLimit>(env) == 1;
  if (!limit_one && !needs_helper(d)) return 0;
  // A model without objective would start from a fixing dive's bounds, which needs the
  // propagation engine of the heuristics: such models get no helper.
  if (s->obj_step < 0) return 0;
  RootHelperSet* set = nullptr;
  if (int rc = roothelper_ensure_set(s, &set); rc != 0) return rc;
  void* block = start_fault(10) ? nullptr : malloc_calloc(env, 1, sizeof(FeasibilityHelperRecord));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* f = new (block) FeasibilityHelperRecord();
  f->state = s;
  f->env = env;
  f->stop_work = -1.0;
  f->ncols = d->NumVars;
  f->decides = limit_one ? 1 : 0;
  f->feastol = param_dbl<kRowFeasTol>(env);
  f->inttol = param_dbl<kRowIntFeasTol>(env);
  f->x = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(f->ncols, 1)), sizeof(double)));
  if (!f->x) {
    release_feas(f);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  CopySwitches sw{};
  sw.NoObjective = 1;
  int rc = start_fault(11) ? QRX_ERROR_OUT_OF_MEMORY : transform_copy_core(model, env, &f->copy, sw);
  if (rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) rc = 0;
  if (rc != 0 || !f->copy) {
    release_feas(f);
    return rc;
  }
  set_feas_params(f, env, f->copy->Env, d);
  timer_copy(&f->timer, work);
  f->task = start_fault(12) ? nullptr : thread_pool_submit(env, model_pool(model), feas_main, f);
  if (!f->task) {
    release_feas(f);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (long polls = 0; f->started.load(std::memory_order_acquire) == 0 &&
                       f->phase.load(std::memory_order_acquire) == kFeasRunning;
       ++polls) {
    if (polls < kWaitSpinPolls) {
      thread_spin_pause();
    } else {
      timespec ts{0, kWaitSleepNanos};
      nanosleep(&ts, nullptr);
    }
  }
  set->feas = f;
  if (roothelper_test_on_start) roothelper_test_on_start(kFeasHelperStartMark);
  return 0;
}

int roothelper_poll_feasibility_helper(MipState* s, double* x, int wait, int* taken, WorkTimer* work) {
  if (taken) *taken = 0;
  RootHelperSet* set = roothelper_set_of(s);
  FeasibilityHelperRecord* f = set ? set->feas : nullptr;
  if (!f) return 0;
  const double w = work_value(work);
  f->iters = s->simplex_iters;
  MipState* r = s->root ? s->root : s;
  if (f->phase.load(std::memory_order_acquire) == kFeasDone) {
    join_feas(f);
    if (f->error != 0) {
      // An error after the stop point is the stop's doing: dropped, as below.
      const int e = f->stop_work < 0 || f->final_work < f->stop_work ? f->error : 0;
      roothelper_free_feasibility_helper(s);
      return e;
    }
  }
  bool take = false;
  auto set_stop = [&] {
    f->stop_work = w;
    if (f->task) load_store(&f->copy->Env->OuterLimit, w);
  };
  if (f->stop_work < 0) {
    if (tree_incumbent_objective(s) < 5e99 || x || r->status != kMipInProgress) {
      set_stop();
    } else if (wait) {
      set_stop();
      take = true;
    } else {
      return 0;
    }
  }
  if (!take) {
    if (x) {
      take = true;
    } else if (f->decides || f->dive) {
      if (!wait) return 0;
      take = true;
    } else {
      // Nothing of it is needed any more.
      if (wait || f->stop_work > 0) roothelper_free_feasibility_helper(s);
      return 0;
    }
  }
  join_feas(f);
  int rc = 0;
  if (f->final_work < f->stop_work && f->error != 0) {
    rc = f->error;
  } else if (f->error != 0) {
    // Stopped before it ended: its error and outcome say nothing.
  } else if (f->final_work < f->stop_work) {
    if (f->outcome == kFeasInfeasible && !f->dive) {
      if (tree_incumbent_objective(s) >= 5e99 && r->status == kMipInProgress) r->status = kMipInfeasible;
    } else if (f->outcome == kFeasFound) {
      f->phase.store(kFeasTaken, std::memory_order_relaxed);
      if (x) {
        std::memcpy(x, f->x, sizeof(double) * static_cast<std::size_t>(f->ncols));
        if (taken) *taken = 1;
      } else {
        int result = 0;
        rc = solutionset_install_incumbent(s, nullptr, f->x, 0, kFeasHelperSource, 0, 0, 0, &result, work);
      }
    }
  }
  roothelper_free_feasibility_helper(s);
  return rc;
}

int roothelper_feasibility_helper_pending(const MipState* s) {
  const RootHelperSet* set = s ? roothelper_set_of(s) : nullptr;
  return set && set->feas ? 1 : 0;
}

void roothelper_free_feasibility_helper(MipState* s) {
  RootHelperSet* set = s ? roothelper_set_of(s) : nullptr;
  FeasibilityHelperRecord* f = set ? set->feas : nullptr;
  if (!f) return;
  if (f->task) {
    if (f->phase.load(std::memory_order_acquire) == kFeasRunning) misc_terminate_env(f->copy->Env);
    join_feas(f);
  }
  set->feas = nullptr;
  release_feas(f);
}

int roothelper_start_parallel_presolve(MipState* s, WorkTimer* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  if (param_int<kRowPresolve>(env) == 2) return 0;
  RootHelperSet* set = nullptr;
  if (int rc = roothelper_ensure_set(s, &set); rc != 0) return rc;
  if (set->presolve) return 0;
  void* block = start_fault(20) ? nullptr : malloc_calloc(env, 1, sizeof(ParallelPresolveRecord));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* p = new (block) ParallelPresolveRecord();
  p->state = s;
  p->env = env;
  p->rows = model->Data->NumConstrs;
  p->cols = model->Data->NumVars;
  if (int rc = start_fault(21) ? QRX_ERROR_OUT_OF_MEMORY : transform_copy_model(model, env, &p->copy); rc != 0) {
    release_presolve(p);
    return rc;
  }
  SolverEnv* ce = p->copy->Env;
  p->copy_env = ce;
  ce->ErrorMsg = nullptr;
  param_int<kRowPresolve>(ce) = 2;
  ce->UserCallback = nullptr;
  ce->LogCallback = nullptr;
  ce->LogCallbackData = nullptr;
  log_silence_copy(ce, env);
  param_int<kParOutputFlag>(ce) = -1;
  param_int<kRowDump>(ce) = 0;
  misc_reset_terminate(ce);
  timer_copy(&p->timer, work);
  p->task = start_fault(22) ? nullptr : thread_pool_submit(env, model_pool(model), presolve_main, p);
  if (!p->task) {
    release_presolve(p);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (long polls = 0;
       p->started.load(std::memory_order_acquire) == 0 && p->done.load(std::memory_order_acquire) == 0; ++polls) {
    if (polls < kWaitSpinPolls) {
      thread_spin_pause();
    } else {
      timespec ts{0, kWaitSleepNanos};
      nanosleep(&ts, nullptr);
    }
  }
  set->presolve = p;
  if (roothelper_test_on_start) roothelper_test_on_start(kPresolveHelperStartMark);
  return 0;
}

int roothelper_collect_parallel_presolve(MipState* s, int wait, WorkTimer* work) {
  RootHelperSet* set = roothelper_set_of(s);
  ParallelPresolveRecord* p = set ? set->presolve : nullptr;
  if (!p) return 0;
  const double w = work_value(work);
  // The helper publishes its work only at its end, so whether its result counts is
  // known only then: without wait it counts once it finished within our work.
  wait_until(p->done, 1);
  if (!wait && !(w > p->final_work.load(std::memory_order_relaxed))) return 0;
  thread_pool_wait(p->env, p->task);
  p->task = nullptr;
  int rc = p->result;
  // A copy whose presolve refuses its quadratic parts (the search's own model holds
  // them already rewritten) only brings nothing: the search goes on without it.
  if (rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) rc = 0;
  if (rc == 0 && p->kept) {
    model_free(&set->kept_model);
    set->kept_model = p->kept;
    p->kept = nullptr;
    // The kept model joins the model's environment, which outlives the copy's.
    restart_note_event_level(s, 1);
  }
  set->presolve = nullptr;
  release_presolve(p);
  return rc;
}

void roothelper_free_parallel_presolve(MipState* s) {
  RootHelperSet* set = s ? roothelper_set_of(s) : nullptr;
  ParallelPresolveRecord* p = set ? set->presolve : nullptr;
  if (!p) return;
  if (p->task) {
    if (p->done.load(std::memory_order_acquire) == 0) misc_terminate_env(p->copy_env);
    wait_until(p->done, 1);
    thread_pool_wait(p->env, p->task);
    p->task = nullptr;
  }
  set->presolve = nullptr;
  release_presolve(p);
}
