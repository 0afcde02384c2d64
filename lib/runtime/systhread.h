#pragma once
// Starting and joining threads through an environment: with POSIX threads, or with
// the thread hooks given to QRXloadenvsyscb / QRXemptyenvadv on the master. The
// creator returns only once the new thread runs.
#include <pthread.h>

#include <atomic>

struct SolverEnv;

using ThreadStartFn = void* (*)(void* arg);

struct ThreadRecord {
  pthread_t tid;        // set when POSIX threads are used
  void* handle;         // filled in by the user's thread-create hook
  ThreadStartFn fn;
  void* arg;
  std::atomic<int> started;   // set by the new thread before it calls fn
  std::atomic<int> finished;  // set by the new thread after fn returned
};

// Starts fn(arg) on a new thread; *out receives its record (NULL until then).
// Unless uncounted, the master's running-thread count grows by one.
// 0, 10001, or the nonzero result of the user's thread-create hook.
int systhread_create(SolverEnv* env, ThreadStartFn fn, void* arg, ThreadRecord** out,
                     int uncounted);
// Waits for the thread in *slot, frees its record and sets *slot to NULL; NULL does nothing.
void systhread_join(SolverEnv* env, ThreadRecord** slot, int uncounted);
// Start routines: the POSIX one and the one handed to the user's hook.
void* systhread_trampoline(void* record);
void* systhread_user_trampoline(void* record);
// The master's count of threads started and not yet joined.
int systhread_running_count(const SolverEnv* env);
