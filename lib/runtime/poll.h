#pragma once
// Callback polling: solves on working copies and auxiliary models forward their
// callback calls to the user callback of the parent environment as POLLING calls,
// and long computations without a callback of their own poll the user callback.
#include <cstdint>

#include "runtime/env.h"

// The part of a search record that gates polling: a search that hands its record to
// poll_callback is polled only when the record links to a further record whose
// flag is nonzero. The search owns both records and decides what the flag means.
struct PollGate {
  const PollGate* next;
  std::uint8_t active;
};

// 1 when env has a user callback or an armed polling slot.
inline bool poll_possible(const SolverEnv* env) { return env->UserCallback || env->PollFunc; }
// One POLLING call to env's user callback (or its armed polling slot), without a
// model; nothing when neither exists or the gate is closed. The result is ignored.
void poll_callback(SolverEnv* env, const PollGate* gate) noexcept;
// The callback installed on sub-model environments: whatever the where code, polls
// the environment given as user data. Returns 0.
int poll_forward_trampoline(SolverModel* model, void* cbdata, int where, void* usrdata);
