#pragma once
// Outer-approximation cuts of quadratic and bilinear constraints: linear rows that
// separate a relaxation point (or an unbounded direction) from the quadratic rows.
//
// A cut is only made from a construction that is valid for the row's class: rows
// whose quadratic form is positive semidefinite (convex), or cone-like rows whose
// first term is the only nonconvex one (-q t^2 or -q u v over nonnegative heads, the
// rest a semidefinite form, no linear part, right-hand side at most 0). Other rows
// get no cut: a tangent of a nonconvex function can cut off feasible points.
struct MipNode;
struct MipState;

// Row classes (see above).
inline constexpr int kQcNone = 0;
inline constexpr int kQcConvex = 1;
inline constexpr int kQcCone = 2;      // first term a concave square over a head >= 0
inline constexpr int kQcRotated = 3;   // first term a negative product of two heads >= 0

// One quadratic row read as lin + quad <= r (a '>' row is handed over negated).
struct QcRowView {
  int lin_n = 0;
  const int* lin_ind = nullptr;
  const double* lin_val = nullptr;
  int quad_n = 0;
  const int* qi = nullptr;
  const int* qj = nullptr;
  const double* qv = nullptr;
  double r = 0.0;
  double sign = 1.0;  // every coefficient and r are read times this
};

// What the constructions read besides the row.
struct QcContext {
  int n = 0;
  const double* lb = nullptr;  // model bounds
  const double* ub = nullptr;
  const char* types = nullptr;  // 'C' continuous, else integer
  const int* switching = nullptr;  // per column its switching binary or -1; may be null
  double feastol = 1e-6;
};

// Work arrays of one call, each over the columns: the sentinel accumulator (every
// entry 1e-200 between uses), the touched list, a dense scratch (zero between uses)
// and a second point.
struct QcWork {
  double* acc = nullptr;
  int* touched = nullptr;
  double* dense = nullptr;
  double* point = nullptr;
};

// A cut a'y <= rhs written into caller arrays of at least n entries.
struct QcCut {
  int len = 0;
  int* ind = nullptr;
  double* val = nullptr;
  double rhs = 0.0;
  double efficacy = 0.0;
};

// r - lin(x) - quad(x).
double qcouter_row_slack(const QcRowView& row, const double* x);
// The row's class (kQc*), from a dense test on the row's own columns (rows over more
// than 64 columns count as convex only when their form is diagonal and nonnegative).
int qcouter_row_class(const QcRowView& row, const QcContext& ctx);
// The cut of a general row at the violated point x (b: least violation). True when a
// cut was made (possibly empty with a negative right-hand side).
bool qcouter_row_cut(const QcRowView& row, int row_class, const QcContext& ctx, QcWork* w, const double* x,
                     double b, QcCut* cut);
// The cut of a row stored in special form `form` (1, 2, 4, 5, 6, 8) at x; mode 3 reads
// x as a direction. True when a cut was made.
bool qcouter_special_form_cut(const QcRowView& row, int form, const QcContext& ctx, const double* x, int mode,
                              QcCut* cut);
// The cut of a convex row (class kQcConvex) along the unbounded direction d, or false.
bool qcouter_direction_cut(const QcRowView& row, const QcContext& ctx, QcWork* w, const double* d, QcCut* cut);
// The cut of a bilinear square row a'y + q y_u^2 (sense) r at x, or false.
// cut arrays hold at least n + 1 entries; w->acc and w->touched are used.
bool qcouter_square_row_cut(int len, const int* ind, const double* a, int u, double q, char sense, double r,
                            const double* x, const double* lb, const double* ub, int n, QcWork* w, QcCut* cut);

// Adds the cuts it finds to the node (or, without a node, to the state's cut pool as
// global cuts) and raises *cut_count by their number. Mode 2: x is a point; mode 3:
// x is a direction along which the relaxation is unbounded. local selects cut type 17
// (nonzero) or 18. min_violation: least violation of an examined row; tol: least
// efficacy of a cut; extra: least efficacy per cut nonzero. 0, 10001 or the first
// error of adding a cut.
[[nodiscard]] int qcouter_separate(MipNode* node, MipState* state, const double* x, int mode, int local, int* cut_count, double* work, double min_violation, double tol, double extra);
// Cuts of the bilinear rows whose product is a square, added to the node (type 18).
// 0, 10001 or the error of adding a cut.
[[nodiscard]] int qcouter_separate_constraints(MipNode* node, const double* x, int* cut_count, double* work);
