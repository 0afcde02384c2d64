#pragma once
// The finish of a convex QP solved by the barrier without crossover.
//
// At an active row whose multiplier is zero (no strict complementarity) the interior
// point approaches the optimum only like the square root of the complementarity, so
// x may stand far further from it than the objective suggests. The finish takes the
// active set the barrier point shows, solves the equality-constrained QP on it
// exactly and keeps that point only when it proves optimal: feasible, with multipliers
// of the right signs. Otherwise the barrier's result stays as it was.
struct SolverModel;
struct WorkTimer;

// The model's BarrierResult in the caller's units (status OPTIMAL, all four vectors)
// is replaced by the exact optimum of its active set when that one proves optimal
// within FeasibilityTol and OptimalityTol; X, Slack, RC, Pi and the primal objective
// change together. *applied (may be NULL) tells whether it did. Models above the
// dense size limit, whose active-set system cannot be solved, whose barrier point does
// not meet the optimality conditions approximately, or for which memory runs out are
// left alone: the finish only sharpens a result that already holds.
void barqppolish_solution(SolverModel* model, WorkTimer* timer, int* applied);
