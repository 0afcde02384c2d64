// The concurrent simplex: two worker slots (dual, then primal), each with a private
// copy of the model and of the environment. The dual slot runs on the calling thread,
// the primal slot on a pool thread; the caller then waits for the pool thread by
// spinning, polling the user callback now and then.
//
// What the two threads share: the slot array and three words of each copy's
// environment. A worker that ends with a usable status lowers every copy's
// QUOR_PAR_VTIMELIMIT to its own finishing work (an atomic minimum) and marks every
// copy as one of several concurrent runs; a worker that fails sets the other slot's
// interruption word. All three are atomic. A worker publishes its result fields and
// then sets Done with release; the caller reads Done with acquire before the fields.
// The race is decided by deterministic work, not by the clock: the slower copy stops
// when its own work passes the lowered limit.
#include "lp/soptconc.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "model/transform.h"
#include "lp/soptstatus.h"
#include "lp/soptrun.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParMethod = param_row("Method");
constexpr int kParThreads = param_row("Threads");
constexpr int kParConcurrent = param_row("QUOR_PAR_SPXCONCURRENT");
constexpr int kParVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");

// The caller polls the user callback once per this many pauses while it waits.
constexpr int kPollEveryPauses = 10000;
constexpr int kSlotCount = 2;
constexpr int kDualSlot = 0;
constexpr int kPrimalSlot = 1;

struct ConcurrentSlot {
  ConcurrentSlot* owner;  // the slot array of the call
  int count;              // slots in the array
  int index;              // kDualSlot or kPrimalSlot
  std::atomic<int> Done;  // 1 once the result fields below are published
  std::int32_t interrupt; // a terminate word of the copy's environment (atomic access)
  SolverModel* copy;
  WorkTimer timer;
  const int* basis;  // columns, then rows; or null
  const double* colValues;
  const double* colDuals;  // columns, then rows; or null
  PoolTask* handle;
  double finishTime;
  double finishWork;
  int result;
};

bool usable(int status) { return status >= 2 && status <= 6; }

// Lowers the limit cell to value when that is smaller; other threads read the cell
// while it changes.
void atomic_lower(double& cell, double value) {
  std::atomic_ref<double> ref(cell);
  double cur = ref.load(std::memory_order_relaxed);
  while (value < cur && !ref.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
  }
}

void concurrent_worker(void* arg) {
  auto* slot = static_cast<ConcurrentSlot*>(arg);
  SolverModel* copy = slot->copy;
  const int n = copy->Data->NumVars;
  const int side = param_int<kParMethod>(copy->Env) == 0 ? 0 : 1;
  const int* basis = slot->basis;
  int rc = sopt_simplex_run(copy, side, basis, basis ? basis + n : nullptr, slot->colValues, nullptr,
                            slot->colDuals, slot->colDuals ? slot->colDuals + n : nullptr, &slot->timer);
  if (rc == 100001) {
    // A singular start basis: this copy starts afresh.
    work_release(&copy->Simplex);
    rc = sopt_simplex_run(copy, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &slot->timer);
  }
  const double finished = slot->timer.work;
  if (rc == 0 && usable(copy->Status)) {
    for (int k = 0; k < slot->count; ++k) {
      SolverEnv* e = slot->owner[k].copy->Env;
      atomic_lower(param_dbl<kParVTimeLimit>(e), finished);
      std::atomic_ref<std::int32_t>(e->ConcurrentStop).store(1, std::memory_order_relaxed);
    }
  } else if (rc != 0) {
    // A failed copy stops the other at once: the call ends with this error anyway.
    for (int k = 0; k < slot->count; ++k)
      if (k != slot->index)
        std::atomic_ref<std::int32_t>(slot->owner[k].interrupt).store(1, std::memory_order_relaxed);
  }
  // The copy that was stopped says why in its own log.
  if (rc == 0 && (copy->Status == kStatusTimeLimit || copy->Status == kStatusInterrupted) &&
      std::atomic_ref<std::int32_t>(copy->Env->ConcurrentStop).load(std::memory_order_relaxed) != 0)
    sopt_log_status(copy, &slot->timer);
  slot->finishTime = malloc_wallclock();
  slot->finishWork = finished;
  slot->result = rc;
  slot->Done.store(1, std::memory_order_release);
}

// A private copy of the model for one slot, its environment set for the slot's side.
int prepare_slot(SolverModel* model, ConcurrentSlot* slots, int index, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  ConcurrentSlot& s = slots[index];
  s.owner = slots;
  s.count = kSlotCount;
  s.index = index;
  timer_copy(&s.timer, timer);
  if (int rc = transform_copy_model(model, env, &s.copy); rc != 0) return rc;
  SolverEnv* ce = s.copy->Env;
  param_int<kParThreads>(ce) = 1;
  param_int<kParConcurrent>(ce) = 0;
  ce->ConcurrentStop = 0;
  // The copy stops on its slot's word and on the caller's own termination words.
  ce->TerminateFlags[0] = &s.interrupt;
  ce->TerminateFlags[1] = env->TerminateFlags[0];
  ce->TerminateFlags[2] = env->TerminateFlags[1];
  if (index == kDualSlot) {
    param_int<kParMethod>(ce) = 1;
    // The caller's log: its file handle is borrowed (given back before the copy goes).
    ce->LogStream = env->LogStream;
    if (int rc = querycb_inherit_callbacks(env, ce, s.copy); rc != 0) return rc;
  } else {
    param_int<kParMethod>(ce) = 0;
    param_int<kParOutputFlag>(ce) = -1;
    ce->LogCallback = nullptr;
  }
  return 0;
}

}  // namespace

int sopt_concurrent_chosen(const SolverModel* model) {
  const SolverEnv* env = model->Env;
  return param_int<kParConcurrent>(env) == 1 && thread_default_threads(env) > 1 ? 1 : 0;
}

int sopt_concurrent_simplex(SolverModel* source, SolverModel* model, const int* basis, const double* colValues,
                            const double* colDuals, const double*, const double*, int flags, int* side,
                            WorkTimer* timer) {
  SolverEnv* env = model->Env;
  *side = -1;
  ConcurrentSlot slots[kSlotCount];
  for (ConcurrentSlot& s : slots) {
    s.owner = nullptr;
    s.count = 0;
    s.index = 0;
    s.Done.store(0, std::memory_order_relaxed);
    s.interrupt = 0;
    s.copy = nullptr;
    s.timer = WorkTimer{};
    s.basis = nullptr;
    s.colValues = nullptr;
    s.colDuals = nullptr;
    s.handle = nullptr;
    s.finishTime = 0;
    s.finishWork = 0;
    s.result = 0;
  }
  struct FreeCopies {
    SolverEnv* env;
    ConcurrentSlot* slots;
    ~FreeCopies() {
      // A started worker is waited for on every path before its copy goes.
      for (int k = 0; k < kSlotCount; ++k) {
        if (slots[k].handle) thread_pool_wait(env, slots[k].handle);
        if (slots[k].copy) slots[k].copy->Env->LogStream = nullptr;
        model_free(&slots[k].copy);
      }
    }
  } release{env, slots};

  const double t0 = malloc_wallclock();
  for (int k = 0; k < kSlotCount; ++k)
    if (int rc = prepare_slot(model, slots, k, timer); rc != 0) return rc;
  ConcurrentSlot& dual = slots[kDualSlot];
  ConcurrentSlot& primal = slots[kPrimalSlot];
  if (flags & kConcDualFromBasis) dual.basis = basis;
  dual.colValues = colValues;
  dual.colDuals = colDuals;
  if (flags & kConcPrimalFromBasis) primal.basis = basis;
  primal.handle = thread_pool_submit(env, model_pool(model), concurrent_worker, &primal);
  if (!primal.handle) return QRX_ERROR_OUT_OF_MEMORY;

  concurrent_worker(&dual);
  SolverEnv* pollEnv = source ? source->Env : env;
  long pauses = 0;
  while (primal.Done.load(std::memory_order_acquire) == 0) {
    thread_spin_pause();
    if (++pauses % kPollEveryPauses == 0) poll_callback(pollEnv, nullptr);
  }
  thread_pool_wait(env, primal.handle);
  primal.handle = nullptr;

  // The usable copy with the least work wins; the dual copy, examined first, on a tie.
  ConcurrentSlot* winner = nullptr;
  double earliest = std::min(dual.finishTime, primal.finishTime);
  for (ConcurrentSlot& s : slots)
    if (s.result == 0 && usable(s.copy->Status) && (!winner || s.finishWork < winner->finishWork)) winner = &s;
  for (ConcurrentSlot& s : slots)
    if (s.result != 0) return s.result;

  SolveStats* st = model->Stats;
  if (!st) {
    st = model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
    if (!st) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_solve_stats(env, st);
  }
  if (!winner) {
    if (timer) timer->work = std::max(timer->work, dual.timer.work);
    work_release(&model->Simplex);
    model->Status = dual.copy->Status;
    st->IterCount = dual.copy->Stats ? dual.copy->Stats->IterCount : 0;
    attributes_bind_simplex_results(model);
    return 0;
  }
  SolverModel* wc = winner->copy;
  model->Status = wc->Status;
  if (timer) timer->work = std::max(timer->work, winner->timer.work);
  log_printf(env, "Concurrent spin time: %.2fs\n", malloc_wallclock() - earliest);
  log_printf(env, "\n");
  const double iters = wc->Stats ? wc->Stats->IterCount : 0;
  st->IterCount += iters;
  st->ObjVal = wc->Stats ? wc->Stats->ObjVal : st->ObjVal;
  const double seconds = malloc_wallclock() - t0;
  if (param_int<kParOutputFlag>(env) >= 0) st->Dbl[kStatsRunTime] = seconds;
  log_printf(env, winner->index == kPrimalSlot ? "Solved with primal simplex\n" : "Solved with dual simplex\n");
  log_printf(env, "Solved in %.0f iterations and %.2f seconds (%.2f work units)\n", iters, seconds,
             winner->timer.work / 1e9);
  // The winner's work area refers to its (scaled) data: both move to the model.
  std::swap(model->Data, wc->Data);
  work_release(&model->Simplex);
  model->Simplex = work_model_simplex(wc);
  wc->Simplex = nullptr;
  if (SimplexWork* w = work_model_simplex(model)) {
    w->OwnerModel = model;
    w->Env = env;
  }
  *side = winner->index == kPrimalSlot ? 0 : 1;
  attributes_bind_simplex_results(model);
  return 0;
}
