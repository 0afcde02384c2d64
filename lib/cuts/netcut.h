#pragma once
// Network cuts (type 14) from rows that act as the node balances of a flow network
// whose arcs are opened by binaries through variable upper bounds: the balances of a
// set of nodes are summed and the sum gives a flow cover (pure networks of unit
// equations) or, written over binaries and strengthened, a cut itself.
struct MipNode;
struct MipState;

// Pure networks: a maximum-score spanning forest; each tight fractional forest arc
// splits its tree into two node sets whose sums go to the lifted flow cover. Four
// network rows or fewer switch the family off for the state. 0 or an error code.
[[nodiscard]] int netcut_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work);
// Rows of any sense, oriented consistently, contracted arc by arc in order of decreasing
// binary value; every contracted row is tried as a cut. 0 or an error code.
[[nodiscard]] int netcut_separate_flow(MipNode* node, MipState* state, const double* x, const int* implied_lower,
                                       const int* implied_upper, int* cut_count, double* work);
// Strengthens the row (changed in place) and adds it when x violates it by more than
// 0.05. 0 or an error code.
[[nodiscard]] int netcut_add_strengthened_cut(MipNode* node, MipState* state, int len, int* ind, double* val,
                                              double rhs, const double* x, int* cut_count, double* work);
