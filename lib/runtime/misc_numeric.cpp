/*
 * Supplies the arithmetic shared by solver code: pseudo-random numbers, common divisors of
 * integers and of doubles, and lower bounds on row activities. The divisor search tries cheap
 * exact cases first and falls back to a tolerant Euclid, whose answer must pass a multiples test.
 * The activity routines put each variable at the bound that makes its term smallest, and either
 * stop at an infinite term or count it. State lives in the arguments, and work counters are
 * optional in the routines that take them.
 */
#include "runtime/misc_numeric.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/malloc.h"

namespace {

constexpr double kInfBound = 1e30;
constexpr int kIntInfLimit = 1999999999;

// The nearest integer, ties rounded up.
double round_half_up(double x) { return std::floor(x + 0.5); }

}  // namespace

// Steps the caller's 64-bit state, which wraps by design, and scrambles its upper half into a
// result from 0 to 2^31-1. Equal states give equal sequences.
int misc_rand_next(std::uint64_t* state) {
  *state = *state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
  std::uint32_t t = static_cast<std::uint32_t>(*state >> 32);
  t ^= t >> 11;
  t ^= (t << 7) & 0x9d2c5680u;
  t ^= (t << 15) & 0xefc60000u;
  t ^= t >> 18;
  return static_cast<int>(t & 0x7fffffffu);
}

double misc_rand_double(std::uint64_t* state) {
  // The largest draw is 2^31-1, so the quotient stays below 1.
  return static_cast<double>(misc_rand_next(state)) * (1.0 / 2147483648.0);
}

// Zero gives 0 and is tested first, so it wins over an infinite partner. Values above kIntInfLimit
// are neutral: the other argument comes back. For 12 and 18 the pairs run (18,12), (12,6), (6,0),
// giving 6.
int misc_gcd_int(int a, int b) {
  if (a == 0 || b == 0) return 0;
  if (a > kIntInfLimit) return b;
  if (b > kIntInfLimit) return a;
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int misc_lcm_int(int a, int b) {
  if (a == 0 || b == 0) return 0;  // lcm with 0 is 0; also keeps the divisions below defined
  if (a < kMiscIntInfinity && b <= kIntInfLimit) {
    const int g = misc_gcd_int(a, b);
    const int k = a / g;
    // Dividing by the gcd first and testing against the quotient keeps k * b from overflowing. For
    // 4 and 6, k is 2 and the result 12.
    if (k < kMiscIntInfinity / b) return k * b;
  }
  return kMiscIntInfinity;
}

// Gives out[i] the gcd of the other values: 4, 6, 9 yield 3, 1, 2. A tree avoids a separate pass
// over the values for each i. When n is at most 1 or a value is not integral, out stays all zero
// and the return is still 0.
int misc_gcd_excluding_each(SolverEnv* env, int n, const double* values, double* out,
                            double* work) {
  for (int i = 0; i < n; ++i) out[i] = 0.0;
  if (n <= 1) return 0;
  int leaves = 1;
  while (leaves < n) leaves *= 2;
  const auto slots = static_cast<std::size_t>(2 * leaves);
  // sub[k]: gcd of the subtree at node k; rest[k]: gcd of everything outside it.
  auto* sub = static_cast<int*>(malloc_alloc(env, 2 * slots * sizeof(int)));
  if (!sub) return QRX_ERROR_OUT_OF_MEMORY;
  // Both arrays share one allocation, so freeing sub releases rest as well.
  int* rest = sub + slots;
  for (int i = 0; i < leaves; ++i) {
    int leaf = kMiscIntInfinity;
    if (i < n) {
      const double r = std::nearbyint(values[i]);
      // The negated comparison also rejects NaN.
      if (!(std::fabs(values[i] - r) <= 1e-10)) {
        malloc_free(env, sub);
        return 0;
      }
      // Signs do not matter to divisibility; magnitudes keep the results positive.
      leaf = std::fabs(r) > kIntInfLimit ? kMiscIntInfinity : static_cast<int>(std::fabs(r));
    }
    // Leaves past n hold the infinite value, which leaves a gcd unchanged.
    sub[leaves + i] = leaf;
  }
  if (work) *work += 2.0 * leaves;
  // Runs downwards so that both children are final before their parent.
  for (int k = leaves - 1; k >= 1; --k) sub[k] = misc_gcd_int(sub[2 * k], sub[2 * k + 1]);
  if (work) *work += 2.0 * leaves;
  rest[1] = kMiscIntInfinity;
  // Runs upwards, since a child's outside part combines its parent's outside part with its
  // sibling's subtree. For 4, 6, 9, rest[2] is 9 and leaf 0 gets gcd(9, 6) = 3.
  for (int k = 1; k < leaves; ++k) {
    rest[2 * k] = misc_gcd_int(rest[k], sub[2 * k + 1]);
    rest[2 * k + 1] = misc_gcd_int(rest[k], sub[2 * k]);
  }
  if (work) *work += 4.0 * leaves;
  for (int i = 0; i < n; ++i) out[i] = rest[leaves + i];
  malloc_free(env, sub);
  return 0;
}

double misc_max_abs(int n, const double* values) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(values[i]));
  return m;
}

int misc_all_integral_multiples(int n, const double* values, double scale) {
  // Scaling magnifies the error in the values, so the tolerance grows with a scale above 1.
  const double tol = scale > 1.0 ? 1e-10 * scale : 1e-10;
  for (int i = 0; i < n; ++i) {
    const double x = std::fabs(values[i]) * scale;
    if (!(std::fabs(x - round_half_up(x)) <= tol)) return 0;
  }
  return 1;
}

// Euclid with a tolerance; 0 means no usable divisor, and an argument of 1e100 or more is neutral.
// For 0.75 and 0.5 the remainder 0.25 divides 0.5, so 0.25 is returned.
double misc_gcd_dbl(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a < 1e-10 || b < 1e-10) return 0.0;
  if (a >= 1e100) return b;
  if (b >= 1e100) return a;
  double c = a, d = b;
  for (int step = 0;; ++step) {
    // Rounding in c - k*d can keep a pair of wildly different magnitudes from
    // settling; such a pair has no useful common divisor.
    if (step == 10000) return 0.0;
    // 0.3/0.1 falls just below 3 in doubles. The added 1e-10 lifts the quotient to 3, so r is a
    // tiny negative number instead of nearly 0.1.
    const double r = c - std::floor((c + 1e-10) / d) * d;
    // A remainder that is not positive ends with d; so does one at or below 1e-10,
    // the tolerance (written to stop on NaN as well).
    if (!(r > 1e-10)) break;
    c = d;
    d = r;
  }
  return d < 1e-9 ? 0.0 : d;
}

// The products must be close to integers and fit 64 bits, which misc_common_divisor checks before
// calling. 0.5 and 0.75 at scale 600 become 300 and 450, whose gcd 150 gives 0.25. One zero value
// makes the result 0.
double misc_scaled_gcd(int n, const double* values, double scale) {
  std::int64_t g = 0;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::int64_t>(round_half_up(std::fabs(values[i]) * scale));
    if (i == 0) {
      g = v;
    } else if (g == 0 || v == 0) {
      g = 0;
    } else {
      std::int64_t x = g, y = v;
      while (y != 0) {
        const std::int64_t t = x % y;
        x = y;
        y = t;
      }
      g = x;
    }
    if (g == 0) break;
  }
  return static_cast<double>(g) / scale;
}

// Expands x as a continued fraction and takes the first p/q for which x - p/q lies in [lo, hi].
// For 0.75 with a narrow window the convergents are 0/1, 1/1 and 3/4. On failure it returns 0 and
// leaves the outputs untouched.
int misc_rational_approx(int maxden, int* p_out, int* q_out, double x, double lo, double hi) {
  const double offset = (-lo < hi) ? -lo / 2 : hi / 2;
  double p2 = 0, p1 = 1, q2 = 1, q1 = 0;  // the two previous convergents
  double rem = x;
  for (int step = 0; step < 128; ++step) {
    // The offset, half of the smaller side of the window, lifts a remainder that rounding left
    // just under an integer.
    const double g = std::floor(offset + rem);
    const double p = g * p1 + p2, q = g * q1 + q2;
    if (q > maxden) return 0;
    if (!(std::fabs(p) + 1 <= INT_MAX)) return 0;  // no int numerator
    const double d = x - p / q;
    double found = NAN;
    if (d >= lo && d <= hi) {
      found = p;
    } else {
      const double pn = d > hi ? p + 1 : p - 1;  // the neighbour on x's side
      const double dn = x - pn / q;
      if (dn >= lo && dn <= hi) found = pn;
    }
    if (!std::isnan(found)) {
      *p_out = static_cast<int>(found);
      *q_out = static_cast<int>(q);
      return 1;
    }
    const double frac = rem - g;
    if (!(frac > 0)) return 0;  // x is this convergent up to rounding, and it does not fit
    rem = 1.0 / frac;
    p2 = p1;
    p1 = p;
    q2 = q1;
    q1 = q;
  }
  return 0;
}

// Returns 0 when no acceptable divisor is found, and 1e100, neutral in misc_gcd_dbl, for a
// negative n.
double misc_common_divisor(int n, const double* v) {
  if (n < 0) return 1e100;
  if (n == 0) return 0.0;
  if (n == 1) return std::fabs(v[0]);
  double m = std::fabs(v[0]), big = m;
  for (int i = 1; i < n; ++i) {
    m = std::min(m, std::fabs(v[i]));
    big = std::max(big, std::fabs(v[i]));
  }
  if (big > 2e9 || m < 1e-5) return 0.0;
  // If the smallest magnitude divides the rest, nothing larger can, so it is the answer.
  if (big - m <= 1e-10 || misc_all_integral_multiples(n, v, 1.0 / m)) return m;
  // Fractions with a denominator dividing 600 become integers here and avoid the tolerant Euclid;
  // the size test keeps the scaled values within 2e9.
  if (600.0 * big <= 2e9 && misc_all_integral_multiples(n, v, 600.0))
    return misc_scaled_gcd(n, v, 600.0);
  if (m >= 1.9999999999 && misc_all_integral_multiples(n, v, 1.0)) return misc_scaled_gcd(n, v, 1.0);

  double r = std::fabs(v[0]);
  for (int i = 1; i < n && r != 0.0; ++i) r = misc_gcd_dbl(r, v[i]);
  if (r > 1e-10) {
    const double inv = 1.0 / r;
    // r carries rounding error, so it is accepted only if it is close to 1 over an integer or to a
    // small fraction p/q, and the values are multiples of it. In the second case the fraction
    // itself is returned.
    if (std::fabs(inv - round_half_up(inv)) <= 1e-10 && misc_all_integral_multiples(n, v, inv))
      return r;
    int p = 0, q = 0;
    if (misc_rational_approx(1000, &p, &q, r, -1e-13, 1e-13) && p > 0 &&
        misc_all_integral_multiples(n, v, static_cast<double>(q) / p))
      return static_cast<double>(p) / q;
  }
  return 0.0;
}

// Over x in [1,4] and y in [0,5], 2x - 3y has the minimum 2*1 - 3*5 = -13. With scale -1 the
// result is minus the row's maximum, here -8.
double misc_row_min_activity(int n, const int* ind, const double* coef, const double* lb,
                             const double* ub, double* work, double scale) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double a = coef[k] * scale;
    const int j = ind[k];
    if (a > 0) {
      if (lb[j] <= -kInfBound) return kMiscMinusInf;
      sum += a * lb[j];
    } else {
      if (ub[j] >= kInfBound) return kMiscMinusInf;
      sum += a * ub[j];
    }
  }
  // An early return for an infinite term skips this charge.
  if (work && n > 0) *work += 3.0 * n;
  return sum;
}

// Sums the finite terms and counts the infinite ones. With a count of 1, the sum is the minimum of
// the rest of the row, which can serve to bound the one unbounded variable.
double misc_row_min_activity_ninf(int n, const int* ind, const double* coef, const double* lb,
                                  const double* ub, int* ninf, double* work, double scale) {
  double sum = 0.0;
  int inf = 0;
  for (int k = 0; k < n; ++k) {
    const double a = coef[k] * scale;
    const int j = ind[k];
    if (a > 0) {
      if (lb[j] <= -kInfBound)
        ++inf;
      else
        sum += a * lb[j];
    } else {
      if (ub[j] >= kInfBound)
        ++inf;
      else
        sum += a * ub[j];
    }
  }
  *ninf = inf;
  if (work && n > 0) *work += 3.0 * n;
  return sum;
}

double misc_term_min_activity(int j, const double* lb, const double* ub, double a, double inf) {
  if (a > 0) return lb[j] <= -inf ? kMiscMinusInf : a * lb[j];
  return ub[j] >= inf ? kMiscMinusInf : a * ub[j];
}

double misc_square_term_min_activity(int j, const double* lb, const double* ub, double a,
                                     double inf) {
  const double l = lb[j], c = std::max(lb[j], ub[j]);
  double v;
  if (a > 0) {
    // Over [2,3] the smallest square is at the lower end, over [-3,-2] at the upper end, and a
    // range containing 0 gives 0.
    v = l >= 0 ? a * l * l : (c < 0 ? a * c * c : 0.0);
  } else {
    if (c >= inf || l <= -inf) return kMiscMinusInf;
    // A negative coefficient needs the largest square: over [-2,3] with a = -1 the result is -9.
    v = a * std::max(c * c, l * l);
  }
  return v <= -1e20 ? kMiscMinusInf : v;
}

double misc_bilinear_term_min_activity(int i, int j, const double* lb, const double* ub, double a,
                                       double inf) {
  // [e, f]: the range of sign(a) * x_j, so the product becomes |a| * x_i * y.
  const double e = a >= 0 ? lb[j] : -ub[j];
  const double f = a >= 0 ? ub[j] : -lb[j];
  const double l = lb[i], c = std::max(lb[i], ub[i]);
  // A corner is unbounded below when an infinite end meets a factor of the opposite sign. This is
  // settled before the corner products are formed.
  if ((e <= -inf && c > 0) || (f >= inf && l < 0) || (l <= -inf && f > 0) || (c >= inf && e < 0))
    return kMiscMinusInf;
  // A product over a box has its minimum at a corner. With a = -2, x_i in [1,3] and x_j in [-1,4],
  // [e, f] is [-4,1], the smallest corner is -12 and the result -24.
  const double v = std::fabs(a) * std::min(std::min(e * l, e * c), std::min(f * l, f * c));
  return v <= -1e20 ? kMiscMinusInf : v;
}

double misc_qterm_min_activity(int i, int j, const double* lb, const double* ub, double a,
                               double inf) {
  // A square treated as a product of two independent variables would give -6 for x in [-2,3],
  // where the true minimum is 0.
  return i == j ? misc_square_term_min_activity(i, lb, ub, a, inf)
                : misc_bilinear_term_min_activity(i, j, lb, ub, a, inf);
}

namespace {

// The quadratic row's minimum; with ninf NULL the first infinite part ends the sum.
double qrow_min(int nq, const int* qrow, const int* qcol, const double* qval, int nl,
                const int* lind, const double* lval, const double* lb, double scale,
                const double* ub, int* ninf, double* work) {
  double sum = 0.0;
  int inf = 0;
  for (int t = 0; t < nq; ++t) {
    const double v =
        misc_qterm_min_activity(qrow[t], qcol[t], lb, ub, qval[t] * scale, kInfBound);
    if (work) *work += 7.0;
    if (v <= kMiscMinusInf) {
      // Work is charged before this test, so the term that ends the sum is counted.
      if (!ninf) return kMiscMinusInf;
      ++inf;
    } else {
      sum += v;
    }
  }
  for (int k = 0; k < nl; ++k) {
    const double a = lval[k] * scale;
    const int j = lind[k];
    if (work) *work += 3.0;
    double v;
    if (a > 0)
      v = lb[j] <= -kInfBound ? kMiscMinusInf : a * lb[j];
    else
      v = ub[j] >= kInfBound ? kMiscMinusInf : a * ub[j];
    if (v <= kMiscMinusInf) {
      if (!ninf) return kMiscMinusInf;
      ++inf;
    } else {
      sum += v;
    }
  }
  if (ninf) *ninf = inf;
  return sum;
}

}  // namespace

double misc_qrow_min_activity(int nq, const int* qrow, const int* qcol, const double* qval,
                              int nl, const int* lind, const double* lval, const double* lb,
                              double scale, const double* ub, double* work) {
  return qrow_min(nq, qrow, qcol, qval, nl, lind, lval, lb, scale, ub, nullptr, work);
}

double misc_qrow_min_activity_ninf(int nq, const int* qrow, const int* qcol, const double* qval,
                                   int nl, const int* lind, const double* lval, const double* lb,
                                   double scale, const double* ub, int* ninf, double* work) {
  // Passing a counter keeps qrow_min from stopping at the first infinite part.
  int count = 0;
  const double s = qrow_min(nq, qrow, qcol, qval, nl, lind, lval, lb, scale, ub, &count, work);
  *ninf = count;
  return s;
}
