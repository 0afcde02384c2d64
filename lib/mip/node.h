#pragma once
// Node records of the tree search. Until node processing is built a node carries
// only what the root set-up, the node store and the node log read: its id, depth,
// status, bounds and the counts of its relaxation result.
struct SolverEnv;
struct MipState;

// Node status codes (the node log shows them in its Obj column).
enum class NodeStatus : int {
  New = 0,
  Fractional = 2,   // relaxation solved, integer columns fractional
  Postponed = 3,
  Infeasible = 4,
  Cutoff = 5,
  Branched = 8,     // solved, no count of infeasibilities to show
  Exploded = 9,
  Unbounded = 11,
};

// What node processing keeps of a node's relaxation for the log and branching.
struct NodeLpResult {
  int frac_count;        // fractional integer columns
  int sos_count;         // members of violated SOS constraints
  int bilinear_count;    // factors of violated bilinear constraints
  int new_incumbent;     // the node produced a new incumbent
};

struct MipNode {
  double id;
  MipState* owner;
  MipNode* parent;
  int depth;
  NodeStatus status;
  double lp_obj;         // -1e100 until solved
  double lower_bound;    // the node bound
  int dive_start;
  int seq;               // processing sequence
  int worker;            // worker index, -1 none
  NodeLpResult* result;  // NULL until solved
};

// A new node below parent (NULL: the root of state) with the next id of the root
// state's counter, parent's depth + 1 and bound. 0 or 10001 (*out NULL).
[[nodiscard]] int node_create_child(MipState* state, MipNode* parent, MipNode** out);
// Frees a node and its result; clears the slot. NULL accepted.
void node_release(SolverEnv* env, MipNode** slot);
