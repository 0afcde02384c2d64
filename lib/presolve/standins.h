#pragma once
// Seams to subsystems that are not built yet. Each stand-in only weakens presolve: it
// leaves its input as it is and reports no change.

// Knapsack strengthening of a '<' row (MIP search core). Stand-in: the row unchanged, 0.
inline int stronger_strengthen_row(int* /*count*/, int* /*cols*/, double* /*coefs*/, double* /*rhs*/) { return 0; }

// Smallest and largest activity of row A where row B holds (two-row bound kernel).
// Stand-in: the infinite limits, which claim nothing.
inline void preptworows_pair_helper(double* out_min, double* out_max) {
  *out_min = -1e100;
  *out_max = 1e100;
}
