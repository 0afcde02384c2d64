#pragma once
// Crossover: turns a primal-dual pair that is not basic (a barrier result, or the
// user's PStart and DStart) into an optimal basic solution. The start's likely basic
// variables form the starting basis (dependent ones give their rows back to the
// slacks), the push phases account for the superbasic variables and the nonzero
// reduced costs of basic ones, and a clean-up simplex finishes from there.
#include <cstdint>

#include "simplex/dependrow_basis.h"  // CrossoverBasisRequest, the starting basis

struct SimplexWork;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;

// Slots of SolveStats' generic int words that crossover sets: 1 after a crossover run,
// and the word after it 0.
inline constexpr int kStatsCrossoverMark = 2;

// The barrier (threads > 1 may run the concurrent clean-up) and the LP entry (1
// thread) call this: Crossover 5 runs the ordinary crossover with Crossover -1 on one
// thread and leaves the parameter at 5. Returns as crossover_run.
int crossover_start(SolverModel* model, int threads, WorkTimer* timer, double elapsed);

// mode 0 starts from the model's barrier result, mode 1 from its warm start (PStart and
// DStart). 0 (the outcome in the model's status), 10001, 10025, a callback's return or
// the clean-up simplex's return.
int crossover_run(SolverModel* model, int mode, WorkTimer* timer);

// 7 at the iteration limit, else misc_check_limits (11, 9, 16 or 0); a nonzero result
// is stored in the work area's Status.
int crossover_check_limits(SimplexWork& w, WorkTimer* timer);

// The start data of the variables v < n + m (slacks from n) that the candidate list's
// size control reads: start status (-4 fixed), reduced cost (a slack's is -y_i), value
// and bounds (a slack's are [0, inf)).
struct CrossoverVars {
  int n, m;
  const int* status;
  const double* redCost;
  const double* value;
  const double* lower;
  const double* upper;
  const int* colLen;       // n: nonzeros of each column
  std::int64_t nonzeros;   // of the whole matrix
};

// The candidate list cand[0..k) (room for n + m) brought to a size near m: below 0.95 m
// the variables with |reduced cost| in [ot, 256 ot) join (all of them when that stays
// below 1.05 m, else the smallest up to 1.05 m; none when fewer than 0.02 k would);
// above 1.2 m the (int)(1.1 m) farthest from a bound stay, with every slack. *count
// receives the new length, *t the dual push's threshold (ot, 256 ot, or the largest
// kept |reduced cost| + 1e-10). Then, above 1000 rows, a list of sparse columns drops
// its columns longer than max(16, 10 sqrt(m)); a list of dense ones on a dense matrix
// (above 3000 rows) stays and sets *dense, which asks for the Markowitz LU. 0 or 10001.
[[nodiscard]] int crossover_size_control(SolverEnv* env, const CrossoverVars& v, int* cand, int k, double ot,
                                         int* count, double* t, bool* dense);

// The superbasic variables the pushes leave: with one of them free, or with Crossover
// -1 and fewer than 5 of them (rowsPow / 10 when rowsPow > 49), they stay superbasic
// and the result is -deferred; otherwise they go to their nearer bounds and the result
// is deferred.
int crossover_remaining(int crossover, int deferred, bool anyFree, int rowsPow);
