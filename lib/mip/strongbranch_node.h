#pragma once
// Strong branching at a node of the tree: full strong branching (VarBranch 3), which
// evaluates the node's candidates in blocks and chooses the best product of the two
// child gains, and the reliability step, which strong-branches the candidates whose
// pseudocosts are not reliable yet and learns from them. Both run on the worker's
// relaxation, prepared for the node first, and leave the relaxation without a loaded
// node. A side that is infeasible or reaches the cutoff gives the node the other
// side's bound; both sides failing make the node infeasible.
struct MipNode;
struct WorkerContext;

// Candidates evaluated by one call of full strong branching per block.
inline constexpr int kStrongBlock = 20;

// Full strong branching over the node's fractional candidates of the highest priority.
// *chosen: the column chosen (or -1 when strong branching could not run, then the caller
// chooses otherwise, or when the node became infeasible). *slot may move. 0 or an
// error code.
[[nodiscard]] int strongbranch_node_full(MipNode** slot, WorkerContext* worker, int* chosen, double* work);
// Reliability step: strong-branches (at most kStrongBlock) unreliable candidates of the
// node under the table's iteration limit and records the gains in the worker's
// pseudocost table; a failed side tightens the node. *slot may move. 0 or an error code.
[[nodiscard]] int strongbranch_node_reliability(MipNode** slot, WorkerContext* worker, double* work);
