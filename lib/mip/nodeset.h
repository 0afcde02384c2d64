#pragma once
// The open-node store: the open nodes no worker holds, in a binary min-heap (open[0]
// is the best) ordered by nodeset_before: bound, then depth (deeper first), then the
// creating worker and that worker's creation counter. Node ids never break a tie:
// they are drawn in timing order. Node files are not written (file_count stays 0).
#include <cstdint>

struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkerContext;

struct NodeStore {
  double global_bound;   // smallest bound of the open nodes; only raised
  int count;             // open nodes in memory
  int cap;
  MipNode** open;         // the heap
  double file_count;     // node-file entries (always 0 here)
  int postponed;         // nodes set aside because their relaxation could not be solved
  double memory;         // accounted size of the kept nodes
  double kept;           // kept nodes
};

// An empty store, global bound -1e100. 0 or 10001.
[[nodiscard]] int nodeset_create_store(SolverEnv* env, NodeStore** out);
// Releases the store with its nodes; clears the slot. NULL accepted.
void nodeset_free_store(SolverEnv* env, NodeStore** slot);
// The store's order: true when a goes before b.
bool nodeset_before(const MipNode* a, const MipNode* b);
// Puts a node on the store. 0 or 10001 (the node is not taken then).
[[nodiscard]] int nodeset_push_open_node(MipState* state, MipNode* node);
// Takes the best node off the store; NULL when empty.
MipNode* nodeset_pop_open_node(NodeStore* store);
// The bound of the best stored node; 1e100 when empty.
double nodeset_top_bound(const NodeStore* store);
// Releases every open node whose bound is at least cutoff (cutoff <= -5e99: all).
void nodeset_prune_by_cutoff(MipState* state, double cutoff);
// Raises the store's global bound to the smallest open bound (1e100 when empty,
// counting the worker's own bound when one is given) and returns the global bound.
double nodeset_update_best_bound(WorkerContext* worker, NodeStore* store);

// ---- Selection rules of a worker's node list ----

// What the choice of a selection rule reads.
struct NodeRuleInputs {
  int pick;                // the worker's pick number p
  int no_objective_all_int;  // no objective coefficient and every column integer
  int hints;               // variable hints in use
  int quick_dive;          // the state's quick-dive setting
  int branch_dir;          // BranchDir
  int restarts;            // the state's restart count
  int pool_has_solution;
  int pool_has_vector;     // some pool entry holds a vector of the state's space
  int mip_focus;           // MIPFocus
};

// The rule (1 to 12, not 8 or 10) for a selection: a fixed cycle over the pick number
// with one draw from *gen for odd picks that reach the last step.
int nodeset_choose_rule(const NodeRuleInputs& in, std::uint64_t* gen);
// The index of the node of list[0..n) that the rule scores highest (ties by
// nodeset_before); x_star (rule 4: the pool's first vector, may be NULL) and
// branch_dir (rule 9) as the rules need. *work (may be NULL) grows by the rule's
// work per node. -1 for an empty list.
int nodeset_pick_by_rule(int rule, MipNode* const* list, int n, const double* x_star, int branch_dir,
                         std::uint64_t* gen, double* work);
