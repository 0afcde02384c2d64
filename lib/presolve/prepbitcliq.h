#pragma once
// Clique rows and sparsification.
//
// A literal of n columns is x_j (code j) or 1 - x_j (code n + j). A clique row says that
// at most one ('<') or exactly one ('=') of its literals is 1; the clique pass finds rows
// of 0-1 columns that say so in disguise, rewrites them with +1/-1 coefficients, drops
// cliques contained in others, lifts inequality cliques by literals that conflict with
// all their members and fixes such literals of equality cliques at 0.
#include <cstdint>

#include "presolve/prepwork.h"

struct SolverModel;

// The clique pass in mode 1 (short columns and cliques, a fifth of the presolve budget)
// or mode 2. 0; 3 when a column would have to be both 0 and 1 (bad_col set); 10001; or
// the code of a called operation.
[[nodiscard]] int prepbitcliq_clique_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);
// Rewrites clique row r with coefficients sign(a), rhs 1 - (negative entries), minimum
// activity gap -1 and maximum gap (entries - 1); returns the maximum gap.
double prepbitcliq_make_unit_row(PresolveWork* w, int r);
// ORs into conflict_masks[l] the bits of the chunk literals that literal l conflicts with
// through row r read with sign s (x = the row's activity gap shifted by the margin; see
// the .cpp). The row's 0-1 entries lead, by decreasing magnitude. With lits given, a
// literal whose mask was 0 is appended; without, only literals with a mask are updated.
void prepbitcliq_mark_conflicts(PresolveWork* w, int r, const std::uint32_t* lit_bits,
                                std::uint32_t* conflict_masks, int* lits, int* lit_count, double s, double x,
                                std::uint32_t* items_mask, double* items_value);
// Removes '<' row r that a clique covers: its entries deleted, their columns marked,
// the row counted removed. No record: the clique row implies it.
void prepbitcliq_remove_covered_row(PresolveWork* w, int r);
// Inserts entry (row, col, value) from the free node list (grown when empty); *failed
// becomes 1 when the pool cannot grow (nothing changed).
void prepbitcliq_add_entry(SolverEnv* env, PresolveWork* w, int col, int row, int* failed, double value);
