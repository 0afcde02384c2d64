#pragma once
// Worker contexts of the tree search. Until the worker rounds are built a context
// holds its owner, index, own bound, node counts and work timer, and no nodes.
#include "runtime/timer.h"

struct SolverEnv;
struct MipState;

struct WorkerContext {
  MipState* owner;
  int index;
  int mode;              // 1 while the worker may go on
  double own_bound;      // smallest bound of its own nodes, 1e100 when none
  int buffered;          // nodes in its hand-back buffer
  int local;             // nodes in its local list
  int assigned;          // nodes dealt to it for the current round
  WorkTimer own_timer;
  WorkTimer* timer;      // the caller's timer for worker 0, else own_timer
};

// A context of state with the given index, its timer copied from work. 0 or 10001.
[[nodiscard]] int context_create(MipState* state, int index, WorkerContext** out, WorkTimer* work);
// Frees a context; clears the slot. NULL accepted.
void context_free(SolverEnv* env, WorkerContext** slot);
// Hands the worker's nodes back to the store (it holds none yet). 0 or an error code.
[[nodiscard]] int context_return_nodes(WorkerContext* worker);
