#pragma once
// The simplex's voice in the log: the progress table of the drivers and crossover,
// which decides itself whether a line is due.
struct SimplexWork;
struct WorkTimer;

// Line kinds of sopt_log_iteration.
enum SoptLogKind : int {
  kLogIteration = 0,      // iteration, objective, primal and dual infeasibility
  kLogFreeVariables = 1,  // "handle free variables"
  kLogCrossoverBasis = 2,
  kLogPrimalPushes = 3,
  kLogDualPushes = 4,
  kLogPushDone = 5,
};

// Prints at most one line of the given kind when one is due (force skips the interval
// test); the timer (may be null) gives the elapsed seconds.
void sopt_log_iteration(SimplexWork* w, int kind, int force, const WorkTimer* timer, double objective,
                        double second, double third);
