#pragma once
// The remote asynchronous-call record of a master environment: at most one job on the
// compute server at a time, the progress its messages carry, and the requests other
// threads leave for the job wait (terminate, proceed, a limit change). The words shared
// between the waiting thread and the caller's threads are atomics; the progress values
// are written and read under the record's mutex.
#include <pthread.h>

#include <atomic>
#include <cstdint>

struct SolverEnv;
struct ThreadRecord;

// Values of the server's progress messages, answered to callback queries.
struct RemoteProgress {
  int valid;
  double obj_best, obj_bound, obj_bound_c, run_time, node_count, open_nodes, t_open, iter_count, iter_count0;
  double spx_obj, prim_inf, dual_inf, bar_prim_obj, bar_dual_obj, compl_;
  int sol_count, cut_count, perturbed, bar_iter_count, phase, open_scenarios;
  int node_relax_state, node_stat0, node_stat1;  // internal 3503, 3505, 3506
  double node_bound;                             // internal 3504
  double sol_obj, sol_run_time;                  // of the last solution message
  int sol_tag;                                   // internal 4500
  int obj_count;
  int iis[6];
  double mip_messages;
  const double* solution;                        // during a MIPSOL or MULTIOBJ callback only
  int solution_len;
};

struct RemoteAsync {
  pthread_mutex_t* mutex;          // guards progress
  ThreadRecord* thread;            // the waiting thread of an asynchronous call
  std::atomic<void*> owner;        // the model whose call this is (read by any thread)
  std::atomic<int> in_progress;
  std::atomic<int> thread_started;
  std::atomic<int> result;
  // Requests consumed at the top of each cycle of the job wait.
  std::atomic<int> terminate;
  std::atomic<int> proceed;
  std::atomic<int> stop_one_obj;   // objective number, -1 none
  std::atomic<int> param_slot;     // a setter owns the parameter request
  std::atomic<int> param_env;      // remote id of the environment the change is for
  std::atomic<const char*> param_name;  // cleared by the wait once sent
  std::atomic<const char*> param_value;
  RemoteProgress progress;
  // Lazy constraints a MIPSOL callback added, sent by the wait (routine 64) and emptied.
  // Only the waiting thread (the callback runs on it) touches them.
  int lazy_request;
  int lazy_count, lazy_row_cap;
  std::int64_t lazy_nz_cap;
  std::int64_t* lazy_beg;
  int* lazy_ind;
  double* lazy_val;
  char* lazy_sense;
  double* lazy_rhs;
};

// The record of env's master, or NULL.
RemoteAsync* async_remote_of(SolverEnv* env) noexcept;
// Makes (or takes, joining its previous thread) the master's record for a call of
// owner: in progress, progress at its starting values. 0 or 10001.
[[nodiscard]] int async_remote_begin(SolverEnv* env, void* owner) noexcept;
// Stores a non-zero result and clears the in-progress flag (after a full barrier).
void async_remote_end(SolverEnv* env, int result) noexcept;
// The in-progress flag when the record belongs to owner, else 0.
int async_remote_running(SolverEnv* env, const void* owner) noexcept;
// The in-progress flag of the master's record, whoever owns it (0 without a record).
int async_remote_busy(SolverEnv* env) noexcept;
// Starts the waiting thread fn(arg) of the call (its previous thread joined). When
// it cannot start, its error becomes the record's result and the call ends. 0 or the
// thread creator's code.
int async_remote_start(SolverEnv* env, void* (*fn)(void*), void* arg) noexcept;
// Marks the calling thread as the one that runs the job wait of record waiting (or
// none): a request made from that wait itself (its callback) is sent there and then,
// not queued for it. Returns the mark it replaces, for nested waits to restore.
const RemoteAsync* async_remote_set_waiting(const RemoteAsync* waiting) noexcept;
// 1 when the calling thread runs the job wait of record a.
int async_remote_on_wait_thread(const RemoteAsync* a) noexcept;
// Frees the lazy-constraint buffer of the record and empties it.
void async_remote_free_lazy(SolverEnv* env, RemoteAsync* a) noexcept;
// Frees the master's record (its thread joined); nothing without one.
void async_remote_release(SolverEnv* env) noexcept;
