#pragma once
// RINS dive (source 18): on a private dive, repeatedly fix every integer column whose
// relaxation value agrees with the reference solution (the incumbent, or the pending
// start vector), re-solve, and when nothing agrees fix the least fractional column;
// the free rest goes to a sub-MIP once agreement has fixed anything.
#include "heuristics/heuroutcome.h"

struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct DivePath;

// Runs the RINS dive from node. *best (may be null): 1e100, lowered by every accepted
// submission. limit: work units the dive may use. *outcome (may be null): did not run
// without a reference solution or on a quadratically constrained model. *path (may be
// null): the first fractional pick, the agreement fixings, the sub-MIP. 0, 10001,
// 10011 or an error of a relaxation solve.
[[nodiscard]] int rinsdive_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                     double limit, HeurOutcome* outcome, DivePath* path = nullptr);
