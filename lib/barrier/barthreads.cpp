// The factor's threads.
//
// A task's claim state is the state word of its last panel: -3 free, -2 claimed,
// -1 done, k >= 0 suspended until panel k is done (the panel to go on with is in
// TaskResume). Claims and the counter move under the factor's mutex; the owner of a
// task publishes -1 (the kernel) or its waiting value (the worker) with release
// after its values are stored, and every reader loads with acquire.
#include "barrier/barthreads.h"

#include <algorithm>
#include <cstdint>

#include "barrier/barfactor.h"
#include "barrier/barlinsolve.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/misc_limits.h"
#include "runtime/poll.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kRelaxed = std::memory_order_relaxed;

class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* m_;
};

int last_panel(const CholeskyFactor* f, int task) {
  return barfactor_part_first(f->PanelPart, f->TaskEnd[task] - 1);
}

#ifdef QRX_TSAN
// Sanitizer builds only: a short pause of varying length before a thread takes up a
// task, so that the checked runs meet many interleavings of claims, suspensions and
// sweeps. Results must not change; nothing else reads these draws.
void jitter() {
  thread_local std::uint32_t draw = 0x9e3779b9u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&draw));
  draw ^= draw << 13;
  draw ^= draw >> 17;
  draw ^= draw << 5;
  for (std::uint32_t k = draw % 512; k > 0; --k) thread_spin_pause();
}
#else
inline void jitter() {}
#endif

void reset_states(CholeskyFactor* f) {
  for (int j = 0; j < f->n; j += f->PanelPart[j]) f->PanelState[j].store(kPanelUntouched, kRelaxed);
}

// Runs fn on records 1..t-1 of the pool and on record 0 here, then joins.
void run_on_threads(SolverModel* model, CholeskyFactor* f, PoolTaskFn fn) {
  SolverEnv* env = model->Env;
  const int t = std::min(f->Threads, f->NumTaskRecords);
  for (int i = 1; i < t; ++i) {
    FactorTask& r = f->Tasks[i];
    r.Handle = thread_pool_submit(env, model_pool(model), fn, &r);
    if (!r.Handle) r.Result = 10001;
  }
  fn(&f->Tasks[0]);
  for (int i = 1; i < t; ++i) {
    FactorTask& r = f->Tasks[i];
    if (r.Handle) thread_pool_wait(env, r.Handle);
    r.Handle = nullptr;
  }
}

void forward_worker(void* arg) {
  auto* t = static_cast<FactorTask*>(arg);
  CholeskyFactor* f = t->Factor;
  for (;;) {
    int k;
    {
      Lock lock(f->Mutex);
      k = f->NextTask.load(kRelaxed);
      f->NextTask.store(k + 1, kRelaxed);
    }
    if (k >= f->TaskCount) return;
    jitter();
    barlinsolve_forward(f, f->TaskFirst[k], f->TaskEnd[k], &t->MaxDropped, t->Rhs);
  }
}

void backward_worker(void* arg) {
  auto* t = static_cast<FactorTask*>(arg);
  CholeskyFactor* f = t->Factor;
  for (;;) {
    int k;
    {
      Lock lock(f->Mutex);
      k = f->NextTask.load(kRelaxed) - 1;
      f->NextTask.store(k, kRelaxed);
    }
    if (k < 0) return;
    jitter();
    barlinsolve_backward(f, f->TaskFirst[k], f->TaskEnd[k], t->Rhs);
  }
}

}  // namespace

void barthreads_factor_worker(void* arg) {
  auto* t = static_cast<FactorTask*>(arg);
  CholeskyFactor* f = t->Factor;
  SolverEnv* env = t->Model->Env;
  WorkTimer timer;
  timer_copy(&timer, t->Timer);
  const int ntask = f->TaskCount;
  for (;;) {
    if (t->Index == 0) poll_callback(env, nullptr);
    timer_clear_checks(&timer);
    if (int rc = misc_check_limits(env, t->Timer ? &timer : nullptr); rc != 0) {
      t->Result = rc;
      return;
    }
    // Past the finished tasks.
    int pos = f->NextTask.load(kAcquire);
    const int start = pos;
    while (pos < ntask && f->PanelState[last_panel(f, pos)].load(kAcquire) == kPanelDone) ++pos;
    if (pos > start) {
      Lock lock(f->Mutex);
      if (f->NextTask.load(kRelaxed) < pos) f->NextTask.store(pos, kRelease);
    }
    if (pos >= ntask) return;
    // The first task that can be claimed.
    int claimed = -1, resume = kPanelUntouched;
    for (int k = pos; k < ntask && claimed < 0; ++k) {
      auto& state = f->PanelState[last_panel(f, k)];
      const int s = state.load(kAcquire);
      if (s == kPanelUntouched) {
        Lock lock(f->Mutex);
        if (state.load(kAcquire) == kPanelUntouched) {
          state.store(kPanelClaimed, kRelaxed);
          claimed = k;
        }
      } else if (s >= 0) {
        Lock lock(f->Mutex);
        const int w = state.load(kAcquire);
        if (w >= 0 && f->PanelState[w].load(kAcquire) == kPanelDone) {
          state.store(kPanelClaimed, kRelaxed);
          claimed = k;
          resume = w;
        }
      }
    }
    if (claimed < 0) {
      if (f->NextTask.load(kAcquire) >= ntask - 1) return;
      thread_spin_pause();
      continue;
    }
    jitter();
    const int end = f->TaskEnd[claimed];
    int p = resume == kPanelUntouched ? f->TaskFirst[claimed] : f->TaskResume[claimed];
    for (; p < end; p += f->PanelPart[p]) {
      const int k = barfactor_numeric_kernel(t, p, resume);
      resume = kPanelUntouched;
      if (k >= 0) {
        f->TaskResume[claimed] = p;
        f->PanelState[last_panel(f, claimed)].store(k, kRelease);
        break;
      }
    }
  }
}

int barthreads_parallel_factor(SolverModel* model, CholeskyFactor* f) {
  reset_states(f);
  f->NextTask.store(0, kRelaxed);
  const int t = std::min(f->Threads, f->NumTaskRecords);
  for (int i = 0; i < t; ++i) {
    FactorTask& r = f->Tasks[i];
    r.Result = 0;
    r.MinPivot = 1e100;
    r.Replaced = 0;
    r.TwoByTwo = 0;
    r.Handle = nullptr;
  }
  run_on_threads(model, f, barthreads_factor_worker);
  f->MinPivot = 1e100;
  f->ReplacedPivots = 0;
  f->TwoByTwo = 0;
  int rc = 0, limit = 0;
  for (int i = 0; i < t; ++i) {
    const FactorTask& r = f->Tasks[i];
    f->MinPivot = std::min(f->MinPivot, r.MinPivot);
    f->ReplacedPivots += r.Replaced;
    f->TwoByTwo += r.TwoByTwo;
    if (r.Result >= 10000)
      rc = r.Result;
    else if (r.Result != 0 && limit == 0)
      limit = r.Result;
  }
  if (rc != 0) return rc;
  WorkTimer* timer = f->Tasks[0].Timer;
  if (limit == 0) limit = misc_check_limits(model->Env, timer);
  if (limit != 0) model->Status = limit;
  return 0;
}

void barthreads_parallel_forward(SolverModel* model, CholeskyFactor* f, double* v) {
  reset_states(f);
  f->NextTask.store(0, kRelaxed);
  f->MaxDropped = 0;
  const int t = std::min(f->Threads, f->NumTaskRecords);
  if (t <= 1) {
    double dropped = 0;
    barlinsolve_forward(f, 0, f->n, &dropped, v);
    f->MaxDropped = dropped;
    return;
  }
  for (int i = 0; i < t; ++i) {
    f->Tasks[i].MaxDropped = 0;
    f->Tasks[i].Rhs = v;
  }
  run_on_threads(model, f, forward_worker);
  for (int i = 0; i < t; ++i) {
    f->MaxDropped = std::max(f->MaxDropped, f->Tasks[i].MaxDropped);
    f->Tasks[i].Rhs = nullptr;
  }
}

void barthreads_parallel_backward(SolverModel* model, CholeskyFactor* f, double* v) {
  reset_states(f);
  f->NextTask.store(f->TaskCount, kRelaxed);
  const int t = std::min(f->Threads, f->NumTaskRecords);
  if (t <= 1) {
    barlinsolve_backward(f, 0, f->n, v);
    return;
  }
  for (int i = 0; i < t; ++i) f->Tasks[i].Rhs = v;
  run_on_threads(model, f, backward_worker);
  for (int i = 0; i < t; ++i) f->Tasks[i].Rhs = nullptr;
}
