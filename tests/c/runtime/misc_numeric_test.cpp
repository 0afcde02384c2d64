/*
 * Checks the numeric helpers against values worked out by hand or by brute force. They cover
 * random numbers, common divisors of integers and doubles, rational approximation, smallest
 * possible row values under variable bounds, and SOS conditions. State and results live with the
 * caller: the random seed, the work counters and the output arrays are passed by pointer. In the
 * activity helpers, -1e100 stands for an unbounded minimum, and the variants ending in _ninf count
 * unbounded terms and return the finite rest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "model/misc_model.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/misc_numeric.h"
#include "test_env.h"

namespace {

// The whole generator state is the caller's 64-bit integer, so equal seeds give equal sequences
// and separate seeds do not disturb each other. The state is compared too, because the returned
// numbers do not show all of its bits.
TEST(MiscRandom, KnownSequenceAndRange) {
  // Values worked out separately from the generator's definition.
  std::uint64_t s = 12345;
  EXPECT_EQ(misc_rand_next(&s), 1885523651);
  EXPECT_EQ(misc_rand_next(&s), 1555173835);
  EXPECT_EQ(misc_rand_next(&s), 2062167607);
  EXPECT_EQ(s, 16336879138292273062ull);

  std::uint64_t a = 7, b = 7;
  for (int i = 0; i < 1000; ++i) {
    const double x = misc_rand_double(&a);
    ASSERT_EQ(x, misc_rand_double(&b));
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
}

struct IntCase {
  int a, b, gcd, lcm;
};

// Here 2000000000 acts as infinity: its gcd with 7 is 7, and an lcm that would be larger is cut to
// it, as for 1000000 and 999999. The product 100000 * 30000 overflows an int although the lcm is
// just 300000. A zero operand gives 0 for both, unlike std::gcd.
TEST(MiscInteger, GcdAndLcm) {
  const IntCase cases[] = {
      {12, 18, 6, 36},
      {0, 5, 0, 0},
      {2000000000, 7, 7, 2000000000},
      {100000, 30000, 10000, 300000},
      {1000000, 999999, 1, 2000000000},
      {7, 7, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(misc_gcd_int(c.a, c.b), c.gcd) << c.a << "," << c.b;
    EXPECT_EQ(misc_lcm_int(c.a, c.b), c.lcm) << c.a << "," << c.b;
  }
}

// Each output is the gcd of all the other values: {6, 8} gives 2, {4, 8} gives 4 and {4, 6} gives
// 2. A single fractional input such as 6.5 sets all outputs to 0.
TEST(MiscInteger, GcdExcludingEach) {
  TestEnv env;
  const double v[] = {4, 6, 8};
  double out[3] = {-1, -1, -1};
  double work = 0;
  ASSERT_EQ(misc_gcd_excluding_each(env, 3, v, out, &work), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(work, 8.0 * 4);  // 2P + 2P + 4P with P = 4

  const double frac[] = {4, 6.5};
  double o2[2] = {-1, -1};
  ASSERT_EQ(misc_gcd_excluding_each(env, 2, frac, o2, nullptr), 0);
  EXPECT_EQ(o2[0], 0);
  EXPECT_EQ(o2[1], 0);

  // Against the brute-force definition on seeded data.
  std::mt19937 r(3);
  // The sizes include powers of two and counts just above them, 5 and 33.
  for (int n : {2, 5, 16, 33}) {
    std::vector<double> vals(n), res(n);
    std::uniform_int_distribution<int> d(1, 12);
    // The common factor 6 keeps the expected gcds above 1, and the mixed signs check that absolute
    // values are used.
    for (auto& x : vals) x = 6.0 * d(r) * (d(r) % 3 == 0 ? -1 : 1);
    ASSERT_EQ(misc_gcd_excluding_each(env, n, vals.data(), res.data(), nullptr), 0);
    for (int i = 0; i < n; ++i) {
      int g = 0;
      for (int k = 0; k < n; ++k)
        if (k != i) g = std::gcd(g, static_cast<int>(std::fabs(vals[k])));
      ASSERT_EQ(res[i], g) << "n=" << n << " i=" << i;
    }
  }
}

// Values near zero give no divisor, 1e100 counts as infinite and leaves the other operand, and
// signs are ignored.
TEST(MiscDouble, GcdAndCommonDivisor) {
  EXPECT_EQ(misc_gcd_dbl(0.5, 1.5), 0.5);
  EXPECT_EQ(misc_gcd_dbl(1e-11, 3.0), 0.0);
  EXPECT_EQ(misc_gcd_dbl(1e100, 3.0), 3.0);
  EXPECT_NEAR(misc_gcd_dbl(0.3, -0.2), 0.1, 1e-12);

  struct Case {
    std::vector<double> v;
    double divisor;
  };
  const Case cases[] = {
      {{0.5, 1.5, 2}, 0.5},
      {{3, 4.5}, 1.5},
      {{1e-6, 1}, 0.0},
      {{6, 10}, 2.0},               // multiples of 1/600
      {{4e6, 6e6}, 2e6},            // too large for 1/600: integer gcd
      {{2.0 / 7, 3.0 / 7}, 1.0 / 7},  // double gcd with integral reciprocal
      {{4.0 / 7, 6.0 / 7}, 2.0 / 7},  // double gcd through the rational approximation
      {{std::sqrt(2.0), 1.0}, 0.0},
      {{-2.5}, 2.5},
  };
  // The tolerance grows with the expected divisor: about 2e-6 for 2e6, but close to 1e-12 for the
  // small ones.
  for (const auto& c : cases)
    EXPECT_NEAR(misc_common_divisor(static_cast<int>(c.v.size()), c.v.data()), c.divisor,
                1e-12 * (1 + c.divisor))
        << c.v[0];
  // A count of zero and a negative count have different answers, and neither reads the null array.
  EXPECT_EQ(misc_common_divisor(0, nullptr), 0.0);
  EXPECT_EQ(misc_common_divisor(-1, nullptr), 1e100);
}

// Scaling by 4 turns the values into 3, -6 and 12, whose gcd is 3, and 3 / 4 = 0.75. Scaling by 2
// leaves 1.5, so the check fails.
TEST(MiscDouble, MultiplesAndScaledGcd) {
  const double v[] = {0.75, -1.5, 3};
  EXPECT_EQ(misc_all_integral_multiples(3, v, 4.0), 1);
  EXPECT_EQ(misc_all_integral_multiples(3, v, 2.0), 0);
  EXPECT_EQ(misc_scaled_gcd(3, v, 4.0), 0.75);
  EXPECT_EQ(misc_max_abs(3, v), 3.0);
  EXPECT_EQ(misc_max_abs(0, v), 0.0);
}

// 355/113 misses pi by about 2.7e-7, which is inside 1e-6 but not inside 1e-9, so the second call
// returns 0.
TEST(MiscDouble, RationalApproximation) {
  int p = 0, q = 0;
  ASSERT_EQ(misc_rational_approx(1000, &p, &q, M_PI, -1e-6, 1e-6), 1);
  EXPECT_EQ(p, 355);
  EXPECT_EQ(q, 113);
  EXPECT_EQ(misc_rational_approx(1000, &p, &q, M_PI, -1e-9, 1e-9), 0);
  ASSERT_EQ(misc_rational_approx(1000, &p, &q, 1.0 / 3, -1e-13, 1e-13), 1);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 3);
  ASSERT_EQ(misc_rational_approx(10, &p, &q, -2.5, -1e-13, 1e-13), 1);
  // Compares the quotient, so the test does not depend on whether p or q carries the sign.
  EXPECT_EQ(static_cast<double>(p) / q, -2.5);
}

// For 2*x0 - x1, the minimum takes x0 at its lower and x1 at its upper bound. An upper bound of
// 1e30 is infinite, so the plain call gives -1e100, while the counting one reports one such term
// and a finite rest of 0.
TEST(MiscActivity, LinearRows) {
  const int ind[] = {0, 1};
  const double coef[] = {2, -1};
  const double lb[] = {0, 0}, ub[] = {1, 1e30};
  double work = 0;
  EXPECT_EQ(misc_row_min_activity(2, ind, coef, lb, ub, &work, 1.0), -1e100);
  EXPECT_EQ(work, 0.0);  // counted only when the sum completes
  int ninf = -1;
  EXPECT_EQ(misc_row_min_activity_ninf(2, ind, coef, lb, ub, &ninf, &work, 1.0), 0.0);
  EXPECT_EQ(ninf, 1);
  EXPECT_EQ(work, 6.0);
  const double ub2[] = {1, 4};
  // The last argument scales the row: 2 * (2*0 - 1*4) = -8. Work is added to the earlier total, 6
  // + 6 = 12.
  EXPECT_EQ(misc_row_min_activity(2, ind, coef, lb, ub2, &work, 2.0), -8.0);
  EXPECT_EQ(work, 12.0);
}

// The ranges are x0 in [-2, 3], x1 in [1, 4], x2 in [-3, -1] and x3 in [-infinity, 5]. 2*x0^2
// reaches 0 because the range contains zero, while for x1 and x2 the end nearest zero gives 2. For
// x0*x1 the smallest corner is -2 * 4 = -8, and with coefficient -1 it is -(3 * 4) = -12.
TEST(MiscActivity, QuadraticTerms) {
  const double lb[] = {-2, 1, -3, -1e30}, ub[] = {3, 4, -1, 5};
  const double inf = 1e30;
  // a*x^2 over [l, max(l, u)].
  EXPECT_EQ(misc_square_term_min_activity(0, lb, ub, 2, inf), 0.0);
  EXPECT_EQ(misc_square_term_min_activity(1, lb, ub, 2, inf), 2.0);
  EXPECT_EQ(misc_square_term_min_activity(2, lb, ub, 2, inf), 2.0);
  EXPECT_EQ(misc_square_term_min_activity(0, lb, ub, -1, inf), -9.0);
  EXPECT_EQ(misc_square_term_min_activity(3, lb, ub, -1, inf), -1e100);
  // a*x_i*x_j: the smallest corner product.
  EXPECT_EQ(misc_bilinear_term_min_activity(0, 1, lb, ub, 1, inf), -8.0);
  EXPECT_EQ(misc_bilinear_term_min_activity(0, 1, lb, ub, -1, inf), -12.0);
  EXPECT_EQ(misc_bilinear_term_min_activity(3, 1, lb, ub, 1, inf), -1e100);
  EXPECT_EQ(misc_qterm_min_activity(1, 1, lb, ub, 2, inf), 2.0);
  EXPECT_EQ(misc_term_min_activity(0, lb, ub, -2, inf), -6.0);
  EXPECT_EQ(misc_term_min_activity(3, lb, ub, 2, inf), -1e100);

  // x0*x1 + x1^2 - x2, then the same with x3 in place of x2's linear term.
  const int qr[] = {0, 1}, qc[] = {1, 1}, li[] = {2}, li3[] = {3};
  const double qv[] = {1, 1}, lv[] = {-1}, lv3[] = {1};
  double work = 0;
  // Each term is minimised on its own: -8 needs x1 = 4 while x1^2 takes x1 = 1. The sum is
  // therefore a lower bound, not necessarily a value the row can reach.
  EXPECT_EQ(misc_qrow_min_activity(2, qr, qc, qv, 1, li, lv, lb, 1.0, ub, &work), -8 + 1 + 1);
  EXPECT_EQ(work, 17.0);
  EXPECT_EQ(misc_qrow_min_activity(2, qr, qc, qv, 1, li3, lv3, lb, 1.0, ub, nullptr), -1e100);
  int ninf = -1;
  EXPECT_EQ(misc_qrow_min_activity_ninf(2, qr, qc, qv, 1, li3, lv3, lb, 1.0, ub, &ninf, nullptr),
            -7.0);
  EXPECT_EQ(ninf, 1);
}

}  // namespace

namespace {

// SOS sets laid into a model's data by hand: set 0 is type 1 over columns 0..3, set 1
// type 2 over columns 0..4 in the order 0, 1, 2, 3, 4.
TEST(MiscSos, BoundsAlreadySatisfy) {
  TestEnv env;
  SolverModel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "sos", 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int type[] = {1, 2, 3};
  // One entry more than there are sets: set k owns members start[k] up to, but not including,
  // start[k + 1].
  int start[] = {0, 4, 9, 11};
  int member[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 1};
  ModelData* d = m->Data;
  d->SOSType = type;
  d->SOSStart = start;
  d->SOSMember = member;
  d->NumSOS = 3;

  const double zero[] = {0, 0, 0, 0, 0};
  const double one_free[] = {0, 0, 1, 0, 0};
  const double tiny[] = {1e-9, 0, 1, 0, -1e-9};  // within IntFeasTol of zero
  const double two_apart[] = {0, 0, 1, 0, 1};    // positions 2 and 4 of the type-2 set
  const double neighbours[] = {0, 0, 1, 1, 0};
  const double neg[] = {-1, 0, 0, 0, 0};
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 0, zero, one_free), 1);
  // The same array serves as lower and upper bounds. Entries of 1e-9 count as zero, which leaves
  // column 2 as the single nonzero one.
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 0, tiny, tiny), 1);
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 0, zero, neighbours), 0);
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 0, neg, one_free), 0);  // a negative lower bound counts
  // Type 2 allows two nonzero members if they are neighbours in the set's order, so the bounds
  // that fail for set 0 pass here.
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 1, zero, neighbours), 1);
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 1, zero, two_apart), 0);
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 1, zero, zero), 1);
  EXPECT_EQ(misc_sos_bounds_satisfied(m, 2, zero, neighbours), 1);  // other types

  // The arrays live on this function's stack, so they are detached before the model is freed.
  // Otherwise QRXfreemodel could try to release memory that the model does not own.
  d->SOSType = nullptr;
  d->SOSStart = nullptr;
  d->SOSMember = nullptr;
  d->NumSOS = 0;
  QRXfreemodel(m);
}

}  // namespace
