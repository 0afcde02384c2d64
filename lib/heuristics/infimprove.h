#pragma once
// The infeasibility-improvement heuristic (source 45). Each worker keeps a point of small
// total violation; a call fixes a random share of its columns, solves the elastic model
// around it (each violated row gets a slack of cost 1) as a sub-MIP with the point's
// violation as cutoff, takes what lowers the violation, and submits the point once it
// is feasible.
#include <cstdint>

struct MipNode;
struct WorkerContext;
struct WorkTimer;

inline constexpr int kInfImproveSource = 45;
// The fixing fraction's first value and its range.
inline constexpr double kInfImproveFirstFraction = 0.9;
inline constexpr double kInfImproveMinFraction = 1e-6;

// Makes the worker's point: the root relaxation's values (integers rounded), else the
// value nearest 0 in the global bounds, moved toward feasibility by the penalty search;
// its violation becomes the reference. None for a model with quadratic constraints and
// no bilinear rows. 0 or 10001.
[[nodiscard]] int infimprove_start_point(WorkerContext* worker, WorkTimer* work);
// One call (see above) within the work budget. *best (may be NULL) takes the objective of
// a submitted point, else 1e100. Without a worker context nothing runs. 0 or an error code.
[[nodiscard]] int infimprove_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* rng, double* best,
                                       WorkTimer* work, double budget);
