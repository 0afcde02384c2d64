#pragma once
// The solution pool of a MIP state: the solutions found, best first (entry 0 is the
// incumbent), with the pool's pruning value. Until the pool is built in full it keeps
// presolved-space vectors only, without duplicate detection or scenarios, and with no
// objective grid in the cutoff.
struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkTimer;

struct PoolEntry {
  double nodes;          // explored count when the entry was made
  double obj;            // minimisation terms; 1e100 marks an empty entry
  double* x;             // state-space vector or NULL
  int source;
  int tag;               // 33: the values or objective moved between levels
};

struct SolutionPool {
  int count;
  int cap;
  int limit;             // most entries kept
  int insertions;        // solutions ever inserted
  PoolEntry* entries;
  double best_objective; // entry threshold: Cutoff at creation, lowered to each new best
  double cutoff;         // pruning value: Cutoff at creation, only lowered
  double first_node;     // explored count at the first insertion; 1e100 while none
  int has_vector;
};

// Creates state's pool. 0 or 10001.
[[nodiscard]] int solutionset_create_pool(MipState* state);
void solutionset_free_pool(SolverEnv* env, SolutionPool** slot);
// The value a better solution than objective v must lie below: v - (1 + |v|)1e-10,
// capped by Cutoff; 1e100 for v >= 1e100.
double solutionset_cutoff_for_objective(const MipState* state, double v);
// The pruning value implied by PoolGap and PoolGapAbs around the incumbent; 1e100
// when neither is set or there is no incumbent.
double solutionset_pool_gap_limit(const MipState* state);
// Inserts a solution of objective v (state space vector, copied; may be NULL) in
// objective order, keeping at most the pool's limit. 0 or 10001.
[[nodiscard]] int solutionset_pool_insert(MipState* state, const double* x, const double* orig_x, int orig_len,
                                          int source, int flag, WorkTimer* work, double v);
// Checks x against the model (unless force), and installs it when it beats the pool's
// cutoff: pool entry, threshold and cutoff follow the new best, open nodes at or above
// the cutoff are pruned, the log shows it ("*" through the node's flag, else an "H"
// line) and the user callback gets it (MIPSOL). *result (when given): 1 installed, 0
// refused. 0, an error code, or the callback's nonzero result.
[[nodiscard]] int solutionset_install_incumbent(MipState* state, MipNode* node, const double* x, int force,
                                                int source, int try_improve, int flag, int report_scenarios,
                                                int* result, WorkTimer* work);
