// Single-row integer models solved exactly: knapsack rows (inequality and equality,
// plain and complemented columns, wide ranges) against a brute-force optimum, the
// three-column Diophantine case, the give-ups that leave the model as it was, and the
// two-variable equation against enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "prep_model.h"
#include "presolve/markbred.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// The optimum of min c x over integer points of the row within the bounds, by
// enumeration; NaN when there is none.
double brute_force(const SmallModel& s, std::vector<double>* best_x) {
  const int n = static_cast<int>(s.lb.size());
  std::vector<double> x(s.lb);
  double best = std::numeric_limits<double>::quiet_NaN();
  for (;;) {
    double act = 0, obj = 0;
    for (auto [j, a] : s.rows[0]) act += a * x[j];
    for (int j = 0; j < n; ++j) obj += s.obj[j] * x[j];
    const bool ok = s.sense[0] == '=' ? std::fabs(act - s.rhs[0]) < 1e-9 : act <= s.rhs[0] + 1e-9;
    if (ok && (std::isnan(best) || obj < best - 1e-12)) {
      best = obj;
      *best_x = x;
    }
    int j = 0;
    while (j < n && x[j] >= s.ub[j]) x[j] = s.lb[j], ++j;
    if (j == n) break;
    x[j] += 1;
  }
  return best;
}

struct RowCase {
  const char* name;
  SmallModel model;
  int rc;
};

class SingleRow : public PrepTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(SingleRow, FixesTheOptimumOrProvesInfeasibility) {
  const RowCase& c = GetParam();
  WorkOwner o(env_);
  ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
  ASSERT_EQ(markbred_single_row_model(env_, o.w, 1e6, 1e6), c.rc);
  std::vector<double> bx;
  const double best = brute_force(c.model, &bx);
  if (c.rc == 3) {
    EXPECT_TRUE(std::isnan(best));
    EXPECT_EQ(o.w->bad_row, 0);
    return;
  }
  const int n = static_cast<int>(c.model.lb.size());
  double obj = 0, act = 0;
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(o.w->lb[j], o.w->ub[j]) << "column " << j << " not fixed";
    EXPECT_EQ(o.w->lb[j], std::round(o.w->lb[j]));
    obj += c.model.obj[j] * o.w->lb[j];
  }
  for (auto [j, a] : c.model.rows[0]) act += a * o.w->lb[j];
  if (c.model.sense[0] == '=')
    EXPECT_NEAR(act, c.model.rhs[0], 1e-9);
  else
    EXPECT_LE(act, c.model.rhs[0] + 1e-9);
  EXPECT_NEAR(obj, best, 1e-9);
}

const RowCase kRowCases[] = {
    // max 3x1 + 4x2 + 5x3, 2x1 + 3x2 + 4x3 <= 11, integers in [0, 5]: 16 at (4, 1, 0).
    {"knapsack", {{{{0, 2}, {1, 3}, {2, 4}}}, "<", {11}, {0, 0, 0}, {5, 5, 5}, {-3, -4, -5}, "III"}, 0},
    // Positive costs on a '<' row: everything at its lower bound.
    {"costly", {{{{0, 2}, {1, 3}, {2, 1}}}, "<", {20}, {1, 2, 0}, {6, 6, 6}, {1, 2, 3}, "III"}, 0},
    // A negative coefficient complements its column.
    {"complemented", {{{{0, 3}, {1, -2}, {2, 5}}}, "<", {7}, {0, 0, 0}, {4, 3, 2}, {-2, 1, -4}, "III"}, 0},
    // Binary equality whose right-hand side no subset reaches.
    {"unreachable", {{{{0, 4}, {1, 6}, {2, 10}, {3, 14}}}, "=", {15}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, "BBBB"}, 3},
    // Binary equality with a solution, costs choose among several.
    {"binary_equality", {{{{0, 3}, {1, 5}, {2, 2}, {3, 6}}}, "=", {8}, {0, 0, 0, 0}, {1, 1, 1, 1}, {4, 1, 2, 3}, "BBBB"}, 0},
    // Ranges above 63 take the wide choice table.
    {"wide_ranges", {{{{0, 1}, {1, 3}, {2, 7}, {3, 2}}}, "<", {150}, {0, 0, 0, 0}, {100, 40, 20, 70}, {-1, -2.9, -7.5, -1.9}, "IIII"}, 0},
    // Three columns, one costed: the Diophantine case (smallest x0 with a solution).
    {"three_columns", {{{{0, 3}, {1, 5}, {2, 7}}}, "=", {53}, {0, 0, 0}, {10, 10, 10}, {1, 0, 0}, "III"}, 0},
    // Three columns with a shared divisor the right-hand side lacks: no residue, so the
    // dynamic program decides (no point).
    {"three_columns_no_residue", {{{{0, 2}, {1, 4}, {2, 6}}}, "=", {13}, {0, 0, 0}, {3, 3, 3}, {1, 0, 0}, "III"}, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, SingleRow, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepTest, SingleRowGiveUpsLeaveTheModelAsItWas) {
  struct GiveUp {
    const char* name;
    SmallModel model;
  };
  const GiveUp cases[] = {
      {"continuous", {{{{0, 2}, {1, 3}}}, "<", {11}, {0, 0}, {5, 5}, {-1, -1}, "IC"}},
      {"fractional", {{{{0, 2.5}, {1, 3}}}, "<", {11}, {0, 0}, {5, 5}, {-1, -1}, "II"}},
      {"capacity_below_largest", {{{{0, 2}, {1, 30}}}, "<", {11}, {0, 0}, {5, 5}, {-1, -1}, "II"}},
      {"two_rows", {{{{0, 2}, {1, 3}}, {{0, 1}}}, "<<", {11, 3}, {0, 0}, {5, 5}, {-1, -1}, "II"}},
      {"wide_range_many_columns",
       {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}}, "<", {9}, {0, 0, 0, 0}, {1e8, 1, 1, 1}, {-1, -1, -1, -1}, "IIII"}},
  };
  for (const GiveUp& c : cases) {
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, c.model, 1, &o.w), 0);
    EXPECT_EQ(markbred_single_row_model(env_, o.w, 1e6, 1e6), 0) << c.name;
    for (std::size_t j = 0; j < c.model.lb.size(); ++j) {
      EXPECT_EQ(o.w->lb[j], c.model.lb[j]) << c.name;
      EXPECT_EQ(o.w->ub[j], c.model.ub[j]) << c.name;
    }
  }
}

TEST(TwoVariableEquation, AgreesWithEnumeration) {
  // c1 x1 + c2 x2 = r with coprime c1, c2 over small boxes.
  for (std::int64_t c1 : {1, 2, 3, 7})
    for (std::int64_t c2 : {1, 5, 4, 9}) {
      if (std::gcd(c1, c2) != 1) continue;
      const std::int64_t i1 = c2 > 1 ? [&] { for (std::int64_t k = 1; k < c2; ++k) if ((c1 * k) % c2 == 1) return k; return std::int64_t{0}; }() : 0;
      const std::int64_t i2 = c1 > 1 ? [&] { for (std::int64_t k = 1; k < c1; ++k) if ((c2 * k) % c1 == 1) return k; return std::int64_t{0}; }() : 0;
      for (std::int64_t r = -3; r <= 40; ++r)
        for (double l1 : {0.0, 2.0})
          for (double u2 : {3.0, 8.0}) {
            bool exists = false;
            for (int a = static_cast<int>(l1); a <= 6 && !exists; ++a)
              for (int b = 0; b <= u2 && !exists; ++b) exists = c1 * a + c2 * b == r;
            double x[2] = {-1, -1};
            const int got = markbred_solve_two_variable_equation(i1, i2, x, c1, c2, l1, 0, 6, u2, r, 1e-6);
            ASSERT_EQ(got == 1, exists) << c1 << " " << c2 << " " << r;
            if (got == 1) {
              EXPECT_EQ(c1 * x[0] + c2 * x[1], static_cast<double>(r));
              EXPECT_GE(x[0], l1);
              EXPECT_LE(x[0], 6);
              EXPECT_GE(x[1], 0);
              EXPECT_LE(x[1], u2);
            }
          }
    }
}

}  // namespace
