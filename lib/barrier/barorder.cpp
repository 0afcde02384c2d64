// The ordering driver.
//
// Phases: start the ordering timer; one deterministic minimum-degree run straight
// into the factor; decide from BarOrder and the cost estimate C whether
// alternatives can pay; up to five waves of T randomised nested-dissection tasks
// (task 0 on the calling thread, the others on the model's pool), each wave
// collected in task order and the cheapest ordering kept (strictly cheaper only, so
// ties keep the earlier one); stop the timer and log the ordering time.
//
// Work: the first run counts on the caller's counter; each task counts on a private
// copy and the caller adds only the largest task's work of a wave, so the total
// does not depend on thread timing.
#include "barrier/barorder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "barrier/barfactor.h"
#include "barrier/barnd.h"
#include "barrier/barstate.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/thread.h"

namespace {

constexpr int kParBarOrder = param_row("BarOrder");
constexpr int kParSeed = param_row("Seed");
constexpr int kParDenseThresh = param_row("QUOR_PAR_BARDENSETHRESH");
constexpr int kParDenseCount = param_row("QUOR_PAR_BARDENSECOUNT");
constexpr int kParDenseSep = param_row("QUOR_PAR_BARDENSESEP");

constexpr int kMaxWaves = 5;
constexpr int kSeedOffset = 11;            // task seeds: Seed + 11 + running task number
constexpr int kSingleTaskBelow = 1000;     // n below this: one task per wave
constexpr double kNoCost = 1e100;          // operations of a task without a result
constexpr double kProgressOff = 1e100;     // last progress time that switches lines off
constexpr int kPollEverySpins = 10000;
constexpr int kTaskRunning = -1;
constexpr double kNoPatternRatio = 2000000000.0;  // 2 N1 / P when the pattern is empty
// Alternatives in automatic mode: when ordering is cheap against the factorization
// (C < kCheapOrdering), or the factor is dense enough to be worth it.
constexpr double kCheapOrdering = 0.1;
constexpr int kWorthFromNodes = 1000;
constexpr double kWorthOpsPerPattern = 500.0;
constexpr double kWorthMaxC = 2.0;
// Stop the waves once the ordering work (times T) exceeds this share of the best ops.
constexpr double kWaveWorkShare = 0.05;
// The augmented estimate runs only for factorizations above this many operations.
constexpr double kAugmentedFromOps = 1e10;
// A best cost above this multiple of the augmented estimate asks for a new set-up.
constexpr double kRetryFactor = 10.0;

// Frees the task array (and any permutation left in it).
struct TaskArray {
  SolverEnv* env = nullptr;
  OrderingTask* tasks = nullptr;
  PoolTask** handles = nullptr;
  int count = 0;
  bool alloc(SolverEnv* e, int n) {
    env = e;
    tasks = static_cast<OrderingTask*>(malloc_calloc(e, static_cast<std::size_t>(n), sizeof(OrderingTask)));
    handles = static_cast<PoolTask**>(malloc_calloc(e, static_cast<std::size_t>(n), sizeof(PoolTask*)));
    if (!tasks || !handles) return false;
    for (int i = 0; i < n; ++i) new (&tasks[i]) OrderingTask{};
    count = n;
    return true;
  }
  void free_perms() {
    for (int i = 0; i < count; ++i) {
      malloc_free(env, tasks[i].perm);
      tasks[i].perm = nullptr;
    }
  }
  ~TaskArray() {
    free_perms();
    for (int i = 0; i < count; ++i) tasks[i].~OrderingTask();
    malloc_free(env, tasks);
    malloc_free(env, handles);
  }
};

int model_status(SolverModel* model) {
  return std::atomic_ref<int>(model->Status).load(std::memory_order_relaxed);
}

}  // namespace

void barorder_worker(void* arg) {
  OrderingTask* t = static_cast<OrderingTask*>(arg);
  int rc = 10001;
  t->perm = static_cast<int*>(malloc_alloc(t->model->Env, sizeof(int) * static_cast<std::size_t>(std::max(t->n, 1))));
  if (t->perm) {
    rc = barorder_run_once(t->model, t->state, t->factor, t->method, &t->rand, t->perm, &t->nnz,
                           &t->ops, &t->work, t->task, t->wave, t->timer, &t->last_progress);
    // A run that a limit stopped has no usable result.
    if (rc == 0 && model_status(t->model) != kStatusLoaded) t->ops = kNoCost;
  }
  t->result.store(rc, std::memory_order_release);
}

WaveVerdict barorder_after_wave(double best, double reference, int tasks, double work_used,
                                int wave) {
  if (best == 0) return WaveVerdict::kStop;
  if (best > kRetryFactor * reference) return WaveVerdict::kRetry;
  if (tasks * work_used / best > kWaveWorkShare) return WaveVerdict::kStop;
  if (wave >= kMaxWaves - 1) return WaveVerdict::kStop;
  return WaveVerdict::kContinue;
}

int barorder_choose(SolverModel* model, BarrierState* state, CholeskyFactor* factor, int,
                    std::int64_t* nonzeros, double* operations, WorkMeter* timer,
                    WorkTimer* work) {
  return barorder_choose_traced(model, state, factor, nonzeros, operations, timer, work, nullptr);
}

int barorder_choose_traced(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                           std::int64_t* nonzeros, double* operations, WorkMeter* timer,
                           WorkTimer* work, OrderTrace* trace) {
  SolverEnv* env = model->Env;
  const double* base = work ? &work->work : nullptr;
  meter_start(timer, base);
  meter_set_active(timer);
  const double w0 = work ? work->work : 0.0;
  model->Status = kStatusLoaded;

  const bool fromState = state && state->AatStart;
  const int n = barorder_graph_size(state, factor);
  const std::int64_t P = fromState ? state->AatNnz : (factor->PatStart ? factor->PatStart[n] : 0);
  malloc_free(env, factor->Perm);
  factor->Perm = nullptr;
  factor->PredNnz = 0;
  factor->PredOps = 0;

  int rc = 0;
  TaskArray ta;
  double last = 0;
  if (n >= 1) {
    factor->Perm = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(n)));
    if (!factor->Perm) rc = 10001;
  }
  if (trace) *trace = OrderTrace{};
  if (rc == 0)
    rc = barorder_run_once(model, state, factor, kOrderMinDegree, &model->Seed, factor->Perm,
                           &factor->PredNnz, &factor->PredOps, work, 0, -1, timer, &last);

  if (rc == 0 && model->Status == kStatusLoaded) {
    const std::int64_t n1 = factor->PredNnz;
    const double ops1 = factor->PredOps;
    int T = 1;
    if (n >= kSingleTaskBelow) {
      const double q = P < 1 ? kNoPatternRatio : std::floor(2.0 * static_cast<double>(n1) / P);
      T = static_cast<int>(std::max(1.0, std::min(static_cast<double>(factor->Threads), q)));
    }
    const double C = ops1 > 0 ? T * ((work ? work->work : 0.0) - w0) / ops1 : 0.0;
    const int barOrder = param_int<kParBarOrder>(env);
    bool alternatives;
    if (barOrder == 1)
      alternatives = true;
    else if (barOrder == 0)
      alternatives = false;
    else
      alternatives = C < kCheapOrdering ||
                     (n > kWorthFromNodes && ops1 >= kWorthOpsPerPattern * static_cast<double>(P) &&
                      n1 >= P && C <= kWorthMaxC);

    if (trace) trace->tasks = T;
    if (alternatives && !ta.alloc(env, T)) rc = 10001;
    double H = kNoCost;
    int running = 0;
    for (int wave = 0; alternatives && rc == 0; ++wave) {
      const double before = work ? work->work : 0.0;
      for (int i = 0; i < T; ++i) {
        OrderingTask& t = ta.tasks[i];
        t.model = model;
        t.state = state;
        t.factor = factor;
        t.rand = static_cast<std::uint64_t>(param_int<kParSeed>(env)) + kSeedOffset + running + i;
        t.perm = nullptr;
        t.n = n;
        t.nnz = 0;
        t.ops = kNoCost;
        if (work)
          t.work = *work;
        else
          t.work = WorkTimer{0, -1, 0, 0};
        t.task = i;
        t.wave = wave;
        t.method = kOrderNestedDissection;
        t.timer = i == 0 ? timer : nullptr;
        t.last_progress = i == 0 ? last : kProgressOff;
        t.result.store(kTaskRunning, std::memory_order_relaxed);
      }
      if (wave == 0 && fromState && T > 2 && ops1 > kAugmentedFromOps &&
          param_int<kParDenseThresh>(env) == -1 && param_int<kParDenseCount>(env) == -1 &&
          param_int<kParDenseSep>(env) == -1 && state->OrderRetry == 0)
        ta.tasks[0].method = kOrderAugmented;
      if (trace) {
        ++trace->waves;
        if (ta.tasks[0].method == kOrderAugmented) trace->augmented = 1;
      }
      for (int i = 1; i < T; ++i)
        ta.handles[i] = thread_pool_submit(env, model_pool(model), barorder_worker, &ta.tasks[i]);
      barorder_worker(&ta.tasks[0]);
      last = ta.tasks[0].last_progress;

      // Collect in task order.
      int waveRc = 0;
      double J = 0;
      for (int i = 0; i < T; ++i) {
        OrderingTask& t = ta.tasks[i];
        int r;
        if (i > 0 && !ta.handles[i]) {
          r = 10001;
        } else {
          long spins = 0;
          while ((r = t.result.load(std::memory_order_acquire)) == kTaskRunning) {
            thread_spin_pause();
            if (++spins % kPollEverySpins == 0) poll_callback(env, nullptr);
          }
          if (i > 0) thread_pool_wait(env, ta.handles[i]);
          ta.handles[i] = nullptr;
        }
        if (r > 0 && waveRc == 0) waveRc = r;
        J = std::max(J, t.work.work - before);
        if (t.method == kOrderAugmented) {
          H = t.ops;
        } else if (waveRc == 0 && model_status(model) == kStatusLoaded && t.ops < factor->PredOps) {
          factor->PredOps = t.ops;
          factor->PredNnz = t.nnz;
          std::copy(t.perm, t.perm + n, factor->Perm);
        }
      }
      ta.free_perms();
      running += T;
      if (waveRc != 0) {
        rc = waveRc;
        break;
      }
      if (work) work->work += J;
      if (model->Status != kStatusLoaded) break;
      const WaveVerdict v =
          barorder_after_wave(factor->PredOps, H, T, (work ? work->work : 0.0) - w0, wave);
      if (v == WaveVerdict::kRetry && state) state->OrderRetry = 1;
      if (v != WaveVerdict::kContinue) break;
    }
  }

  meter_clear_active(timer);
  meter_stop(timer, base);
  log_printf(env, "Ordering time: %.2fs\n", timer->time);
  if (int lim = misc_check_limits(env, work); lim != 0) model->Status = lim;
  if (rc != 0) {
    malloc_free(env, factor->Perm);
    factor->Perm = nullptr;
  }
  *nonzeros = factor->PredNnz;
  *operations = factor->PredOps;
  return rc;
}
