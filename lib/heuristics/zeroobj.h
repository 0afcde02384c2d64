#pragma once
// The zero-objective heuristic (source 29): a sub-MIP over the node's domain whose
// objective carries no cost information, so that its search looks for any feasible
// point. Variant 0 drops the objective; variant 1 prices the columns and the slacks of
// the inequality rows (turned into equations) by the node relaxation's reduced costs,
// which looks on the relaxation's optimal face. At the root before any node, with
// ZeroObjNodes >= 1, it runs that many nodes and logs (explicit mode); otherwise it
// runs SubMIPNodes within the caller's work budget, quietly, and gives up when the
// sub-model's presolve does not shrink it enough.
struct SolverModel;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct SolverEnv;

// The progress callback's record.
struct ZeroObjProgress {
  WorkTimer* timer;  // the caller's work timer or null
  SolverEnv* env;    // the searched model's environment (log, polling)
  double last;       // seconds since the timer's start at the last progress line
  double nodes;      // the sub-MIP's node count
  int variant;       // 0 zero objective, 1 reduced costs
};

// How a call ended, for tests and statistics.
enum class ZeroObjEnd : int {
  NotRun = 0,       // ZeroObjNodes 0, or no relaxation for the reduced-cost variant
  Settled = 1,      // the sub-model's presolve decided it
  TooLarge = 2,     // presolve did not shrink it enough
  NoSolution = 3,   // the sub-MIP found nothing (infeasibility proven or not)
  Solution = 4,     // a sub-MIP solution was examined
};

// Runs the heuristic at node (variant 0 or 1) with work budget budget. *infeasible: 1
// when the sub-MIP proved the model infeasible (only at the root node without an
// incumbent, where the node's domain is the model's). *best (may be null): 1e100,
// lowered by an accepted submission. *end (may be null): how it ended. 0, 10001, 10011
// or the error of a building, presolve, solve or query call (the sub-model is freed
// on every path).
[[nodiscard]] int zeroobj_heuristic(MipNode* node, WorkerContext* worker, int* infeasible, double* best, int variant,
                                    WorkTimer* work, double budget, ZeroObjEnd* end = nullptr);

// The callback of an explicit-mode sub-MIP: node count, polling, a progress line
// every DisplayInterval seconds. 0 or the error of a callback query.
int zeroobj_progress_callback(SolverModel* model, void* cbdata, int where, void* usrdata);
