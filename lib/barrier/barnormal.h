#pragma once
// The barrier's link to the sparse factor: the constraint matrix as the factor's
// NormalMatrix view (rows renumbered into factor order after the symbolic
// analysis), the per-iteration scaling in that order, and the five operations the
// iterations call. The view is owned by the factor (CholeskyFactor::System).
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct CholeskyFactor;
struct WorkTimer;

// Holds the factor-order copy of A, its row-wise copy and position map, the theta
// vector in factor order and the permuted work vectors of the solves.
struct BarNormalSystem;

// After the ordering: the symbolic analysis on A (dense columns from the state),
// one thread for small factors, A renumbered into factor order with its row
// positions and column blocks, the "Barrier statistics:" block, the task records and
// the value storage. 0 or 10001.
// aat_nnz: entries of the A A' pattern (both triangles) for the statistics.
[[nodiscard]] int bar_setup_factor(SolverModel* model, BarrierState* state, CholeskyFactor* factor,
                                   std::int64_t aat_nnz, WorkTimer* timer);
// Releases a view made by bar_setup_factor. NULL ignored.
void bar_free_normal_system(SolverEnv* env, BarNormalSystem* system);
