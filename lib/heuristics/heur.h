#pragma once
// The heuristic dispatcher: which primal heuristics run on a node whose relaxation was
// solved to optimality, with what budget, in which order; each run timed on the meter
// of its source id and counted in the statistics (entry 18 + id: calls, 69 + id: calls
// that found a solution).
//
// Every heuristic the dispatcher calls by source id goes through one table of
// HeurEntry rows (heurtable.cpp). A heuristic not built yet has a stand-in row that
// returns 0 and leaves the best objective at 1e100, so filling a row is all a new
// heuristic needs to take part.
#include <cstdint>

#include "mip/tree.h"

struct MipNode;
struct WorkerContext;
struct Relaxation;
struct WorkTimer;
struct WorkMeter;

// Statistics entries: calls of source s at kHeurStatCalls + s, successes at kHeurStatFound + s.
inline constexpr int kHeurStatCalls = 18;
inline constexpr int kHeurStatFound = 69;
// Guided RINS bandit: calls of variant v at 188 + v, successes at 190 + v.
inline constexpr int kHeurStatGuidedCalls = 188;
inline constexpr int kHeurStatGuidedFound = 190;
// The NLP heuristic's mark: it runs only while this entry is 0.
inline constexpr int kHeurStatNlpMark = 17;
// The phase meter heuristics are timed on, and those of the RINS family.
inline constexpr int kHeurPhaseMeter = 4;
inline constexpr int kHeurPhaseRins = 5;
inline constexpr int kHeurPhaseRinsRandom = 6;
inline constexpr int kHeurPhaseRins2 = 7;
inline constexpr int kHeurPhasePoolAverage = 8;
inline constexpr int kHeurPhaseGuided = 9;
inline constexpr int kHeurPhaseNlp = 10;

// One call of a heuristic through the table. The dispatcher fills the inputs, sets
// best to 1e100 and infeasible to 0 before the call; the heuristic writes best (the
// best objective it submitted, minimisation terms) and sets infeasible when it proved
// the model infeasible. Inputs a heuristic does not use are ignored by it.
struct HeurCall {
  MipNode* node;           // the current node (its relaxation is optimal)
  WorkerContext* worker;   // may be null
  Relaxation* rel;         // the node's relaxation record; may be null
  std::uint64_t* gen;      // random generator state, owned by the caller
  WorkMeter* heur;         // the 51 heuristic meters of the caller
  double* stats;           // the caller's statistics (HeuristicStats)
  WorkTimer* work;         // the work counter
  int source;              // the row's source id
  int final_root;          // 1 in the root loop's last call
  int mode;                // the heuristic's mode or variant (0 unless a step names one)
  double fraction;         // fixing fraction, where the heuristic takes one
  double budget;           // work budget (1e100: none)
  int* step;               // RINS step counter the heuristic may update; may be null
  double best;             // out
  int infeasible;          // out
};

// A heuristic as the table holds it: 0, 10001, 10011 or another error code.
using HeurRunFn = int (*)(HeurCall* call);

struct HeurEntry {
  int source;              // 0 .. 50
  const char* name;
  HeurRunFn run;
  int built;               // 0 for a stand-in row
};

// The row of source s (0 .. 50), or null when no heuristic has that id.
const HeurEntry* heur_entry(int source);

// Runs the heuristics for node after an optimal relaxation solve. final_root: the root
// loop's last call. phase: the 22 phase meters; heur: the 51 heuristic meters; stats:
// the statistics array; node_count: the worker's nodes done (0 at the root). rins_step
// and guided_step receive the steps the RINS heuristics report (for
// rins_update_effort). Returns 0, 10001 or 10011 (any other error of a heuristic ends
// the call with 0).
[[nodiscard]] int heur_dispatch(MipNode* node, WorkerContext* worker, Relaxation* rel, int ignored, int final_root,
                                int* rins_step, RinsSwitches* switches, int* guided_step, double node_count,
                                WorkMeter* phase, WorkMeter* heur, double* stats, WorkTimer* work);

// heur_dispatch over the rows that lookup gives (heur_entry for the search): how a
// test puts its own row in the place of one heuristic.
using HeurLookupFn = const HeurEntry* (*)(int source);
[[nodiscard]] int heur_dispatch_rows(HeurLookupFn lookup, MipNode* node, WorkerContext* worker, Relaxation* rel,
                                     int ignored, int final_root, int* rins_step, RinsSwitches* switches,
                                     int* guided_step, double node_count, WorkMeter* phase, WorkMeter* heur,
                                     double* stats, WorkTimer* work);

// The call of the root loop and of node processing: heur_dispatch, when the node's
// relaxation is optimal and fractional, with the root state's meters and statistics
// and every RINS switch on at the root, and at a tree node with the worker's meters,
// statistics and switches and the node's place in the worker's count of nodes done.
// The RINS steps go to rins_update_effort. The final root call for a
// relaxation without a usable bound runs the NLP heuristic instead (bilinear models,
// top-level solve, while its mark is 0).
[[nodiscard]] int heur_dispatch_node(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work);

// The guided-RINS variant to run: 1 when its upper confidence bound is higher.
int heur_bandit_choose(double s0, double s1, double c0, double c1);

// The effort budgets of one call: A (rotating list) and B (RINS family). W: total
// phase work; h: phase-4 work; root: a root call on a model of rows x cols; n: node
// count; g_closed: the share of the root gap closed (node calls with H < 0.25); d:
// nodes since the incumbent; level: sub-MIP level.
struct HeurBudgets {
  double a, b, A, B;
};
HeurBudgets heur_budgets(double H, double root_mult, int quick_dive, int root, double rows, double cols, double W,
                         double h, double n, double g_closed, double d, int level);
// Index of the nearest reference model size (a later equal distance wins).
int heur_reference_size(double rows, double cols);
// 1 when rotating-list source s meets its node gate at node count n (node calls), or
// its root gate (root calls: final_root matters for 18, 19-21 and 38).
int heur_rotating_gate(int s, int root, int final_root, double n);
// 1 when f (QUOR_PAR_FORCEHEUR) forces source s.
int heur_forced(int f, int s);

// Before the first relaxation: the improvement of a pool solution, the binary
// heuristic (when binheur is set) and the blind heuristic's five variants under one
// work allowance (heur_before_limit). 0 or 10001.
[[nodiscard]] int heur_run_before_relaxation(MipNode* node, WorkerContext* worker, int binheur, WorkMeter* heur,
                                             double* stats, WorkTimer* work);
// The allowance of heur_run_before_relaxation: T + 1e4 nonzeros + 1e5 (rows + cols).
double heur_before_limit(double T, double nonzeros, double rows, double cols);

// Pushes x (one value per column; 1e101 missing) into the state's global bounds and,
// when that changed it, repairs it as needed and submits it as source 33. 0, 10001 or
// the error of a step.
[[nodiscard]] int heur_submit_repaired_vector(SolverModel* model, MipState* state, MipNode* node, const double* x,
                                              WorkTimer* work);
