#pragma once
// Parallel rows and columns of the working model, on the compressed form and on the
// entry lists.
#include "presolve/prepwork.h"

struct SolverModel;

// Parallel objects in a mode: 0 rows, 1 columns (dual reductions), 2 rows of opposite
// scales made ranged equalities, 3 integral columns merged by integral factors, 4
// quadratic constraints, 5 shared quadratic forms (preppar_quad.h). 0, 3 infeasible (bad_row / bad_row2), 5
// unbounded (bad_col / bad_col2), 10001 or the code of the progress poll.
[[nodiscard]] int preppar_parallel_pass(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int mode, int last);

// Mode 0 of the main presolve: rows of one parallel group (scales[t] the factor of
// rows[t] over the common form) that carry hidden singleton columns are replaced by one
// row of the common form plus a column per linear piece of the summed cheapest cost of
// their singletons; each merged row leaves a record (type 19) from which postsolve
// refills its singletons. Leaves the group alone when its scales spread too far or too
// few rows take part. 0, 3 (infeasible; bad_row / bad_row2), 10001 or a fixing code.
[[nodiscard]] int preppar_merge_singleton_rows(SolverEnv* env, PresolveWork* w, const int* rows, const double* scales,
                                               int count);
// Gives column y's hidden entry (stored as -y - 2) its index back; its row grows by one.
void preppar_unhide_entry(int* row_len, MatrixNode* const* col_head, int y);

