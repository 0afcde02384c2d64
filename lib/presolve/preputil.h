#pragma once
// The working model's life cycle and growth: creation of an empty working model,
// appending columns, rows, entries, SOS sets and quadratic rows, the node pool, the
// SOS member flags, the dimension scratch and freeing. Every growth operation returns
// 0 or 10001; on 10001 the arrays already reallocated keep their new size while the
// capacity and the counts stay as they were, so the working model remains valid.
#include <cstdint>

#include "presolve/prepwork.h"

// Creates a working model of num_rows empty rows ('<', rhs 0) and num_cols empty
// columns ([0, INFBOUND], cost 0) with one node block of node_count nodes on the free
// list (node_count >= 0), the reduction pool (chunks of pool_chunk bytes), the change
// marks and the scratch. with_vtype allocates the column types ('C'). 0 or 10001
// (nothing left behind, *out null).
[[nodiscard]] int preputil_create_working_model(SolverEnv* env, int num_rows, int num_cols,
                                                std::int64_t node_count, std::int64_t pool_chunk,
                                                int with_vtype, PresolveWork** out);

// Frees the marks, every array, the pool when still owned, the node blocks and the
// record. Null pointer or null handle ignored; the handle is not cleared.
void preputil_free_working_model(SolverEnv* env, PresolveWork** w);

// On an empty free list: a block of count nodes onto the free list (10001 when it
// cannot be allocated, nothing changed). On a non-empty free list: nothing, 0.
[[nodiscard]] int preputil_grow_node_pool(SolverEnv* env, PresolveWork* w, std::int64_t count);
// Frees the node blocks added after creation.
void preputil_free_node_pool(SolverEnv* env, PresolveWork* w);

// Appends n columns ([0, INFBOUND], cost 0, 'C', marked changed); n <= 0 does nothing.
[[nodiscard]] int preputil_add_columns(SolverEnv* env, PresolveWork* w, int n);
// Appends n rows ('<', rhs 0, no entries, zero activities, marked changed).
[[nodiscard]] int preputil_add_rows(SolverEnv* env, PresolveWork* w, int n);
// Links a new entry (row, col, value) at the head of both lists; lengths and nnz grow.
// No duplicate test, no activity update, no mark. *node_out (when given) is the node.
[[nodiscard]] int preputil_add_nonzero(SolverEnv* env, PresolveWork* w, int row, int col,
                                       MatrixNode** node_out, double value);
// Appends n sets; offsets (n + 1) are relative to the first new member. n = 0: nothing.
[[nodiscard]] int preputil_add_sos(SolverEnv* env, PresolveWork* w, int n, const int* types,
                                   const int* offsets, const int* members);
// Appends n empty quadratic rows ('<', rhs 0, origin -1, no room for entries).
[[nodiscard]] int preputil_add_general_rows(SolverEnv* env, PresolveWork* w, int n);
// Sets (clears) flags 0x1 / 0x2 on the members of the live sets in [first, end).
void preputil_mark_sos_members(PresolveWork* w, int first, int end, WorkTimer* timer);
void preputil_clear_sos_members(PresolveWork* w, int first, int end, WorkTimer* timer);
// Grows the dimension scratch to d when d exceeds all four capacities.
[[nodiscard]] int preputil_grow_dim_scratch(SolverEnv* env, PresolveWork* w, std::int64_t d);

// Marks the entry deleted: column -1, both lengths down by one; it stays linked (and in
// nnz) until a purge unlinks it.
void preputil_delete_entry(PresolveWork* w, MatrixNode* node);
