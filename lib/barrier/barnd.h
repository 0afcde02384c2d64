#pragma once
// One ordering run: minimum degree alone, or nested dissection (separators of the
// large components move to the second level before the minimum-degree run), or
// the estimate of the augmented graph.
#include <cstdint>

struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkMeter;
struct WorkTimer;

// Orders the graph of the method (kOrder* of barorder.h): methods 0 and 1 the A A'
// pattern of state when built, else the factor's pattern, with perm receiving the
// position of each of its n nodes; method 2 the graph of columns, cones and rows
// of the model, whose permutation is discarded (perm is not written). Progress
// lines only for task 0. A limit stop stores the model's status and returns 0
// with perm incomplete. Returns 0 or 10001.
[[nodiscard]] int barorder_run_once(SolverModel* model, BarrierState* state,
                                    CholeskyFactor* factor, int method,
                                    std::uint64_t* rand_state, int* perm, std::int64_t* nonzeros,
                                    double* operations, WorkTimer* work, int task, int wave,
                                    WorkMeter* timer, double* last_progress);

// Node count of the graph that methods 0 and 1 order.
int barorder_graph_size(const BarrierState* state, const CholeskyFactor* factor);
