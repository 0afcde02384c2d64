#pragma once
// Bookkeeping of the working model between passes: row activity bounds, and the
// rounding helper they share.
#include "presolve/prepwork.h"

// Adds value to *sum; an inexact floating sum is moved one unit in the last place down
// (up = 0) or up (up = 1), so the result stays a safe bound.
void preputil_add_rounded(double* sum, double value, int up);

// Recomputes the minimal and maximal activity minus the rhs and the counts of infinite
// contributions of all rows (list null: rows 0 .. count - 1 ignored, every row) or the
// listed rows, rounding outward. Removed rows are skipped.
void lpprep_recompute_row_activities(PresolveWork* w, SolverEnv* env, int count, const int* list);

// The activities of the rows of col for its bounds going from [old_l, old_u] to
// [new_l, new_u]; bounds at or beyond inf in magnitude are infinite.
void prepred_update_activities(PresolveWork* w, int col, double old_l, double old_u, double new_l, double new_u,
                               double inf);

// Unlinks every deleted entry from the row and column lists and returns the nodes (and
// the deleted list) to the free list; nnz drops by the nodes unlinked.
void lpprep_purge_deleted_entries(PresolveWork* w);
