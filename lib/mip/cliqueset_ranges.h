#pragma once
// Clique ranges of a row: runs of binary entries of which at most one can take its
// active value (1 for a positive coefficient under the row's orientation, else 0).

// For a row laid out with its binary entries last, in decreasing absolute coefficient
// (len entries ind/val; the row reads sign x (ind, val) <= sign x rhs): when its
// second-to-last entry is binary and its smallest activity is finite, with slack =
// sign x rhs - smallest activity + 1e-4, *i is the first binary entry, *j the end of the
// run from *i in which every two consecutive entries' absolute coefficients reach the
// slack (so every two entries of the run do), and *k the end of the entries after *j
// that reach the slack together with entry *j - 2 (only for a run of 2 to ext_limit
// entries that is not the row's end; else *k = *j). 0, 0, 0 when the row does not
// qualify. Infinite bounds lie at or beyond 1e30.
void cliqueset_row_clique_ranges(const char* types, const double* lb, const double* ub, int len, const int* ind,
                                 const double* val, int ext_limit, int* i, int* j, int* k, double rhs, double sign,
                                 double* work);
