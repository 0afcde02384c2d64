#pragma once
// The MinRel heuristic (source 31): a sub-MIP over a copy of the searched model with
// its objective dropped and an elastic column of cost 1 on each side of every row
// (one for a '<' row, two for an '='), which minimises the total relaxation. A
// solution of relaxation below 1e-6 is a solution of the model; a sub-MIP bound above
// 1e-4 proves the model infeasible.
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

// The automatic node counts of MinRelNodes -1: a first run of 50000 nodes, then one of
// 500000 once the nodes since the last restart reach five times what was granted.
inline constexpr int kMinRelAutoFirst = 50000;
inline constexpr int kMinRelAutoSecond = 500000;
// Nodes since the last restart above which a stalled search asks for MinRel.
inline constexpr double kMinRelAutoNodes = 50000;

// The stalled search's MinRel trigger. root: the root state (its pending and granted
// counts); searched: the state being searched (root node, incumbent, model).
// since_restart: nodes explored since the last restart. When MinRelNodes is -1, the
// objective is empty, no solution is known, general integers make over 1% of the
// columns and more than 50000 nodes passed, records the next automatic count as
// pending and returns 1 (the next dispatcher call grants it and runs MinRel);
// otherwise 0 and nothing changes. Called between cycles, with no worker running.
int minrel_auto_request(MipState* root, const MipState* searched, double since_restart);

// The dispatcher's grant under MinRelNodes -1: when root holds a pending count p > 0,
// adds p to the granted total, clears the pending count and returns p, with *focus 1
// when an earlier count was granted (else -1). Returns 0 when nothing is pending.
int minrel_auto_grant(MipState* root, int* focus);

// The callback installed on the MinRel model: records the sub-MIP's progress, polls
// the searched model's callback, prints a progress line every DisplayInterval seconds
// and ends the sub-MIP through its environment's terminate request once its bound
// proves infeasibility. 0 or the error of a callback query.
int minrel_progress_callback(SolverModel* model, void* cbdata, int where, void* usrdata);
