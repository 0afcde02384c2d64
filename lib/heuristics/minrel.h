#pragma once
// The MinRel heuristic (source 31): a sub-MIP over a copy of the searched model with
// its objective dropped and an elastic column of cost 1 on each side of every row
// (one for a '<' row, two for an '='), which minimises the total relaxation. A
// solution of relaxation below 1e-6 is a solution of the model; a sub-MIP bound above
// 1e-4 proves the model infeasible. Its automatic scheduling is mip/minrel_auto.h.
#include "mip/minrel_auto.h"

struct SolverModel;
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct SolverEnv;

// The sub-MIP's relaxation below which its solution is one of the model.
inline constexpr double kMinRelFeasible = 1e-6;
// The sub-MIP bound above which the model is infeasible: the double just below 1e-4.
inline constexpr double kMinRelInfeasible = 9.999999999999999e-5;

// What the progress callback keeps between its calls (objective and bound in the
// sub-MIP's minimisation terms).
struct MinRelProgress {
  WorkTimer* timer;  // the caller's work timer or null
  double last;       // seconds since the timer's start at the last progress line
  SolverEnv* env;    // the searched model's environment (log, polling)
  double nodes;      // the sub-MIP's node count
  double best;       // the smallest total relaxation found (1e100 none)
  double bound;      // the sub-MIP's best bound (-1e100 none)
};

// The MinRel model of state over its global bounds: the copy of submip_copy_model
// with zero objective (linear, quadratic and constant) and the elastic columns after
// the copied columns. *out (the caller frees it with model_free) and *colmap (n
// entries, -1 for a column the bounds fix; malloc_free on the state's environment)
// are null when the global bounds admit no solution. 0, 10001 or a building error.
[[nodiscard]] int minrel_build_model(MipState* state, SolverModel** out, int** colmap, double* work);

// Runs MinRel from node with the node limit nodes (the caller resolves MinRelNodes -1
// to a count; 0 or less runs nothing). *infeasible: 1 when the model was proven
// infeasible. *best (may be null): 1e100, lowered by an accepted submission. budget:
// the sub-MIP's work budget. focus: the sub-MIP's MIPFocus when 0 or more (an
// automatic run after an earlier one looks for feasibility). 0, 10001, 10011 or an
// error of a building, solve or query call (the copy is freed on every path).
[[nodiscard]] int minrel_heuristic(MipNode* node, WorkerContext* worker, int nodes, int* infeasible, double* best,
                                   WorkTimer* work, double budget, int focus = -1);

// The callback installed on the MinRel model: records the sub-MIP's progress, polls
// the searched model's callback, prints a progress line every DisplayInterval seconds
// and ends the sub-MIP through its environment's terminate request once its bound
// proves infeasibility. 0 or the error of a callback query.
int minrel_progress_callback(SolverModel* model, void* cbdata, int where, void* usrdata);
