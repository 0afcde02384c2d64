#pragma once
// Substitution and coefficient passes.
// The column substitution engine (x_j = s x_t + o in batches), equation aggregation
// through doubleton and switch rows, and the merging of symmetric columns found by a
// restarting MIP search. The coefficient, integer-equation, strengthening and final
// passes are no-op stand-ins until their reductions are built: presolve then simply
// does not reduce what they would.
//
// Codes: 0 done; 3 infeasible (with the offending row, column or SOS set recorded in
// the working model); 10001 out of memory; or the stop code of the progress and limit
// checks where a function says so.
#include "presolve/prepwork.h"

struct SolverModel;


// ---- Column substitution engine ----

// Carries out x_j = scale[j] x_target[j] + offset[j] for every column j with
// target[j] >= 0 (scale and offset both null: 1 and 0). Chains and cycles are resolved
// first (a two-cycle substitutes one column into the other, never both); columns with
// flags other than SOS1, Q, quadratic-row product and linear part, with a removed
// column or target, or refused by QUOR_PAR_PREQSUBST, are rejected. Entries and costs
// move onto the targets, type-2 records are pushed, type-1 SOS sets are repaired and the
// quadratic objective and rows substituted. No bound moves to a target: callers
// guarantee that the target's bounds imply the column's. On return target[j] is the
// final target of every column substituted and -1 for every other; scale and offset hold
// the composed values. 0, 3 (an SOS1 set left with a doubled member whose bounds exclude
// 0, bad_sos set) or 10001.
[[nodiscard]] int prepsubst_apply_substitutions(PresolveWork* w, SolverEnv* env, int* target, double* scale,
                                                double* offset);

// Merges the n columns cols[] into column t: x_cols[k] = scales[k] x_t + offsets[k]
// (arrays optional: 1 and 0), entries summed per row (|sum| <= 1e-10 cancels), costs
// moved, activities kept, a type-2 record per column. 0 or 10001 from a record push.
[[nodiscard]] int prepsubst_merge_columns_into(PresolveWork* w, SolverEnv* env, int t, int n, const int* cols,
                                               const double* scales, const double* offsets);

// Follows the chain of *col through parent (parent + 1 encoding, 0 = root) to its root,
// pointing every column on the path straight at the root with the composed scale and
// offset (path holds up to the column count). Then *col := root,
// *constant += *coef x composed offset, *coef *= composed scale; returns the new *coef.
// Each step adds 4 units to counter (unweighted) when given.
double prepsubst_resolve_chain(double weight, WorkTimer* counter, int* path, int* parent, double* scale,
                               double* offset, int* col, double* coef, double* constant);

// Takes the entry (row, col, value) out of / puts it into the row's activities.
void prepsubst_remove_entry_activity(PresolveWork* w, SolverEnv* env, int row, int col, double value);
void prepsubst_add_entry_activity(PresolveWork* w, SolverEnv* env, int row, int col, double value);

// The quadratic objective and the quadratic rows rewritten for the substitutions: a
// column j counts as substituted when target[j] - bias >= 0 (its target). 0 or 10001
// (nothing changed).
[[nodiscard]] int prepsubst_substitute_objective_q(PresolveWork* w, SolverEnv* env, int bias, const int* target,
                                                   const double* scale, const double* offset);
[[nodiscard]] int prepsubst_substitute_quadratic_rows(PresolveWork* w, SolverEnv* env, int bias, const int* target,
                                                      const double* scale, const double* offset);

// ---- Symmetric column merging ----

// Merges the interchangeable columns of the MIP state's symmetry record: copy groups
// (second copy merged into the first, its rows deleted) and equal-value groups (one
// column each). *count the columns substituted through equal-value groups. Without a
// state or record: 0 and *count 0. 0 or the code of a failing step.
[[nodiscard]] int prepsubst_merge_symmetric_columns(PresolveWork* w, SolverEnv* env, void* state, int* count);

// The symmetry groups the merge reads: n groups, kind per group (3 and 4 copy groups,
// 5 equal-value groups, others ignored; set to 0 for a group never to be used), begin
// offsets (n + 1) into the pair list of two columns per pair.
struct SymmetryGroups {
  int count;
  int* kind;
  int* begin;
  int* pairs;
};
// The same on a given record (the merge's body; also what tests call).
[[nodiscard]] int prepsubst_merge_symmetry_groups(PresolveWork* w, SolverEnv* env, SymmetryGroups* groups,
                                                  int* count);

// ---- Equation aggregation ----

// Eliminates columns through doubleton and switch equations among the n rows of list
// (null: rows 0 .. n - 1). mode 0 columns without flags only, 1 also the linear part of
// quadratic rows, 2 also Q and products. *status 0, or 3 with bad_row / bad_col set.
// 0, 10001 or the stop code of the progress and limit checks.
[[nodiscard]] int prepsubst_aggregate_equations(PresolveWork* w, SolverEnv* env, int mode, int n, const int* list,
                                                int* status);
// The same on the rows to revisit.
[[nodiscard]] int prepsubst_aggregate_changed_rows(PresolveWork* w, SolverEnv* env, int mode, int* status);
// x = a x + b for column col: fixes it (*done), finds it void (*done), infeasible
// (*status 3, bad_col), or leaves it (*skip). 0 or the code of the fixing.
[[nodiscard]] int prepsubst_solve_single_column_equation(PresolveWork* w, SolverEnv* env, int col, int* status,
                                                         int* done, int* skip, double a, double b);
