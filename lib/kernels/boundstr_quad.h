#pragma once
// Bounds that one quadratic row, read in one direction, implies for its columns. Pure
// functions of their arguments, shared by node propagation, the propagation engine and
// presolve: the caller gives the row, the box and the column types and gets a list of
// tightened column ranges back.

// One quadratic row in its parts: linear terms, product terms qv x_qi x_qj (qi = qj
// for a square), right-hand side and sense.
struct QuadRowView {
  int nlin;
  const int* lind;
  const double* lval;
  int nquad;
  const int* qi;
  const int* qj;
  const double* qv;
  double rhs;
  char sense;
};

struct ModelData;
// Quadratic row q of d: its general quadratic constraints first, then its bilinear
// rows (q - NumQConstrs).
QuadRowView boundstr_model_quad_row(const ModelData* d, int q);

// A change list of the quadratic routines: room for one entry per column of the row.
struct QuadChanges {
  int count;
  int* cols;
  double* lower;
  double* upper;
};
// Scratch over all columns for boundstr_quadratic_row_bounds.
struct QuadScratch {
  int* list;
  double* sq;
  double* tl;
  double* tu;
  double* e;
};
// The values of x with q x^2 + t x + r <= 0 for some t in [tl, tu], rounded for a
// non-continuous column; appends (x, L, U) when they tighten [lb, ub].
void boundstr_quadratic_variable_bounds(const char* types, const double* lb, const double* ub, int x,
                                        int* infeasible, QuadChanges* out, double inf, double tau, double q,
                                        double tl, double tu, double r);
// The range of a x over [l, u], bounds at or beyond 1e30 infinite (+-1e100).
void boundstr_term_range(double a, double l, double u, double* lo, double* hi);
// Intersects the tracker's columns with {c, c2} (see the tracker's states in the .cpp).
void boundstr_track_infinite_terms(int tracker[2], int c, int c2);
// Bounds from d.(row) <= d.b, terms aggregated per column. redundant may be NULL.
void boundstr_quadratic_row_bounds(const double* lb, const double* ub, const char* types, const QuadRowView& row,
                                   double inf, double tau, double d, QuadScratch* scratch, int* infeasible,
                                   int* redundant, QuadChanges* out, double* work);
// Bounds from d.(row) <= d.b term by term (rows whose columns are in one term each).
void boundstr_bilinear_row_bounds(const double* lb, const double* ub, const char* types, const QuadRowView& row,
                                  double inf, double tau, double d, int* infeasible, int* redundant,
                                  QuadChanges* out, double* work);

