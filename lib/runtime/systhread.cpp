/*
 * Starts and joins threads for an environment, keeping one heap record per thread as the meeting
 * point between creator and thread. The creator fills in the function and argument, starts a
 * trampoline and spins until the thread sets started; the thread sets finished as its last access
 * to the record. Joining frees the record. Hooks, memory and the running count belong to the
 * master environment, so environments under one master share them.
 */
#include "runtime/systhread.h"

#include <new>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/thread.h"

namespace {

SolverEnv* master_of(SolverEnv* env) { return env->Master ? env->Master : env; }

// The count lives in the trivially copyable environment record; several threads
// start and join, so it is changed atomically in place.
void add_running(SolverEnv* master, int delta) {
  // Relaxed order is enough, as no other data is published through the count.
  std::atomic_ref<std::int32_t>(master->RunningThreads).fetch_add(delta, std::memory_order_relaxed);
}

void* run(ThreadRecord* rec) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const ThreadStartFn fn = rec->fn;
  void* const arg = rec->arg;
  rec->started.store(1, std::memory_order_release);
  void* result = fn(arg);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  rec->finished.store(1, std::memory_order_release);
  return result;
}

}  // namespace

void* systhread_trampoline(void* record) {
  run(static_cast<ThreadRecord*>(record));
  return nullptr;
}

// Passes fn's result back to whatever the user's hook runs it on; the POSIX variant drops it.
void* systhread_user_trampoline(void* record) { return run(static_cast<ThreadRecord*>(record)); }

int systhread_create(SolverEnv* env, ThreadStartFn fn, void* arg, ThreadRecord** out,
                     int uncounted) {
  *out = nullptr;
  SolverEnv* master = master_of(env);
  void* block = malloc_calloc(master, 1, sizeof(ThreadRecord));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* rec = new (block) ThreadRecord{};
  rec->fn = fn;
  rec->arg = arg;
  if (master->ThreadCreateFn) {
    const int rc = master->ThreadCreateFn(&rec->handle, systhread_user_trampoline, rec,
                                          master->HookData);
    if (rc != 0) {
      // No thread exists at this point, so the record can go at once; the hook's own code is
      // handed to the caller unchanged.
      rec->~ThreadRecord();
      malloc_free(master, rec);
      return rc;
    }
  } else if (pthread_create(&rec->tid, nullptr, systhread_trampoline, rec) != 0) {
    rec->~ThreadRecord();
    malloc_free(master, rec);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  if (!uncounted) add_running(master, 1);
  while (rec->started.load(std::memory_order_acquire) == 0) thread_spin_pause();
  *out = rec;
  return 0;
}

// uncounted must match the value given at creation, or the running count drifts.
void systhread_join(SolverEnv* env, ThreadRecord** slot, int uncounted) {
  if (!slot || !*slot) return;
  SolverEnv* master = master_of(env);
  ThreadRecord* rec = *slot;
  if (master->ThreadJoinFn) {
    // The hook must not return before the thread has ended: finished is not checked on this path,
    // and the record is freed right after.
    master->ThreadJoinFn(rec->handle, master->HookData);
  } else {
    pthread_join(rec->tid, nullptr);
    while (rec->finished.load(std::memory_order_acquire) == 0) thread_spin_pause();
  }
  if (!uncounted) add_running(master, -1);
  rec->~ThreadRecord();
  malloc_free(master, rec);
  *slot = nullptr;
}

int systhread_running_count(const SolverEnv* env) {
  const SolverEnv* master = env->Master ? env->Master : env;
  return std::atomic_ref<std::int32_t>(const_cast<SolverEnv*>(master)->RunningThreads)
      .load(std::memory_order_relaxed);
}
