#pragma once
// NoRel: a large-neighbourhood search that runs before the root relaxation is solved,
// within NoRelHeurTime seconds or NoRelHeurWork x 1e9 work units. It keeps three small
// pools of solutions and works in rounds: each round solves sub-MIPs (jobs) in
// parallel, each fixing most columns of one pool entry, the neighbourhood chosen by an
// upper-confidence rule over the strategies; between rounds an LP copy is solved 1000
// iterations at a time, its points rounded and completed, its dual bound raising the
// search's best bound. Phase 1 (no incumbent) ranks entries by their violation and
// solves elastic sub-models; phase 2 ranks them by objective.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;

// Slots of a pool (one with LazyConstraints set).
inline constexpr int kNoRelPoolSlots = 5;
// Strategies: 0 rows in random order, 1 as 0 without continuous columns, 2 graph
// distance from a random column, 3 never enabled, 4 agreement with the pool average,
// 5 as 4 without continuous columns.
inline constexpr int kNoRelStrategies = 6;

struct NoRelPool {
  int count;
  int changed_at;    // the round of the last insertion; -1 at start
  int strategy_at;   // the round in which strategy 4 or 5 last ran on it; -1 at start
  double values[kNoRelPoolSlots];   // ascending; values[0] 1e100 while empty
  double hashes[kNoRelPoolSlots];
  double* vectors[kNoRelPoolSlots]; // owned, one value per column, or null
};

// An empty pool (nothing owned yet).
void norel_pool_init(NoRelPool* pool);
// Frees the pool's vectors; best value 1e100, count 0.
void norel_pool_clear(SolverEnv* env, NoRelPool* pool);

// Total violation of x (presolved columns): the linear rows' excess over their
// right-hand sides (magnitude for '='), quadratic and bilinear rows by their
// violations above 1e-6, and the largest violation of the lazy rows in force. 0 or
// 10001 (*value 1e101 then).
[[nodiscard]] int norel_violation(MipState* s, const double* x, double* value);

// The pool hash: sum over non-continuous columns j of floor(x_j + 0.5) (j + 1) / (j + 2).
double norel_hash(const char* types, int n, const double* x);

// Adds x to pool by its value (violation in phase 1, objective in phase 2); offers it to
// the search under source 27 when it qualifies (phase 1: value at most FeasibilityTol;
// phase 2: 1e-6 below the pool's best), counting an acceptance in *solutions (may be
// null). Equal hash and value within 1e-6 of an entry: nothing. first: pool 0, whose
// phase-1 improvements are logged. 0 or an error code.
[[nodiscard]] int norel_pool_add(MipState* s, int phase, int round, NoRelPool* pool, int first, const double* x,
                                 int* solutions, WorkTimer* work);

// A job's verdict on its neighbourhood from the sub-MIP's Status and whether it
// improved the reference: below 1 the neighbourhood was too easy, above too hard.
// presolved: the solved sub-model still held a presolved model.
double norel_job_factor(int status, int improved, int presolved);

// Columns of a fix list of length L fixed at fraction f: all when L <= 10, else
// max(10, floor(f L)).
int norel_fix_count(int L, double f);

// The upper-confidence choice among strategies 0..3: the first enabled one never run,
// else the best score improvements / work + sqrt(2 ln N / work), ties to the lower
// number. *fresh is 1 when a never-run strategy was taken (then no scores are filled).
// score (6 entries) receives every strategy's score, strategies 4 and 5 1e100 while
// never run.
int norel_choose_strategy(const int* enabled, const double* work_spent, const double* improvements,
                          const double* jobs_run, double* score, int* fresh);

// A lower bound on the LP min c'x over the stored rows of d ('<' or '='), the box lb,
// ub, from any row multipliers y (a '<' row's positive multiplier counts as 0):
// b'y + ObjCon + sum_j min over [lb_j, ub_j] of (c_j - A_j'y) x_j. Valid for every y,
// optimal or not, perturbed or not. -1e100 when a needed bound is infinite.
double norel_dual_bound(const ModelData* d, const double* lb, const double* ub, const double* y);

// Runs NoRel from the root node on worker (the search's first worker) when
// NoRelHeurTime or NoRelHeurWork is nonzero. *improved (may be null) is 1 when the
// incumbent changed. 0 or an error code (10001, a callback's, a submission's or a
// solve's).
[[nodiscard]] int norel_heuristic(MipNode* root, WorkerContext* worker, WorkTimer* work, int* improved);

// The root's steps before its first relaxation: cardinality 2-opt on the incumbent
// (QUOR_PAR_CARDTWOOPT above 0), then NoRel once per search at the top level, and
// 2-opt again when NoRel improved the incumbent. 0 or an error code.
[[nodiscard]] int norel_root_step(MipNode* node, WorkerContext* worker, WorkTimer* work);
