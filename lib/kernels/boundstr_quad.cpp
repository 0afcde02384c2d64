// Bounds that one quadratic row read in one direction implies for its columns: the
// one-column solver of q x^2 + t x + r <= 0 over a range of t, the aggregation of a
// row's terms per column, and the term-by-term form for rows whose columns sit in one
// term each. Pure functions of their arguments: they return a change list.
//
// The infinite-term tracker holds the columns common to every term whose minimum is
// infinite: (-1, -1) no such term yet, (c, -1) all involve c, (c, c2) all involve both,
// -2 first: no column is common to all of them.
#include <algorithm>
#include <cmath>

#include "kernels/boundstr_quad.h"
#include "model/model.h"
#include "runtime/misc_numeric.h"

namespace {

// Coefficient ranges and term minima are infinite at 1e100, while column bounds are compared with
// the inf argument; keep the two apart when adding a test.
constexpr double kInf = 1e100;
constexpr double kInfiniteBound = 1e30;
constexpr double kQuadZero = 1e-13;   // a square coefficient this small makes the column linear
constexpr double kCoefTol = 1e-6;
constexpr double kTinyRange = 1e-10;
constexpr double kNoSquare = 1e-100;  // marks a listed column without a square term

void charge(double* work, double units) {
  if (work) *work += units;
}

// Dividing by q first makes this the smaller root for either sign of q. A discriminant that is
// slightly negative through rounding is clamped to zero, which gives the vertex -s.
double small_root(double q, double t, double r) {
  const double s = t / (2 * q);
  return -s - std::sqrt(std::max(s * s - r / q, 0.0));
}
double large_root(double q, double t, double r) {
  const double s = t / (2 * q);
  return std::sqrt(std::max(s * s - r / q, 0.0)) - s;
}

// Two regions x <= P or x >= R intersected with [l, u]: the hull that remains.
void two_regions(double P, double R, double l, double u, double inf, double* L, double* U) {
  *L = R;
  // With P = 2 and R = 5, the box [3, 10] misses the left region and leaves L = 5, while [0, 4]
  // misses the right one and leaves U = 2. The box [3, 4] misses both, so L = 5 and U = 2 cross,
  // which is how the caller recognizes infeasibility.
  if (P > -inf && l <= P + kCoefTol) *L = -inf;
  *U = inf;
  if (R >= inf || u < R - kCoefTol) *U = P;
}

}  // namespace

// Infinite ends are replaced before multiplying, because a times 1e30 would otherwise pass for a
// finite number. A negative a swaps the ends: a = -2 over [1, 3] gives [-6, -2].
void boundstr_term_range(double a, double l, double u, double* lo, double* hi) {
  if (a > 0) {
    *lo = l <= -kInfiniteBound ? -kInf : a * l;
    *hi = u >= kInfiniteBound ? kInf : a * u;
  } else {
    *lo = u >= kInfiniteBound ? -kInf : a * u;
    *hi = l <= -kInfiniteBound ? kInf : a * l;
  }
}

// Pass c2 = -1 for a term in one column. From (2, 5), a term in 5 and 7 leaves (5, -1); a further
// term in 7 alone leaves -2, which is final.
void boundstr_track_infinite_terms(int tracker[2], int c, int c2) {
  if (c2 >= 0 && c > c2) std::swap(c, c2);
  if (tracker[0] == -2) return;
  if (tracker[0] == -1) {
    tracker[0] = c;
    tracker[1] = c2;
    return;
  }
  const bool has0 = tracker[0] == c || tracker[0] == c2;
  // The sign test keeps an empty second slot (-1) from matching a missing c2, which is also -1.
  const bool has1 = tracker[1] >= 0 && (tracker[1] == c || tracker[1] == c2);
  if (has0 && has1) return;
  if (has0) tracker[1] = -1;
  else if (has1) tracker[0] = tracker[1], tracker[1] = -1;
  else tracker[0] = -2, tracker[1] = -1;
}

void boundstr_quadratic_variable_bounds(const char* types, const double* lb, const double* ub, int x,
                                        int* infeasible, QuadChanges* out, double inf, double tau, double q,
                                        double tl, double tu, double r) {
  *infeasible = 0;
  const bool integer = types && types[x] != 'C';
  const double l = lb[x], u = ub[x];
  double L = -inf, U = inf;
  // Rounding in the summed ends may leave them slightly crossed; the range then shrinks to the
  // single point tl.
  tu = std::max(tl, tu);
  if (std::fabs(q) <= kQuadZero) {
    if (tl > kCoefTol) {
      // With t positive, x <= -r / t, and the loosest t gives the valid bound: the smallest when r
      // < 0, the largest otherwise. For t in [2, 4], r = -8 gives U = 4 and r = 8 gives U = -2.
      U = r < 0 ? -r / tl : (tu >= kInf ? 0.0 : -r / tu);
      // Adding tau before rounding keeps an integer value that came out just below its true value
      // from losing a whole unit.
      if (integer) U = std::floor(U + tau);
    } else if (tu < -kCoefTol) {
      L = r < 0 ? -r / tu : (tl <= -kInf ? 0.0 : -r / tl);
      if (integer) L = std::ceil(L - tau);
    } else if (r > kCoefTol) {
      // The range of t reaches zero and r > 0, so t x must be at most -r: negative x needs t = tu,
      // positive x needs t = tl. For t in [-2, 4] and r = 8, x <= -2 or x >= 4. An end too close
      // to zero removes its region; if both go, L and U cross below.
      double P = (tu > kTinyRange && tu < kInf) ? -r / tu : (tu >= kInf ? 0.0 : -inf);
      double R = (tl < -kTinyRange && tl > -kInf) ? -r / tl : (tl <= -kInf ? 0.0 : inf);
      if (integer) P = std::floor(P + tau), R = std::ceil(R - tau);
      two_regions(P, R, l, u, inf, &L, &U);
    } else {
      // A coefficient of about zero already satisfies the row for every x, so nothing follows.
      return;
    }
  } else {
    // Real roots need |t| >= D = 2 sqrt(q r). For q < 0, a t inside (-D, D) makes the row hold
    // everywhere, so no bound follows. For q > 0 such t are cut away: with q = 1, r = 4 and D = 4,
    // [-1, 6] becomes [4, 6], and [-3, 3] becomes empty, hence infeasible.
    if (q * r > 0) {
      const double D = 2 * std::sqrt(q * r);
      if (q < 0 && tl < D && tu > -D) return;
      if (tl > -D + kCoefTol && tl <= D) tl = D;
      if (tu >= -D && tu < D - kCoefTol) tu = -D;
      if (tu - tl < -kCoefTol) {
        if (q > 0) *infeasible = 1;
        return;
      }
      tu = std::max(tl, tu);
    }
    if (q > 0) {
      // For fixed t the solutions lie between the roots, so L needs the t with the least small
      // root. That is tu, except when both roots are positive (r > 0, t < 0), where it is tl. With
      // q = 1, r = 4 and t in [-5, -4], tl = -5 supplies both L = 1 and U = 4.
      const double tlo = (r > 0 && tu < 0) ? tl : tu;
      L = tlo <= -kInf ? 0.0 : (tlo >= kInf ? -inf : small_root(q, tlo, r));
      const double thi = (r > 0 && tl > 0) ? tu : tl;
      U = thi <= -kInf ? inf : (thi >= kInf ? 0.0 : large_root(q, thi, r));
      if (integer) L = std::ceil(L - tau), U = std::floor(U + tau);
    } else {
      // Here the solutions lie outside the roots, so P takes the largest small root and R the
      // least large root over t. With q = -1, r = 4 and t in [0, 3], tu gives P = -1 and tl gives
      // R = 2.
      const double tp = (r < 0 && tu >= 0) ? tl : tu;
      double P = tp <= -kInf ? -inf : (tp >= kInf ? 0.0 : small_root(q, tp, r));
      const double tr = (r < 0 && tl <= 0) ? tu : tl;
      double R = tr <= -kInf ? 0.0 : (tr >= kInf ? inf : large_root(q, tr, r));
      // A column unbounded on both sides meets both regions, and their hull is the whole line.
      if (!(l > -inf || u < inf)) return;
      if (integer) P = std::floor(P + tau), R = std::ceil(R - tau);
      two_regions(P, R, l, u, inf, &L, &U);
    }
  }
  if (U - L < -kCoefTol) {
    *infeasible = 1;
    return;
  }
  L = std::max(L, l);
  U = std::min(U, u);
  // Gains within 1e-6 are ignored. A recorded entry carries both ends, including one that did not
  // move.
  if (L > l + kCoefTol || U < u - kCoefTol) {
    out->cols[out->count] = x;
    out->lower[out->count] = L;
    out->upper[out->count] = U;
    out->count += 1;
  }
}

namespace {

// The row's maximum of -d.row, that is M with d.row >= -M... used for redundancy:
// the row can never be violated when its largest value of d.row is at most d.b.
bool row_redundant(const double* lb, const double* ub, const QuadRowView& v, double d, double inf, double* work) {
  // The minimum of the negated row is minus its maximum. With d = 1, a maximum of 5 and a
  // right-hand side of 7, the test value is 5 - 7 = -2, so the row is redundant.
  const double min_neg = misc_qrow_min_activity(v.nquad, v.qi, v.qj, v.qv, v.nlin, v.lind, v.lval, lb, -d, ub, work);
  if (min_neg <= -kInf) return false;
  (void)inf;
  return -min_neg - d * v.rhs <= kCoefTol;
}

// A product a x y acts on x as a linear coefficient a y, so the partner's box becomes an interval
// of t. Infinite ends stay at exactly 1e100 in size, since later code tests for that value.
void widen(double* lo, double* hi, double a, double l, double u, double inf) {
  // Coefficient range of one column widened by a times the partner's range.
  if (*lo <= -kInf || l <= -inf || (a < 0 && u >= inf)) *lo = -kInf;
  if (*hi >= kInf || u >= inf || (a < 0 && l <= -inf)) *hi = kInf;
  if (a > 0) {
    if (*lo > -kInf) *lo += a * l;
    if (*hi < kInf) *hi += a * u;
  } else {
    if (*lo > -kInf) *lo += a * u;
    if (*hi < kInf) *hi += a * l;
  }
}

}  // namespace

// Each column x is solved as q x^2 + t x + r <= 0, where t covers its linear coefficient and its
// partners' ranges, and r is the minimum of all terms without x, less the right-hand side. For x y
// + 2x + z <= 10 with x in [0, 10], y in [1, 3] and z in [0, 5], t is [3, 5] and r = -10, so x <=
// 10/3.
void boundstr_quadratic_row_bounds(const double* lb, const double* ub, const char* types, const QuadRowView& v,
                                   double inf, double tau, double d, QuadScratch* sc, int* infeasible, int* redundant,
                                   QuadChanges* out, double* work) {
  *infeasible = 0;
  out->count = 0;
  if (redundant) {
    *redundant = 0;
    if (row_redundant(lb, ub, v, d, inf, work)) {
      *redundant = 1;
      return;
    }
  }
  // Only this row's columns are reset, so the scratch needs no clearing between rows and the cost
  // follows the row's length.
  for (int k = 0; k < v.nquad; ++k) {
    for (const int j : {v.qi[k], v.qj[k]}) sc->sq[j] = sc->tl[j] = sc->tu[j] = sc->e[j] = 0;
  }
  for (int k = 0; k < v.nlin; ++k) {
    const int j = v.lind[k];
    sc->sq[j] = sc->tl[j] = sc->tu[j] = sc->e[j] = 0;
  }
  charge(work, 8.0 * v.nquad + 4.0 * v.nlin);
  int listed = 0;
  auto list = [&](int j) {
    // A zero square means the column is not listed yet; the marker keeps a column that occurs in
    // several terms from being listed twice.
    if (sc->sq[j] == 0) {
      sc->list[listed++] = j;
      sc->sq[j] = kNoSquare;
    }
  };
  int tracker[2] = {-1, -1};
  double total = 0;
  for (int k = 0; k < v.nquad; ++k) {
    charge(work, 13);
    const double c = d * v.qv[k];
    const int x = v.qi[k], y = v.qj[k];
    list(x);
    if (x == y) {
      sc->sq[x] = c;
      const double mn = misc_square_term_min_activity(x, lb, ub, c, inf);
      if (mn <= -kInf) boundstr_track_infinite_terms(tracker, x, -1);
      else sc->e[x] += mn, total += mn;
    } else {
      list(y);
      widen(&sc->tl[x], &sc->tu[x], c, lb[y], ub[y], inf);
      widen(&sc->tl[y], &sc->tu[y], c, lb[x], ub[x], inf);
      const double mn = misc_bilinear_term_min_activity(x, y, lb, ub, c, inf);
      if (mn <= -kInf) boundstr_track_infinite_terms(tracker, x, y);
      else sc->e[x] += mn, sc->e[y] += mn, total += mn;
    }
    // Without a column common to all infinite terms, every column still faces an infinite minimum
    // elsewhere, so no bound can follow.
    if (tracker[0] == -2) return;
  }
  for (int k = 0; k < v.nlin; ++k) {
    charge(work, 5);
    const double c = d * v.lval[k];
    const int x = v.lind[k];
    list(x);
    if (sc->tl[x] > -kInf) sc->tl[x] += c;
    if (sc->tu[x] < kInf) sc->tu[x] += c;
    const double mn = misc_term_min_activity(x, lb, ub, c, inf);
    if (mn <= -kInf) boundstr_track_infinite_terms(tracker, x, -1);
    else sc->e[x] += mn, total += mn;
    if (tracker[0] == -2) return;
  }
  total -= d * v.rhs;
  auto solve = [&](int x) {
    // The marker must become a true zero before solving.
    const double q = sc->sq[x] == kNoSquare ? 0.0 : sc->sq[x];
    boundstr_quadratic_variable_bounds(types, lb, ub, x, infeasible, out, inf, tau, q, sc->tl[x], sc->tu[x],
                                       total - sc->e[x]);
  };
  if (tracker[0] == -1) {
    for (int k = 0; k < listed && !*infeasible; ++k) {
      charge(work, 10);
      solve(sc->list[k]);
    }
    return;
  }
  // Only a column present in every infinite term has a finite remainder. Those terms were never
  // added to total or e, so total - e[x] still gives r.
  for (const int x : {tracker[0], tracker[1]}) {
    if (x < 0 || *infeasible) continue;
    const bool source = lb[x] <= -inf || ub[x] >= inf || sc->tl[x] <= -kInf || sc->tu[x] >= kInf;
    if (source) solve(x);
  }
}

// Relies on each column being in a single term: everything outside that term then is independent
// of the column, and no aggregation or scratch is needed.
void boundstr_bilinear_row_bounds(const double* lb, const double* ub, const char* types, const QuadRowView& v,
                                  double inf, double tau, double d, int* infeasible, int* redundant, QuadChanges* out,
                                  double* work) {
  *infeasible = 0;
  out->count = 0;
  if (redundant) {
    *redundant = 0;
    if (row_redundant(lb, ub, v, d, inf, work)) {
      *redundant = 1;
      return;
    }
  }
  int ninf = 0;
  const double fin = misc_qrow_min_activity_ninf(v.nquad, v.qi, v.qj, v.qv, v.nlin, v.lind, v.lval, lb, d, ub, &ninf,
                                                 work);
  const double val = fin - d * v.rhs;
  // Whichever term is solved, at least one other infinite minimum remains in its r.
  if (ninf >= 2) return;
  // One term solved against everything else at its minimum (r = val - its own minimum;
  // with one infinite term, only that term, r = val).
  auto quad_term = [&](int k, double r_base, bool own) {
    const double c = d * v.qv[k];
    const int x = v.qi[k], y = v.qj[k];
    if (x == y) {
      // An infinite minimum is not part of val, so nothing is subtracted when own is false.
      const double mn = own ? misc_square_term_min_activity(x, lb, ub, c, inf) : 0.0;
      boundstr_quadratic_variable_bounds(types, lb, ub, x, infeasible, out, inf, tau, c, 0.0, 0.0, r_base - mn);
      return;
    }
    const double mn = own ? misc_bilinear_term_min_activity(x, y, lb, ub, c, inf) : 0.0;
    double lo, hi;
    // For 2 x y + z <= 10 with x in [1, 3], y in [0, 10] and z in [0, 4], y gets t in [2, 6] and r
    // = -10, so y <= 5. The solve for x below still uses y's box as passed in, not this new bound.
    boundstr_term_range(c, lb[x], ub[x], &lo, &hi);
    boundstr_quadratic_variable_bounds(types, lb, ub, y, infeasible, out, inf, tau, 0.0, lo, hi, r_base - mn);
    if (*infeasible) return;
    boundstr_term_range(c, lb[y], ub[y], &lo, &hi);
    boundstr_quadratic_variable_bounds(types, lb, ub, x, infeasible, out, inf, tau, 0.0, lo, hi, r_base - mn);
  };
  auto lin_term = [&](int k, double r_base, bool own) {
    const double c = d * v.lval[k];
    const int x = v.lind[k];
    const double mn = own ? misc_term_min_activity(x, lb, ub, c, inf) : 0.0;
    // A linear term is the degenerate range t = [c, c] without a square.
    boundstr_quadratic_variable_bounds(types, lb, ub, x, infeasible, out, inf, tau, 0.0, c, c, r_base - mn);
  };
  if (ninf == 0) {
    for (int k = 0; k < v.nquad && !*infeasible; ++k) quad_term(k, val, true);
    for (int k = 0; k < v.nlin && !*infeasible; ++k) lin_term(k, val, true);
    charge(work, 7.0 * v.nquad + 4.0 * v.nlin);
    return;
  }
  for (int k = 0; k < v.nquad; ++k) {
    charge(work, 7);
    const double c = d * v.qv[k];
    const int x = v.qi[k], y = v.qj[k];
    const double mn = x == y ? misc_square_term_min_activity(x, lb, ub, c, inf)
                             : misc_bilinear_term_min_activity(x, y, lb, ub, c, inf);
    // Recomputing the minima locates the one infinite term; it alone can yield bounds, so the
    // search ends there.
    if (mn <= -kInf) {
      quad_term(k, val, false);
      return;
    }
  }
  for (int k = 0; k < v.nlin; ++k) {
    charge(work, 4);
    if (misc_term_min_activity(v.lind[k], lb, ub, d * v.lval[k], inf) <= -kInf) {
      lin_term(k, val, false);
      return;
    }
  }
}

// The view points into the model's arrays and copies nothing, so it must not outlive them.
QuadRowView boundstr_model_quad_row(const ModelData* d, int q) {
  QuadRowView v{};
  if (q < d->NumQConstrs) {
    v.nlin = d->QCLinStart[q + 1] - d->QCLinStart[q];
    v.lind = d->QCLinInd + d->QCLinStart[q];
    v.lval = d->QCLinVal + d->QCLinStart[q];
    v.nquad = d->QCQuadStart[q + 1] - d->QCQuadStart[q];
    v.qi = d->QCQuadRow + d->QCQuadStart[q];
    v.qj = d->QCQuadCol + d->QCQuadStart[q];
    v.qv = d->QCQuadVal + d->QCQuadStart[q];
    v.rhs = d->QCRhs[q];
    v.sense = d->QCSense[q];
  } else {
    const int b = q - d->NumQConstrs;
    v.nlin = d->BLStart[b + 1] - d->BLStart[b];
    v.lind = d->BLInd + d->BLStart[b];
    v.lval = d->BLVal + d->BLStart[b];
    // One product per bilinear row: the pointers address entry b directly and are read at index 0
    // only. With three general quadratic constraints, q = 4 is bilinear row 1.
    v.nquad = 1;
    v.qi = d->BLVar1 + b;
    v.qj = d->BLVar2 + b;
    v.qv = d->BLCoef + b;
    v.rhs = d->BLRhs[b];
    v.sense = d->BLSense[b];
  }
  return v;
}
