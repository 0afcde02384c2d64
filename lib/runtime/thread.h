#pragma once
// The per-model thread pool, the spin wait of every busy wait, default thread
// counts and the thread-count warning.
//
// A pool belongs to a root model; working copies made inside a solve use their
// root's pool. Workers start lazily (a task that finds no idle worker starts one),
// are reused lowest id first, and the idle ones are stopped at the end of each
// solve entry point, so between top-level calls no worker exists. Callers split
// work into n shares, submit shares 1..n-1, run share 0 themselves, then wait for
// every handle in order; a share whose submit returned NULL is reported as 10001.
#include <pthread.h>

#include <atomic>

struct SolverEnv;
struct ThreadRecord;
struct PoolTask;

using PoolTaskFn = void (*)(void* arg);

struct ThreadPool;

struct PoolWorker {
  ThreadRecord* thread;
  ThreadPool* owner;
  std::atomic<PoolTask*> task;  // NULL idle, a task, or kPoolQuit
  std::atomic<int> exited;
  PoolWorker* next;  // in the idle list
  int id;            // busy + idle + 1 when created; ids start at 1
};

struct PoolTask {
  PoolTaskFn fn;
  void* arg;
  std::atomic<int> done;
};

// The pool fields of a model. The mutex guards the counts and the idle list.
struct ThreadPool {
  int busy;
  int idle;
  PoolWorker* idle_list;  // ascending worker id
  pthread_mutex_t* mutex;
  int used;  // set by the solve entry points on the model they work on
};

// Empty pool, used 0, its mutex created. 0 or 10001.
int thread_pool_init(SolverEnv* env, ThreadPool* pool);
// Runs fn(arg) on a worker of pool; env is the submitting model's environment. The
// handle, or NULL when the task or a new worker cannot be had (pool unchanged).
PoolTask* thread_pool_submit(SolverEnv* env, ThreadPool* pool, PoolTaskFn fn, void* arg);
// Waits until the task has run and frees the handle through env.
void thread_pool_wait(SolverEnv* env, PoolTask* task);
// Stops, joins and frees every idle worker when used is 1 (the model's used flag).
// Must not run while another thread can submit to the pool.
void thread_pool_shutdown(SolverEnv* env, ThreadPool* pool, int used);
// Shuts the pool down regardless of the used flag and destroys its mutex.
void thread_pool_destroy(SolverEnv* env, ThreadPool* pool);
// The start function of every worker thread.
void* thread_pool_worker(void* worker);

// One poll of a busy wait: 100 processor yield hints, then sched_yield.
void thread_spin_pause();
int thread_num_logical_cores(const SolverEnv* env);
// The smaller of the physical core and logical processor counts.
int thread_num_cores(const SolverEnv* env);
// Threads of most solvers: Threads when set, else min(logical, cores, 32); capped by
// QUOR_PAR_MAXTHREADS.
int thread_default_threads(const SolverEnv* env);
// Threads that the optimize banner announces and the MIP set-up uses.
int thread_default_threads_mip(const SolverEnv* env);
// Logs the warning when count exceeds the logical processor count.
void thread_warn_count(SolverEnv* env, int count);
