#pragma once
// The open-node store. Until the real store (heaps, node files, worker refills) is
// built this is a plain array of open nodes with the store's global bound; nothing
// is selected from it, since no tree search runs yet.
struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkerContext;

struct NodeStore {
  double global_bound;   // smallest bound of the open nodes; only raised
  int count;             // open nodes in memory
  int cap;
  MipNode** open;
  double file_count;     // node-file entries (always 0 here)
  int postponed;         // nodes set aside because their relaxation could not be solved
  double memory;         // accounted size of the kept nodes
  double kept;           // kept nodes
};

// An empty store, global bound -1e100. 0 or 10001.
[[nodiscard]] int nodeset_create_store(SolverEnv* env, NodeStore** out);
// Releases the store with its nodes; clears the slot. NULL accepted.
void nodeset_free_store(SolverEnv* env, NodeStore** slot);
// Puts a node on the store. 0 or 10001 (the node is not taken then).
[[nodiscard]] int nodeset_push_open_node(MipState* state, MipNode* node);
// Releases every open node whose bound is at least cutoff (cutoff <= -5e99: all).
void nodeset_prune_by_cutoff(MipState* state, double cutoff);
// Raises the store's global bound to the smallest open bound (1e100 when empty,
// counting the worker's own bound when one is given) and returns the global bound.
double nodeset_update_best_bound(WorkerContext* worker, NodeStore* store);
