#pragma once
// Dominance, subsumption, cancellation and lock passes of the main presolve, and the
// row removal that passes elsewhere share.
//
// Codes: 0 done (also when a meter or budget stopped the pass early); 3 infeasible with
// the offending rows / column in the outcome slots; 10001 out of memory; or the nonzero
// code of the progress poll, the limit check or a fixing / substitution primitive.
#include <cstdint>

#include "presolve/prepwork.h"

// Deletes every live entry of row (its columns' lengths drop), sets the row length to -2
// and counts the row removed. Pushes no record and makes no mark: callers use it only
// for rows another row implies.
void prepdom_remove_row(PresolveWork* w, int row);

// Fixes columns that another column dominates (j moved in direction a never worse than
// k moved in b, and j's bound on side a implied): k goes to the bound opposite to b.
[[nodiscard]] int prepdom_dominated_columns(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// 1 when column j moved by a (+1/-1) dominates k moved by b, else 0. start/len/row/val:
// the compressed copy of the candidate columns; sig: three signature words per column
// ('=' rows, '<' rows with positive, with non-positive coefficient); dense: one double
// per row, contents irrelevant on entry.
int prepdom_column_dominates(PresolveWork* w, const std::int64_t* start, const int* len, const int* row,
                             const double* val, const std::uint32_t* sig, int j, int k, int a, int b,
                             double* dense);

// Adds multiples of equality rows to rows that hold all (or all but one) of their
// columns so that entries cancel; mode 0..3 widens the candidates and fill-ins allowed.
[[nodiscard]] int prepdom_equality_row_cancellation(PresolveWork* w, SolverEnv* env, int mode, WorkMeter* meter);
// Row class bits, computed at the first request and cached in cache[row].
constexpr int kRowClassComputed = 1;
constexpr int kRowClassUnit = 2;      // every live coefficient has magnitude 1
constexpr int kRowClassPositive = 4;  // every live coefficient positive
constexpr int kRowClassNegative = 8;  // every live coefficient negative
int prepdom_row_coefficient_class(MatrixNode* const* row_head, double weight, int* cache, int row,
                                  WorkTimer* work);

// Removes set-packing rows over binary literals that another row implies.
[[nodiscard]] int prepdom_clique_row_subsumption(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Removes one of two inequality rows whose supports nest with proportional coefficients.
[[nodiscard]] int prepdom_scaled_row_subsumption(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Removes subsumed clause rows and drops clause literals by self-subsuming resolution;
// 3 when a clause empties.
[[nodiscard]] int prepdom_subsumed_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Signature words of a literal list: bit (code mod 64) of s1, bit (code mod 63) of s2.
void prepdom_literal_signatures(int count, const int* codes, std::uint64_t* s1, std::uint64_t* s2,
                                WorkTimer* work);

// Fixes integral columns of equality rows whose free-moving continuous columns (slacks)
// always make up for the move.
[[nodiscard]] int prepdom_equality_row_locks_fix(PresolveWork* w, SolverEnv* env);
// Substitutes columns that a binary of their only locking row drives between their bounds.
[[nodiscard]] int prepdom_column_pair_substitution(PresolveWork* w, SolverEnv* env);
