// The remote asynchronous-call record of a master environment.
#include "remote/async.h"

#include <new>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/systhread.h"

namespace {

SolverEnv* master_of(SolverEnv* env) { return env->Master ? env->Master : env; }

constexpr int kAsyncStarting = 2;

// The record whose job wait runs on this thread, if any.
thread_local const RemoteAsync* tls_waiting = nullptr;

void reset_progress(RemoteProgress* p) {
  *p = RemoteProgress{};
  p->obj_best = 1e100;
  p->obj_bound = -1e100;
  p->obj_bound_c = -1e100;
  p->open_nodes = -1.0;
  p->t_open = -1.0;
  p->node_relax_state = -1;
  p->node_bound = -1e100;
  p->node_stat0 = p->node_stat1 = -1;
  p->sol_run_time = -1.0;
  for (int& v : p->iis) v = -1;
}

}  // namespace

RemoteAsync* async_remote_of(SolverEnv* env) noexcept {
  return static_cast<RemoteAsync*>(std::atomic_ref<void*>(master_of(env)->Async).load(std::memory_order_acquire));
}

int async_remote_begin(SolverEnv* env, void* owner) noexcept {
  SolverEnv* master = master_of(env);
  RemoteAsync* a = async_remote_of(master);
  if (!a) {
    void* block = malloc_calloc(master, 1, sizeof(RemoteAsync));
    if (!block) return QRX_ERROR_OUT_OF_MEMORY;
    auto* made = new (block) RemoteAsync{};
    made->mutex = malloc_mutex_new();
    if (!made->mutex) {
      made->~RemoteAsync();
      malloc_free(master, made);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    // Two callers may make one at once: the first link stays, the other is dropped.
    void* none = nullptr;
    if (std::atomic_ref<void*>(master->Async).compare_exchange_strong(none, made, std::memory_order_acq_rel)) {
      a = made;
    } else {
      malloc_mutex_free(made->mutex);
      made->~RemoteAsync();
      malloc_free(master, made);
      a = static_cast<RemoteAsync*>(none);
    }
  }
  // One call at a time: a second caller that passed the busy test together with the
  // first is refused here. The claim is "starting" until the record is fresh, so a
  // request made for the new call is never wiped by the reset below.
  int idle = 0;
  if (!a->in_progress.compare_exchange_strong(idle, kAsyncStarting, std::memory_order_seq_cst))
    return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  if (a->thread) systhread_join(master, &a->thread, 0);
  pthread_mutex_lock(a->mutex);
  reset_progress(&a->progress);
  pthread_mutex_unlock(a->mutex);
  a->owner = owner;
  a->thread_started.store(0);
  a->result.store(0);
  a->terminate.store(0);
  a->proceed.store(0);
  a->stop_one_obj.store(-1);
  a->lazy_request = 0;
  // A pending parameter request stays: its setter waits for this call's wait to send it.
  async_remote_free_lazy(master, a);
  a->in_progress.store(1, std::memory_order_seq_cst);
  return 0;
}

void async_remote_end(SolverEnv* env, int result) noexcept {
  RemoteAsync* a = async_remote_of(env);
  if (!a) return;
  if (result != 0) a->result.store(result);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  a->in_progress.store(0, std::memory_order_seq_cst);
}

int async_remote_running(SolverEnv* env, const void* owner) noexcept {
  RemoteAsync* a = async_remote_of(env);
  // Only a call that has started is owner's: "starting" still has the previous owner.
  return a && a->in_progress.load() == 1 && a->owner == owner ? 1 : 0;
}

int async_remote_busy(SolverEnv* env) noexcept {
  RemoteAsync* a = async_remote_of(env);
  return a ? a->in_progress.load() : 0;
}

int async_remote_start(SolverEnv* env, void* (*fn)(void*), void* arg) noexcept {
  SolverEnv* master = master_of(env);
  RemoteAsync* a = async_remote_of(master);
  if (!a) return QRX_ERROR_OUT_OF_MEMORY;
  if (a->thread) systhread_join(master, &a->thread, 0);
  a->thread_started.store(1);
  ThreadRecord* rec = nullptr;
  if (int rc = systhread_create(master, fn, arg, &rec, 0); rc != 0) {
    a->result.store(rc);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    a->in_progress.store(0);
    return rc;
  }
  a->thread = rec;
  return 0;
}

const RemoteAsync* async_remote_set_waiting(const RemoteAsync* waiting) noexcept {
  const RemoteAsync* before = tls_waiting;
  tls_waiting = waiting;
  return before;
}
int async_remote_on_wait_thread(const RemoteAsync* a) noexcept { return a && tls_waiting == a ? 1 : 0; }

void async_remote_free_lazy(SolverEnv* env, RemoteAsync* a) noexcept {
  SolverEnv* master = master_of(env);
  malloc_free(master, a->lazy_beg);
  malloc_free(master, a->lazy_ind);
  malloc_free(master, a->lazy_val);
  malloc_free(master, a->lazy_sense);
  malloc_free(master, a->lazy_rhs);
  a->lazy_beg = nullptr;
  a->lazy_ind = nullptr;
  a->lazy_val = nullptr;
  a->lazy_sense = nullptr;
  a->lazy_rhs = nullptr;
  a->lazy_count = a->lazy_row_cap = 0;
  a->lazy_nz_cap = 0;
}

void async_remote_release(SolverEnv* env) noexcept {
  SolverEnv* master = master_of(env);
  auto* a = static_cast<RemoteAsync*>(std::atomic_ref<void*>(master->Async).exchange(nullptr));
  if (!a) return;
  if (a->thread) systhread_join(master, &a->thread, 0);
  async_remote_free_lazy(master, a);
  malloc_mutex_free(a->mutex);
  a->~RemoteAsync();
  malloc_free(master, a);
}
