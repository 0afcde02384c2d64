#pragma once
// Clique cuts over binary literals: a column index j stands for x_j, ~j (-j - 1) for
// 1 - x_j; at most one literal of a clique is 1, so the sum of its literals is at most 1.
//
// The separator finds cliques in the rows at the point, extends each greedily in the
// conflict graph the rows imply (activities from the global bounds at call time), and
// stores the new ones in the state's clique table; every table clique the point
// violates is then cut, in this pass and later ones.
struct MipNode;
struct MipState;

// Per-column counts of plain (x_j) and complemented (1 - x_j) literals.
struct CliqueCounters {
  int* plain;
  int* complemented;
};

// Adds the cuts it finds to the node and raises *cut_count by their number. 0 or an error code.
[[nodiscard]] int clique_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs,
                                  int* cut_count, double* work);

// The clique cut of k literal codes (plain +1, complemented -1, right-hand side 1 minus
// the complemented count), added to the node (type 6, rank 1) when its value at x
// exceeds 1.01; *added 1 then, else 0. Codes must name distinct columns. 0 or an error code.
[[nodiscard]] int clique_add_cut(MipNode* node, int k, const int* lits, const double* x, int* added, double* work);

// Adds to the counters, for each literal, the number of table cliques that contain it
// and whose value at x exceeds 1.01. Returns 0.
int clique_count_violated(MipNode* node, MipState* state, const double* x, const CliqueCounters* counters,
                          double* work);

// Extends the k start literals to a maximal clique of the conflict graph the rows
// imply and stores it in the state's table (unless it is there already). Candidates
// are ordered by reduced cost when given (zero first), else taken in the order found.
// Nothing happens when the table is full, a literal names no column, or counters are
// given and every start literal already lies in a counted clique. 0 or an error code.
[[nodiscard]] int clique_extend(MipNode* node, MipState* state, const double* x, const double* reduced_costs,
                                const CliqueCounters* counters, int k, const int* lits, double* work);
