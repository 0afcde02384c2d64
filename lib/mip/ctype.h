#pragma once
// Column types at set-up: continuous columns that the rows force integral (implied
// integers), the types of the row slacks, and implied bounds that rows, special
// ordered sets and objective-driven singleton columns give. The types live in the
// state only; the caller's model keeps its own.
struct MipState;

// Implied integers and slack types. A continuous column that
// is the only continuous one of an equation whose coefficients and right-hand side are
// integral multiples of its own coefficient becomes integer; with
// QUOR_PAR_NETIMPLIED a network structure of the open continuous columns makes them
// all integer (logged). A row without continuous columns and with integral data gets
// an integer slack ('B' when its range is one). 0, 10001, or the error of the global
// propagation.
[[nodiscard]] int netdetect_network_columns(MipState* state, double* work);

// The second column-type array (state->relax_col_types): the declared types, slacks
// 'C', and in each integral equation over integer columns (no continuous column, at
// least one general integer, coefficients of one magnitude or smallest magnitude 1,
// right-hand side an integral multiple of it; fewest general integers first) the last
// general integer of smallest magnitude that no earlier chosen equation touched taken
// as 'C': the others determine it. 0 or 10001.
[[nodiscard]] int ctype_relax_equation_integers(MipState* state);

// Implied bounds of the non-binary columns of mixed rows for each binary of the row
// at the value that uses up most of the row's slack, and of special ordered set
// members for each binary member at 1. 0 or the error of an implied-bound insertion.
[[nodiscard]] int ctype_row_implied_bounds(MipState* state, double* work);

// Implied bounds that hold in every optimal solution for a column with a nonzero
// objective in a single inequality: the objective pushes it into the row's slack, so a
// binary of the row that frees slack bounds the column. 0 or an insertion's error.
[[nodiscard]] int ctype_singleton_implied_bounds(MipState* state, double* work);
