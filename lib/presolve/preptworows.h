#pragma once
// Two-row reductions: the exact range of one row's activity over a box when a second
// row constrains the same columns (the kernel and its wrappers), and the main
// presolve's pass over pairs of rows that share columns.
#include <cmath>

#include "presolve/prepwork.h"

// Finite parts and infinite counts of the maximum and minimum of sum a x over a box
// (bounds at or beyond inf in magnitude count as infinite).
struct TwoRowRange {
  double max = 0, min = 0;
  int nmax = 0, nmin = 0;
  void add(double a, double l, double u, double inf) {
    const double hi = a > 0 ? u : l, lo = a > 0 ? l : u;
    if (std::fabs(hi) >= inf) ++nmax;
    else max += a * hi;
    if (std::fabs(lo) >= inf) ++nmin;
    else min += a * lo;
  }
};

// Maximum and minimum of sum c x over lb <= x <= ub subject to sum d x >= beta, for n
// pairs (c, d, column idx); bounds at or beyond L in magnitude are infinite. min is
// -1e100 when unbounded below and +1e100 when no point meets the constraint; max is
// +1e100 when unbounded above and -1e100 when infeasible. ratio and weight are scratch
// of f >= n doubles each. Work 7n per side plus 2 per item a selection step scans.
void preptworows_two_row_kernel(PresolveWork* w, int n, const double* c, const double* d, const int* idx,
                                const double* lb, const double* ub, double* weight, double beta, double L,
                                double* ratio, int f, double* out_max, double* out_min);
// Range of sum c x subject to s (sum a x) <= s beta (s = +1 for a '<' row, -1 for '>');
// sc, sd, sidx are scratch of n entries. Columns without c only ease the constraint,
// columns without a only add their own range.
void preptworows_range_under_row(PresolveWork* w, int n, const int* idx, const double* c, const double* a,
                                 double* sc, double* sd, int* sidx, double beta, double s, double L,
                                 const double* lb, const double* ub, double* weight, double* ratio, int f,
                                 double* out_max, double* out_min);
// The same for a constraining row with sense '<', '>' or '=' (the intersection of both
// ranges for '=').
void preptworows_pair_helper(PresolveWork* w, int n, const int* idx, const double* c, const double* a, char sense,
                             double* sc, double* sd, double beta, double L, int* sidx, const double* lb,
                             const double* ub, double* weight, double* ratio, int f, double* out_max,
                             double* out_min);

// Two-row bound reductions of the main presolve (mode 1 or 2). 0, 3, 10001 or the code
// of a called operation.
[[nodiscard]] int preptworows_two_row_bounds(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int level);
