#pragma once
// Infeasibility cuts from the proof row of an infeasible node relaxation: a cover cut
// and an MIR cut derived from the row at the root's relaxation point (the node's LP has
// no point), added to the node as cuts of type 13.
struct MipNode;

// Depth beyond which a node's proof gives no cuts.
inline constexpr int kInfeasCutMaxDepth = 30;

// The rank effort the Gomory level G allows: 2 for -1 and -2, 5 for -3, 5 + (G - 5) / 2
// above 5, else G.
int infeascut_effort(int gomory);

// Cuts from the proof row coef . x <= rhs (one entry per column, rank its derivation
// depth) of node's infeasible relaxation over the global bounds. Nothing unless the
// search's infeasibility-proof level and the Gomory level are not 0, the node lies at
// depth 30 or above, the effort reaches rank + 1 and the root node has a relaxation
// point. 0 or an error code.
[[nodiscard]] int infeascut_separate(MipNode* node, const double* coef, double rhs, int rank, double* work);
