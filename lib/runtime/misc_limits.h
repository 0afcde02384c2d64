#pragma once
// The limit check that every solver asks at its check points, terminate and proceed
// requests, and the cutoff and result bookkeeping around a solve.
#include "runtime/status.h"

struct SolverEnv;
struct WorkTimer;

// 1 when a terminate flag that env points to is set.
int misc_terminate_requested(const SolverEnv* env);
// 0, or the status that stops the solve: 11 terminate, 9 time (or raw work) limit,
// 16 work limit. Without a timer only termination is tested. Reads the clock only
// after enough work since the last reading (see timer.h).
int misc_check_limits(SolverEnv* env, WorkTimer* timer);
// Sets the terminate flag that env's first flag pointer designates (its own flag when
// that pointer is empty). Safe from any thread.
void misc_terminate_env(SolverEnv* env);
// Sets env's proceed flag.
void misc_proceed_env(SolverEnv* env);
// Clears env's own terminate and proceed flags and points the three flag pointers
// back at its own flag: the reset at the start of an optimize.
void misc_reset_terminate(SolverEnv* env);
// The cutoff moved outward by (1 + |c|) * 1e-10 and one unit in the last place;
// +-1e100 and beyond unchanged. sense > 0 minimises.
double misc_loosen_cutoff(int sense, double cutoff);
// Solve start on env: the callback clock restarts, Cutoff is saved and loosened.
void misc_optimize_begin_env(SolverEnv* env, int sense);
// Solve end on env: Cutoff restored. With a timer, *runtime (seconds, 0 untimed),
// *work (raw count / 1e9) and *runvtime (raw count) receive the solve's figures.
void misc_optimize_end_env(SolverEnv* env, const WorkTimer* timer, double* runtime, double* work,
                           double* runvtime);
