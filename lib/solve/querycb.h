#pragma once
// User-callback services as far as the runtime needs them: install a callback on an
// environment, call it, free its state. The solve orchestration grows this module
// (what codes, callback queries, statistics); until then it stores and calls.
#include <pthread.h>

#include "runtime/env.h"

inline constexpr unsigned kCallbackStateCheck = 0x28bf7dc5u;
inline constexpr int kCbPolling = 0;
inline constexpr int kCbMessage = 6;

struct CallbackState {
  unsigned check;
  pthread_mutex_t* mutex;
  int where;                // where code of the call under way
  SolverModel* model;       // model of the callback
  SolverModel* root_model;  // root model of the solve
  void* usrdata;
  char msg[kLogPieceMax + 2];  // one log line for a MESSAGE call
  double start_time;
  double work;
  int in_model_call;  // the callback runs on behalf of the state's model
  int internal;       // installed by the library for itself: no statistics, no summary line
  double calls;       // user-callback calls since the installation
  double time_in_cb;  // seconds spent in them
};

// Stores fn as the environment's user callback and pollfn in its polling slot; with
// fn not NULL, creates the callback state on first use, records model, data and the
// internal mark, and restarts the call statistics. NULL fn removes the callback and
// keeps the state. 0 or 10001.
int querycb_set_callback(SolverEnv* env, SolverModel* model, UserCallbackFn fn, UserCallbackFn pollfn,
                         void* usrdata, int internal) noexcept;
// Calls the environment's user callback (or the one armed in its polling slot) for one
// where code, counting the call and its time unless the callback is internal.
// Returns the callback's result.
int querycb_invoke(SolverEnv* env, SolverModel* model, int where) noexcept;
// Frees the callback state in *slot and clears it; nothing for an empty slot.
void querycb_free_state(SolverEnv* env, CallbackState** slot) noexcept;
// The model whose solve the state belongs to and the where code (outputs may be NULL).
void querycb_solved_model(const CallbackState* state, SolverModel** model, int* where) noexcept;
// 1 while the environment's user callback runs on behalf of its model.
int querycb_in_callback(const SolverEnv* env) noexcept;
// 1 when the calling thread is running the user callback on behalf of the model (the
// model a callback is handed is the root model of the reporting one).
int querycb_model_in_callback(const SolverModel* model) noexcept;
