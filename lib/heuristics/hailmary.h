#pragma once
// The hail-mary heuristic (source 22): a last search for any feasible point. A copy of
// the searched model with its objective switched off is presolved; on the presolved
// model the Lagrangian penalty search alternates with short LP solves under random
// objectives that push integer columns toward their nearer bounds, from three starting
// points in turn; once the rows hold, every integer column is fixed at the point found
// and the rest is solved as a sub-MIP. When presolve alone settles the copy, its point
// is submitted as a relaxation solution (source 1).
#include <cstdint>

struct MipNode;
struct WorkerContext;
struct WorkTimer;

// What one call did, for tests: the rounds run in each starting mode, the LPs solved,
// and the source of the last submission (0: none; 1: presolve settled the copy; 22:
// the sub-MIP ran).
struct HailMaryTrace {
  int rounds[3];
  int lp_solves;
  int source;
};

// Rounds of a starting mode: max(4, trunc(40 Heuristics)).
int hailmary_rounds(double heuristics);

// Runs the heuristic at node with the random generator gen. *best (may be null):
// 1e100, lowered by what the submission or the sub-MIP finds. trace (may be null)
// receives the record above. Models with SOS or quadratic constraints are skipped.
// 0, 10001, 10011 or the error of a presolve, building, search, LP or sub-MIP step;
// limits end it with 0. The copy, its presolve state and the LP are freed on every
// path, and the searched model and its environment are not changed.
[[nodiscard]] int hailmary_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                                     WorkTimer* work, HailMaryTrace* trace = nullptr);
