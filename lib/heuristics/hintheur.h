#pragma once
// The hint heuristics. The completion fixes columns to their hinted values (high
// priority and hints close to the relaxation first, then the least fractional integer
// columns at their rounded values) and completes by fix-and-propagate and a sub-MIP.
// The dive fixes the same order in five growing stages on a private node, re-solving
// the relaxation and trying the roundings after each, and ends with a sub-MIP.
#include <cstdint>

struct MipNode;
struct WorkerContext;
struct WorkTimer;

// The fixing order over the free columns of [lb, ub] at the node's relaxation: *count
// columns in order with their target values. work (may be NULL) grows by 7n + 16 per
// ordered column. 0 or 10001.
[[nodiscard]] int hintheur_order(const MipNode* node, std::uint64_t* gen, const double* lb, const double* ub,
                                 int* count, int* order, double* values, double* work);
// Runs the completion at node (nothing without hints or with QUOR_PAR_IGNOREHINTS).
// *best (may be NULL) receives the best objective submitted (1e100 none). 0, 10001,
// 10011.
[[nodiscard]] int hintheur_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int final_root,
                                     double* best, WorkTimer* work);
// The hint dive at node (nothing without hints or with QUOR_PAR_IGNOREHINTS). *best
// (may be NULL) receives the best objective submitted (1e100 none). 0, 10001, 10011 or
// an error of the relaxation.
[[nodiscard]] int hintheur_dive(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                                WorkTimer* work);
