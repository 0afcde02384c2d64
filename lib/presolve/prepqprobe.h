#pragma once
// The probing pass of the main presolve, and bounds of quadratic terms.
// Probing sets each 0-1 candidate to 0 and to 1 on a compact copy of the selected rows
// and SOS sets, propagates each setting to a fixpoint, and applies what both settings
// agree on: fixings, hull bounds, substitutions x_k = l + (u - l) x_j, inequality rows
// that cannot stay slack made equalities, and rows strengthened with implied literals. Clique groups (sets of binary literals
// of a row of which at most one can be true, from QUOR_PAR_PREGUBPROBE) become group
// columns y = sum of the members' terms: the rows use y in place of the members, and
// y's range and its members' literals decide each other. From level 3 on the quadratic
// rows take part: their activities follow every bound change and they imply bounds as
// the node propagation's quadratic routines find them.
#include "presolve/prepwork.h"

struct SolverModel;

// The probing pass at level >= 2 (3 and 4 widen the work limit). restrict_flag 1 marks
// the second call of a schedule (candidates keep their order). row_implications turns on
// the row strengthening: a '<' row that a literal leaves slack by d takes d times the
// literal; nonzero_budget 0 allows only literals on columns already in the row (without
// relaxation values every literal weighs its slack, so weighting changes nothing). model
// gives the thread pool (none: one task). 0, 3 (infeasible, bad_col set), 10001, or the
// code of a progress or limit check.
[[nodiscard]] int prepqprobe_probing_pass(SolverModel* model, void* state, PresolveWork* w, SolverEnv* env,
                                          WorkMeter* meter, int level, int restrict_flag, int row_implications,
                                          int nonzero_budget, int weighting);

// What the probing pass did (for the benchmarks and tests).
struct ProbeStats {
  int tasks;          // tasks of the last round
  int candidates;     // candidates of the last round
  long fixings;       // columns fixed
  long bounds;        // bounds tightened (fixings included)
  long substitutions; // columns substituted
  long equalities;    // inequalities made equalities
  long strengthened;  // rows strengthened with an implied literal
  int rounds;         // rounds that probed (a second one runs on the implication graph)
  long graph_entries; // entries of the first round's implication graph when kept
  int groups;         // clique groups of the last round
};

// Test and benchmark options of the probing pass: the parallel thresholds and a
// per-task delay before probing (to shake thread timing); defaults are the pass's own.
struct ProbeOptions {
  int min_candidates = 50;         // fewest candidates for parallel tasks
  double min_product = 1e9;        // candidates x probing nonzeros for parallel tasks
  double min_work_limit = 2e9;     // base work limit for parallel tasks
  int max_tasks = 12;
  int min_slice = 10;              // fewest candidates of a slice
  int delay_us_max = 0;            // tasks sleep up to this (seeded by task) first
  std::uint64_t delay_seed = 0;
  ProbeStats* stats = nullptr;     // filled when given
};

[[nodiscard]] int prepqprobe_probing_pass_with(SolverModel* model, void* state, PresolveWork* w,
                                               SolverEnv* env, WorkMeter* meter, int level, int restrict_flag,
                                               int row_implications, int nonzero_budget, int weighting,
                                               const ProbeOptions* opt);

// The task count for the slice weights (T <= max_tasks, threads the thread count): cuts
// into T consecutive slices by weight, retrying with T - 1 while a slice has fewer than
// min_slice candidates. ends gets T slice ends. Returns T (1: no cut).
int prepqprobe_cut_slices(int threads, int max_tasks, int min_slice, int count, const double* weight,
                          double total, int* ends);

// Continuous columns defined by one quadratic row t x + c y z (sense) r, whose bounds,
// cost and rows never prefer another value, replaced by (r - c y z) / t everywhere (a
// type-15 record each). 0, 10001 or the error of a record push.
[[nodiscard]] int prepqprobe_substitute_quadratic_definitions(SolverEnv* env, PresolveWork* w);
