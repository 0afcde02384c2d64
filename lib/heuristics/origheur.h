#pragma once
// The heuristic on the user's own model before presolve: trial points from the bounds
// and the column locks (again for every MIP start, whose defined entries are fixed), a
// weighted-violation local search from the lock point, and a bound-flipping walk. Each
// accepted point is polished by a greedy objective step and offered to the model's
// saved solutions. The model's data is never written: a scaled model is read through
// its factors into private arrays.
struct SolverModel;
struct WorkTimer;

// What one run did, for tests: points the check accepted, points the store took, and
// whether the local search and the walk ran.
struct OrigHeurTrace {
  int accepted;
  int stored;
  int local_search_runs;
  int walk_runs;
};

// Runs the heuristic on model (gates: a saved-solution store, no user callback with
// LazyConstraints on, Heuristics > 0, Cutoff at
// 1e100 or above, no crossed bounds off semi columns). work may be null. 0, 10001 or the
// error of a callback or the store. trace may be null.
[[nodiscard]] int origheur_run(SolverModel* model, WorkTimer* work, OrigHeurTrace* trace = nullptr);

// Polishes x (one value per column, user space) within lb / ub and offers it to the
// user callback and the saved solutions; logs the new solution when the store takes it.
// x must have passed origheur_check_feasible. 0, 10001 or the error of a step.
[[nodiscard]] int origheur_report_solution(SolverModel* model, const double* x, const double* lb, const double* ub,
                                           WorkTimer* work);

// *ok = 1 when x's largest violation is at most FeasibilityTol and its integrality
// violation at most IntFeasTol. 0 or 10001.
[[nodiscard]] int origheur_check_feasible(SolverModel* model, const double* x, int* ok);
