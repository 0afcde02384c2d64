// Outer-approximation cuts of quadratic and bilinear constraints (see qcouter.h).
//
// Gradients are gathered in a sentinel accumulator: an entry of exactly 1e-200 is
// empty, the first addition appends the column to the touched list, and readers write
// 1e-200 back into every touched entry, so a row costs time in its own terms only.
#include "cuts/qcouter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// Turns violated quadratic rows into linear cuts built from tangents, secants and simple bounds.
// qcouter_separate takes the rows side by side, reading each side as a <= row, and sends it to a
// closed-form construction when it has a stored form, otherwise through classification to the
// general tangent. In mode 3 the input is a direction, and general rows are cut only if convex.
// Cuts are written into shared arrays and handed to the node or the global pool, point cuts only
// after efficacy filters. Because one set of work arrays serves all rows, a construction must
// leave the accumulator empty, the dense scratch zero and the second point equal to the input
// before the next row starts.
constexpr double kEmpty = 1e-200;
// Coefficients up to this size count as noise: finish passes the limit to cut_drop_small_coefs,
// and deepen leaves such terms out of its norm.
constexpr double kTiny = 1e-10;
// Bounds both the stack matrix in form_psd and the cubic cost of eliminating it.
constexpr int kDenseClassLimit = 64;

// Borrows its arrays. The touched list, nt and the sentinels must be reset together, since a
// column is listed only while its entry is empty. A sum landing exactly on the sentinel is stored
// as 0, otherwise the column would look empty and be listed twice.
struct Acc {
  double* acc;
  int* touched;
  int nt = 0;
  void add(int col, double v) {
    if (acc[col] == kEmpty) {
      touched[nt++] = col;
      acc[col] = v == kEmpty ? 0.0 : v;
      return;
    }
    const double s = acc[col] + v;
    acc[col] = s == kEmpty ? 0.0 : s;
  }
};

// Reading through the sign lets one <= construction serve both senses: x >= 2 with sign -1 reads
// as -x <= -2.
double lin_coef(const QcRowView& r, int k) { return r.sign * r.lin_val[k]; }
double quad_coef(const QcRowView& r, int k) { return r.sign * r.qv[k]; }
double row_rhs(const QcRowView& r) { return r.sign * r.r; }

// Each stored term counts once with its full coefficient, so a product xy is not halved here;
// form_psd does the halving for its symmetric matrix.
double quad_part(const QcRowView& r, const double* x) {
  double v = 0;
  for (int k = 0; k < r.quad_n; ++k) v += quad_coef(r, k) * x[r.qi[k]] * x[r.qj[k]];
  return v;
}
double lin_part(const QcRowView& r, const double* x) {
  double v = 0;
  for (int k = 0; k < r.lin_n; ++k) v += lin_coef(r, k) * x[r.lin_ind[k]];
  return v;
}

// Gradient of the row at x into the accumulator; skip_first leaves out the first
// quadratic term.
void accumulate_gradient(const QcRowView& r, const double* x, Acc* a, bool skip_first) {
  for (int k = 0; k < r.lin_n; ++k) a->add(r.lin_ind[k], lin_coef(r, k));
  for (int k = skip_first ? 1 : 0; k < r.quad_n; ++k) {
    const double q = quad_coef(r, k);
    // Both partial derivatives of q x_i x_j. For a square the two additions hit the same column
    // and give 2qx: q = 1, x = 3 adds 3 + 3 = 6.
    a->add(r.qj[k], q * x[r.qi[k]]);
    a->add(r.qi[k], q * x[r.qj[k]]);
  }
}

// Moves the touched entries into the cut (all of them, tiny ones too) and returns
// sum gradient x p over them; the accumulator is left empty.
double drain(Acc* a, const double* p, QcCut* cut) {
  double v = 0;
  cut->len = 0;
  for (int t = 0; t < a->nt; ++t) {
    const int c = a->touched[t];
    const double g = a->acc[c];
    a->acc[c] = kEmpty;
    v += g * p[c];
    cut->ind[cut->len] = c;
    cut->val[cut->len] = g;
    ++cut->len;
  }
  a->nt = 0;
  return v;
}

// Merges into an existing entry so that a column never appears twice in the cut.
void add_to_cut(QcCut* cut, int col, double v) {
  for (int k = 0; k < cut->len; ++k)
    if (cut->ind[k] == col) {
      cut->val[k] += v;
      return;
    }
  cut->ind[cut->len] = col;
  cut->val[cut->len] = v;
  ++cut->len;
}

// Tiny coefficients go into the right-hand side at the bound that keeps the cut valid;
// false when that needs an infinite bound (the cut is abandoned). An empty cut stays.
bool finish(const QcContext& ctx, QcCut* cut) {
  // Without coefficients the cut reads 0 <= rhs, which still says something when rhs is negative,
  // so it is not treated as abandoned.
  if (cut->len == 0) return true;
  cut_drop_small_coefs(ctx.lb, ctx.ub, &cut->len, &cut->rhs, cut->ind, cut->val, kTiny);
  return cut->len > 0;
}

double activity(const QcCut& c, const double* x) {
  double a = 0;
  for (int k = 0; k < c.len; ++k) a += c.val[k] * x[c.ind[k]];
  return a;
}

// Violation divided by the largest coefficient, so scaling a cut does not change its score: 4y <=
// 4 at y = 2 gives (8 - 4) / 4 = 1.
double efficacy(const QcCut& c, const double* x) {
  double mx = 0;
  for (int k = 0; k < c.len; ++k) mx = std::max(mx, std::fabs(c.val[k]));
  return (activity(c, x) - c.rhs) / std::max(1e-10, mx);
}

// Squared Euclidean distance from x to the cut's hyperplane, the measure deepen compares between
// tangents. The square hides which side x is on.
double distance(const QcCut& c, const double* x) {
  double nn = 0;
  for (int k = 0; k < c.len; ++k) nn += c.val[k] * c.val[k];
  if (c.len == 0 || nn == 0) return c.rhs * c.rhs / 1e-10;
  const double v = activity(c, x) - c.rhs;
  return v * v / nn;
}

// True when M (k x k, row-major, symmetric) is positive semidefinite within tol.
bool dense_psd(double* M, int k) {
  double scale = 0;
  for (int i = 0; i < k * k; ++i) scale = std::max(scale, std::fabs(M[i]));
  // Relative to the largest entry but never below 1e-9, so rounding in the elimination does not
  // reject a semidefinite form.
  const double tol = 1e-9 * std::max(scale, 1.0);
  // Symmetric elimination without pivoting; a negative pivot proves the form indefinite. For rows
  // (1, 2) and (2, 1), f = 2 turns the second pivot into 1 - 2 * 2 = -3, so the answer is false. M
  // is overwritten.
  for (int p = 0; p < k; ++p) {
    const double d = M[p * k + p];
    if (d < -tol) return false;
    // A semidefinite matrix with a zero diagonal entry has zeros in that whole row and column. The
    // form xy, with zero diagonal and 1/2 beside it, fails here. Skipping the column also avoids
    // dividing by a pivot near zero.
    if (d <= tol) {
      for (int i = p + 1; i < k; ++i)
        if (std::fabs(M[i * k + p]) > std::sqrt(tol)) return false;
      continue;
    }
    for (int i = p + 1; i < k; ++i) {
      const double f = M[i * k + p] / d;
      for (int j = p + 1; j < k; ++j) M[i * k + j] -= f * M[p * k + j];
    }
  }
  return true;
}

// Semidefiniteness of the quadratic terms from `first` on, none of which may touch a
// column in `avoid` (up to two, -1 unused).
bool form_psd(const QcRowView& r, int first, int avoid1, int avoid2) {
  int cols[kDenseClassLimit];
  int k = 0;
  bool diagonal = true, nonneg = true, large = false;
  for (int t = first; t < r.quad_n; ++t) {
    const int a = r.qi[t], b = r.qj[t];
    if (a == avoid1 || a == avoid2 || b == avoid1 || b == avoid2) return false;
    if (a != b) diagonal = false;
    if (quad_coef(r, t) < 0) nonneg = false;
    for (int c : {a, b}) {
      // Only the gathering of columns stops once the limit is hit; the outer loop goes on, so the
      // avoid, diagonal and sign tests still cover every term.
      if (large) break;
      bool seen = false;
      for (int s = 0; s < k && !seen; ++s) seen = cols[s] == c;
      if (seen) continue;
      if (k == kDenseClassLimit) {
        large = true;
        break;
      }
      cols[k++] = c;
    }
  }
  // Large rows: only a nonnegative diagonal form is recognised.
  if (large) return diagonal && nonneg;
  // No terms means the zero form, which is semidefinite. This is the case of a cone-like row made
  // of its head term alone.
  if (k == 0) return true;
  // On the stack: at most 64 x 64 entries.
  double M[kDenseClassLimit * kDenseClassLimit];
  std::fill(M, M + k * k, 0.0);
  auto pos = [&](int c) {
    for (int s = 0; s < k; ++s)
      if (cols[s] == c) return s;
    return 0;
  };
  for (int t = first; t < r.quad_n; ++t) {
    const int a = pos(r.qi[t]), b = pos(r.qj[t]);
    const double q = quad_coef(r, t);
    if (a == b) {
      M[a * k + a] += q;
    } else {
      // A product q x_a x_b is split over the two mirrored entries, which keeps M symmetric as
      // dense_psd requires.
      M[a * k + b] += q / 2;
      M[b * k + a] += q / 2;
    }
  }
  return dense_psd(M, k);
}

// Column scaling of the row's columns by t (into w->point), other entries as x.
void scaled_point(const QcRowView& r, const double* x, double t, double* y) {
  for (int k = 0; k < r.lin_n; ++k) y[r.lin_ind[k]] = t * x[r.lin_ind[k]];
  for (int k = 0; k < r.quad_n; ++k) {
    y[r.qi[k]] = t * x[r.qi[k]];
    y[r.qj[k]] = t * x[r.qj[k]];
  }
}

// Costs time in the row's terms only, which suffices because the moves touch no other columns.
void restore_point(const QcRowView& r, const double* x, double* y) { scaled_point(r, x, 1.0, y); }

bool on_zero_side(const QcContext& ctx, int c, double v) {
  return (v <= 0 && ctx.lb[c] >= 0) || (v >= 0 && ctx.ub[c] <= 0);
}

// The deepening moves of a general row's cut (at most five accepted). False when the
// cut had to be abandoned (a move's tiny terms needed an infinite bound).
bool deepen(const QcRowView& r, int cls, const QcContext& ctx, QcWork* w, const double* x, QcCut* cut) {
  double d = distance(*cut, x);
  double* a = w->dense;
  double* f = w->point;
  Acc acc{w->acc, w->touched};
  for (int move = 0; move < 5; ++move) {
    if (cut->len == 0) return true;
    // Row columns that the cut lacks read as 0 here, which relies on the dense scratch being zero
    // on entry.
    for (int k = 0; k < cut->len; ++k) a[cut->ind[k]] = cut->val[k];
    const double Y = lin_part(r, x) + quad_part(r, x) - row_rhs(r);
    double Z = 0, A2 = 0;
    for (int k = 0; k < r.lin_n; ++k) Z += lin_coef(r, k) * a[r.lin_ind[k]];
    for (int k = 0; k < r.quad_n; ++k) {
      const double q = quad_coef(r, k);
      Z += q * (x[r.qi[k]] * a[r.qj[k]] + x[r.qj[k]] * a[r.qi[k]]);
      A2 += q * a[r.qi[k]] * a[r.qj[k]];
    }
    // Along x + kappa a the row's excess is Y + kappa Z + kappa^2 A2, so its roots are the surface
    // points on that line. Moves are given up when there is no real root or the quadratic term is
    // too small to divide by.
    const double disc = Z * Z - 4 * Y * A2;
    bool stop = disc < 0 || std::fabs(A2) < 1e-10 || std::fabs(Y * A2) < 1e-10 * Z * Z;
    double kappa = 0;
    if (!stop) {
      // Both branches give the larger root, and only a negative one moves against the normal. For
      // x^2 <= 1 at x = 2 with a = 4: Y = 3, Z = 16, A2 = 16, kappa = (8 - 16) / 32 = -0.25, so
      // the new point is 2 - 1 = 1, on the surface.
      kappa = A2 > 0 ? (std::sqrt(disc) - Z) / (2 * A2) : -(Z + std::sqrt(disc)) / (2 * A2);
      stop = !(kappa < 0);
    }
    if (!stop) {
      for (int k = 0; k < r.lin_n; ++k) f[r.lin_ind[k]] = x[r.lin_ind[k]] + kappa * a[r.lin_ind[k]];
      for (int k = 0; k < r.quad_n; ++k) {
        f[r.qi[k]] = x[r.qi[k]] + kappa * a[r.qi[k]];
        f[r.qj[k]] = x[r.qj[k]] + kappa * a[r.qj[k]];
      }
    }
    // Clears the scratch before any of the exits below, using the same index list that filled it.
    for (int k = 0; k < cut->len; ++k) a[cut->ind[k]] = 0;
    if (stop) return true;
    if (cls != kQcConvex && r.quad_n > 0) {
      const int cols[2] = {r.qi[0], r.qj[0]};
      for (int c : cols)
        if (on_zero_side(ctx, c, x[c]) || on_zero_side(ctx, c, f[c])) stop = true;
    }
    // Recomputes the slack at the moved point, since rounding in the root may have missed the
    // surface; beyond a tenth of the tolerance the current cut is kept.
    const double sf = qcouter_row_slack(r, f);
    if (stop || std::fabs(sf) > ctx.feastol / 10) {
      restore_point(r, x, f);
      return true;
    }
    accumulate_gradient(r, f, &acc, false);
    // Copies only the struct, so g and the current cut share the same index and value arrays.
    QcCut g = *cut;
    // Measured in the accumulator first; the cut arrays are rewritten only on acceptance.
    double G = 0, norm2 = 0, dot = 0;
    int kept = 0;
    for (int t = 0; t < acc.nt; ++t) {
      const double v = acc.acc[acc.touched[t]];
      G += v * f[acc.touched[t]];
      if (std::fabs(v) > kTiny) {
        ++kept;
        norm2 += v * v;
        dot += v * x[acc.touched[t]];
      }
    }
    // A point a hair inside the row would make the tangent too tight for a convex
    // row; lifting the right-hand side by the slack keeps it valid.
    G += std::max(0.0, sf);
    restore_point(r, x, f);
    if (kept == 0 || norm2 < 1e-10) {
      for (int t = 0; t < acc.nt; ++t) acc.acc[acc.touched[t]] = kEmpty;
      acc.nt = 0;
      return true;
    }
    const double dv = dot - G;
    const double d2 = dv * dv / norm2;
    // Requires a gain of 5 percent in squared distance, so the loop does not spend moves on nearly
    // equal tangents.
    if (d2 < 1.05 * d) {
      for (int t = 0; t < acc.nt; ++t) acc.acc[acc.touched[t]] = kEmpty;
      acc.nt = 0;
      return true;
    }
    // Accepted: the new cut overwrites the old one in the same arrays.
    (void)drain(&acc, f, &g);
    g.rhs = G;
    // The old coefficients are already overwritten at this point, so a failure cannot fall back to
    // the previous cut and the caller has to discard it.
    if (!finish(ctx, &g)) return false;
    *cut = g;
    d = d2;
  }
  return true;
}

}  // namespace

double qcouter_row_slack(const QcRowView& row, const double* x) {
  return row_rhs(row) - lin_part(row, x) - quad_part(row, x);
}

int qcouter_row_class(const QcRowView& row, const QcContext& ctx) {
  if (row.quad_n == 0) return kQcNone;
  // Tested first, because a semidefinite row is cut by its whole gradient whatever its bounds and
  // linear part are.
  if (form_psd(row, 0, -1, -1)) return kQcConvex;
  // Cone-like rows: no linear part, right-hand side at most 0, the first term the
  // only nonconvex one and over heads that stay nonnegative.
  if (row.lin_n != 0 || row_rhs(row) > 0 || quad_coef(row, 0) >= 0) return kQcNone;
  const int i = row.qi[0], j = row.qj[0];
  if (ctx.lb[i] < 0 || ctx.lb[j] < 0) return kQcNone;
  // The heads may not occur in any other term, otherwise the rest would not be a separate convex
  // form.
  if (!form_psd(row, 1, i, j)) return kQcNone;
  return i == j ? kQcCone : kQcRotated;
}

// Builds the gradient part, completes it according to the class, removes tiny terms and then
// deepens convex cuts. On false the contents of cut are not meaningful. The accumulator is empty
// again on every exit.
bool qcouter_row_cut(const QcRowView& r, int cls, const QcContext& ctx, QcWork* w, const double* x, double b,
                     QcCut* cut) {
  cut->len = 0;
  if (r.quad_n == 0 || cls == kQcNone) return false;
  const double s = qcouter_row_slack(r, x);
  if (s > -b) return false;
  Acc acc{w->acc, w->touched};
  const double q0 = quad_coef(r, 0);
  const int i0 = r.qi[0], j0 = r.qj[0];
  // A semidefinite row is linearised whole; the special first-term constructions are
  // only sound over their cone-like classes.
  const int kase = cls == kQcConvex ? 0 : (cls == kQcCone ? 1 : 2);
  // For cone-like rows the first term is left out here and added later at shifted head values,
  // where the row is tight.
  accumulate_gradient(r, x, &acc, kase != 0);
  const double V = drain(&acc, x, cut);
  const double R = row_rhs(r);
  if (kase == 0) {
    // The tangent at x is gradient * y <= gradient * x + slack. For x^2 <= 1 at x = 2 this is 4y
    // <= 8 - 3 = 5.
    cut->rhs = V + s;
    if (r.lin_n == 0 && R >= 1e-10) {
      // Without a linear part the tangent of sqrt(quad) <= sqrt(R) is tighter. In the same example
      // wv = 2 and rhs = 8 + 2 * 2 * (1 - 2) = 4, so y <= 1 instead of y <= 1.25.
      const double wv = std::sqrt(std::max(0.0, R - s));
      cut->rhs = V + 2 * wv * (std::sqrt(R) - wv);
    }
  } else if (kase == 1) {
    const int j = j0;
    const double q = q0;
    double u;
    if (x[j] >= 0) {
      // Raises the head to the value that makes the row tight with the other columns fixed. For
      // -t^2 + y^2 <= 0 at t = 1, y = 2: s = -3, u = sqrt(1 + 3) = 2, and the cut becomes 4y - 4t
      // <= 8 - 8 = 0.
      u = std::sqrt(std::max(0.0, x[j] * x[j] + s / q));
    } else {
      const double dd = s - q * x[j] * x[j];
      if (dd > -1e-10) return false;
      u = std::sqrt(dd / q);
    }
    cut->rhs = V;
    if (std::fabs(2 * q * u) > kTiny) {
      add_to_cut(cut, j, 2 * q * u);
      cut->rhs = V + 2 * q * u * u;
    }
  } else {
    const int i = i0, j = j0;
    const double q = q0;
    const double sj = ctx.lb[j] >= -1e-10 ? 1.0 : -1.0;
    const double si = ctx.lb[i] >= -1e-10 ? 1.0 : -1.0;
    const double P = std::max(sj * x[j], 0.0), N = std::max(si * x[i], 0.0);
    const double X = q * sj * si;
    const double W0 = s + q * x[j] * x[i] - X * P * N;
    if (W0 > -1e-10) return false;
    // W is the product the two heads need for the row to be tight. With q = -1, both heads 1 and s
    // = -3, W = 3 + 1 = 4.
    const double W = W0 / X + P * N;
    if (W < 0) return false;
    double pj, pi;
    if (P < 0.001 && N < 0.001) {
      pj = pi = std::sqrt(W);
    } else if (P < 0.001) {
      // With one head near zero a common factor would not help, so both are raised by the same
      // amount until their product is W. For N = 3 and W = 4: a = 2.5, pj = 1, pi = 4.
      const double a = std::sqrt(W + N * N / 4);
      pj = a - N / 2;
      pi = a + N / 2;
    } else if (N < 0.001) {
      const double a = std::sqrt(W + P * P / 4);
      pj = a + P / 2;
      pi = a - P / 2;
    } else {
      // Scales both heads by one factor, keeping their ratio: P = 4, N = 1, W = 16 gives rho = 2
      // and the point (8, 2).
      const double rho = std::sqrt(W / (P * N));
      pj = rho * P;
      pi = rho * N;
    }
    // In every branch pj * pi equals W, so the tangent point lies on the surface and no slack term
    // is needed.
    cut->rhs = V + 2 * X * pj * pi;
    add_to_cut(cut, j, sj * X * pi);
    add_to_cut(cut, i, si * X * pj);
  }
  if (!finish(ctx, cut)) return false;
  // The deeper tangents are taken only on rows whose whole gradient is a valid cut.
  if (cls == kQcConvex && !deepen(r, cls, ctx, w, x, cut)) return false;
  cut->efficacy = efficacy(*cut, x);
  return true;
}

// Closed-form cuts that read fixed term positions of the row. Integer columns get the secant
// between neighbouring integers, which may cut off fractional points but no integer ones;
// continuous columns get a tangent. The result is not tested for violation here, only scored.
bool qcouter_special_form_cut(const QcRowView& r, int form, const QcContext& ctx, const double* x, int mode,
                              QcCut* cut) {
  cut->len = 0;
  auto integer = [&](int c) { return ctx.types[c] != 'C'; };
  auto switching = [&](int c) { return ctx.switching ? ctx.switching[c] : -1; };
  switch (form) {
    case 1:
    case 2: {
      if (r.lin_n < 2) return false;
      const int y = r.lin_ind[0], wc = r.lin_ind[1];
      const double rho = lin_coef(r, 1);
      // The cut bounds y from above by a line for phi. With rho = -1, phi(v) = v / (1 + v); at t =
      // 1, u = 2, h = -1/4 and K = 1/4, so y <= 1/4 + v/4, which touches phi at 1/2.
      auto phi = [&](double v) { return -rho * v / (1 - rho * v); };
      const double t = x[wc];
      double h, K;
      if (!integer(wc)) {
        const double u = 1 - rho * t;
        if (std::fabs(u) < 1e-12) return false;
        h = rho / (u * u);
        K = phi(t) * (1 - 1 / u);
      } else {
        // Secant through k and k + 1. With rho = -1 and t = 1.5: k = 1, h = 1/2 - 2/3 = -1/6, K =
        // 1/3, and the line meets phi exactly at 1 and 2.
        const double k = std::max(std::floor(t), 0.0);
        h = phi(k) - phi(k + 1);
        K = phi(k) + h * k;
      }
      cut->ind[0] = y;
      cut->val[0] = 1;
      cut->ind[1] = wc;
      cut->val[1] = h;
      cut->len = 2;
      const int z = switching(y);
      // Multiplying the constant by the switching column leaves the cut unchanged at z = 1 and
      // tightens it at z = 0, where the constant disappears.
      if (form == 2 && z >= 0) {
        cut->ind[2] = z;
        cut->val[2] = -K;
        cut->len = 3;
        cut->rhs = 0;
      } else {
        cut->rhs = K;
      }
      break;
    }
    case 4: {
      if (r.quad_n < 1) return false;
      const int a = r.qi[0], b = r.qj[0];
      const double R = row_rhs(r);
      const int nn = integer(a) ? a : b;
      const int m = nn == a ? b : a;
      const double t = x[nn];
      // Handled apart so that k below is at least 1 and 1/k is finite; the cut is simply nn >= 1.
      if (t < 1) {
        cut->ind[0] = nn;
        cut->val[0] = -1;
        cut->len = 1;
        cut->rhs = -1;
      } else {
        // Secant of the hyperbola -R / nn between k and k + 1. With R = -6 and t = 2.5: k = 2, the
        // coefficient is 6 * (1/3 - 1/2) = -1 and rhs = -5, so m + nn >= 5, met with equality at
        // (2, 3) and (3, 2).
        const double k = std::floor(t);
        cut->ind[0] = m;
        cut->val[0] = -1;
        cut->ind[1] = nn;
        cut->val[1] = -R * (1 / (k + 1) - 1 / k);
        cut->len = 2;
        cut->rhs = R * (1 + 1 / k - k / (k + 1));
      }
      break;
    }
    case 5:
    case 6: {
      if (r.quad_n < 1 || r.lin_n < 1) return false;
      const int i = r.qi[0], j = r.lin_ind[0];
      const double q = quad_coef(r, 0);
      double t;
      if (mode == 3) {
        if (x[i] < 1e-6 || x[j] < 1e-6) return false;
        // For a direction, picks the point of the parabola x_j = q x_i^2 that lies on the ray. The
        // tangent slope there is twice the ray's slope, so the ray violates the cut. The test
        // above keeps the division away from zero.
        t = x[j] / (q * x[i]);
      } else {
        t = x[i];
      }
      double S, K;
      if (!integer(i)) {
        S = 2 * q * t;
        K = q * t * t;
      } else {
        // Secant of q v^2 through k and k + 1: q = 1 and t = 2.5 give S = 5 and K = 6, and 5v - 6
        // equals 4 at v = 2 and 9 at v = 3.
        const double k = std::floor(t);
        S = q * ((k + 1) * (k + 1) - k * k);
        K = q * k * (k + 1);
      }
      cut->ind[0] = j;
      cut->val[0] = -1;
      cut->ind[1] = i;
      cut->val[1] = S;
      cut->len = 2;
      const int z = switching(i);
      if (form == 6 && z >= 0) {
        cut->ind[2] = z;
        cut->val[2] = -K;
        cut->len = 3;
        cut->rhs = 0;
      } else {
        cut->rhs = K;
      }
      break;
    }
    case 8: {
      if (r.quad_n < 2) return false;
      const int a = r.qi[0], b = r.qj[0], z = r.qi[1];
      const double rho = quad_coef(r, 1);
      const double la = std::max(ctx.lb[a], 0.0), lbb = std::max(ctx.lb[b], 0.0);
      double v = std::max(la, x[a]), wv = std::max(lbb, x[b]);
      if (v < 0.001 || wv < 0.001 || rho <= std::max(v, wv)) {
        if (v < wv) {
          v = rho / wv;
        } else {
          wv = rho / v;
        }
      } else {
        // Moves the point onto v * wv = rho along its own ray: (1, 2) with rho = 8 gets f = 2 and
        // becomes (2, 4).
        const double f = std::sqrt(rho / (v * wv));
        v *= f;
        wv *= f;
      }
      cut->ind[0] = a;
      cut->val[0] = -wv;
      cut->ind[1] = b;
      cut->val[1] = -v;
      cut->ind[2] = z;
      // At z = 1 the cut is the tangent wv * a + v * b >= 2 rho; at z = 0 it reduces to what the
      // lower bounds la and lbb already imply.
      cut->val[2] = 2 * rho - la * wv - lbb * v;
      cut->len = 3;
      cut->rhs = -(la * wv + lbb * v);
      break;
    }
    default:
      return false;
  }
  if (!finish(ctx, cut)) return false;
  cut->efficacy = efficacy(*cut, x);
  return true;
}

// Takes the tangent at some point t * d, possibly shifted. The choice of t affects only strength,
// since the right-hand side is computed from the actual point. Needs at least one quadratic term,
// w->point equal to d, and leaves efficacy at its old value.
bool qcouter_direction_cut(const QcRowView& r, const QcContext& ctx, QcWork* w, const double* d, QcCut* cut) {
  cut->len = 0;
  const double A = quad_part(r, d);
  double B = lin_part(r, d);
  // The row limits the direction only if its left side grows along it, either quadratically or,
  // with a flat quadratic part, linearly.
  if (!(A > 1e-6 || (A >= -1e-10 && A <= 1e-6 && B > 1e-6))) return false;
  double C = -row_rhs(r);
  const double q0 = quad_coef(r, 0);
  const int i = r.qi[0], j = r.qj[0];
  double shift_i = 0, shift_j = 0;
  auto orient = [&](int c) { return ctx.ub[c] > -ctx.lb[c] ? 1.0 : -1.0; };
  if (i == j && q0 < 0) {
    if (ctx.ub[j] - ctx.lb[j] >= 1e-10 && std::fabs(d[j]) <= 1e-6) {
      const double sg = orient(j);
      B += 2 * q0 * sg * d[j];
      C = q0 - row_rhs(r);
      shift_j = sg;
    }
  } else if (i != j) {
    // When the direction barely moves the first product, both its columns are shifted by 1 towards
    // the wider side of their range. B and C take up the expansion of q0 (t d_i + si)(t d_j + sj).
    if (ctx.ub[i] - ctx.lb[i] >= 1e-10 && ctx.ub[j] - ctx.lb[j] >= 1e-10 && std::fabs(d[i] * d[j]) <= 1e-6) {
      const double sj = orient(j), si = orient(i);
      B += q0 * (d[i] * sj + si * d[j]);
      C = q0 * si * sj - row_rhs(r);
      shift_i = si;
      shift_j = sj;
    }
  }
  double t;
  if (A > 1e-6) {
    const double disc = B * B - 4 * A * C;
    // The larger root, where the ray leaves the row. For x^2 <= 4 and d = 1: A = 1, B = 0, C = -4,
    // so t = 2 and the cut is 4y <= 8.
    const double rho = disc < 0 ? -1e100 : (std::sqrt(disc) - B) / (2 * A);
    const double mu = -B / A;
    if (B > 0 || rho >= mu) {
      t = rho >= 0.5 ? rho : 1;
    } else {
      t = mu >= 1 ? mu : 1;
    }
  } else {
    // Steps past the linear crossing at -C / B: C = -10 and B = 2 cross at 5, and t becomes 6.5.
    const double v = -1.2 * C / B + 0.5;
    t = v >= 1 ? v : 1;
  }
  double* p = w->point;
  scaled_point(r, d, t, p);
  p[j] += shift_j;
  if (i != j) p[i] += shift_i;
  Acc acc{w->acc, w->touched};
  accumulate_gradient(r, p, &acc, false);
  const double G = drain(&acc, p, cut);
  // The tangent at a point inside the row would cut too deep; the slack keeps it valid.
  cut->rhs = G + std::max(0.0, qcouter_row_slack(r, p));
  restore_point(r, d, p);
  return finish(ctx, cut) && cut->len > 0;
}

// Tangent of the square at x_u, with the linear terms taken over unchanged. For y^2 <= 4 at y = 3
// it gives 6y <= 4 + 9 = 13.
bool qcouter_square_row_cut(int len, const int* ind, const double* a, int u, double q, char sense, double r,
                            const double* x, const double* lb, const double* ub, int n, QcWork* w, QcCut* cut) {
  cut->len = 0;
  // Orients the row so that the square is convex in a <= row. An equality therefore yields only
  // the side on which q has the right sign.
  double wsg;
  if (sense == '=') {
    wsg = q > 0 ? 1.0 : -1.0;
  } else if (sense == '<' && q > 0) {
    wsg = 1.0;
  } else if (sense == '>' && q < 0) {
    wsg = -1.0;
  } else {
    return false;
  }
  double ax = 0;
  for (int k = 0; k < len; ++k) ax += a[k] * x[ind[k]];
  const double D = wsg * (q * x[u] * x[u] + ax);
  if (D - wsg * r <= 0.1) return false;
  Acc acc{w->acc, w->touched};
  for (int k = 0; k < len; ++k) acc.add(ind[k], wsg * a[k]);
  acc.add(u, wsg * 2 * q * x[u]);
  double lo = 1e100, hi = 0;
  int kept = 0;
  for (int t = 0; t < acc.nt; ++t) {
    const int c = acc.touched[t];
    const double v = acc.acc[c];
    // Every touched entry is emptied, including those skipped as tiny, so the refusals further
    // down leave the accumulator ready for the next row.
    acc.acc[c] = kEmpty;
    if (std::fabs(v) <= kTiny) continue;
    lo = std::min(lo, std::fabs(v));
    hi = std::max(hi, std::fabs(v));
    cut->ind[kept] = c;
    cut->val[kept] = v;
    ++kept;
  }
  acc.nt = 0;
  cut->len = kept;
  // Refuses cuts with a wide coefficient range, for example 0.001 beside 200, a ratio of 200000.
  if (kept == 0 || hi > 1e5 * lo) return false;
  cut->rhs = wsg * (r + q * x[u] * x[u]);
  (void)n;
  if (!cut_row_violation(cut->len, cut->ind, cut->val, '<', lb, ub, x, cut->rhs, 0.001, 0.0)) return false;
  cut->efficacy = efficacy(*cut, x);
  return true;
}

namespace {

// The pool's stored cuts, to count what a global add really kept.
int pool_count(const MipState* s) {
  if (!s->cuts) return 0;
  return s->cuts->candidates.count + s->cuts->direct.count + s->cuts->active.count;
}

struct Arrays {
  EnvBuffer<double> xcopy, acc, point, dense, val, moved;
  EnvBuffer<int> touched, ind;
  bool alloc(SolverEnv* env, std::size_t n) {
    if (!xcopy.alloc_zeroed(env, n) || !moved.alloc_zeroed(env, n) || !acc.alloc_zeroed(env, n) || !point.alloc_zeroed(env, n) ||
        !dense.alloc_zeroed(env, n) || !val.alloc_zeroed(env, n) || !touched.alloc_zeroed(env, n) ||
        !ind.alloc_zeroed(env, n))
      return false;
    // The zeros from the allocation would count as occupied entries, and their columns would never
    // reach the touched list.
    for (std::size_t k = 0; k < n; ++k) acc[k] = kEmpty;
    return true;
  }
};

}  // namespace

// A failed add returns at once, without raising *cut_count or *work for what was done before it.
int qcouter_separate(MipNode* node, MipState* state, const double* x, int mode, int local, int* cut_count, double* work, double min_violation, double tol, double extra) {
  if (!state || !state->model || !x) return 0;
  const ModelData* d = state->model->Data;
  const int nqc = d->NumQConstrs;
  if (nqc <= 0) return 0;
  // The point is read in the stored terms: not under scaling or negated columns.
  if (d->ColScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars;
  const auto nn = static_cast<std::size_t>(n) + 1;
  Arrays arr;
  if (!arr.alloc(env, nn)) return 10001;
  for (int j = 0; j < n; ++j) arr.xcopy[static_cast<std::size_t>(j)] = x[j];
  // The second point must start as a full copy, because later restores rewrite only the columns of
  // the row at hand.
  for (int j = 0; j < n; ++j) arr.point[static_cast<std::size_t>(j)] = x[j];
  const double* xp = arr.xcopy.data();

  QcContext ctx;
  ctx.n = n;
  ctx.lb = d->Lb;
  ctx.ub = d->Ub;
  ctx.types = state->model_col_types ? state->model_col_types : d->VType;
  ctx.switching = state->vub_binary;
  ctx.feastol = state->feastol > 0 ? state->feastol : 1e-6;
  QcWork w{arr.acc.data(), arr.touched.data(), arr.dense.data(), arr.point.data()};
  const int type = local ? 17 : 18;
  const int pool_before = pool_count(state);
  int made = 0;

  auto emit = [&](const QcCut& c) -> int {
    if (node) {
      if (int rc = sideeffect_add_cut(node, c.len, c.ind, c.val, '<', type, 1, work, c.rhs, 1.0); rc != 0)
        return rc;
    } else {
      if (int rc = cutset_add_global_cut(state, c.len, c.ind, c.val, '<', type, 1, 0, c.rhs, nullptr, work);
          rc != 0)
        return rc;
    }
    ++made;
    return 0;
  };

  for (int k = 0; k < nqc; ++k) {
    QcRowView row;
    row.lin_n = d->QCLinStart[k + 1] - d->QCLinStart[k];
    row.lin_ind = d->QCLinInd + d->QCLinStart[k];
    row.lin_val = d->QCLinVal + d->QCLinStart[k];
    row.quad_n = d->QCQuadStart[k + 1] - d->QCQuadStart[k];
    row.qi = d->QCQuadRow + d->QCQuadStart[k];
    row.qj = d->QCQuadCol + d->QCQuadStart[k];
    row.qv = d->QCQuadVal + d->QCQuadStart[k];
    row.r = d->QCRhs[k];
    const char sense = d->QCSense ? d->QCSense[k] : '<';
    // An '=' row is both of its sides.
    for (int side = 0; side < 2; ++side) {
      if (side == 0 && sense == '>') continue;
      if (side == 1 && sense != '>' && sense != '=') continue;
      row.sign = side == 0 ? 1.0 : -1.0;
      // Special forms are stored as read; a negated side is a general row.
      const int form = state->qc_class && side == 0 ? state->qc_class[k] : 0;
      QcCut cut{0, arr.ind.data(), arr.val.data(), 0, 0};
      if (mode == 3) {
        bool ok;
        if (form != 0) {
          ok = qcouter_special_form_cut(row, form, ctx, xp, 3, &cut) && cut.len > 0;
        } else {
          // Direction cuts are emitted without the efficacy filters, which have no meaning for a
          // ray; an empty cut is refused instead.
          ok = qcouter_row_class(row, ctx) == kQcConvex && qcouter_direction_cut(row, ctx, &w, xp, &cut);
        }
        if (ok)
          if (int rc = emit(cut); rc != 0) return rc;
        continue;
      }
      const double s = qcouter_row_slack(row, xp);
      // Rows that hold, or are violated by less than the limit, are dropped before the costlier
      // classification.
      if (s > -min_violation) continue;
      bool ok;
      if (form != 0) {
        ok = qcouter_special_form_cut(row, form, ctx, xp, 2, &cut);
      } else {
        const int cls = qcouter_row_class(row, ctx);
        ok = qcouter_row_cut(row, cls, ctx, &w, xp, min_violation, &cut);
        double big = std::fabs(cut.rhs);
        for (int t = 0; ok && t < cut.len; ++t) big = std::max(big, std::fabs(cut.val[t]));
        const double R = row.sign * row.r;
        if (ok && cut.efficacy >= tol && s < std::min(-1e10, 1.1 * R) && big > 1e10) {
          // Huge violation: linearise at a scaled point where the row is violated by
          // about 1000 instead, which keeps the coefficients in range.
          const double Aq = quad_part(row, xp), Bl = lin_part(row, xp);
          // Solves Aq t^2 + Bl t = R + 1000, or = 1000 when R is negative. For x^2 <= 9 at x =
          // 1e11, t is about 3.2e-10 and the point about 31.8, where the row value is 1009.
          const double C = R >= 0 ? -R - 1000 : -1000;
          const double disc = Bl * Bl - 4 * Aq * C;
          double t = 1;
          if (disc >= 0) {
            if (std::fabs(Aq) < 1e-10) {
              t = -C / Bl;
            } else {
              t = (std::sqrt(disc) - Bl) / (2 * Aq);
              // The scaled point should lie between the origin and x, so the other root is tried
              // when the first falls outside 0 to 1.
              if (t < 0 || t > 1) t = (-Bl - std::sqrt(disc)) / (2 * Aq);
            }
          }
          double* y = w.point;
          scaled_point(row, xp, t, y);
          QcWork w2 = w;
          // The deepening writes its moved point into w.point; give it the dense
          // scratch's partner so the scaled point stays intact.
          for (int j = 0; j < n; ++j) arr.moved[static_cast<std::size_t>(j)] = y[j];
          w2.point = arr.moved.data();
          // The cut is rebuilt in the same arrays, and its efficacy is now measured at the scaled
          // point, not at x.
          ok = qcouter_row_cut(row, cls, ctx, &w2, y, 0.0, &cut);
          restore_point(row, xp, y);
        }
      }
      if (!ok) continue;
      // The second test asks more of long cuts: with extra = 0.01, a cut of 50 nonzeros needs an
      // efficacy of at least 0.5.
      if (cut.efficacy < tol || cut.efficacy < extra * cut.len) continue;
      if (int rc = emit(cut); rc != 0) return rc;
    }
  }
  if (work) {
    const double terms = static_cast<double>(d->QCLinStart[nqc]) + static_cast<double>(d->QCQuadStart[nqc]);
    *work += 5.0 * (n + nqc + terms);
  }
  if (cut_count) {
    // Here the growth of the pool is counted, floored at 0, because an add need not raise the
    // number of stored cuts by one.
    if (type == 17 && !node) {
      *cut_count += std::max(0, pool_count(state) - pool_before);
    } else {
      *cut_count += made;
    }
  }
  return 0;
}

int qcouter_separate_constraints(MipNode* node, const double* x, int* cut_count, double* work) {
  if (!node || !node->owner || !node->owner->model || !x) return 0;
  MipState* state = node->owner;
  const ModelData* d = state->model->Data;
  if (d->NumBilinear <= 0) return 0;
  if (d->ColScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars;
  const auto nn = static_cast<std::size_t>(n) + 1;
  EnvBuffer<double> acc, val;
  EnvBuffer<int> touched, ind;
  if (!acc.alloc_zeroed(env, nn) || !val.alloc_zeroed(env, nn) || !touched.alloc_zeroed(env, nn) ||
      !ind.alloc_zeroed(env, nn))
    return 10001;
  for (std::size_t k = 0; k < nn; ++k) acc[k] = kEmpty;
  // The dense scratch and second point can stay null because qcouter_square_row_cut uses only the
  // accumulator and its list.
  QcWork w{acc.data(), touched.data(), nullptr, nullptr};
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  for (int k = 0; k < d->NumBilinear; ++k) {
    const int u = d->BLVar1[k];
    if (u != d->BLVar2[k]) continue;
    const char sense = d->BLSense[k];
    const double q = d->BLCoef[k];
    // The same sign test that the cut routine makes, done early so that unsuitable rows are not
    // charged to *work.
    const bool qualifies = sense == '=' || (sense == '<' && q > 0) || (sense == '>' && q < 0);
    if (!qualifies) continue;
    const int s0 = d->BLStart[k], len = d->BLStart[k + 1] - s0;
    if (work) *work += 3.0 * len;
    QcCut cut{0, ind.data(), val.data(), 0, 0};
    if (!qcouter_square_row_cut(len, d->BLInd + s0, d->BLVal + s0, u, q, sense, d->BLRhs[k], x, lb, ub, n, &w,
                                &cut))
      continue;
    if (int rc = sideeffect_add_cut(node, cut.len, cut.ind, cut.val, '<', 18, 1, work, cut.rhs, 1.0); rc != 0)
      return rc;
    // Raised after each successful add, so the count stays right even if a later add fails.
    if (cut_count) ++*cut_count;
  }
  return 0;
}
