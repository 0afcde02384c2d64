#pragma once
// The shortest-row fixing heuristic (source 10): on a private engine over the global
// domain it repeatedly takes the row with the fewest unfixed columns, repairs it with
// values taken from the node's relaxation, fixes the row's columns at those values
// (propagating after each), and once most columns are fixed solves the rest as a
// sub-MIP.
struct MipNode;
struct WorkerContext;
struct WorkTimer;

// The fixed-column target: max(trunc(0.95 n), trunc(n - 10 m)).
int short_target(int n, int m);

// What one call did, for tests: the rows taken (-1 when a gate ended the call), and
// whether the sub-MIP ran.
struct ShortTrace {
  int rows_taken;
  int submip;
};

// best (may be null): 1e100, then what the sub-MIP accepted. 0, 10001 or 10011.
[[nodiscard]] int short_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                  ShortTrace* trace = nullptr);
