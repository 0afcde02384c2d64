#pragma once
// A local search toward feasibility of a model's linear rows by one-column moves,
// scored by a weighted violation: each row has a weight, the objective has one for
// its excess over a target, and the weights of rows still violated double after every
// round. The Lagrangian heuristic (source 15) runs it from the node's relaxation point
// and solves the continuous rest of a feasible point as a sub-MIP.
//
// The rows read are those stored ('>' rows negated, so every row is '<' or '='): a row
// is violated when its slack rhs - a·x is below -1e-6, or above 1e-6 for '='.
#include <cstdint>

struct SolverModel;
struct MipNode;
struct WorkerContext;
struct WorkMeter;
struct WorkTimer;

// Rounds the dispatcher gives the Lagrangian heuristic.
inline constexpr int kLagrangeDispatchRounds = 100;
// The count reported when the set-up ran out of memory.
inline constexpr int kLagrangeNoCount = 2000000000;

// Moves x (in/out) toward feasibility for at most rounds rounds within the bounds lb,
// ub (types: 'C' continuous). best (may be null) receives the point with the smallest
// count seen; *count (may be null) that count (0: all rows satisfied and c·x <= T).
// meter (may be null) limits the work. 0 or 10001.
[[nodiscard]] int lagrange_penalty_search(SolverModel* model, std::uint64_t* gen, double* x, const char* types,
                                          const double* lb, const double* ub, double* best, int* count, double T,
                                          int rounds, WorkMeter* meter, double* work);

// The count and weighted change of the step d on column j (slacks s, weights w,
// objective f, target T, objective weight w0). Work: 4 per entry.
void lagrange_move_penalty(const SolverModel* model, int j, const double* s, const double* w, int* dcount,
                           double* dpen, double* work, double d, double f, double T, double w0);

// The count and weighted violation of x with slacks s; returns the objective c·x.
// Work: 3 per row.
double lagrange_total_penalty(const SolverModel* model, const double* x, const double* s, const double* w,
                              int* count, double* pen, double* work, double T, double w0);

// Source 15: the search from start (cut into the global bounds, integer columns
// rounded) with the cutoff as target; a feasible point has its integer columns fixed
// and the rest solved as a sub-MIP. *found: the best objective submitted (1e100 none).
// 0, 10001, 10011 or a sub-MIP error.
[[nodiscard]] int lagrange_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, const double* start,
                                     double* best_vector, int rounds, WorkTimer* work, double limit, double* found);
