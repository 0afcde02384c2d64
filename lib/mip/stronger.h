#pragma once
// Single-row strengthening: a row sum a_j x_j <= b over columns with bounds and types is
// made stronger without cutting off any point that satisfies it within the bounds
// (integer columns at integer values). Presolve, the cut pool, separators, conflict
// analysis, reduced-cost fixing and probing share it; '>' rows are negated by the caller
// and each side of an equation is strengthened alone.
//
// Integer columns are those of any type but 'C' and 'S'. A semi-continuous ('S') or
// semi-integer ('N') column is read over [min(0, lb), max(0, ub)].

struct SolverEnv;
struct MipState;
struct MipNode;

// Strengthens the row in place (n, idx, coef compacted, b changed). mode: -2 only the
// redundancy test; -1 also the clean-up; 0 one sweep of the general rules; 1 or more the
// full procedure (1: exact subset sums up to 10 entries, 2: up to QUOR_PAR_PREKNAPLIFTLEN,
// 512 at its default). cover_rule nonzero enables small coefficients against the excess.
// *changed is 1 when the row changed (an emptied row included). 0, or 10001 when a work
// array cannot be had (the row may be partly changed then, *changed telling).
[[nodiscard]] int stronger_strengthen_row(SolverEnv* env, int* n, int* idx, double* coef, double* b, const double* lb,
                                          const double* ub, const char* vtypes, int cover_rule, int mode,
                                          int* changed, double* work);

// The bound changes implied by sign * (row) <= sign * b over the state's global domain:
// made globally (then propagated) when node is NULL, else recorded on the node as global
// changes for its merge. A row that cannot be satisfied makes the state infeasible, or,
// at a node, records a contradicting pair on column 0. *count receives the changes made.
// Nothing while QUOR_PAR_MIPBDSTRENGTH is 0. 0 or 10001.
[[nodiscard]] int stronger_propagate_row(MipState* state, MipNode* node, int n, const int* idx, const double* coef,
                                         int* count, double* work, double b, double sign);
// As stronger_propagate_row for row <= b at a node (the conflict rows of a worker):
// *infeasible 1 when the row cannot be met over the global domain (the contradicting
// pair is recorded then); outside a round of the workers the global domain is
// propagated after the changes. 0 or 10001.
[[nodiscard]] int stronger_propagate_row_at_node(MipState* state, MipNode* node, int n, const int* idx,
                                                 const double* coef, int* count, int* infeasible, double* work,
                                                 double b);
