#pragma once
// Lifted flow cover cuts (type 8) from one '<' row read as a single-node flow set:
// binary columns and columns with a variable upper bound x_j <= u_j y are arcs (inflow
// for a positive coefficient, outflow for a negative one); every other column is
// replaced by a bound and leaves its slack in the row.

// Per-position scratch of at least the row's length each.
struct FlowCoverScratch {
  int* flags;
  double* cap;           // arc capacity u
  double* y;             // arc variable value
  double* flow;          // |a| x
  double* ratio;
  double* g;             // flow coefficient
  double* L;             // arc-variable coefficient
  double* caplist;       // capacities of the lifting function
};

// The lifting function F of the cover with I capacities whose decreasing prefix sums
// are M[0..I-1] (M_1 .. M_I), cap S and excess lambda, at z. Never positive.
double flowcov_lift_value(int I, const double* M, double z, double S, double lambda);

// The lifted flow cover cut of sum a_j x_j <= b (count columns in items, reordered in
// place; a dense by column) at x, or none. B: bounds at or beyond it are infinite; eps:
// the integrality tolerance; e: the least violation and efficacy. types: 'B' binary,
// 'I' general integer; vub: per column its variable-upper-bound binary or -1 (honoured
// only for columns with lower bound 0). out_val is a dense array at the marker; on a
// cut *out_n > 0 columns are listed in out_ind (the caller resets them), else out_val
// is at the marker again.
void flowcov_lifted_cut(int count, int* items, const double* a, const double* lb, const double* ub, const double* x,
                        double b, double B, double eps, double e, const char* types, const int* vub,
                        FlowCoverScratch* s, int* out_n, double* out_rhs, int* out_ind, double* out_val,
                        double* work);
