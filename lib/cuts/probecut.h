#pragma once
// Probing cuts: a row projected onto a probed binary through the bounds the two
// probing domains proved (the column at 0 and at 1), as a disjunctive cut.

// Builds the cut of row s a'y <= s rhs (len entries) for binary j from the domain
// bounds blb[i]/bub[i] (i = 0: j at 0, i = 1: j at 1) at the LP point x, checked
// against the global bounds lb/ub. Writes at most len + 1 terms into cut_ind/cut_val
// and *cut_rhs, and the length (0 for none) into *cut_len.
void probecut_row_cut(int j, const char* types, const double* x, const double* lb, const double* ub,
                      const double* const blb[2], const double* const bub[2], int len, const int* cols,
                      const double* vals, double rhs, double s, int* cut_len, int* cut_ind, double* cut_val,
                      double* cut_rhs);
