#pragma once
// Small cliques and independent components.
//
// Conflict pairs of 0-1 literals (literal j is x_j, literal j + n its complement 1 - x_j
// for n columns) taken from short rows are stored under the smaller literal; cliques are
// grown greedily from each literal over those pairs. The presolve pass lifts one
// two-literal row of each clique to the whole clique and removes the two-literal rows
// the clique covers; the same merging serves the cut set-up's pair variables.
#include <cstdint>

#include "presolve/prepwork.h"

struct SolverModel;

// Tag of a pair taken from a row of more than two literals.
constexpr int kPairFromLongRow = -1999999999;
// Tag of a pair already covered by a clique.
constexpr int kPairCovered = -2000000000;

// Conflict pairs grouped by their smaller literal, with the cliques grown over them.
struct PairCliqueTable {
  int num_lits;                  // literal codes 0 .. num_lits - 1
  int num_tags;                  // row tags 0 .. num_tags - 1
  std::int64_t num_pairs;
  std::int64_t* adj_start;       // num_lits + 1: neighbour list of each literal
  int* neighbour;                // per pair: the larger literal, ascending per list
  int* tag;                      // per pair: a row, kPairFromLongRow, kPairCovered, or ~row once it started a clique
  double* weight;                // per pair, null without weights
  std::int64_t* nb_mark;         // per literal, zero between uses
  int* cand;                     // per literal: candidate value + 1 while growing, else 0
  std::int64_t* row_mark;        // per tag: 0 untouched, k >= 1 lifted to clique k, -1 redundant
  std::int64_t* clique_start;    // clique_capacity + 1
  double* clique_weight;         // clique_capacity, null without weights
  int* members;                  // member_capacity literal codes
  std::int64_t clique_count, clique_capacity, member_capacity;
};

// The free literals of row r when it states that at most one of them is 1: length above
// 1 and at most limit, binary columns only, every unfixed one with |a| = 1 and the slack
// at the row's minimum activity in (FeasibilityTol, 1]. *count is 0 for a row that does
// not qualify; lits (optional) takes the codes in row order. *slack_one is 1 when the
// slack is 1, so the row states exactly the conflicts (optional).
void prepsmallcliq_row_clique_literals(PresolveWork* w, SolverEnv* env, int r, int limit, int* count,
                                       int* lits, int* slack_one);
// Builds the table from pairs (two codes each, smaller first); tags null: each pair's own
// index; weights optional. Duplicate pairs merge: the row of the dropped duplicate is
// marked redundant. 0 or 10001 (*out null).
[[nodiscard]] int prepsmallcliq_build_pair_table(SolverEnv* env, PairCliqueTable** out, int num_tags,
                                                 int num_cols, std::int64_t num_pairs, const int* pairs,
                                                 const int* tags, const double* weights, double work_weight,
                                                 WorkTimer* timer);
// The pairs of the listed rows' conflicts; *out stays null when there is nothing to
// merge (fewer than 10 two-literal rows). 0 or 10001.
[[nodiscard]] int prepsmallcliq_collect_pairs(PresolveWork* w, SolverEnv* env, int num_rows, const int* rows,
                                              PairCliqueTable** out);
// Grows the cliques started by the row-tagged pairs of literal i. scratch: one int per
// literal (two per column). 0 or 10001.
[[nodiscard]] int prepsmallcliq_grow_cliques(SolverEnv* env, PairCliqueTable* t, int* scratch, int i,
                                             WorkTimer* timer, double work_weight);
// Merges two-literal conflict rows into clique rows. 0, 3 (infeasible, bad_col set),
// 10001, or the code of the progress poll, the limit check or a fixing.
[[nodiscard]] int prepsmallcliq_merge_pair_rows(PresolveWork* w, SolverEnv* env, WorkMeter* meter);
// Merges weighted conflict pairs into cliques: the cliques found (members, smallest pair
// weight), then every uncovered pair as a two-member clique. *starts (count + 1),
// *members and *out_weights (when asked) are tracked blocks the caller frees. 0 or 10001.
[[nodiscard]] int prepsmallcliq_merge_pairs(SolverEnv* env, int num_cols, std::int64_t num_pairs, const int* pairs,
                                            const double* weights, int* count, int* merged,
                                            std::int64_t** starts, int** members, double** out_weights,
                                            WorkTimer* timer);
// Releases the table (null ignored) and clears the handle.
void prepsmallcliq_free_pair_table(SolverEnv* env, PairCliqueTable** t);

