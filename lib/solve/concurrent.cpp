// The concurrent optimizers: one model solved by several private copies at once
// ("instances"), each with its own settings on its own thread; the result of one of
// them is kept.
//
// Instance 0 runs on the calling thread with the user's log and callback; the others
// run silently on pool threads. What the threads share: the instance table (each
// instance writes only its own record) and, on every instance environment, the
// concurrent stop flag, QUOR_PAR_VTIMELIMIT and the terminate word, which the first
// instance to finish writes for all. Those words are atomics; the finish fields of a
// record are published by a release store of done and read after an acquire load.
// Under the deterministic methods a losing LP instance is not interrupted: it stops
// when its own work reaches the winner's, so the outcome does not depend on timing.
#include "solve/concurrent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "model/transform.h"
#include "barrier/barsolve.h"
#include "lp/crossover.h"
#include "lp/lpsol.h"
#include "solve/sopt.h"
#include "lp/soptstatus.h"
#include "lp/soptpredual.h"
#include "lp/soptrun.h"
#include "model/savedsols.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "solve/optimize.h"
#include "runtime/querycb.h"
#include "solve/standins.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowCrossover = param_row("Crossover");
constexpr int kRowPreDual = param_row("PreDual");
constexpr int kRowInfUnbdInfo = param_row("InfUnbdInfo");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");
constexpr int kRowConcurrentMode = param_row("QUOR_PAR_CONCURRENTMODE");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowPrimDualSwitch = param_row("QUOR_PAR_PRIMDUALSWITCH");
constexpr int kRowConcurrentJobs = param_row("ConcurrentJobs");
constexpr int kRowDistributedMIPJobs = param_row("DistributedMIPJobs");
constexpr int kRowConcurrentMIP = param_row("ConcurrentMIP");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowWorkerLog = param_row("QUOR_PAR_WORKERLOG");
constexpr int kRowLogToConsole = param_row("LogToConsole");

constexpr int kMaxInstances = kConcurrentMaxInstances;
// Waiting: this many spin polls (the user's poll callback every kPollEvery of them)
// before falling back to 1 ms sleeps.
constexpr long kSpinPolls = 200000;
// With 200000 spin polls this gives 20 callbacks during the spin phase. Once sleeping, the
// callback runs after each 1 ms pause.
constexpr long kPollEvery = 10000;
// sopt_simplex_run's answer for a singular warm basis.
constexpr int kSimplexSingularStart = 100001;

// One racer's record, written by its own thread while it runs. The calling thread fills it before
// the start and reads the results after joining.
struct ConcurrentInstance {
  SolverModel* source;
  SolverModel* model;  // the instance's private copy
  int method;          // Method of the run (3, 4, 5), -1 for a crossover instance
  // The start of the shared table, through which a finishing instance reaches the environments of
  // the others.
  ConcurrentInstance* instances;
  // The pool task while it is still to be joined. It is null for instance 0, which runs on the
  // caller, and after a join.
  PoolTask* thread;
  int count;
  int index;
  // The instance's environment holds a pointer to this word, so a record must stay at its address
  // for as long as its model lives.
  std::int32_t terminate;  // the environment's second terminate word (atomic access)
  std::atomic<int> done;
  WorkTimer timer;
  double crossoverValue;
  double finishTime;
  double finishWork;
  int error;
  bool viaSolveModel;  // solved through the general solve (MIP or quadratic)
};

void store_flag(std::int32_t& word, std::int32_t v) {
  // Relaxed order is enough for a stop signal, because no other data is handed over with it.
  std::atomic_ref<std::int32_t>(word).store(v, std::memory_order_relaxed);
}

void atomic_lower(double& cell, double value) {
  std::atomic_ref<double> ref(cell);
  double cur = ref.load(std::memory_order_relaxed);
  // The cell only goes down. A failed exchange reloads cur, so if one thread stores 3 while
  // another tries 4, the second sees 3 and gives up.
  while (value < cur && !ref.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
  }
}

// A replacement time source set by concurrent_set_clock; while it is null, the wall clock is used.
std::atomic<ConcurrentClock> g_clock{nullptr};

double clock_now(int which) {
  const ConcurrentClock c = g_clock.load(std::memory_order_acquire);
  return c ? c(which) : malloc_wallclock();
}
// Tells an installed clock which moment is being asked for: the start of the race, an instance's
// finish, or the decision.
constexpr int kClockStart = 0, kClockFinish = 1, kClockNow = 2;

// Decides whether a result may stop the other instances. In mode 1 only an optimal one does. This
// set is wider than candidate_status, so a status such as 7 can stop the race and still not be
// picked as the LP winner.
bool accepted(const SolverEnv* env, int status) {
  if (param_int<kRowConcurrentMode>(env) == 1) return status == kStatusOptimal;
  return (status >= 2 && status <= 10) || status == 15 || status == 16;
}

// The status an instance ended with: the solution record's for a general solve, else
// the model's status word.
int instance_status(const ConcurrentInstance& r) {
  if (!r.model) return 11;
  // A general solve leaves its status in the solution record, so having no record is treated like
  // having no model, with status 11.
  if (r.viaSolveModel) return r.model->Saved ? r.model->Saved->Status : 11;
  return r.model->Status;
}

// The parts of the source's warm start that apply, carried into the instance.
int carry_warm_start(SolverModel* inst, SolverModel* src) {
  // A bit mask: bit 0 asks for the basis and bit 1 for the start values. Both parts can be carried
  // in one call.
  const int mode = model_lp_warm_start_mode(inst->Env, src);
  SolverEnv* env = inst->Env;
  const int n = src->Data->NumVars, m = src->Data->NumConstrs;
  if (mode & 1) {
    // A single array for both parts of the basis, the n variable entries first and the m
    // constraint entries behind them. The extra element keeps the size above zero for an empty
    // model.
    EnvBuffer<int> b;
    if (!b.alloc_zeroed(env, static_cast<std::size_t>(n + m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    // If no basis can be read, the instance simply starts without one; that is not treated as an
    // error.
    if (lpsol_get_basis(src, b.data(), b.data() + n) == 0) {
      if (int rc = model_set_warm_basis(inst, b.data(), b.data() + n); rc != 0) return rc;
      if (int rc = lpchg_update_model(inst); rc != 0) return rc;
    }
  }
  if ((mode & 2) && src->Warm && src->Warm->Values) {
    const WarmStart* ws = src->Warm;
    // The record is resized when it is missing or of another size, and the pointer is read again
    // afterwards because the resize may have replaced it.
    if (!inst->Warm || inst->Warm->Size != ws->Size) {
      if (int rc = model_resize_warm_start(inst); rc != 0) return rc;
    }
    WarmStart* dst = inst->Warm;
    if (!dst || dst->Size < n + m) return QRX_ERROR_OUT_OF_MEMORY;
    if (!dst->Values) {
      dst->Values = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n + m + 1)));
      if (!dst->Values) return QRX_ERROR_OUT_OF_MEMORY;
    }
    std::copy(ws->Values, ws->Values + n + m, dst->Values);
    dst->StartKind = ws->StartKind;
  }
  return 0;
}

// The body of one instance: a thread function, called directly for instance 0.
void concurrent_worker(void* arg) {
  auto* r = static_cast<ConcurrentInstance*>(arg);
  SolverModel* inst = r->model;
  SolverEnv* ie = inst->Env;
  // If the warm start cannot be carried over, the solve is skipped. The finish fields and done are
  // still written below, so the waiting thread is not left hanging.
  int rc = carry_warm_start(inst, r->source);
  if (rc == 0) {
    // Tells the instance on the calling thread, marked 1, from those on pool threads, marked 2.
    // Both marks are cleared once the solve returns.
    const std::int32_t mark = r->index == 0 ? 1 : 2;
    ie->ConcurrentMark = mark;
    ie->ConcurrentLead = mark;
    // A crossover instance stays a crossover even on a quadratic model, since its method of -1 is
    // tested first.
    r->viaSolveModel = r->method != -1 && (misc_model_is_mip(inst) || misc_model_is_quadratic(inst));
    if (r->viaSolveModel)
      rc = solve_model(inst, &r->timer);
    else if (r->method == -1)
      rc = crossover_run(inst, 0, &r->timer);
    else
      rc = sopt_lp_optimize(inst, &r->timer);
    ie->ConcurrentMark = 0;
    ie->ConcurrentLead = 0;
  }
  if (rc == 0 && accepted(ie, instance_status(*r))) {
    // This instance won its race: stop the others, at once only where the outcome
    // need not be reproducible.
    const bool atOnce = r->viaSolveModel || r->method == 3;
    const double work = r->timer.work;
    for (int k = 0; k < r->count; ++k) {
      ConcurrentInstance& o = r->instances[k];
      if (!o.model) continue;
      SolverEnv* oe = o.model->Env;
      store_flag(oe->ConcurrentStop, 1);
      // The limit comes down to the finisher's own work. If one instance finishes at 8e9 and
      // another later at 5e9, the limit ends at 5e9, whichever thread gets here first.
      atomic_lower(param_dbl<kRowVTimeLimit>(oe), work);
      if (atOnce && oe->TerminateFlags[1]) store_flag(*oe->TerminateFlags[1], 1);
    }
  }
  r->finishTime = clock_now(kClockFinish);
  r->finishWork = rc == 0 ? r->timer.work : 0.0;
  r->error = rc;
  // Must remain the last write to the record. The release order makes the finish fields and the
  // model's results visible to a thread that reads 1 here with acquire.
  r->done.store(1, std::memory_order_release);
}

void worker_task(void* arg) { concurrent_worker(arg); }

int concurrent_wait_instance(SolverEnv* env, ConcurrentInstance* r, int* errorOut) {
  // Without a thread there is nothing to wait for: either the instance ran on the caller or it has
  // been joined before. Only its error is picked up then.
  if (r->thread) {
    long polls = 0;
    while (r->done.load(std::memory_order_acquire) == 0) {
      if (polls < kSpinPolls) {
        if (polls % kPollEvery == 0) poll_callback(env, nullptr);
        thread_spin_pause();
      } else {
        misc_sleep_us(1000);
        poll_callback(env, nullptr);
      }
      ++polls;
    }
    // done is set shortly before the task function returns, so the pool task is still joined
    // before the record may be reused or freed.
    thread_pool_wait(env, r->thread);
    r->thread = nullptr;
  }
  // errorOut changes only on failure. Over a loop of waits the last failing instance determines
  // the code.
  if (r->error != 0) *errorOut = r->error;
  return r->error;
}

// Asks instances to stop and joins them. It may be called again on the same table, because joined
// records have a null thread; the error paths rely on this, as the table's destructor calls it
// once more.
void concurrent_stop_all(SolverEnv* env, ConcurrentInstance* table, int n) {
  for (int k = 0; k < n; ++k) {
    ConcurrentInstance& r = table[k];
    if (r.model) store_flag(r.model->Env->ConcurrentStop, 1);
    if (r.thread) {
      thread_pool_wait(env, r.thread);
      r.thread = nullptr;
    }
  }
}

// The instance table of a run: every started instance is joined and every copy freed
// on every path.
struct InstanceTable {
  SolverEnv* env;
  // Held in place because the records, the pool tasks and the instance environments all point into
  // this array. The table must not be copied or moved while it is in use.
  ConcurrentInstance rec[kMaxInstances];
  int used = 0;
  explicit InstanceTable(SolverEnv* e) : env(e) {
    for (ConcurrentInstance& r : rec) {
      r.source = nullptr;
      r.model = nullptr;
      r.method = 0;
      r.instances = rec;
      r.thread = nullptr;
      r.count = 0;
      r.index = 0;
      r.terminate = 0;
      r.done.store(0, std::memory_order_relaxed);
      r.timer = WorkTimer{};
      r.crossoverValue = 0;
      r.finishTime = 0;
      r.finishWork = 0;
      r.error = 0;
      r.viaSolveModel = false;
    }
  }
  ~InstanceTable() {
    // All threads are joined before the first model is freed, since a finishing instance writes
    // into the environments of the others.
    concurrent_stop_all(env, rec, used);
    for (int k = 0; k < used; ++k) {
      if (SolverModel* m = rec[k].model) {
        // A log handle borrowed from the caller is detached first, so that freeing the copy does
        // not touch the caller's log.
        if (m->Env->LogStream == env->LogStream) m->Env->LogStream = nullptr;
        model_free(&rec[k].model);
      }
    }
  }
};

// Record k filled and its private copy made, its environment linked to the caller's.
int make_instance(SolverModel* model, InstanceTable& t, int k, int n, int method, WorkTimer* timer,
                  SolverEnv* envTemplate) {
  SolverEnv* env = model->Env;
  ConcurrentInstance& r = t.rec[k];
  r.source = model;
  r.method = method;
  r.count = n;
  r.index = k;
  r.terminate = 0;
  r.error = 0;
  r.crossoverValue = 0;
  // The instance continues from the caller's timer, so its work figures include what was spent
  // before the race.
  timer_copy(&r.timer, timer);
  // Raised before the copy is made, so a record that is only half set up is still covered by the
  // destructor.
  t.used = std::max(t.used, k + 1);
  if (int rc = transform_copy_model(model, env, &r.model); rc != 0) return rc;
  SolverModel* inst = r.model;
  // A user's concurrent environment replaces the copied one. The new copy is made before the old
  // is released, so a failure leaves the instance with a usable environment.
  if (envTemplate) {
    SolverEnv* fresh = nullptr;
    if (int rc = param_env_copy(envTemplate, &fresh, 0); rc != 0) return rc;
    param_env_release(&inst->Env);
    inst->Env = fresh;
  }
  SolverEnv* ie = inst->Env;
  ie->TerminateFlags[0] = env->TerminateFlags[0];
  // Slots 0 and 2 stay tied to the caller's words, so a termination request there reaches all
  // instances. Slot 1 is private, which lets the race stop one instance without stopping the
  // caller.
  ie->TerminateFlags[1] = &r.terminate;
  ie->TerminateFlags[2] = env->TerminateFlags[2];
  ie->TerminateOwn = 0;
  ie->ConcurrentStop = 0;
  ie->OuterLimitLink = env->OuterLimitLink;
  // Cleared after the template was applied, so job settings in a user's concurrent environment do
  // not carry into the race.
  param_int<kRowConcurrentJobs>(ie) = 0;
  param_int<kRowDistributedMIPJobs>(ie) = 0;
  inst->Root = model->Root;
  if (k >= 1) {
    log_silence_copy(ie, env);
  } else {
    // The caller's log: its file handle is borrowed and given back before the copy goes.
    if (env->LogStream && !ie->LogStream) ie->LogStream = env->LogStream;
    if (int rc = querycb_inherit_callbacks(env, ie, inst); rc != 0) return rc;
  }
  return 0;
}

// Starts instances 1 to n-1 on pool threads. Every instance is set up first: a finished
// instance writes the stop words of all the others, which must exist by then.
int start_instances(SolverModel* model, InstanceTable& t, int n) {
  for (int k = 1; k < n; ++k) {
    t.rec[k].thread = thread_pool_submit(model->Env, model_pool(model), worker_task, &t.rec[k]);
    // Instances already started keep running on this return. The caller's error path stops and
    // joins them.
    if (!t.rec[k].thread) return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

SolveStats* ensure_stats(SolverModel* model) {
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(model->Env, 1, sizeof(SolveStats)));
    if (model->Stats) model_clear_solve_stats(model->Env, model->Stats);
  }
  return model->Stats;
}

int solve_alone(SolverModel* model, WorkTimer* timer) {
  // Method 1 is dual simplex. The value remains in the environment after the return.
  param_int<kRowMethod>(model->Env) = 1;
  const int rc = sopt_lp_optimize(model, timer);
  attributes_bind_simplex_results(model);
  return rc;
}

// The model takes a winner's outcome by a quiet simplex run from the winner's basis, so
// that it keeps its own data (an instance's copy lacks what only the model holds). The
// winner's Markowitz tolerance goes along.
int run_from_winner(SolverModel* model, SolverModel* wm, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int nv = wm->Data->NumVars, nr = wm->Data->NumConstrs;
  EnvBuffer<int> basis;
  bool haveBasis = false;
  if (lpsol_has_basis(wm)) {
    if (!basis.alloc_zeroed(env, static_cast<std::size_t>(nv + nr) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    haveBasis = lpsol_get_basis(wm, basis.data(), basis.data() + nv) == 0;
  }
  // The output level is saved because an optimal winner's cleanup runs silently. It is put back
  // before the return code is tested, so an error does not leave the log switched off.
  const int output = param_int<kParOutputFlag>(env);
  if (wm->Simplex) param_dbl<kRowMarkowitzTol>(env) = work_model_simplex(wm)->MarkowitzTol;
  if (wm->Status == kStatusOptimal) param_int<kParOutputFlag>(env) = -1;
  const double before = model->Stats ? model->Stats->IterCount : 0.0;
  const int side = wm->Status == kStatusInfeasible ? 1 : 0;
  // Without a usable basis both basis pointers are null and the run starts from scratch, as in the
  // retry below.
  int rc = sopt_simplex_run(model, side, haveBasis ? basis.data() : nullptr, haveBasis ? basis.data() + nv : nullptr,
                            nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == kSimplexSingularStart) {
    // The winner's basis is singular on the model's own data: the simplex starts afresh.
    work_release(&model->Simplex);
    rc = sopt_simplex_run(model, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  param_int<kParOutputFlag>(env) = output;
  if (rc != 0) return rc;
  const double extra = (model->Stats ? model->Stats->IterCount : 0.0) - before;
  if (extra > 0) log_printf(env, "Extra simplex iterations for concurrent cleanup: %d\n", static_cast<int>(extra));
  return 0;
}

// The statuses that can win an LP race. Others, such as 9 or 15, lead to the branch without a
// winner.
bool candidate_status(int s) { return s >= 2 && s <= 6; }

}  // namespace

int concurrent_lp_plan(SolverModel* model, ConcurrentLpPlan* out) {
  ConcurrentLpPlan& pl = *out;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int c = model->NumConcurrentEnvs;
  const int S = thread_default_threads(env);
  // A count of 0 is itself an answer: the caller then solves the model alone with dual simplex.
  pl.count = 0;
  pl.plan = 0;
  pl.threads = S;
  pl.barrierThreads = 1;
  std::fill(pl.method, pl.method + kMaxInstances, kConcurrentKeep);
  std::fill(pl.threadCount, pl.threadCount + kMaxInstances, kConcurrentKeep);
  std::fill(pl.predual, pl.predual + kMaxInstances, kConcurrentKeep);
  if (c > 0) {
    int b = 0;
    for (int k = 0; k < c; ++k) {
      const SolverEnv* ce = model->ConcurrentEnvs ? model->ConcurrentEnvs[k] : nullptr;
      if (!ce) {
        errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Concurrent environment %d missing", k);
        return QRX_ERROR_INVALID_ARGUMENT;
      }
      const int m = param_int<kRowMethod>(ce);
      if (m < 0 || m > 2) {
        errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Concurrent sub-algorithm must be simplex or barrier");
        return QRX_ERROR_INVALID_ARGUMENT;
      }
      // Counts the barrier environments that leave Threads open; these share the threads the other
      // instances do not need.
      if (m == 2 && param_int<kRowThreads>(ce) <= 0) ++b;
    }
    // One thread is set aside for each instance and the rest is split among the open barriers.
    // With 8 threads, 3 environments and one open barrier that gives (8 - 3) / 1 + 1 = 6, and 6 +
    // 1 + 1 fills the machine.
    if (b > 0 && c < S) pl.barrierThreads = (S - c) / b + 1;
    // A single environment makes no race, so the count stays 0, but only after its method has been
    // checked.
    if (c == 1) return 0;
    pl.count = std::min(c, kMaxInstances);
    for (int k = 0; k < pl.count; ++k) {
      const SolverEnv* ce = model->ConcurrentEnvs[k];
      pl.method[k] = param_int<kRowMethod>(ce);
      pl.threadCount[k] = pl.method[k] == 2 && param_int<kRowThreads>(ce) <= 0 ? pl.barrierThreads : 1;
    }
    return 0;
  }
  // Models of up to 499 variables, or a single thread, do not get a race.
  if (d->NumVars <= 499 || S < 2) return 0;
  const int method = param_int<kRowMethod>(env);
  // More than four threads run three methods and two threads run two. With three or four, the
  // third method joins only when RelaxHint is positive.
  int p = S > 4 ? 3 : S == 2 ? 2 : (env->RelaxHint > 0 ? 3 : 2);
  int n = p;
  if (method == 5) {
    p = -2;
    n = 2;
    double ratio = 0;
    // Racing the dual model too needs an undecided PreDual, fewer than ten rows per column, and a
    // heuristic that does not settle on the primal model. Three threads then give n = 3 and plan
    // -3, four or more give 4 and -4.
    if (param_int<kRowPreDual>(env) == -1 && d->NumConstrs < 10 * d->NumVars &&
        sopt_predual_choice(env, model, d, nullptr, &ratio) != kPredualPrimal) {
      n = std::min(S, 4);
      p = -n;
    }
  }
  pl.count = n;
  pl.plan = p;
  if (p > 0) {
    // Barrier on the threads the simplex instances leave, dual and primal simplex on one each.
    pl.method[0] = 2;
    // With 8 threads and three instances barrier gets 8 - 3 + 1 = 6, and the two simplex runs take
    // one each.
    pl.threadCount[0] = S - p + 1;
    pl.method[1] = 1;
    pl.threadCount[1] = 1;
    if (p == 3) {
      pl.method[2] = 0;
      pl.threadCount[2] = 1;
    }
    return 0;
  }
  // Primal and dual simplex, and with more threads both again on the dual model.
  constexpr int methods[4] = {0, 1, 1, 0};
  for (int k = 0; k < n; ++k) {
    pl.method[k] = methods[k];
    pl.threadCount[k] = 1;
  }
  // With three instances the first keeps its PreDual setting, while the two dual simplex runs are
  // fixed to the primal and the dual model. With four, both methods run on both models.
  if (n == 4) pl.predual[0] = 0;
  if (n >= 3) pl.predual[1] = 0;
  if (n >= 3) pl.predual[2] = 1;
  if (n >= 4) pl.predual[3] = 1;
  return 0;
}

// Returns the index of the winner, or -1 if no instance qualifies. Less work wins, and as the
// comparison is strict, equal work goes to the lower index whatever the order of finishing.
int concurrent_choose_winner(const ConcurrentOutcome* outcomes, int n, int mode) {
  int w = -1;
  for (int k = 0; k < n; ++k) {
    const ConcurrentOutcome& o = outcomes[k];
    if (o.error != 0 || !candidate_status(o.status)) continue;
    if (w < 0) {
      w = k;
      continue;
    }
    const bool less = o.work < outcomes[w].work;
    // In mode 1 an optimal result beats any other, whatever the work. With optimal at work 5 and
    // infeasible at work 3, mode 1 keeps the first and the other modes take the second.
    if (mode == 1) {
      const bool opt = o.status == kStatusOptimal, wOpt = outcomes[w].status == kStatusOptimal;
      if ((opt && !wOpt) || (opt == wOpt && less)) w = k;
    } else if (less) {
      w = k;
    }
  }
  return w;
}

// Passing null brings back the wall clock. The release store pairs with the acquire load in
// clock_now.
void concurrent_set_clock(ConcurrentClock clock) { g_clock.store(clock, std::memory_order_release); }

int concurrent_lp(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int infUnbd = param_int<kRowInfUnbdInfo>(env);
  const int mode = param_int<kRowConcurrentMode>(env);
  // Saved because run_from_winner overwrites the parameter with the winner's value; it is restored
  // right after that run.
  const double markowitz = param_dbl<kRowMarkowitzTol>(env);
  const int method = param_int<kRowMethod>(env);
  const bool pwl = model->Data->NumPWLObjVars > 0;
  const int c = model->NumConcurrentEnvs;

  ConcurrentLpPlan plan;
  if (int rc = concurrent_lp_plan(model, &plan); rc != 0) return rc;
  if (plan.count == 0) return solve_alone(model, timer);
  const int n = plan.count, p = plan.plan;

  const char* name = method == 3 ? "Concurrent LP optimizer" : "Deterministic concurrent LP optimizer";
  log_printf(env, "\n");
  if (c > 0) {
    log_printf(env, "%s: user settings\n", name);
    log_printf(env, "Showing first log only...\n");
  } else if (p == 2 || p == 3) {
    log_printf(env, p == 2 ? "%s: dual simplex and barrier\n" : "%s: primal simplex, dual simplex, and barrier\n",
               name);
    log_printf(env, "Showing barrier log only...\n");
  } else {
    log_printf(env, p == -2 ? "%s: primal and dual simplex\n" : "%s: primal and dual simplex (primal and dual model)\n",
               name);
    log_printf(env, "Showing first log only...\n");
  }
  log_printf(env, "\n");
  const double start = clock_now(kClockStart);

  InstanceTable t(env);
  int err = 0;
  bool forcedCrossover = false;
  const bool startRule = model_has_primal_dual_start(model) != 0;
  for (int k = 0; k < n && err == 0; ++k) {
    err = make_instance(model, t, k, n, method, timer, c > 0 ? model->ConcurrentEnvs[k] : nullptr);
    if (err != 0) break;
    SolverEnv* ie = t.rec[k].model->Env;
    // Set in the instance even when it came from a user's environment, and switched off for a
    // piecewise-linear objective.
    param_int<kRowInfUnbdInfo>(ie) = pwl ? 0 : infUnbd;
    const auto start_rule = [&] {
      if (param_int<kRowCrossover>(ie) < 1 && startRule) param_int<kRowCrossover>(ie) = 3;
    };
    const auto switch_rule = [&] {
      if (env->RelaxHint == 2) param_int<kRowPrimDualSwitch>(ie) = 0;
    };
    // The keep marker leaves the instance's own value alone, so settings that the plan does not
    // decide survive from its environment.
    if (plan.method[k] != kConcurrentKeep) param_int<kRowMethod>(ie) = plan.method[k];
    if (plan.threadCount[k] != kConcurrentKeep) param_int<kRowThreads>(ie) = plan.threadCount[k];
    if (plan.predual[k] != kConcurrentKeep) param_int<kRowPreDual>(ie) = plan.predual[k];
    // The model takes over an optimal result by simplex from the winner's basis, so the barrier
    // instance of the built-in plans is not left without crossover. User environments keep their
    // choice.
    if (p > 0 && k == 0 && param_int<kRowCrossover>(ie) == 0) {
      param_int<kRowCrossover>(ie) = 1;
      forcedCrossover = true;
    }
    // Primal simplex instances of the default plans: a primal and dual start feeds a
    // crossover, and a MIP relaxation keeps them from switching sides.
    if ((p == 3 && k == 2) || (p < 0 && k == 0)) start_rule();
    // Picks the instances running primal simplex: the third in the three-method plan, the first
    // and fourth in the simplex-only plans. With fewer than four instances, index 3 does not
    // occur.
    if ((p == 3 && k == 2) || (p < 0 && (k == 0 || k == 3))) switch_rule();
  }
  if (err == 0) err = start_instances(model, t, n);
  if (forcedCrossover) log_printf(env, "Warning: Concurrent optimizer requires crossover - forcing it on\n");

  ConcurrentInstance* W = nullptr;
  double earliest = 1e100;
  SolveStats* st = nullptr;
  if (err == 0) {
    concurrent_worker(&t.rec[0]);
    st = ensure_stats(model);
    if (!st) err = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (err == 0) {
    ConcurrentOutcome outcome[kMaxInstances];
    // The loop goes on after an error, so all instances are joined. One failed instance still
    // fails the whole solve, because err is tested before a winner is used.
    for (int k = 0; k < n; ++k) {
      ConcurrentInstance& r = t.rec[k];
      concurrent_wait_instance(env, &r, &err);
      earliest = std::min(earliest, r.finishTime);
      outcome[k] = {r.model->Status, r.finishWork, r.error};
      if (k == 0 && env->UserCallback && env->CbState && r.model->Env->CbState)
        querycb_raise_work(env->CbState, r.timer.work);
    }
    if (const int w = concurrent_choose_winner(outcome, n, mode); w >= 0) W = &t.rec[w];
  }

  // Taken before the cleanup run, so the reported seconds leave out the time of taking over the
  // winner's result.
  const double now = malloc_wallclock();
  const double decided = clock_now(kClockNow);
  if (err == 0 && !W) {
    // No winner: one instance's outcome stands.
    ConcurrentInstance* ch = &t.rec[0];
    // Under the deterministic methods the instance with the least finish work stands, which does
    // not depend on who finished first.
    if (method != 3) {
      for (int k = 1; k < n; ++k)
        if (t.rec[k].finishWork < ch->finishWork) ch = &t.rec[k];
    } else if (t.rec[0].model->Status == 11 && n > 1) {
      // With Method 3, instance 0 stands unless it ended with status 11. Then the first other
      // instance with status 7, 9, 15 or 16 takes its place, since that status says why the race
      // stopped.
      for (int k = 1; k < n; ++k) {
        const int s = t.rec[k].model->Status;
        if (s == 7 || s == 9 || s == 15 || s == 16) {
          ch = &t.rec[k];
          break;
        }
      }
    }
    if (timer) timer_max(&timer->work, &ch->timer);
    // No run was made on the model itself here, so old simplex data must not remain beside the
    // status copied in next.
    work_release(&model->Simplex);
    model->Status = ch->model->Status;
    if (const SolveStats* cs = ch->model->Stats) {
      st->IterCount += cs->IterCount;
      st->BarIterCount = cs->BarIterCount;
    }
  } else if (err == 0) {
    SolverModel* wm = W->model;
    if (timer) timer_max(&timer->work, &W->timer);
    if (method != 3 && mode != 1) {
      // The time between the first finish and the decision, which is the price of waiting for the
      // losers under the deterministic methods.
      const double spin = decided - earliest;
      if (method == 4 && spin > std::max(0.1, 0.1 * (decided - start)))
        log_printf(env, "Concurrent spin time: %.2fs (can be avoided by choosing Method=3)\n", spin);
      else
        log_printf(env, "Concurrent spin time: %.2fs\n", spin);
    }
    const int ws = wm->Status;
    // Statuses 3 to 5 are rerun on the model only if InfUnbdInfo asks for the extra information.
    // Otherwise the status is copied and no simplex data is kept.
    if (ws == kStatusOptimal || (ws >= 3 && ws <= 5 && infUnbd == 1)) {
      err = run_from_winner(model, wm, timer);
      param_dbl<kRowMarkowitzTol>(env) = markowitz;
      // Read again because the run may have replaced the statistics record.
      st = model->Stats;
    } else {
      work_release(&model->Simplex);
      model->Status = ws;
    }
    if (err == 0 && wm->Stats && st) {
      // The winner's iterations are added to those already counted on the model, so 1200 in the
      // race and 3 in the cleanup are reported as 1203 when nothing was counted before.
      st->IterCount += wm->Stats->IterCount;
      st->BarIterCount = wm->Stats->BarIterCount;
    }
  }

  if (err == 0) {
    log_printf(env, "\n");
    const double seconds = timer && timer->start >= 0 ? now - timer->start : 0.0;
    if (param_int<kParOutputFlag>(env) >= 0 && st) st->Dbl[kStatsRunTime] = seconds;
    const double iters = st ? st->IterCount : 0.0;
    if (W) {
      const SolverEnv* we = W->model->Env;
      const int wmethod = param_int<kRowMethod>(we);
      if (st) st->ConcurrentWinMethod = wmethod;
      const char* suffix = "";
      // The model is named only in plans of three or four instances, where both the primal and the
      // dual model were in the race.
      if (p < -2 && param_int<kRowPreDual>(we) != -1)
        suffix = param_int<kRowPreDual>(we) != 0 ? " (dual model)" : " (primal model)";
      log_printf(env, wmethod == 0 ? "Solved with primal simplex%s\n"
                      : wmethod == 1 ? "Solved with dual simplex%s\n"
                                     : "Solved with barrier%s\n",
                 suffix);
      if (!env->NoLpSummary)
        log_printf(env, "Solved in %.0f iterations and %.2f seconds (%.2f work units)\n", iters, seconds,
                   timer ? timer->work / 1e9 : 0.0);
    } else if (!env->NoLpSummary) {
      log_printf(env, "Stopped in %.0f iterations and %.2f seconds (%.2f work units)\n", iters, seconds,
                 timer ? timer->work / 1e9 : 0.0);
    }
  } else {
    // The table's destructor would join the threads too, but only at the return. Stopping them
    // here ensures none is running when the results are bound.
    concurrent_stop_all(env, t.rec, t.used);
  }
  if (err == 0 && !env->NoLpSummary) err = sopt_log_status(model, timer);
  attributes_bind_simplex_results(model);
  return err;
}

int concurrent_mip(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int mode = param_int<kRowConcurrentMode>(env);
  const int ncols = model->Data->NumVars;
  // Multiplying by sigma turns a maximization into a minimization, so the merge below can take the
  // smallest objective and the largest bound in both cases.
  const double sigma = model->Data->ObjSense < 0 ? -1.0 : 1.0;
  const int c = model->NumConcurrentEnvs;
  if (!model->Saved) {
    if (savedsols_create(env, &model->Saved) != 0) return QRX_ERROR_OUT_OF_MEMORY;
  }
  model->Saved->ConcurrentWinner = -1;
  if (misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Concurrent MIP with multiple scenarios not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  const int S = thread_default_threads(env);
  const char* name = "Concurrent MIP optimizer";
  int n, P = 1;
  if (c == 0) {
    // At least one instance and no more than there are threads. With 16 threads and ConcurrentMIP
    // at 3, each gets 16 / 3 = 5 threads and one stays idle.
    n = std::max(1, std::min(S, param_int<kRowConcurrentMIP>(env)));
    P = S / n;
    log_printf(env, "\n");
    if (P <= 1)
      log_printf(env, "%s: %d concurrent instances (1 thread per instance)\n", name, n);
    else
      log_printf(env, "%s: %d concurrent instances (%d threads per instance)\n", name, n, P);
    log_printf(env, "\n");
  } else {
    int b = 0, s = 0;
    for (int k = 0; k < c; ++k) {
      const SolverEnv* ce = model->ConcurrentEnvs ? model->ConcurrentEnvs[k] : nullptr;
      if (!ce) {
        errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Concurrent environment %d missing", k);
        return QRX_ERROR_INVALID_ARGUMENT;
      }
      const int th = param_int<kRowThreads>(ce);
      if (th <= 0)
        ++b;
      else
        s += th;
    }
    // With 16 threads and environments asking for 4, 0 and 0, the two open ones get (16 - 2 - 4) /
    // 2 + 1 = 6 each, and 4 + 6 + 6 uses them all.
    if (b > 0 && b + s < S) P = (S - b - s) / b + 1;
    n = c;
    log_printf(env, "\n");
    log_printf(env, "%s: %d concurrent instances\n", name, n);
    log_printf(env, "\n");
  }
  n = std::min(n, kMaxInstances);

  // The searches' list on the root model. Declared before the table, so it is taken
  // off the model and goes only after every instance has been joined and freed.
  SolverModel* root = model->Root ? model->Root : model;
  ConcurrentMipList list;
  concurrent_mip_list_reset(&list);
  struct ListGuard {
    SolverModel* root;
    // Destruction runs in reverse order of declaration: the table first joins and frees the
    // instances, then this guard clears the pointer, and only then does the list itself go.
    ~ListGuard() { root->ConcurrentList = nullptr; }
  } listGuard{root};
  InstanceTable t(env);
  int err = 0;
  for (int k = 0; k < n && err == 0; ++k) {
    err = make_instance(model, t, k, n, 0, timer, c > 0 ? model->ConcurrentEnvs[k] : nullptr);
    if (err != 0) break;
    SolverEnv* ie = t.rec[k].model->Env;
    if (k >= 1 && param_int<kRowWorkerLog>(env) && env->LogStream) {
      const char* logName = param_str<param_row("LogFile")>(env);
      char path[600];
      const int len = std::snprintf(path, sizeof path, "%s.%d", logName ? logName : "", k);
      // Without a log file name no worker log is opened. Otherwise instance 1 of "run.log" writes
      // to "run.log.1".
      if (len >= 1 && len <= 511 && logName && logName[0]) {
        if (log_open_file(ie, path, nullptr, 0) == 0) {
          // The copy was silenced when it was made. Output is turned on again for the file only,
          // so the console still shows just instance 0.
          param_int<kRowLogToConsole>(ie) = 0;
          param_int<kParOutputFlag>(ie) = 1;
        }
      }
    }
    if (c == 0) {
      param_int<kRowThreads>(ie) = P;
      // The seeds differ by the instance index, so that equally configured searches take different
      // paths.
      param_int<kRowSeed>(ie) = param_int<kRowSeed>(env) + k;
    } else if (param_int<kRowThreads>(ie) == 0) {
      param_int<kRowThreads>(ie) = P;
    }
    // Keeps an instance's own solve from splitting into another concurrent race.
    param_int<kRowConcurrentMIP>(ie) = 1;
    list.slot[k].model = t.rec[k].model;
    list.slot[k].env = ie;
    list.count = k + 1;
  }
  // In place before any search starts, so every search finds it when it begins.
  if (err == 0) root->ConcurrentList = &list;
  if (err == 0) err = start_instances(model, t, n);

  ConcurrentInstance* W = nullptr;
  if (err == 0) {
    concurrent_worker(&t.rec[0]);
    for (int k = 0; k < n; ++k) {
      ConcurrentInstance& r = t.rec[k];
      concurrent_wait_instance(env, &r, &err);
      if (r.error != 0) continue;
      const int s = instance_status(r);
      // Wider than the LP rule: a search ended by a limit can win as well, because its solutions
      // and bounds are still of use.
      if (!((s >= 2 && s <= 10) || s == 15 || s == 16)) continue;
      if (mode == 1) {
        const bool wOpt = W && instance_status(*W) == kStatusOptimal;
        // The same rule as concurrent_choose_winner in mode 1: optimal first, then less work, with
        // ties going to the earlier instance.
        if (!W || (s == kStatusOptimal && !wOpt) || ((s == kStatusOptimal) == wOpt && r.finishWork < W->finishWork))
          W = &r;
      } else if (!W || r.finishWork < W->finishWork) {
        W = &r;
      }
      if (k == 0 && env->UserCallback && env->CbState) querycb_raise_work(env->CbState, r.timer.work);
    }
  }

  if (err == 0) {
    double bestObj = 1e100, bestBound = -1e100, bestBoundC = -1e100, bestPool = -1e100;
    for (int k = 0; k < n; ++k) {
      const SavedSolutionStore* ss = t.rec[k].model->Saved;
      if (!ss) continue;
      // For a maximization with objectives 10 and 12 this compares -10 and -12, and the final
      // multiplication by sigma gives 12.
      if (ss->SolCount > 0) bestObj = std::min(bestObj, sigma * ss->ObjVal);
      // A search stopped before it proved any bound keeps the record's "no bound" value:
      // only an infeasible end proves an infinite bound.
      const bool proven = instance_status(t.rec[k]) == kStatusInfeasible;
      // All instances solve the same problem, so a bound proven by one holds for all and the
      // tightest may be kept.
      if (proven || std::fabs(ss->ObjBound) < kSolverInfinity) bestBound = std::max(bestBound, sigma * ss->ObjBound);
      // The unrounded bound is merged on its own: the rounded one claims more.
      if (proven || std::fabs(ss->ObjBoundC) < kSolverInfinity)
        bestBoundC = std::max(bestBoundC, sigma * ss->ObjBoundC);
      if (proven || std::fabs(ss->PoolObjBound) < kSolverInfinity)
        bestPool = std::max(bestPool, sigma * ss->PoolObjBound);
    }
    if (int rc = savedsols_init(model); rc != 0) err = rc;
    for (int k = 0; k < n && err == 0; ++k) {
      const SavedSolutionStore* ss = t.rec[k].model->Saved;
      if (!ss) continue;
      for (int i = 0; i < ss->Count && err == 0; ++i) {
        int added = 0;
        // Solutions go into the model's own store one at a time, so the final count is what that
        // store kept and not the sum over the instances.
        if (const double* x = savedsols_solution(ss, i)) err = savedsols_add_solution(model, x, &added);
      }
    }
    SavedSolutionStore* rs = model->Saved;
    if (err == 0 && rs->Count > 0) {
      if (!rs->X) rs->X = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(ncols + 1)));
      if (!rs->X)
        err = QRX_ERROR_OUT_OF_MEMORY;
      else
        std::copy(savedsols_solution(rs, 0), savedsols_solution(rs, 0) + ncols, rs->X);
    }
    if (err == 0) {
      // Status and counters come from one instance, the winner or else instance 0. They are not
      // summed, unlike the solutions and bounds, which are merged from all.
      const ConcurrentInstance& ch = W ? *W : t.rec[0];
      if (const SavedSolutionStore* cs = ch.model->Saved) {
        rs->Status = cs->Status;
        rs->NodeCount = cs->NodeCount;
        rs->OpenNodeCount = cs->OpenNodeCount;
        rs->FirstSolNode = cs->FirstSolNode;
        rs->IterCount = cs->IterCount;
        rs->BarIterCount = cs->BarIterCount;
        rs->Threads = cs->Threads;
      } else {
        rs->Status = 11;
      }
      // Searches prune against each other's incumbents: no bound of theirs passes the best.
      if (bestObj < 1e100) {
        // In the minimization sense, a bound of 10.4 beside a solution of 10 is cut back to 10.
        bestBound = std::min(bestBound, bestObj);
        bestBoundC = std::min(bestBoundC, bestObj);
      }
      rs->ObjVal = sigma * bestObj;
      rs->ObjBound = sigma * bestBound;
      rs->ObjBoundC = sigma * bestBoundC;
      rs->PoolObjBound = sigma * bestPool;
      rs->SolCount = rs->Count;
      if (timer) timer_max(&timer->work, &ch.timer);
      if (W) {
        log_printf(env, "\n");
        log_printf(env, "Instance %d was solved\n", W->index);
        rs->ConcurrentWinner = W->index;
      }
    }
  }
  if (err != 0) {
    concurrent_stop_all(env, t.rec, t.used);
    if (model->Saved) model->Saved->Status = 11;
  }
  // Reached on success and on failure; err is passed on so the report can tell them apart.
  solve_mip_report(model, timer, err);
  return err;
}

// Races two crossovers from the same barrier solution, one with Crossover 1 and one with 3, on one
// thread each. The model then takes the result of the one that needed less work.
int concurrent_cleanup_solve(SolverModel* model, WorkTimer* timer, double crossoverValue) {
  SolverEnv* env = model->Env;
  const int infUnbd = param_int<kRowInfUnbdInfo>(env);
  InstanceTable t(env);
  int err = 0;
  for (int i = 0; i < 2 && err == 0; ++i) {
    err = make_instance(model, t, i, 2, -1, timer, nullptr);
    if (err != 0) break;
    ConcurrentInstance& r = t.rec[i];
    r.crossoverValue = crossoverValue;
    SolverModel* inst = r.model;
    SolverEnv* ie = inst->Env;
    inst->Data->Kind = model->Data->Kind;
    param_int<kRowThreads>(ie) = 1;
    inst->Status = model->Status;
    // Each instance gets its own copy of the barrier solution, so the two crossovers do not work
    // on shared data.
    if (int rc = barsolve_copy_solution(model, &inst->Barrier); rc != 0) {
      err = rc;
      break;
    }
    param_int<kRowCrossover>(ie) = i == 0 ? 1 : 3;
  }
  if (err == 0) err = start_instances(model, t, 2);
  ConcurrentInstance* W = nullptr;
  if (err == 0) {
    concurrent_worker(&t.rec[0]);
    for (int i = 0; i < 2; ++i) {
      ConcurrentInstance& r = t.rec[i];
      concurrent_wait_instance(env, &r, &err);
      // Only the work decides here; the concurrent mode's preference for optimal results is not
      // applied.
      if (r.error == 0 && candidate_status(r.model->Status) && (!W || r.finishWork < W->finishWork)) W = &r;
      if (i == 0 && env->UserCallback && env->CbState) querycb_raise_work(env->CbState, r.timer.work);
    }
  }
  if (err == 0 && !W) {
    SolverModel* i0 = t.rec[0].model;
    if (timer) timer_max(&timer->work, &t.rec[0].timer);
    work_release(&model->Simplex);
    model->Status = i0->Status;
    if (model->Stats && i0->Stats) model->Stats->IterCount += i0->Stats->IterCount;
  } else if (err == 0) {
    SolverModel* wm = W->model;
    if (timer) timer_max(&timer->work, &W->timer);
    // Set before the cleanup run, which takes this value as its starting count when it reports
    // extra iterations.
    if (model->Stats && wm->Stats) model->Stats->IterCount = wm->Stats->IterCount;
    const int ws = wm->Status;
    if (ws == kStatusOptimal || (ws >= 3 && ws <= 5 && infUnbd == 1)) {
      // The Markowitz tolerance the winner settled on stays until the dispatcher
      // restores the parameter.
      if (ws != kStatusOptimal) log_printf(env, "\n");
      err = run_from_winner(model, wm, timer);
    } else {
      work_release(&model->Simplex);
      model->Status = ws;
    }
  }
  // The model may have come in without statistics, so the record is created here if no run has
  // done so.
  if (err == 0 && !ensure_stats(model)) err = QRX_ERROR_OUT_OF_MEMORY;
  if (err != 0) concurrent_stop_all(env, t.rec, t.used);
  return err;
}
