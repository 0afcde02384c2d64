#pragma once
// What a node processed in a worker round finds that would change global state waits
// in its worker's record until the merge: here the candidate solutions of heuristics.
// The merge applies them on the thread that owns the search, node by node in finishing
// order, so the incumbent sequence does not depend on thread timing. Meanwhile the
// worker prunes by the cutoff a queued solution implies, when the solution will pass
// the gate at the merge.
struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;

struct QueuedSolution {
  MipState* state;       // the state whose columns x holds
  const MipNode* node;   // the node whose processing found it (identity only)
  double* x;             // a copy, one value per column of state
  double obj;            // minimisation terms
  int source;
  int force;
};

struct SideEffectQueue {
  QueuedSolution* v;
  int n;
  int cap;
};

// Queues x (objective obj) found at node by worker with the given source. A candidate
// that does not beat the worker's cutoff is dropped (*queued 0). 0 or 10001 (nothing
// queued then).
[[nodiscard]] int sideeffect_queue_solution(WorkerContext* worker, const MipNode* node, const double* x, double obj,
                                            int source, int force, int* queued);
// Installs the worker's queued solutions of node (NULL: all of them) in queue order,
// each that still beats the cutoff, and frees them. Entries of other nodes keep their
// order. 0 or the gate's error (the entries not yet installed stay queued).
[[nodiscard]] int sideeffect_apply(WorkerContext* worker, const MipNode* node, WorkTimer* work);
// Frees every queued entry and the array.
void sideeffect_free_queue(SolverEnv* env, SideEffectQueue* q);
