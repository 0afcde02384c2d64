#pragma once
// Neighbourhood heuristics around a known solution: columns are fixed at the values of
// the incumbent (or of the relaxation) in an order that puts the columns most likely
// to keep their value first, and the fix-and-propagate completion solves the rest.
// Each reports a step: + when the neighbourhood was too large to search, - when it
// was too small; rins_update_effort turns the summed steps into the fixing fractions
// (MipState::effort) and the work shares of sources 24 and 25.
#include <cstdint>

struct MipNode;
struct MipState;
struct WorkerContext;
struct WorkTimer;

// Models with at most this many columns are left to the search.
inline constexpr int kRinsMinColumns = 30;

// Variants 0 and 1 (source 23) and 2 (source 25). step may be null. *best 1e100 unless
// a solution was submitted. 0, 10001 or the completion's error.
[[nodiscard]] int rins_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int variant, int* step,
                                 double* best, WorkTimer* work, double fraction, double budget);
// Incumbent fixing in a randomised order (source 24).
[[nodiscard]] int rins_random_order_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int* step,
                                              double* best, WorkTimer* work, double budget);
// Incumbent fixing guided by the model's rows, SOS and quadratic rows (source 40).
[[nodiscard]] int rins_guided_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int variant,
                                        int* step, double* best, WorkTimer* work, double budget);
// Fixing guided by the average of the pool's best vectors (source 26).
[[nodiscard]] int rins_pool_average_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                                              WorkTimer* work, double budget);

// Adapts the fixing fractions by the summed steps s1 (variants 0, 1, source 24) and s2
// (guided RINS) and sets the work shares.
void rins_update_effort(MipState* state, int s1, int s2);

// The step rules, shared with the tests. Size-limited: step up; small: step down.
int rins_step_up(int step);
int rins_step_down(int step);
// The fraction after adding 0.01 s (kept within [0.1, 0.99] in the step's direction).
double rins_adapt_fraction(double f, int s);
