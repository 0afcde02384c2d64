#pragma once
// The lurking-bound heuristic (source 39): applies the global domain's lurking bounds
// (bounds that hold for every solution at most as good as their threshold) whose
// thresholds are at least the best bound to the node's box, largest thresholds first,
// and solves the rest as a sub-MIP. A run on the global domain also yields a proven
// lower bound, pushed into the search's best bound.
struct MipNode;
struct WorkTimer;

// What one call did, for tests: candidates (-1 when a gate ended the call), the
// tightenings made, the sub-MIP's status (1 when none ran, 3 when the bounds proved
// the box empty), and the bound proven (-1e100 when none).
struct LurkTrace {
  int candidates;
  int tightened;
  int status;
  double proven;
};

// The target of fixed columns: max(H, min(max(F + 5, n - 10), floor(F + 0.9 (n - F))))
// with H = floor(n / 2).
int lurkheur_fix_target(int n, int F);

// The bound a run proves from the sub-MIP's status S, the last threshold applied N, the
// sub-MIP's best objective (1e100 none) and its proven bound: S 3 gives N; S 2 gives
// min(N, objective) (an optimum below N is the optimum of the model); S 8, 9, 16 give
// min(N, bound); any other status proves nothing (-1e100).
double lurkheur_proven_bound(int S, double N, double objective, double bound);

// best (may be null): 1e100, then the best objective the sub-MIP found. 0, 10001 or
// the sub-MIP's error.
[[nodiscard]] int lurkheur_heuristic(MipNode* node, double* best, WorkTimer* work, LurkTrace* trace = nullptr);
