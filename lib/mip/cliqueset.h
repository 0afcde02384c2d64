#pragma once
// The clique table of a MIP search: cliques of binary literals (j for x_j = 1, ~j, that
// is -j - 1, for x_j = 0) of which at most one is true in any feasible solution. Cliques
// are stored back to back; every slot sits on the chain of its literal, newest first,
// so each chain lists its cliques in decreasing clique number. The table only grows.
#include <cstdint>

struct MipState;
struct SolverEnv;

struct CliqueTable {
  MipState* owner;
  int columns;       // length of the per-column arrays
  int count;         // cliques
  int members;       // total length of all cliques
  int start_cap;     // slots of starts
  int member_cap;    // slots of the member arrays
  int limit;         // members the table may reach (see cliqueset_fill_state)
  int* starts;       // clique c holds slots starts[c] .. starts[c + 1] - 1
  int* pos_head;     // per column: newest slot holding x_j, -1 for none
  int* neg_head;     // per column: newest slot holding 1 - x_j, -1 for none
  int* slot_clique;  // per slot: its clique
  int* slot_next;    // per slot: the next older slot of the same literal, -1 at the end
  int* slot_lit;     // per slot: the literal
  int* pos_count;    // per column: cliques holding x_j
  int* neg_count;    // per column: cliques holding 1 - x_j
};

// A table over the state's columns with both capacities a (none when a <= 0) and the
// given member limit (times 1000 when the state's clique level is 2 or more, at most
// 2e9). 0 or 10001 (nothing kept).
[[nodiscard]] int cliqueset_create(CliqueTable** out, MipState* state, int capacity, std::int64_t limit);
// Frees the table and clears the slot; null accepted.
void cliqueset_free(SolverEnv* env, CliqueTable** slot);
// 2 when the members reach 2e9 or a quarter of them reaches the limit; else 1 when they
// reach the limit; else 0. Producers test it before adding.
int cliqueset_fill_state(const CliqueTable* table);
// Appends the clique of size literals (codes within the table's columns). No limit is
// tested here. 0, or 10001 with the table unchanged.
[[nodiscard]] int cliqueset_add_clique(SolverEnv* env, CliqueTable* table, int size, const int* literals);
// The largest clique number holding both literals, -1 when none. Work: 2 plus 2 per
// chain step.
int cliqueset_common_clique(const CliqueTable* table, int lit1, int lit2, double* work);
// The numbers of cliques holding x_col and 1 - x_col.
void cliqueset_literal_counts(const CliqueTable* table, int col, int* positive, int* negative);

// ---- Chain queries ----

// With positive set, every clique holding x_col gets marks[clique] = m; with negative
// set, every clique holding 1 - x_col gets -m. Work: 3 per clique.
void cliqueset_mark_literal_cliques(const CliqueTable* table, int col, int m, int positive, int negative,
                                    int* marks, double* work);
// Looks through the cliques of x_col (positive set), then, when nothing was found, those
// of 1 - x_col (negative set) for one with a nonzero mark. Found: *sign 1 for a negative
// mark else 0, *side 0 for x_col, 1 for 1 - x_col, true. Else both -1, false.
// Work: 3 per clique visited.
bool cliqueset_find_marked_literal(const CliqueTable* table, const int* marks, int col, int positive,
                                   int negative, int* sign, int* side, double* work);
// Every unmarked column k != col sharing a clique with x_col (positive set) gets mark 1
// (x_k in it) or 2 (1 - x_k), with 1 - x_col's cliques (negative set) 3 or 4, and is
// appended to out at *count. Work: 2 per member, 3 per clique.
void cliqueset_collect_neighbours(const CliqueTable* table, int col, int positive, int negative, int* count,
                                  int* out, int* marks, double* work);

// ---- Cliques of rows ----

// Of a row sum a_p x_p <= rhs whose entries are sorted (non-binary columns first, then
// binaries by decreasing |a|): positions i .. j-1 pairwise conflict (at most one of
// their literals, x_p for a_p > 0, 1 - x_p for a_p < 0, is true), and, when
// 2 <= j - i <= e, every position j .. k-1 conflicts with each of i .. j-2. All 0 when
// the row has an infinite minimum activity or too few binaries. factor scales rhs: a row
// read negated passes its values negated and factor -1.
void cliqueset_row_clique_range(const char* types, const double* lb, const double* ub, int len, const int* ind,
                                const double* val, int e, double rhs, double factor, int* i, int* j, int* k,
                                double* work);
// Adds the cliques of one row to the table, within its limit; a row out of the order
// above is read from a sorted copy. 0 or 10001.
[[nodiscard]] int cliqueset_add_row_cliques(CliqueTable* table, MipState* state, int len, const int* ind,
                                            const double* val, double* work, double rhs);
// The cliques of every row of the state's model (each side of an equation), read in
// sorted order. Stops at the first error. 0 or 10001.
[[nodiscard]] int cliqueset_extract_row_cliques(CliqueTable* table, MipState* state, double* work);
