#include "solve/optasync.h"

#include <locale.h>

#include <atomic>
#include <new>

#include "model/asyncprog.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/recordmodel.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "model/signal.h"
#include "runtime/systhread.h"
#include "runtime/thread.h"
#include "solve/optimize.h"
#include "runtime/querycb.h"

namespace {

// One asynchronous solve: handed to its thread, read back by QRXsync. Taken from the
// master so that it outlives a model environment that is released early.
struct AsyncRun {
  SolverModel* model;
  std::atomic<int> released;  // the starter has finished with the environment
  int result;
  char message[kErrorMsgSize];  // the solve's error text, which later calls may clear
};

// The model whose asynchronous solve the calling thread runs, NULL elsewhere.
thread_local const SolverModel* tls_async_model = nullptr;

SolverEnv* master_of(SolverEnv* env) { return env->Master ? env->Master : env; }

// Stands in for a missing user callback, so that the callback points (and with them
// the progress capture) run during an asynchronous solve.
int progress_only(SolverModel*, void*, int, void*) { return 0; }

// The thread's own switch to "C" (the caller's switch covers the caller's thread only).
int enter_c_locale(const SolverEnv* env, SavedLocale* saved) {
  saved->previous = nullptr;
  saved->c_locale = nullptr;
  if (param_int<param_row("QUOR_PAR_KEEPLOCALE")>(env) != 0) return 0;
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c) return QRX_ERROR_OUT_OF_MEMORY;
  locale_t previous = uselocale(c);
  if (!previous) {
    freelocale(c);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  saved->previous = previous;
  saved->c_locale = c;
  return 0;
}

void* async_main(void* arg) {
  auto* run = static_cast<AsyncRun*>(arg);
  SolverModel* model = run->model;
  SolverEnv* env = model->Env;
  tls_async_model = model;
  async_progress_set_solver(model);
  model->AsyncActive.store(2, std::memory_order_release);
  for (long polls = 0; run->released.load(std::memory_order_acquire) == 0; ++polls) {
    if (polls < 200000)
      thread_spin_pause();
    else
      misc_sleep_us(1000.0);
  }
  // Numbers in log lines are formatted by this thread, whatever locale the process has.
  SavedLocale locale{};
  int rc = enter_c_locale(env, &locale);
  const bool own_callback = env->UserCallback == nullptr;
  if (rc == 0 && own_callback) rc = querycb_set_callback(env, model, progress_only, env->PollFunc, nullptr, 1);
  if (rc == 0) {
    try {
      rc = solve_optimize_core(model);
      // What replay compares its own solve with, as the synchronous optimize records it.
      if (rc == 0 && model->Recording) rc = record_async_outcome(model);
    } catch (const std::bad_alloc&) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
    } catch (...) {
      rc = api_unexpected(env);
    }
  }
  if (own_callback && env->UserCallback == progress_only)
    (void)querycb_set_callback(env, nullptr, nullptr, env->PollFunc, nullptr, 0);
  misc_locale_restore(&locale);
  errors_set_error(env, rc);
  run->result = rc;
  if (rc != 0) errors_copy(env, run->message, sizeof run->message);
  tls_async_model = nullptr;
  async_progress_set_solver(nullptr);
  signal_restore_at_solve_end(model);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The model is free for other calls from here on; the thread touches it no more.
  model->AsyncActive.store(0, std::memory_order_release);
  model->Optimizing.store(0, std::memory_order_release);
  return nullptr;
}

// Takes the thread record out of the model (one taker only), joins the thread and
// hands back its run record; NULL without a thread.
AsyncRun* join_thread(SolverModel* model) {
  ThreadRecord* rec = std::atomic_ref<ThreadRecord*>(model->AsyncThread).exchange(nullptr);
  if (!rec) return nullptr;
  auto* run = static_cast<AsyncRun*>(rec->arg);
  systhread_join(model->Env, &rec, 0);
  async_progress_free(model);
  return run;
}

}  // namespace

int solve_async_start(SolverModel* model) {
  SolverEnv* env = model->Env;
  SolverEnv* master = master_of(env);
  if (int rc = async_progress_new(model); rc != 0) return rc;
  void* block = malloc_calloc(master, 1, sizeof(AsyncRun));
  if (!block) {
    async_progress_free(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  auto* run = new (block) AsyncRun{};
  run->model = model;
  ThreadRecord* rec = nullptr;
  if (int rc = systhread_create(env, async_main, run, &rec, 0); rc != 0) {
    malloc_free(master, run);
    async_progress_free(model);
    errors_printf(env, rc, 1, "Unable to start the asynchronous optimization thread");
    return rc;
  }
  std::atomic_ref<ThreadRecord*>(model->AsyncThread).store(rec, std::memory_order_release);
  // Wait until the thread has taken the model: yields at first, then 1 ms sleeps.
  for (long polls = 0; model->AsyncActive.load(std::memory_order_acquire) == 1; ++polls) {
    if (polls < 200000)
      thread_spin_pause();
    else
      misc_sleep_us(1000.0);
  }
  return 0;
}

void solve_async_release(SolverModel* model) {
  ThreadRecord* rec = std::atomic_ref<ThreadRecord*>(model->AsyncThread).load(std::memory_order_acquire);
  if (rec) static_cast<AsyncRun*>(rec->arg)->released.store(1, std::memory_order_release);
}

void solve_async_reap(SolverModel* model) {
  if (AsyncRun* run = join_thread(model)) malloc_free(master_of(model->Env), run);
}

int solve_optimize_async(SolverModel* model) {
  model->AsyncActive.store(1, std::memory_order_release);
  const int rc = solve_optimize_core(model);
  if (rc != 0)
    model->AsyncActive.store(0, std::memory_order_release);
  else
    solve_async_release(model);
  return rc;
}

extern "C" QRX_EXPORT int QRXsync(QRXmodel* model) {
  if (!model) return QRX_ERROR_NULL_ARGUMENT;
  if (model->CheckWord != kModelCheckWord) return QRX_ERROR_INVALID_ARGUMENT;
  SolverEnv* env = model->Env;
  if (int rc = misc_check_env(env); rc != 0) return rc;
  // The solve cannot wait for itself: not from its own thread, nor from its callback.
  if (tls_async_model == model || querycb_model_in_callback(model)) {
    errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 1,
                  "Cannot wait for an optimization from inside it");
    return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  }
  if (model->RemoteId > 0) {
    // Sizes and results of a solve the server ran for this call, once it has ended.
    const bool waited = model->AsyncActive.load(std::memory_order_acquire) != 0;
    int rc = client_sync(model);
    if (rc == 0 && waited && model->Recording) {
      rc = record_model_sizes(model);
      if (rc == 0) rc = record_results(model);
    }
    return errors_set_error(env, rc);
  }
  AsyncRun* run = join_thread(model);
  if (!run) return errors_set_error(env, 0);
  const int rc = run->result;
  if (rc != 0) errors_printf(env, rc, 1, "%s", run->message);
  malloc_free(master_of(env), run);
  return errors_set_error(env, rc);
}
