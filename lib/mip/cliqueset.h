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
