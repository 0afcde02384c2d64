#pragma once
// What the barrier, the cut separators and the primal heuristics need of the solve
// layer above them: the solve of a private model (a sub-MIP, an auxiliary LP, a
// reduced or outer-approximation model). Filled at environment start
// (solve/hookinit.cpp); always set in a started environment.
struct SolverModel;
struct WorkTimer;

struct SubsolveOps {
  // Solves model inside the library (timer may be NULL): pending changes, the
  // dispatcher and the repeats of solve_model. 0 or an error code.
  int (*solve_model)(SolverModel* model, WorkTimer* timer);
};

extern SubsolveOps subsolve_ops;
