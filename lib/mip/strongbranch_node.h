#pragma once
// Full strong branching at a node of the tree (VarBranch 3): the node's candidates are
// evaluated in blocks, and the best product of the two child gains is chosen. It runs
// on the worker's relaxation, prepared for the node first, and leaves the relaxation
// without a loaded node. A candidate with a side that is infeasible or reaches the
// cutoff is chosen at once and only its other child is made; both sides failing make
// the node infeasible. Every result is learnt by the worker's pseudocosts.
struct MipNode;
struct WorkerContext;

// Candidates evaluated by one call of full strong branching per block.
inline constexpr int kStrongBlock = 20;

// Full strong branching over the node's fractional candidates of the highest priority.
// *chosen: the column chosen (or -1 when strong branching could not run, then the caller
// chooses otherwise, or when the node became infeasible or cut off); *failed_side: the
// chosen column's side that failed (0 down, 1 up), -1 when none. 0 or an error code.
[[nodiscard]] int strongbranch_node_full(MipNode** slot, WorkerContext* worker, int* chosen, int* failed_side,
                                         double* work);

// Reliability strong branching (VarBranch 0): the node's candidates whose pseudocosts
// are not reliable yet (under the working reliability count, plus the look-ahead) are
// strong-branched with an iteration limit per side and learnt (mip/reliab.h); the
// caller then chooses by the pseudocosts. With QUOR_PAR_SBFIX on, a
// candidate with a failed side is chosen at once (*chosen, *failed_side as above);
// both sides failing make the node infeasible. *chosen -1 otherwise. 0 or an error code.
[[nodiscard]] int strongbranch_node_reliable(MipNode** slot, WorkerContext* worker, int* chosen, int* failed_side,
                                             double* work);

// At the root node (depth 0): what strong branching learnt of cand[0..num) with child
// objectives down[k], up[k] (kStrongInfinite for a failed side) goes into the state's
// global domain. For each integer candidate at value x, a side below the cutoff records
// a cutoff bound with its objective as threshold (down: x >= ceil(x), up: x <= floor(x)),
// valid once the cutoff falls below it; with QUOR_PAR_SBFIX on, a side at or above the
// cutoff tightens the global bound to the other side at once, and the domain is
// propagated when anything was tightened. Nothing away from the root.
void strongbranch_node_root_records(MipNode* node, const int* cand, int num, const double* down, const double* up,
                                    double* work);
