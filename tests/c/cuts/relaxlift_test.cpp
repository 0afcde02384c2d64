// Relax-and-lift cuts: a tight capacity row with variable upper bounds lifts a binary;
// a pure binary model gets no work.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cut_harness.h"
#include "cuts/relaxliftcuts.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// x1 + x2 <= 6, x1 <= 5 y1, x2 <= 5 y2, x in [0, 5], y binary. With y1 = 0 the row's
// largest activity is 5, so x1 + x2 + (1 - y1) <= 6 holds; at x = (2.5, 3.5), y = (0.5,
// 0.7) it is violated by 0.5 (y2 would give 0.3).
TestMip capacity() {
  TestMip t;
  t.name = "capacity";
  t.sense = QRX_MAXIMIZE;
  const int x1 = t.add_col(2.0, 0.0, 5.0, 'C'), x2 = t.add_col(1.0, 0.0, 5.0, 'C');
  const int y1 = t.add_col(-1.0, 0.0, 1.0, 'B'), y2 = t.add_col(-1.0, 0.0, 1.0, 'B');
  t.add_row({{x1, 1.0}, {x2, 1.0}}, '<', 6.0);
  t.add_row({{x1, 1.0}, {y1, -5.0}}, '<', 0.0);
  t.add_row({{x2, 1.0}, {y2, -5.0}}, '<', 0.0);
  return t;
}

int call(CutHarness& h) {
  int cuts = 0;
  double work = 0;
  EXPECT_EQ(relaxliftcuts_separate(h.node(), h.point(), &cuts, &work), 0);
  EXPECT_EQ(h.collect(), cuts);
  return cuts;
}

TEST(RelaxLift, CapacityRowLiftsTheBinary) {
  const TestMip t = capacity();
  CutHarness h(t, {{"Cuts", 0}, {"RelaxLiftCuts", 2}});
  h.set_point({2.5, 3.5, 0.5, 0.7});
  ASSERT_GE(call(h), 1);
  const auto& c = h.cuts()[0];
  EXPECT_EQ(c.type, 24);
  EXPECT_EQ(c.rank, 1);
  // x1 + x2 - y1 <= 5.
  ASSERT_EQ(c.ind.size(), 3u);
  EXPECT_NEAR(c.rhs, 5.0, 1e-9);
  for (std::size_t k = 0; k < c.ind.size(); ++k) EXPECT_NEAR(c.val[k], c.ind[k] == 2 ? -1.0 : 1.0, 1e-9);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

// x1 + x2 (= or <=) 6 tight at x = (3, 3), x in [0, 5]; y1 = 1 forces x1, x2 >= 4 and
// y2 = 1 forces x1, x2 <= 1. Read as x1 + x2 >= 6 the row lifts y1: x1 + x2 >= 6 + 2 y1
// (y1 = 0.5 violates it by 1); read as x1 + x2 <= 6 it lifts y2: x1 + x2 + 4 y2 <= 6
// (y2 = 0.25 violates it by 1). Only an equation is read the first way.
TEST(RelaxLift, EquationTriedBothWaysInequalityAsStored) {
  for (const char sense : {'=', '<'}) {
    SCOPED_TRACE(sense);
    TestMip t;
    t.name = sense == '=' ? "equation" : "inequality";
    const int x1 = t.add_col(1.0, 0.0, 5.0, 'C'), x2 = t.add_col(1.0, 0.0, 5.0, 'C');
    const int y1 = t.add_col(0.0, 0.0, 1.0, 'B'), y2 = t.add_col(0.0, 0.0, 1.0, 'B');
    t.add_row({{x1, 1.0}, {x2, 1.0}}, sense, 6.0);
    t.add_row({{x1, 1.0}, {y1, -4.0}}, '>', 0.0);
    t.add_row({{x2, 1.0}, {y1, -4.0}}, '>', 0.0);
    t.add_row({{x1, 1.0}, {y2, 4.0}}, '<', 5.0);
    t.add_row({{x2, 1.0}, {y2, 4.0}}, '<', 5.0);
    CutHarness h(t, {{"Cuts", 0}, {"RelaxLiftCuts", 2}});
    h.set_point({3.0, 3.0, 0.5, 0.25});
    call(h);
    // Each cut scaled so that x1 has coefficient 1 and read as a >= or <= row.
    int lower = 0, upper = 0;
    for (const auto& c : h.cuts()) {
      double a[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < c.ind.size(); ++k) a[c.ind[k]] += c.val[k];
      ASSERT_GT(std::fabs(a[x1]), 1e-9);
      const double f = 1.0 / a[x1];
      if (std::fabs(f * a[x2] - 1.0) > 1e-9) continue;
      if (f < 0 && std::fabs(f * a[y1] + 2.0) < 1e-9 && std::fabs(f * a[y2]) < 1e-9 &&
          std::fabs(f * c.rhs - 6.0) < 1e-9)
        ++lower;
      if (f > 0 && std::fabs(f * a[y2] - 4.0) < 1e-9 && std::fabs(f * a[y1]) < 1e-9 &&
          std::fabs(f * c.rhs - 6.0) < 1e-9)
        ++upper;
    }
    EXPECT_EQ(lower, sense == '=' ? 1 : 0);
    EXPECT_EQ(upper, 1);
    Oracle oracle(h.env(), t);
    cutharness::expect_cuts_valid(h, oracle, 1e-9);
  }
}

TEST(RelaxLift, PureBinaryModelGetsNoWork) {
  TestMip t;
  t.name = "binary";
  for (int j = 0; j < 4; ++j) t.add_col(1.0, 0.0, 1.0, 'B');
  t.add_row({{0, 1.0}, {1, 1.0}, {2, 1.0}}, '<', 1.0);
  t.add_row({{2, 1.0}, {3, -1.0}}, '<', 0.0);
  CutHarness h(t, {{"Cuts", 0}, {"RelaxLiftCuts", 2}});
  h.set_point({0.5, 0.5, 0.0, 0.5});
  EXPECT_EQ(call(h), 0);
}

}  // namespace
