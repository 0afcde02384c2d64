#pragma once
// The pattern of the barrier's normal equations A D A' with dense-column and
// dense-cone nodes, the cone row patterns with their big-cone filter, and the
// neighbour collection the symbolic analysis uses for cones.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct BarrierState;
struct WorkTimer;

// Builds the A A' pattern into state (AatNodes = rows + dense nodes, AatStart,
// AatIndex, AatNnz): two rows are adjacent when they share a sparse column or a
// cone, a row and a dense node when the row has an entry in that column or cone.
// Each list is ascending. Builds the model's row-wise matrix when it has none.
// The work counter (may be NULL) drives the poll and the limit check every 1e7
// units; a limit stores its status in the model and returns 0. Returns 0, or
// 10001 after storing whatever was built so that bar_free_aat_pattern frees it.
[[nodiscard]] int bar_build_aat_pattern(SolverModel* model, BarrierState* state, WorkTimer* work);
// bar_build_aat_pattern counting into *scanned (may be NULL) the rows whose list
// was built by the sweep over A instead of the merge.
[[nodiscard]] int bar_build_aat_pattern_traced(SolverModel* model, BarrierState* state,
                                               WorkTimer* work, int* scanned);
// Frees the pattern's starts and indices; nothing without one.
void bar_free_aat_pattern(SolverEnv* env, BarrierState* state);

// From state->NumCones and state->ConeStart (cone members consecutive): the column
// to cone map, per cone its dense-node index (-1) and scale (1), then the cone
// patterns. 0 or 10001.
[[nodiscard]] int bar_init_cones(SolverModel* model, BarrierState* state);
// Frees earlier cone patterns and filters, then stores per cone the ascending union
// of its member columns' rows; with more than 10 cones whose squared pattern sizes
// sum above 100 x their total size, also the big-cone filter around the largest
// cone without a dense node. 0 or 10001.
[[nodiscard]] int bar_build_cone_patterns(SolverModel* model, BarrierState* state);
// Frees every cone array of the state (maps, scales, patterns, filter).
void bar_free_cones(SolverEnv* env, BarrierState* state);

// Adds to list the nodes coupled to node through the cones of its model row (the
// row is inv_perm[node] when inv_perm is given): a cone's dense node, or the rows
// of its pattern (the filtered pattern when the filter exists and the row lies in
// the big cone); indices through perm when given. node_marks (over nodes) and
// cone_marks (over cones) are stamped with node; a marked node is not added again.
// full: every neighbour, else only those numbered above node. Stops once the list
// can hold no more (n - 1 with full, n - node without).
void bar_row_cone_neighbours(SolverModel* model, const BarrierState* state, int node,
                             const int* perm, const int* inv_perm, int full, int* node_marks,
                             int* cone_marks, int* list, int* count);
