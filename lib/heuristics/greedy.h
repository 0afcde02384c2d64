#pragma once
// Greedy fixing (source 16): integer columns of a node fixed in four greedy stages
// guided by its relaxation (covering rows, filling rows, integral columns, fractional
// columns) on one engine, the rest left to a sub-MIP. Lower-bound fixing (source 13):
// when nearly every column sits at its lower bound in the relaxation, all those are
// fixed there and the rest completed by fix-and-propagate.
#include "heuristics/heuroutcome.h"

struct MipNode;
struct WorkerContext;
struct WorkTimer;

// Runs greedy fixing on node's optimal relaxation (mode: 0). *best (may be null): set
// to 1e100, lowered to the sub-MIP's accepted objective. budget: work units of the
// sub-MIP beyond the search's work. *outcome (may be null). 0, 10001 or 10011.
[[nodiscard]] int greedy_heuristic(MipNode* node, WorkerContext* worker, int mode, double* best, WorkTimer* work,
                                   double budget, HeurOutcome* outcome);

// Runs lower-bound fixing with share q: nothing unless at least q n columns lie less
// than 1e-5 above their global lower bounds. Arguments as above. 0, 10001 or 10011.
[[nodiscard]] int greedy_lower_bound_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                               double q, HeurOutcome* outcome);
