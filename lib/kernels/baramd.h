#pragma once
// Approximate minimum-degree ordering of a symmetric pattern on a quotient graph,
// with node levels (every level-1 node precedes every level-2 node, and so on)
// and dense deferral (nodes far above the average degree go last in their level).
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct WorkMeter;
struct WorkTimer;

// Orders the n nodes of the pattern (starts: n + 1 offsets, indices: neighbours;
// symmetric, both triangles, no diagonal; never changed).
// level: on entry -1, -2 or -3 per node (level 1 first); on return the position at
// which each node is eliminated. mark: n ints of caller scratch.
// *nonzeros: predicted strictly lower factor nonzeros; *operations: the sum over
// factor columns of the squared column count (diagonal included).
// With a model: before each pivot the progress report (unless quiet) and the limit
// check run; a limit stores its status in the model and returns 0 with level
// incomplete. With a model whose Seed is non-zero, degree lists are filled in an
// order drawn from rand_state. Without a model the result depends only on the
// pattern and the levels. timer, last_progress, work and rand_state may be NULL.
// Returns 0, or 10001 when memory runs out (outputs undefined).
[[nodiscard]] int baramd_order(SolverEnv* env, SolverModel* model, int n,
                               const std::int64_t* starts, const int* indices, int* mark,
                               int* level, std::int64_t* nonzeros, double* operations,
                               std::uint64_t* rand_state, int quiet, WorkMeter* timer,
                               double* last_progress, WorkTimer* work);

// Unlinks node from the doubly linked list of its degree.
void baramd_list_remove(int node, int degree, int* heads, int* next, int* previous);

// Prints "Elapsed ordering time" when a DisplayInterval boundary has passed since
// *last_progress (lines off while *last_progress is 1e100), then polls the callback.
void baramd_progress(SolverEnv* env, WorkMeter* timer, double* last_progress, WorkTimer* work);
