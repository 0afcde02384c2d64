#pragma once
// What the LP layer needs of the solve layer above it: the LP solve entry, which may
// presolve and run the barrier (a sub-LP of sifting, the QP road's LP copy, the dual
// of PreDual, and the barrier's and the MIP's own LP solves), its presolve step, and
// the clean-up after a barrier on several threads. Filled at environment start
// (solve/hookinit.cpp); read only afterwards.
struct SolverModel;
struct WorkTimer;

struct LpSolveOps {
  // sopt_lp_optimize: solves a continuous model by its Method. 0 or an error code.
  int (*optimize)(SolverModel* model, WorkTimer* timer);
  // sopt_lp_presolve: *status 0 when a presolved model remains, -1000 when the model is
  // to be solved unpresolved, else the status presolve reached. 0 or an error code.
  int (*presolve)(SolverModel* model, int* status, WorkTimer* timer);
  // concurrent_cleanup_solve: crossover and the simplex clean-up on several threads
  // after a barrier run of `elapsed` seconds. Returns as crossover_run.
  int (*concurrent_cleanup)(SolverModel* model, WorkTimer* timer, double elapsed);
};
extern LpSolveOps lp_solve_ops;
