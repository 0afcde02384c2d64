/*
 * Runs tasks on a pool of reusable worker threads and works out default thread counts. A submit
 * hands the task to an idle worker, or starts a new one, by storing it in that worker's task slot,
 * which the worker polls. When the function returns, the worker puts itself back on the idle list
 * and marks the task done, which releases the waiter. The pool mutex guards the list and the busy
 * and idle counts, while task slots and done flags are atomics. Every submitted task must be
 * waited for, since that is what frees it.
 */
#include "runtime/thread.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/systhread.h"

namespace {

// Sentinel address stored in a task slot to end a worker; it is compared but never dereferenced.
PoolTask* const kPoolQuit = reinterpret_cast<PoolTask*>(static_cast<std::intptr_t>(-1));

constexpr int kSpinPolls = 200000;  // polls spun before a waiter falls back to sleeping
constexpr double kSleepUs = 1000.0;

constexpr int kRowMaxThreads = param_row("QUOR_PAR_MAXTHREADS");
constexpr int kRowCpuAffinity = param_row("QUOR_PAR_CPUAFFINITY");
constexpr int kRowThreads = param_row("Threads");

// One poll of a pool wait: spin first, then sleep once the counter is past the limit.
void pool_poll(int& polls) {
  // The counter stops one past the limit, so each later poll of the same wait sleeps for a
  // millisecond.
  if (polls > kSpinPolls) {
    misc_sleep_us(kSleepUs);
  } else {
    thread_spin_pause();
    ++polls;
  }
}

const SolverEnv* master_of(const SolverEnv* env) { return env->Master ? env->Master : env; }

// Pins a newly started worker: the first processor of each core while fewer workers
// exist than physical cores, afterwards every other processor. Results are ignored.
void pin_worker(SolverEnv* env, ThreadPool* pool, PoolWorker* w) {
  // With a user thread hook the record's tid is not set, so there is nothing to pin.
  if (master_of(env)->ThreadCreateFn) return;
  if (param_int<kRowCpuAffinity>(env) <= 0 || env->NumPhysical >= env->NumLogical) return;
  // Includes the new worker, which submit has already counted as idle. With 4 cores and 8
  // processors, workers 1 to 3 get the first-of-core set and worker 4 onwards the rest.
  const int total = pool->busy + pool->idle;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = std::min(env->NumLogical, kMaxCpus);
  for (int i = 0; i < n; ++i) {
    const bool first_of_core = env->CoreTable[i] == i;
    if (total < env->NumPhysical ? first_of_core : !first_of_core) CPU_SET(i, &set);
  }
  // The first worker also moves the calling thread onto the same set of processors.
  if (total == 1) pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  pthread_setaffinity_np(w->thread->tid, sizeof set, &set);
}

// The 1 matches the uncounted start in submit. If the thread never started, w->thread is NULL and
// the join does nothing.
void free_worker(SolverEnv* env, PoolWorker* w) {
  systhread_join(env, &w->thread, 1);
  w->~PoolWorker();
  malloc_free(env, w);
}

}  // namespace

void thread_spin_pause() {
  for (int i = 0; i < 100; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }
  sched_yield();
}

int thread_pool_init(SolverEnv* env, ThreadPool* pool) {
  pool->busy = 0;
  pool->idle = 0;
  pool->idle_list = nullptr;
  pool->used = 0;
  return mutex_create(env, &pool->mutex);
}

// Returns the task to pass to thread_pool_wait, or NULL if no memory or thread could be had, in
// which case fn is not run.
PoolTask* thread_pool_submit(SolverEnv* env, ThreadPool* pool, PoolTaskFn fn, void* arg) {
  void* tblock = malloc_alloc(env, sizeof(PoolTask));
  if (!tblock) return nullptr;
  auto* task = new (tblock) PoolTask{fn, arg, {0}};

  mutex_lock(pool->mutex);
  if (PoolWorker* w = pool->idle_list) {
    pool->idle_list = w->next;
    w->next = nullptr;
    mutex_unlock(pool->mutex);
    // The worker is off the list, so no other submitter can reach it, and the release store makes
    // the task's fields visible to it.
    w->task.store(task, std::memory_order_release);
    return task;
  }

  PoolWorker* w = nullptr;
  if (void* wblock = malloc_calloc(env, 1, sizeof(PoolWorker))) {
    w = new (wblock) PoolWorker{};
    w->owner = pool;
    w->id = pool->busy + pool->idle + 1;
    // This waits for the new thread while holding the mutex. It cannot deadlock, because a worker
    // takes the mutex only after receiving a task, and that is stored later.
    if (systhread_create(env, thread_pool_worker, w, &w->thread, 1) == 0) {
      // Counted as idle though not on the list: the worker itself moves the count from idle to
      // busy when it picks up the task.
      ++pool->idle;
      pin_worker(env, pool, w);
      mutex_unlock(pool->mutex);
      w->task.store(task, std::memory_order_release);
      return task;
    }
  }
  mutex_unlock(pool->mutex);
  task->~PoolTask();
  malloc_free(env, task);
  if (w) free_worker(env, w);
  return nullptr;
}

void* thread_pool_worker(void* arg) {
  auto* w = static_cast<PoolWorker*>(arg);
  ThreadPool* pool = w->owner;
  for (;;) {
    int polls = 0;
    PoolTask* task;
    while ((task = w->task.load(std::memory_order_acquire)) == nullptr) pool_poll(polls);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (task == kPoolQuit) {
      w->exited.store(1, std::memory_order_release);
      return nullptr;
    }
    std::fflush(stdout);
    mutex_lock(pool->mutex);
    ++pool->busy;
    --pool->idle;
    mutex_unlock(pool->mutex);

    task->fn(task->arg);

    mutex_lock(pool->mutex);
    PoolWorker** link = &pool->idle_list;
    while (*link && (*link)->id < w->id) link = &(*link)->next;
    w->next = *link;
    *link = w;
    ++pool->idle;
    --pool->busy;
    // Clear the slot before unlocking: once the mutex is free, a submitter may take this worker
    // and store a new task, which a later clear would wipe out.
    w->task.store(nullptr, std::memory_order_relaxed);
    // Must be the last access to the task, as the waiter may free it immediately afterwards.
    task->done.store(1, std::memory_order_release);
    mutex_unlock(pool->mutex);
  }
}

void thread_pool_wait(SolverEnv* env, PoolTask* task) {
  int polls = 0;
  while (task->done.load(std::memory_order_acquire) == 0) pool_poll(polls);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  task->~PoolTask();
  malloc_free(env, task);
}

// Stops only workers on the idle list and reads that list without the mutex, so all tasks must
// have finished and no submit may run alongside.
void thread_pool_shutdown(SolverEnv* env, ThreadPool* pool, int used) {
  if (!used) return;
  while (PoolWorker* w = pool->idle_list) {
    pool->idle_list = w->next;
    w->task.store(kPoolQuit, std::memory_order_release);
    int polls = 0;
    while (w->exited.load(std::memory_order_acquire) == 0) pool_poll(polls);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    free_worker(env, w);
    mutex_lock(pool->mutex);
    --pool->idle;
    mutex_unlock(pool->mutex);
  }
}

void thread_pool_destroy(SolverEnv* env, ThreadPool* pool) {
  thread_pool_shutdown(env, pool, 1);
  mutex_destroy(env, pool->mutex);
  pool->mutex = nullptr;
}

int thread_num_logical_cores(const SolverEnv* env) { return env->NumLogical; }

int thread_num_cores(const SolverEnv* env) { return std::min(env->NumPhysical, env->NumLogical); }

// Without a Threads setting, 16 logical on 8 physical cores gives 8; the parameter cap applies
// either way.
int thread_default_threads(const SolverEnv* env) {
  const int cap = param_int<kRowMaxThreads>(env);
  const int threads = param_int<kRowThreads>(env);
  const int t =
      threads > 0 ? threads : std::min({env->NumLogical, env->NumPhysical, 32});
  return std::min(t, cap);
}

int thread_default_threads_mip(const SolverEnv* env) {
  const int cap = param_int<kRowMaxThreads>(env);
  const int threads = param_int<kRowThreads>(env);
  if (threads > 0) return std::min(threads, cap);
  const int logical = env->NumLogical, physical = env->NumPhysical;
  int t;
  // Up to 32 logical processors all are used, so 16 logical on 8 physical cores gives 16. Above
  // that, physical cores count, up to 32: 64 logical on 24 physical gives 24.
  if (logical <= 32)
    t = logical;
  else if (logical > physical)
    t = std::min(physical, 32);
  else
    t = 32;
  return std::min(t, cap);
}

// Only prints: the count is left as it is, and one equal to the processor count gives no warning.
void thread_warn_count(SolverEnv* env, int count) {
  if (count <= env->NumLogical) return;
  log_printf(env, "\n");
  log_printf(env, "Warning: Thread count (%d) is larger than processor count (%d)\n", count,
             env->NumLogical);
  log_printf(env, "         Reduce the value of the Threads parameter to improve performance\n");
  log_printf(env, "\n");
}
