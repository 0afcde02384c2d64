// Pair variables: big-M rows switched by a binary make difference groups; the set-up
// tightens their ranges and finds a group that cannot fit; group, conflict-path and
// conditional difference cuts hold for every integer point and cut the point off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cut_harness.h"
#include "mip/cliqueset.h"
#include "cuts/pairvars.h"
#include "mip/tree.h"
#include "quorix_c.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// x_a - x_b + M y <= M - p and x_b - x_a - M y <= -p: y = 1 puts b at least p above a,
// y = 0 a at least p above b.
void separate(TestMip& t, int a, int b, double p, double M) {
  const int y = t.add_col(0.0, 0.0, 1.0, 'B');
  t.add_row({{a, 1.0}, {b, -1.0}, {y, M}}, '<', M - p);
  t.add_row({{b, 1.0}, {a, -1.0}, {y, -M}}, '<', -p);
}

TestMip separated(int count, double lo, double hi, double gap, char type) {
  TestMip t;
  t.name = "separated";
  for (int j = 0; j < count; ++j) t.add_col(1.0, lo, hi, type);
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b) separate(t, a, b, gap, hi - lo + gap);
  return t;
}

const PairStructure* pairs(const CutHarness& h) { return static_cast<const PairStructure*>(h.state()->pairs); }

int call(CutHarness& h) {
  int cuts = 0;
  double work = 0;
  EXPECT_EQ(pairvars_separate(h.node(), h.point(), &cuts, &work), 0);
  EXPECT_EQ(h.collect(), cuts);
  return cuts;
}

// The stored row as a >= b: coefficients and right-hand side negated.
bool is_sum_at_least(const Cut& c, const std::vector<int>& cols, double rhs) {
  if (c.ind.size() != cols.size()) return false;
  for (std::size_t k = 0; k < cols.size(); ++k)
    if (c.ind[k] != cols[k] && std::find(cols.begin(), cols.end(), c.ind[k]) == cols.end()) return false;
  for (double v : c.val)
    if (std::fabs(v + 1.0) > 1e-12) return false;
  return std::fabs(c.rhs + rhs) < 1e-9;
}

TEST(PairVars, SwitchedBigMRowsMakeAGroup) {
  const TestMip t = separated(2, 0.0, 10.0, 2.0, 'I');
  CutHarness h(t, {{"Cuts", 0}});
  const PairStructure* ps = pairs(h);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(ps->group_count, 1);
  EXPECT_EQ(ps->group_start[1] - ps->group_start[0], 2);
  EXPECT_DOUBLE_EQ(ps->group_gap[0], 2.0);
  EXPECT_EQ(h.state()->status, kMipInProgress);
}

TEST(PairVars, NoStructureWithoutShortRowsOrWhenOff) {
  TestMip t;
  t.name = "long";
  for (int j = 0; j < 4; ++j) t.add_col(1.0, 0.0, 5.0, 'I');
  t.add_row({{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}, '<', 7.0);
  CutHarness plain(t, {{"Cuts", 0}});
  EXPECT_EQ(plain.state()->pairs, nullptr);
  CutHarness off(separated(2, 0.0, 10.0, 2.0, 'I'), {{"Cuts", 0}, {"QUOR_PAR_PAIRVARS", 0}});
  EXPECT_EQ(off.state()->pairs, nullptr);
}

// Three columns pairwise 5 apart need a range of 10; [0, 8] holds none of the orders.
TEST(PairVars, GroupThatCannotFitIsInfeasible) {
  const TestMip t = separated(3, 0.0, 8.0, 5.0, 'I');
  {
    CutHarness h(t, {{"Cuts", 0}});
    ASSERT_NE(h.state()->pairs, nullptr);
    EXPECT_EQ(pairs(h)->group_count, 1);
    EXPECT_EQ(h.state()->status, kMipInfeasible);
  }
  for (int pairs : {1, 0}) {
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    QRXmodel* m = cutharness::load(env, t, true);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "QUOR_PAR_PAIRVARS", pairs), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_INFEASIBLE) << "pair variables " << pairs;
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
}

// Hand-worked ranges on x (continuous, [0, 1] or [0, inf)) + 5 b1 + 4 b2 + 3 b3 + b4 <= rhs,
// read with a sign: the run holds consecutive entries whose magnitudes reach the slack
// (rhs - smallest activity + 1e-4), the extension the later ones that reach it with b2.
TEST(PairVars, RowCliqueRanges) {
  struct Case {
    double rhs, sign, xub;
    int i, j, k;
  };
  const Case cases[] = {
      {6, 1, 1, 1, 4, 4},      // 5+4, 4+3 reach 6, 3+1 does not; 1+4 neither
      {4, 1, 1, 1, 4, 5},      // 3+1 stays below 4.0001, but 1+4 reaches it
      {6, -1, 1, 1, 3, 3},     // b1 = b2 = 0 leaves at most 5: slack 8.0001 over -14
      {6, -1, 1e30, 0, 0, 0},  // the smallest activity of -x is infinite
      {6, 1, 1e30, 1, 4, 4},   // x enters at its lower bound
  };
  const char types[] = {'C', 'B', 'B', 'B', 'B'};
  const int ind[] = {0, 1, 2, 3, 4};
  const double val[] = {1, 5, 4, 3, 1};
  for (const Case& c : cases) {
    const double lb[] = {0, 0, 0, 0, 0}, ub[] = {c.xub, 1, 1, 1, 1};
    int i = -1, j = -1, k = -1;
    double work = 0;
    double sval[5];
    for (int t = 0; t < 5; ++t) sval[t] = c.sign * val[t];
    cliqueset_row_clique_range(types, lb, ub, 5, ind, sval, 5, c.rhs, c.sign, &i, &j, &k, &work);
    EXPECT_EQ(i, c.i) << c.rhs << " " << c.sign << " " << c.xub;
    EXPECT_EQ(j, c.j) << c.rhs << " " << c.sign << " " << c.xub;
    EXPECT_EQ(k, c.k) << c.rhs << " " << c.sign << " " << c.xub;
  }
  // The second-to-last entry is continuous: no range.
  const char mixed[] = {'B', 'C', 'B'};
  const int ind3[] = {0, 1, 2};
  const double val3[] = {5, 1, 4}, lb3[] = {0, 0, 0}, ub3[] = {1, 1, 1};
  int i = -1, j = -1, k = -1;
  double work = 0;
  cliqueset_row_clique_range(mixed, lb3, ub3, 3, ind3, val3, 3, 6, 1, &i, &j, &k, &work);
  EXPECT_EQ(i + j + k, 0);
}

// x_a - x_b - M z1 <= -p and x_b - x_a - M z2 <= -p: z1 = 0 puts b at least p above a,
// z2 = 0 a at least p above b; with z1 + z2 <= 1 one of the two always holds, although
// no single switch settles the pair.
TestMip clique_separated(int count, double hi, double gap, bool clique) {
  TestMip t;
  t.name = "clique separated";
  for (int j = 0; j < count; ++j) t.add_col(1.0, 0.0, hi, 'I');
  const double M = hi + gap;
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b) {
      const int z1 = t.add_col(0.0, 0.0, 1.0, 'B'), z2 = t.add_col(0.0, 0.0, 1.0, 'B');
      t.add_row({{a, 1.0}, {b, -1.0}, {z1, -M}}, '<', -gap);
      t.add_row({{b, 1.0}, {a, -1.0}, {z2, -M}}, '<', -gap);
      if (clique) t.add_row({{z1, 1.0}, {z2, 1.0}}, '<', 1.0);
    }
  return t;
}

// The switches' clique row makes the pairs: three columns 5 apart cannot fit in [0, 8].
TEST(PairVars, CliqueRowsOfSwitchesMakePairs) {
  for (bool clique : {true, false}) {
    SCOPED_TRACE(clique);
    CutHarness h(clique_separated(3, 8.0, 5.0, clique), {{"Cuts", 0}});
    const PairStructure* ps = pairs(h);
    if (clique) {
      ASSERT_NE(ps, nullptr);
      EXPECT_EQ(ps->group_count, 1);
      EXPECT_EQ(h.state()->status, kMipInfeasible);
    } else {
      EXPECT_TRUE(ps == nullptr || ps->group_count == 0);
      EXPECT_EQ(h.state()->status, kMipInProgress);
    }
  }
}

// The switches' row stated as '>': -z1 - z2 >= -1 is the clique and keeps the proof;
// z1 + z2 >= 1 is none (all switches at 1 relax every pair), so nothing may be proved.
TEST(PairVars, GreaterSwitchRowsKeepTheirDirection) {
  for (const double sign : {-1.0, 1.0}) {
    SCOPED_TRACE(sign);
    TestMip t = clique_separated(3, 8.0, 5.0, false);
    const int base = 3;
    for (int k = 0; k < 3; ++k) t.add_row({{base + 2 * k, sign}, {base + 2 * k + 1, sign}}, '>', sign);
    CutHarness h(t, {{"Cuts", 0}});
    EXPECT_EQ(h.state()->status, sign < 0 ? kMipInfeasible : kMipInProgress);
  }
}

// Three columns 4 apart in [0, 10], the third below 7: it cannot be the highest (that
// needs 8), so some member lies 4 above it and its upper bound becomes 10 - 4.
TEST(PairVars, GroupRangesTightenTheBounds) {
  TestMip t = separated(3, 0.0, 10.0, 4.0, 'C');
  t.ub[2] = 7.0;
  CutHarness h(t, {{"Cuts", 0}});
  ASSERT_NE(h.state()->pairs, nullptr);
  ASSERT_EQ(pairs(h)->group_count, 1);
  EXPECT_EQ(h.state()->status, kMipInProgress);
  EXPECT_NEAR(tree_local_upper_bounds(h.state())[2], 6.0, 1e-9);
  EXPECT_NEAR(tree_local_upper_bounds(h.state())[0], 10.0, 1e-9);
}

struct GroupCase {
  double lo;
  double x1, x2;
  int cuts;  // sum cuts over both members
};

class GroupCuts : public ::testing::TestWithParam<GroupCase> {};

// Two members of gap 2 at (3, 3.5): with lower bounds 3 they sum to at least 2 x 3 + 2;
// with lower bounds 0 the lower sums are -3 and -4.5 and no peak exceeds 0.001.
TEST_P(GroupCuts, PeakOfTheLowerSums) {
  const GroupCase& c = GetParam();
  TestMip t = separated(2, c.lo, 10.0, 2.0, 'I');
  CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_PAIRVARCUT", 2}});
  h.set_point({c.x1, c.x2, 0.5});
  call(h);
  int sums = 0;
  for (const Cut& cut : h.cuts())
    if (is_sum_at_least(cut, {0, 1}, 2 * c.lo + 2.0)) ++sums;
  EXPECT_EQ(sums, c.cuts);
  for (const Cut& cut : h.cuts()) EXPECT_EQ(cut.type, 22);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(PairVars, GroupCuts,
                         ::testing::Values(GroupCase{3.0, 3.0, 3.5, 1}, GroupCase{0.0, 3.0, 3.5, 0}));

// y = 1 puts x2 at least 5 above x1 (both in [0, 8]); at x = (0, 0), y = 0.5 the big-M
// rows hold, but x2 >= 5 y and x1 >= 5 (1 - y) do not.
TEST(PairVars, ConditionalDifferenceCuts) {
  TestMip t = separated(2, 0.0, 8.0, 5.0, 'C');
  CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_PAIRVARCUT", 2}});
  h.set_point({0.0, 0.0, 0.5});
  ASSERT_GE(call(h), 2);
  bool upper = false, lower = false;
  for (const Cut& c : h.cuts()) {
    if (c.ind.size() != 2 || c.rank != 1) continue;
    // Stored negated: -x2 + 5 y <= 0 and -x1 - 5 y <= -5.
    if (c.ind[0] == 1 && c.ind[1] == 2 && std::fabs(c.val[0] + 1) < 1e-12 && std::fabs(c.val[1] - 5) < 1e-12 &&
        std::fabs(c.rhs) < 1e-12)
      upper = true;
    if (c.ind[0] == 0 && c.ind[1] == 2 && std::fabs(c.val[0] + 1) < 1e-12 && std::fabs(c.val[1] + 5) < 1e-12 &&
        std::fabs(c.rhs + 5) < 1e-12)
      lower = true;
  }
  EXPECT_TRUE(upper);
  EXPECT_TRUE(lower);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

// s = 1 makes a and b complementary (a + b + s <= 2, a + b - s >= 0), r = 1 makes them
// equal (a - b + r <= 1, b - a + r <= 1): both on is impossible, so s + r <= 1.
TEST(PairVars, ConflictPathCut) {
  TestMip t;
  t.name = "conflict";
  const int a = t.add_col(0.0, 0.0, 1.0, 'B'), b = t.add_col(0.0, 0.0, 1.0, 'B');
  const int s = t.add_col(-1.0, 0.0, 1.0, 'B'), r = t.add_col(-1.0, 0.0, 1.0, 'B');
  t.add_row({{a, 1.0}, {b, 1.0}, {s, 1.0}}, '<', 2.0);
  t.add_row({{a, -1.0}, {b, -1.0}, {s, 1.0}}, '<', 0.0);
  t.add_row({{a, 1.0}, {b, -1.0}, {r, 1.0}}, '<', 1.0);
  t.add_row({{b, 1.0}, {a, -1.0}, {r, 1.0}}, '<', 1.0);
  CutHarness h(t, {{"Cuts", 0}, {"QUOR_PAR_PAIRVARCUT", 2}});
  ASSERT_NE(h.state()->pairs, nullptr);
  EXPECT_GT(pairs(h)->comp_count, 0);
  h.set_point({0.5, 0.5, 1.0, 1.0});
  call(h);
  bool found = false;
  for (const Cut& c : h.cuts())
    if (c.rank == 8 && c.ind == std::vector<int>{s, r} && std::fabs(c.val[0] - 1) < 1e-12 &&
        std::fabs(c.val[1] - 1) < 1e-12 && std::fabs(c.rhs - 1) < 1e-12)
      found = true;
  EXPECT_TRUE(found);
  Oracle oracle(h.env(), t);
  cutharness::expect_cuts_valid(h, oracle, 1e-9);
}

// x, z integer in [0, 10], s binary: z - x - 12 s <= -2 puts x at least 2 above z when
// s = 0, and x - z - 12 s >= -12 (stated as '>') puts x at or above z when s = 1. Read
// backwards the second row would say x <= z - 12 at s = 0, clash with the first and fix
// s at 1, although s = 0, x = 2, z = 0 is the optimum (objective 0; s = 1 costs 1).
TEST(PairVars, GreaterRowsReadInTheirOwnDirection) {
  TestMip t;
  t.name = "greater";
  const int x = t.add_col(0.0, 0.0, 10.0, 'I'), z = t.add_col(0.0, 0.0, 10.0, 'I');
  const int s = t.add_col(1.0, 0.0, 1.0, 'B');
  t.add_row({{z, 1.0}, {x, -1.0}, {s, -12.0}}, '<', -2.0);
  t.add_row({{x, 1.0}, {z, -1.0}, {s, -12.0}}, '>', -12.0);
  {
    CutHarness h(t, {{"Cuts", 0}});
    EXPECT_EQ(h.state()->status, kMipInProgress);
    EXPECT_EQ(tree_local_lower_bounds(h.state())[s], 0.0);
    EXPECT_EQ(tree_local_upper_bounds(h.state())[s], 1.0);
  }
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = cutharness::load(env, t, true);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  double obj = -1;
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, 0.0, 1e-9);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
