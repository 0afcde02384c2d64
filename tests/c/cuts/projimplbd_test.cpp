// Projected implied-bound cuts and the row clique table: the row projection checked
// against both branch boxes by enumeration, the separator on small models whose
// implications are also rows (every cut checked by the oracle), its edge cases, and
// the cliques the set-up reads from rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alloc_budget.h"
#include "cut_harness.h"
#include "cuts/implbd.h"
#include "cuts/projimplbd.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/tree.h"

namespace {

// Set-up derives implied bounds from the rows; the tests below give their own.
void clear_implied_bounds(cutharness::CutHarness& h) {
  GlobalDomain* g = h.state()->domain;
  for (int k = 0; k < g->imp_count; ++k) g->imp[k].binary = -1;
  ASSERT_EQ(boundset_clean_implied_bounds(h.state()), 0);
}

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

// ---- The row projection ----

// Random rows over three columns and the binary j = 3, random branch boxes; every cut
// must hold on each branch's box points (step 0.5) that satisfy the row.
TEST(ProjImplied, ProjectedRowsHoldInBothBranches) {
  std::mt19937 g(105);
  auto U = [&](double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); };
  const int j = 3;
  const char types[] = {'C', 'C', 'B', 'B'};
  int made = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<double> lb = {0, 0, 0, 0}, ub = {4, 4, 1, 1};
    std::vector<double> blb[2] = {lb, lb}, bub[2] = {ub, ub};
    bub[0][j] = 0;
    blb[1][j] = 1;
    for (int c = 0; c < 2; ++c) {
      const int br = static_cast<int>(g() % 2);
      if (g() % 2) bub[br][c] = std::floor(U(0, 4) * 2) / 2;
      else blb[br][c] = std::floor(U(0, 4) * 2) / 2;
    }
    if (g() % 2) bub[static_cast<int>(g() % 2)][2] = 0;
    std::vector<int> cols = {0, 1, 2, 3};
    std::vector<double> vals = {std::round(U(-3, 3)), std::round(U(-3, 3)), std::round(U(-3, 3)),
                                std::round(U(-3, 3))};
    const double rhs = std::round(U(-2, 6));
    std::vector<double> x = {U(0, 4), U(0, 4), U(0, 1), U(0.1, 0.9)};
    const double* const pl[2] = {blb[0].data(), blb[1].data()};
    const double* const pu[2] = {bub[0].data(), bub[1].data()};
    int len = 0;
    std::vector<int> ci(5);
    std::vector<double> cv(5);
    double crhs = 0;
    projimplbd_project_row(rhs, 1.0, j, types, x.data(), lb.data(), ub.data(), pl, pu, 4, cols.data(), vals.data(),
                           &len, ci.data(), cv.data(), &crhs);
    if (len == 0) continue;
    ++made;
    double at_x = 0;
    for (int k = 0; k < len; ++k) at_x += cv[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(ci[static_cast<std::size_t>(k)])];
    EXPECT_GT(at_x, crhs) << "a cut separates the point";
    for (int br = 0; br < 2; ++br)
      for (double a = blb[br][0]; a <= bub[br][0] + 1e-9; a += 0.5)
        for (double b = blb[br][1]; b <= bub[br][1] + 1e-9; b += 0.5)
          for (double c = blb[br][2]; c <= bub[br][2] + 1e-9; c += 1) {
            const double p[] = {a, b, c, static_cast<double>(br)};
            double row = 0, cut = 0;
            for (int k = 0; k < 4; ++k) row += vals[static_cast<std::size_t>(k)] * p[k];
            if (row > rhs + 1e-9) continue;
            for (int k = 0; k < len; ++k) cut += cv[static_cast<std::size_t>(k)] * p[ci[static_cast<std::size_t>(k)]];
            ASSERT_LE(cut, crhs + 1e-9) << "trial " << trial << " branch " << br;
          }
  }
  EXPECT_GT(made, 20);
}

// z binary; x, y in [0, 10]; z = 0 forces x <= 2, z = 1 forces y <= 3 (rows and
// implications both), and the rows x + y >= 6, x + 2y <= 14 tie x and y together.
TestMip linked() {
  TestMip t;
  t.name = "linked";
  t.sense = QRX_MAXIMIZE;
  t.add_col(1, 0, 10, 'C');  // x
  t.add_col(1, 0, 10, 'C');  // y
  t.add_col(0, 0, 1, 'B');   // z
  t.add_row({{0, 1}, {2, -8}}, '<', 2);
  t.add_row({{1, 1}, {2, 7}}, '<', 10);
  t.add_row({{0, 1}, {1, 1}}, '>', 6);
  t.add_row({{0, 1}, {1, 2}}, '<', 14);
  return t;
}

void add_links(CutHarness& h) {
  ASSERT_EQ(boundset_add_implied_bound(h.state(), 2, 0, 0, '<', 2.0), 0);
  ASSERT_EQ(boundset_add_implied_bound(h.state(), 2, 1, 1, '<', 3.0), 0);
}

// Random models: x0..x2 in [0, 10], z binary, two implications of z written both as
// rows and into the implied-bound list, and two random rows; at random points every
// cut holds for the model (oracle: one LP per value of z).
TEST(ProjImplied, SeparatorCutsHoldForRandomModels) {
  std::mt19937 g(18105);
  auto U = [&](double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); };
  int total = 0, models = 0;
  for (int trial = 0; trial < 60; ++trial) {
    TestMip t;
    t.name = "projimpl";
    t.sense = QRX_MAXIMIZE;
    for (int c = 0; c < 3; ++c) t.add_col(std::round(U(-2, 2)), 0, 10, 'C');
    t.add_col(std::round(U(-2, 2)), 0, 1, 'B');
    struct Imp {
      int v, col;
      char sense;
      double b;
    };
    std::vector<Imp> imps;
    for (int k = 0; k < 2; ++k) {
      const Imp im{static_cast<int>(g() % 2), static_cast<int>(g() % 3), g() % 2 ? '<' : '>', std::round(U(1, 9))};
      imps.push_back(im);
      // z = v forces x <= b (or >= b), as a row valid for both values of z.
      if (im.sense == '<') {
        if (im.v == 1) t.add_row({{im.col, 1}, {3, 10 - im.b}}, '<', 10);
        else t.add_row({{im.col, 1}, {3, -(10 - im.b)}}, '<', im.b);
      } else {
        if (im.v == 1) t.add_row({{im.col, 1}, {3, -im.b}}, '>', 0);
        else t.add_row({{im.col, 1}, {3, im.b}}, '>', im.b);
      }
    }
    for (int k = 0; k < 2; ++k) {
      std::vector<std::pair<int, double>> r;
      for (int c = 0; c < 4; ++c) {
        const double a = std::round(U(-3, 3));
        if (a != 0) r.push_back({c, a});
      }
      if (r.size() < 2) continue;
      const char senses[] = {'<', '>', '='};
      t.add_row(r, senses[g() % 3], std::round(U(-4, 12)));
    }
    // The oracle is the continuous model: the columns stay continuous (the type detection
    // would make some integral, and its rounded bounds drop points the oracle keeps).
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}, {"QUOR_PAR_IMPLIEDINT", 0}});
    Oracle oracle(h.env(), t);
    if (!std::isfinite(oracle.optimum())) continue;
    ++models;
    for (const Imp& im : imps) ASSERT_EQ(boundset_add_implied_bound(h.state(), 3, im.v, im.col, im.sense, im.b), 0);
    for (int k = 0; k < 6; ++k) {
      h.cuts().clear();
      h.set_point({U(0, 10), U(0, 10), U(0, 10), U(0.1, 0.9)});
      const std::vector<int> frac = {3};
      int count = 0;
      double work = 0;
      ASSERT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), 1, frac.data(), &count, &work), 0);
      h.collect();
      EXPECT_EQ(static_cast<int>(h.cuts().size()), count);
      total += count;
      for (const Cut& c : h.cuts()) {
        EXPECT_EQ(c.type, 5);
        EXPECT_EQ(c.rank, 1);
        EXPECT_GT(cutharness::activity(c.ind, c.val, h.point()), c.rhs) << "separates the point";
        const double viol = oracle.max_relative_violation(c);
        EXPECT_LE(viol, 1e-9) << "trial " << trial;
      }
    }
  }
  EXPECT_GT(models, 20);
  EXPECT_GT(total, 0);
}

TEST(ProjImplied, EdgeCases) {
  const TestMip t = linked();
  const std::vector<int> frac = {2};
  {
    // No implication: nothing, even with cliques in the tables.
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    h.set_point({6, 6, 0.5});
    int count = 0;
    ASSERT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), 1, frac.data(), &count, nullptr), 0);
    EXPECT_EQ(count, 0);
  }
  {
    // A point that breaks one of the candidate's own implications drops it.
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    add_links(h);
    h.set_point({9.5, 1, 0.1});  // x <= 0.9 x 2 + 0.1 x 10 = 2.8 is broken
    int count = 0;
    ASSERT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), 1, frac.data(), &count, nullptr), 0);
    EXPECT_EQ(count, 0);
  }
  {
    // Only binary columns change: the rows are never projected.
    TestMip b;
    b.name = "binaries";
    for (int k = 0; k < 3; ++k) b.add_col(1, 0, 1, 'B');
    b.add_row({{0, 1}, {1, 1}, {2, 1}}, '<', 2);
    CutHarness h(b, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    ASSERT_EQ(boundset_add_implied_bound(h.state(), 0, 1, 1, '<', 0.0), 0);
    h.set_point({0.5, 0.9, 0.9});
    const std::vector<int> f0 = {0};
    int count = 0;
    ASSERT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), 1, f0.data(), &count, nullptr), 0);
    EXPECT_EQ(count, 0);
  }
}

// x, y in [0, 10] continuous, z1 (and z2) binary with z = 0 forcing x <= 2 and z = 1
// forcing y <= 3 in the implied-bound list only; the rows are random.
void add_pair_links(CutHarness& h, int z) {
  ASSERT_EQ(boundset_add_implied_bound(h.state(), z, 0, 0, '<', 2.0), 0);
  ASSERT_EQ(boundset_add_implied_bound(h.state(), z, 1, 1, '<', 3.0), 0);
}

// A point that keeps both implications of every binary (so no candidate is dropped).
std::vector<double> linked_point(std::mt19937& g, int binaries) {
  auto U = [&](double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); };
  std::vector<double> x(static_cast<std::size_t>(2 + binaries));
  for (int b = 0; b < binaries; ++b) x[static_cast<std::size_t>(2 + b)] = U(0.1, 0.9);
  double xmax = 10, ymax = 10;
  for (int b = 0; b < binaries; ++b) {
    const double z = x[static_cast<std::size_t>(2 + b)];
    xmax = std::min(xmax, (1 - z) * 2 + z * 10);
    ymax = std::min(ymax, (1 - z) * 10 + z * 3);
  }
  x[0] = U(0, xmax);
  x[1] = U(0, ymax);
  return x;
}

struct Projected {
  std::vector<int> ind;
  std::vector<double> val;
  double rhs = 0;
};

int separate(CutHarness& h, const std::vector<int>& frac, std::vector<Cut>* out) {
  h.cuts().clear();
  int count = 0;
  double work = 0;
  EXPECT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), static_cast<int>(frac.size()), frac.data(), &count,
                                &work),
            0);
  h.collect();
  *out = h.cuts();
  return count;
}

bool same_cut(const Cut& c, const Projected& p) {
  if (c.ind != p.ind || std::fabs(c.rhs - p.rhs) > 1e-9) return false;
  for (std::size_t k = 0; k < p.val.size(); ++k)
    if (std::fabs(c.val[k] - p.val[k]) > 1e-9) return false;
  return true;
}

// An equation a.x = b is projected as a.x <= b first; only when that gives nothing is
// it projected as -a.x <= -b. Random equations over x, y and z, compared with both
// projections of the row computed directly over the state's bounds.
TEST(ProjImplied, EquationTriesTheOtherSideOnlyWithoutACut) {
  std::mt19937 g(18106);
  auto R = [&](int lo, int hi) { return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)); };
  const char types[] = {'C', 'C', 'B'};
  int first_side = 0, second_side = 0, both_sides = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double a[3] = {static_cast<double>(R(-3, 3)), static_cast<double>(R(-3, 3)), static_cast<double>(R(-9, 9))};
    if (a[2] == 0 || (a[0] == 0 && a[1] == 0)) continue;
    const double rhs = a[0] * R(0, 10) + a[1] * R(0, 10) + a[2] * R(0, 1);  // a feasible integral point
    std::vector<int> cols;
    std::vector<double> vals;
    std::vector<std::pair<int, double>> row;
    for (int k = 0; k < 3; ++k)
      if (a[k] != 0) cols.push_back(k), vals.push_back(a[k]), row.push_back({k, a[k]});
    TestMip t;
    t.name = "equation";
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 1, 'B');
    t.add_row(row, '=', rhs);
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    clear_implied_bounds(h);
    add_pair_links(h, 2);
    const std::vector<double> x = linked_point(g, 1);
    h.set_point(x);
    // The branch boxes as the separator builds them (set-up may have tightened the
    // bounds); trials where the implications are broken or change nothing in the row
    // are passed over.
    const double* lb = tree_local_lower_bounds(h.state());
    const double* ub = tree_local_upper_bounds(h.state());
    double blo[2][3], bhi[2][3];
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) blo[i][k] = lb[k], bhi[i][k] = ub[k];
    const double z = x[2];
    if (ub[2] - lb[2] < 0.5 || x[0] > z * ub[0] + (1 - z) * 2 + 1e-6 || x[1] > (1 - z) * ub[1] + z * 3 + 1e-6)
      continue;
    bool changed_other = false;
    if (2 < bhi[0][0] - 1e-6) bhi[0][0] = 2, changed_other |= a[0] != 0;
    if (3 < bhi[1][1] - 1e-6) bhi[1][1] = 3, changed_other |= a[1] != 0;
    if (!changed_other || blo[0][0] > bhi[0][0] || blo[1][1] > bhi[1][1]) continue;  // an empty branch
    bhi[0][2] = 0;
    blo[1][2] = 1;
    const double* const bl[2] = {blo[0], blo[1]};
    const double* const bu[2] = {bhi[0], bhi[1]};
    Projected side[2];
    for (int s = 0; s < 2; ++s) {
      int len = 0;
      std::vector<int> ci(4);
      std::vector<double> cv(4);
      projimplbd_project_row(rhs, s == 0 ? 1.0 : -1.0, 2, types, x.data(), lb, ub, bl, bu,
                             static_cast<int>(cols.size()), cols.data(), vals.data(), &len, ci.data(), cv.data(),
                             &side[s].rhs);
      side[s].ind.assign(ci.begin(), ci.begin() + len);
      side[s].val.assign(cv.begin(), cv.begin() + len);
    }
    std::vector<Cut> cuts;
    const int count = separate(h, {2}, &cuts);
    const bool plus = !side[0].ind.empty(), minus = !side[1].ind.empty();
    ASSERT_EQ(count, plus || minus ? 1 : 0) << "trial " << trial;
    if (plus) {
      EXPECT_TRUE(same_cut(cuts[0], side[0])) << "trial " << trial;
      ++first_side;
      if (minus) ++both_sides;
    } else if (minus) {
      EXPECT_TRUE(same_cut(cuts[0], side[1])) << "trial " << trial;
      ++second_side;
    }
  }
  EXPECT_GT(first_side, 0);
  EXPECT_GT(second_side, 0);
  EXPECT_GT(both_sides, 0);
}

// Two candidates z1, z2 with the same implications reach the same row: each alone
// projects it, together the row gives one cut, the first candidate's.
TEST(ProjImplied, ARowGivesOneCutPerCall) {
  std::mt19937 g(18107);
  auto R = [&](int lo, int hi) { return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)); };
  int shared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    TestMip t;
    t.name = "shared_row";
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 1, 'B');
    t.add_col(0, 0, 1, 'B');
    std::vector<std::pair<int, double>> row;
    for (int k = 0; k < 4; ++k)
      if (const int a = R(-4, 4); a != 0) row.push_back({k, a});
    if (row.size() < 3) continue;
    double rhs = R(0, 3);  // above a feasible integral point's activity
    for (auto [k, a] : row) rhs += a * (k < 2 ? R(0, 10) : R(0, 1));
    t.add_row(row, '<', rhs);
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    add_pair_links(h, 2);
    add_pair_links(h, 3);
    h.set_point(linked_point(g, 2));
    std::vector<Cut> one, two, both;
    if (separate(h, {2}, &one) != 1 || separate(h, {3}, &two) != 1) continue;
    ++shared;
    ASSERT_EQ(separate(h, {2, 3}, &both), 1) << "trial " << trial;
    EXPECT_EQ(both[0].ind, one[0].ind);
    EXPECT_NEAR(both[0].rhs, one[0].rhs, 1e-12);
  }
  EXPECT_GT(shared, 0);
}

// A candidate whose bounds are less than 0.5 apart is passed over: rows that give a
// cut with z in [0, 1] give none with z in [0.3, 0.7].
TEST(ProjImplied, NarrowCandidatesArePassedOver) {
  std::mt19937 g(18108);
  auto R = [&](int lo, int hi) { return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)); };
  int tried = 0;
  for (int trial = 0; trial < 300 && tried < 5; ++trial) {
    TestMip t;
    t.name = "narrow";
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 10, 'C');
    t.add_col(0, 0, 1, 'B');
    t.add_row({{0, R(1, 3)}, {1, R(1, 3)}, {2, R(-9, 9)}}, '>', R(2, 12));
    CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}});
    add_pair_links(h, 2);
    std::vector<double> x = linked_point(g, 1);
    x[2] = 0.5;
    h.set_point(x);
    std::vector<Cut> cuts;
    if (separate(h, {2}, &cuts) == 0) continue;
    ++tried;
    h.state()->domain->lb[2] = 0.3;
    h.state()->domain->ub[2] = 0.7;
    EXPECT_EQ(separate(h, {2}, &cuts), 0) << "trial " << trial;
  }
  EXPECT_EQ(tried, 5);
}

TEST(ProjImplied, MemoryExhaustionLeavesNothing) {
  const TestMip t = linked();
  testalloc::Budget budget;
  CutHarness h(t, {{"Cuts", 0}, {"ProjImpliedCuts", 2}, {"ImpliedCuts", 2}}, &budget);
  add_links(h);
  h.set_point({6, 6, 0.5});
  const std::vector<int> frac = {2};
  // Once, so the model's row copy (kept with the model) and the node's list exist.
  ASSERT_EQ(projimplbd_separate(h.node(), h.state(), h.point(), 1, frac.data(), nullptr, nullptr), 0);
  h.collect();
  testalloc::each_refusal(budget, 200, [&] {
    int count = 0;
    const int rc = projimplbd_separate(h.node(), h.state(), h.point(), 1, frac.data(), &count, nullptr);
    h.collect();
    return rc;
  });
  SCOPED_TRACE("implied bounds");
  ASSERT_EQ(implbd_separate(h.node(), h.state(), h.point(), nullptr, nullptr), 0);
  h.collect();
  testalloc::each_refusal(budget, 200, [&] {
    int count = 0;
    double work = 0;
    const int rc = implbd_separate(h.node(), h.state(), h.point(), &count, &work);
    h.collect();
    return rc;
  });
}

// A row slack as target: z = 0 forces the slack of x + y <= 10 to at least 5; the cut
// is written over the row's columns: x + y - 5 z <= 5.
TEST(ImpliedBoundSlack, CutOverTheRowsColumns) {
  TestMip t;
  t.name = "slack_target";
  t.sense = QRX_MAXIMIZE;
  t.add_col(1, 0, 10, 'C');
  t.add_col(1, 0, 10, 'C');
  t.add_col(0, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 10);
  CutHarness h(t, {{"Cuts", 0}, {"ImpliedCuts", 2}});
  ASSERT_EQ(boundset_add_implied_bound(h.state(), 2, 0, 3, '>', 5.0), 0);
  h.set_point({4, 4, 0.3});
  int count = 0;
  double work = 0;
  ASSERT_EQ(implbd_separate(h.node(), h.state(), h.point(), &count, &work), 0);
  h.collect();
  ASSERT_EQ(count, 1);
  const Cut& c = h.cuts()[0];
  EXPECT_EQ(c.ind, (std::vector<int>{0, 1, 2}));
  EXPECT_NEAR(c.val[0], 1.0, 1e-12);
  EXPECT_NEAR(c.val[1], 1.0, 1e-12);
  EXPECT_NEAR(c.val[2], -5.0, 1e-12);
  EXPECT_NEAR(c.rhs, 5.0, 1e-12);
}

// Clique lifting: z1 + z2 + z3 <= 1 and z1, z2, z3 at 1 force x >= 6, 4, 0.5. The
// violated x >= 6 z1 is lifted by z2 (strength 4) but not by z3 (0.5 is below 0.1 x 6).
TEST(ImpliedBoundLift, CliqueOfImplicationsOnTheSameBound) {
  TestMip t;
  t.name = "lift";
  t.add_col(1, 0, 10, 'C');
  for (int k = 0; k < 3; ++k) t.add_col(0, 0, 1, 'B');
  t.add_row({{1, 1}, {2, 1}, {3, 1}}, '<', 1);
  // The implications as rows too, for the oracle.
  t.add_row({{0, 1}, {1, -6}}, '>', 0);
  t.add_row({{0, 1}, {2, -4}}, '>', 0);
  t.add_row({{0, 1}, {3, -0.5}}, '>', 0);
  for (bool lifted : {true, false}) {
    CutHarness h(t, {{"Cuts", 0}, {"ImpliedCuts", 2}});
    clear_implied_bounds(h);
    ASSERT_EQ(boundset_add_implied_bound(h.state(), 1, 1, 0, '>', 6.0), 0);
    if (lifted) {
      ASSERT_EQ(boundset_add_implied_bound(h.state(), 2, 1, 0, '>', 4.0), 0);
      ASSERT_EQ(boundset_add_implied_bound(h.state(), 3, 1, 0, '>', 0.5), 0);
    }
    h.set_point({1, 0.5, 0.4, 0.1});
    int count = 0;
    double work = 0;
    ASSERT_EQ(implbd_separate(h.node(), h.state(), h.point(), &count, &work), 0);
    h.collect();
    ASSERT_EQ(count, 1);
    const Cut& c = h.cuts()[0];
    // 6 z1 + 4 z2 - x <= 0, or the plain 6 z1 - x <= 0.
    std::vector<int> ind = {0, 1};
    std::vector<double> val = {-1, 6};
    if (lifted) {
      ind.push_back(2);
      val.push_back(4);
    }
    EXPECT_EQ(c.ind, ind) << lifted;
    for (std::size_t k = 0; k < val.size() && k < c.val.size(); ++k) EXPECT_NEAR(c.val[k], val[k], 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
    Oracle oracle(h.env(), t);
    EXPECT_LE(oracle.max_relative_violation(c), 1e-9);
  }
}

// ---- Row cliques ----

TEST(RowCliques, RangesOfSortedRows) {
  struct Case {
    std::vector<double> a;
    double rhs;
    int i, j, k;
  };
  const Case cases[] = {
      {{3, 3, 3}, 4, 0, 3, 3},      // all three pairwise
      {{2, 2, 1}, 2.5, 0, 3, 3},    // 2 + 1 > 2.5001
      {{2, 2, 1}, 3, 0, 2, 2},      // 2 + 1 is not above 3.0001: {x1, x2} only
      {{-3, 3, 3}, 1, 0, 3, 3},     // a negative entry is the literal 1 - x
  };
  const char types[] = {'B', 'B', 'B'};
  const double lb[] = {0, 0, 0}, ub[] = {1, 1, 1};
  const int ind[] = {0, 1, 2};
  for (const Case& c : cases) {
    int i = -1, j = -1, k = -1;
    cliqueset_row_clique_range(types, lb, ub, 3, ind, c.a.data(), 3, c.rhs, 1.0, &i, &j, &k, nullptr);
    EXPECT_EQ(i, c.i) << c.rhs;
    EXPECT_EQ(j, c.j) << c.rhs;
    EXPECT_EQ(k, c.k) << c.rhs;
  }
  // An unbounded entry gives no range.
  const char t2[] = {'C', 'B', 'B'};
  const double lb2[] = {-1e100, 0, 0}, ub2[] = {1e100, 1, 1};
  const double a2[] = {1, 3, 3};
  int i = -1, j = -1, k = -1;
  cliqueset_row_clique_range(t2, lb2, ub2, 3, ind, a2, 3, 4, 1.0, &i, &j, &k, nullptr);
  EXPECT_EQ(j - i, 0);
}

TEST(RowCliques, SetUpFillsTheRowTableAndChainsAnswer) {
  TestMip t;
  t.name = "rowcliques";
  for (int k = 0; k < 4; ++k) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 3}}, '<', 4);   // {x0, x1, x2}
  t.add_row({{2, 1}, {3, 1}}, '=', 1);           // {x2, x3} and {1 - x2, 1 - x3}
  CutHarness h(t, {});
  const CliqueTable* rt = h.state()->row_cliques;
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->count, 3);
  EXPECT_GE(cliqueset_common_clique(rt, 0, 2, nullptr), 0);
  EXPECT_GE(cliqueset_common_clique(rt, ~2, ~3, nullptr), 0);
  EXPECT_EQ(cliqueset_common_clique(rt, 0, 3, nullptr), -1);
  // Neighbours of x2: x0, x1 (positive literals) and x3; of 1 - x2: 1 - x3.
  std::vector<int> marks(4, 0), out(4);
  int count = 0;
  cliqueset_collect_neighbours(rt, 2, 1, 1, &count, out.data(), marks.data(), nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(marks[0], 1);
  EXPECT_EQ(marks[1], 1);
  EXPECT_EQ(marks[3], 1) << "first reached through x2's cliques";
  std::vector<int> cmarks(static_cast<std::size_t>(rt->count), 0);
  cliqueset_mark_literal_cliques(rt, 3, 5, 0, 1, cmarks.data(), nullptr);
  int sign = 0, side = 0;
  EXPECT_TRUE(cliqueset_find_marked_literal(rt, cmarks.data(), 2, 1, 1, &sign, &side, nullptr));
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(side, 1);
  EXPECT_FALSE(cliqueset_find_marked_literal(rt, cmarks.data(), 0, 1, 1, &sign, &side, nullptr));
  EXPECT_EQ(sign, -1);
}

}  // namespace
