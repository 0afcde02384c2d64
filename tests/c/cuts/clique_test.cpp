// Clique and implied-bound cuts: the clique cut of a literal set and its threshold,
// cliques found in rows and extended through the conflict graph, implied-bound cuts
// from the domain's implications, the validity models with each family alone, and the
// public road through CliqueCuts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_harness.h"
#include "cuts/clique.h"
#include "cuts/implbd.h"
#include "log_lines.h"
#include "mip/boundset.h"
#include "models.h"

namespace {

using cutharness::Cut;
using cutharness::CutHarness;
using cutharness::Oracle;
using cutharness::TestMip;

TestMip binaries(int n) {
  TestMip t;
  t.name = "binaries";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < n; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 1}}, '<', 1);
  return t;
}

// Pairwise conflicts x_i + x_j <= 1 over three binaries (objective weights w).
TestMip triangle(std::vector<double> w) {
  TestMip t;
  t.name = "clique_triangle";
  t.sense = QRX_MAXIMIZE;
  for (double c : w) t.add_col(c, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {2, 1}}, '<', 1);
  t.add_row({{1, 1}, {2, 1}}, '<', 1);
  return t;
}

TEST(CliqueCut, LiteralsAndThreshold) {
  const TestMip t = binaries(3);
  CutHarness h(t, {{"Cuts", 0}});
  struct Case {
    std::vector<int> lits;
    std::vector<double> x;
    bool cut;
  };
  ASSERT_EQ(1.0 + 0.01, 1.01);
  const Case cases[] = {
      {{0, 1, ~2}, {0.6, 0.5, 0.9}, true},       // value 1.2: x1 + x2 - x3 <= 0
      {{0, 1}, {1.0, 0.01, 0}, false},           // value exactly 1.01
      {{0, 1}, {1.0, 0.0100001, 0}, true},       // just above
      {{~0, ~1}, {0.2, 0.7, 0}, true},           // -x1 - x2 <= -1
  };
  for (const Case& c : cases) {
    h.cuts().clear();
    int added = 0;
    double work = 0;
    ASSERT_EQ(clique_add_cut(h.node(), static_cast<int>(c.lits.size()), c.lits.data(), c.x.data(), &added, &work), 0);
    h.collect();
    EXPECT_EQ(added, c.cut ? 1 : 0);
    ASSERT_EQ(h.cuts().size(), c.cut ? 1u : 0u);
    if (!c.cut) continue;
    const Cut& cut = h.cuts()[0];
    EXPECT_EQ(cut.type, 6);
    EXPECT_EQ(cut.rank, 1);
    int complemented = 0;
    for (std::size_t k = 0; k < c.lits.size(); ++k) {
      const int col = c.lits[k] >= 0 ? c.lits[k] : ~c.lits[k];
      EXPECT_EQ(cut.ind[k], col);
      EXPECT_EQ(cut.val[k], c.lits[k] >= 0 ? 1.0 : -1.0);
      complemented += c.lits[k] < 0;
    }
    EXPECT_EQ(cut.rhs, 1.0 - complemented);
  }
}

TEST(CliqueSeparate, ExtendsARowPairToTheTriangle) {
  const TestMip t = triangle({2, 3, 4});
  CutHarness h(t, {{"Cuts", 0}, {"CliqueCuts", 2}});
  h.set_point({0.5, 0.5, 0.5});
  int count = 0;
  double work = 0;
  ASSERT_EQ(clique_separate(h.node(), h.state(), h.point(), nullptr, &count, &work), 0);
  h.collect();
  ASSERT_EQ(count, 1);  // every row finds the same clique: cut once
  const Cut& c = h.cuts()[0];
  EXPECT_EQ(c.ind, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(c.val, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(c.rhs, 1.0);
  EXPECT_GT(work, 0.0);
}

TEST(CliqueSeparate, RowsThatGiveNoClique) {
  struct Case {
    const char* name;
    std::vector<double> x;
  };
  // A start literal needs a value above 0.05: one literal is not a clique; and a clique
  // of value 1.05 or less is not cut.
  const Case cases[] = {{"OneStartLiteral", {0.04, 0.9, 0.04}}, {"ValueAtMost105", {0.35, 0.35, 0.35}}};
  for (const Case& c : cases) {
    const TestMip t = triangle({2, 3, 4});
    CutHarness h(t, {{"Cuts", 0}, {"CliqueCuts", 2}});
    h.set_point(c.x);
    int count = 0;
    double work = 0;
    ASSERT_EQ(clique_separate(h.node(), h.state(), h.point(), nullptr, &count, &work), 0);
    EXPECT_EQ(count, 0) << c.name;
  }
}

// A knapsack row 3x0 + 3x1 + 3x2 + 4x3 <= 5: every pair conflicts. The equation
// x3 + x4 = 1 adds conflicts of its own on both sides (x3 with x4, ~x3 with ~x4).
TEST(CliqueSeparate, ConflictsFromKnapsackRowsAndComplements) {
  TestMip t;
  t.name = "clique_knapsack";
  t.sense = QRX_MAXIMIZE;
  for (int j = 0; j < 5; ++j) t.add_col(1, 0, 1, 'B');
  t.add_row({{0, 3}, {1, 3}, {2, 3}, {3, 4}}, '<', 5);
  t.add_row({{3, 1}, {4, 1}}, '=', 1);
  CutHarness h(t, {{"Cuts", 0}, {"CliqueCuts", 2}});
  h.set_point({0.4, 0.3, 0.2, 0.2, 0.8});
  int count = 0;
  double work = 0;
  ASSERT_EQ(clique_separate(h.node(), h.state(), h.point(), nullptr, &count, &work), 0);
  h.collect();
  ASSERT_GE(count, 1);
  Oracle oracle(h.env(), t);
  bool all_four = false;
  for (const Cut& c : h.cuts()) {
    EXPECT_LE(oracle.max_relative_violation(c), 1e-9);
    all_four = all_four || c.ind == std::vector<int>{0, 1, 2, 3};
  }
  EXPECT_TRUE(all_four);
}

// ---- Implied-bound cuts ----

// x <= 10 y, written as an implication of the domain: y at 0 forces x <= 0.
TestMip fixed_charge() {
  TestMip t;
  t.name = "fixed_charge";
  t.sense = QRX_MAXIMIZE;
  t.add_col(1, 0, 10, 'C');  // x
  t.add_col(-5, 0, 1, 'B');  // y
  t.add_col(0, 0, 4, 'I');
  t.add_row({{0, 1}, {1, -10}}, '<', 0);
  return t;
}

TEST(ImpliedBound, CutsAViolatedImplicationOnly) {
  struct Case {
    const char* name;
    double x, y;
    bool cut;
  };
  const Case cases[] = {
      {"Violated", 5.0, 0.2, true},          // 10 y = 2 < 5
      {"WithinTolerance", 2.0009, 0.2, false},
      {"JustBeyond", 2.0011, 0.2, true},
  };
  for (const Case& c : cases) {
    const TestMip t = fixed_charge();
    CutHarness h(t, {{"Cuts", 0}, {"ImpliedCuts", 2}});
    ASSERT_EQ(boundset_add_implied_bound(h.state(), 1, 0, 0, '<', 0.0), 0);
    h.set_point({c.x, c.y, 0});
    int count = 0;
    double work = 0;
    ASSERT_EQ(implbd_separate(h.node(), h.state(), h.point(), &count, &work), 0);
    h.collect();
    EXPECT_EQ(count, c.cut ? 1 : 0) << c.name;
    if (!c.cut || h.cuts().empty()) continue;
    const Cut& cut = h.cuts()[0];
    // x - 10 y <= 0.
    EXPECT_EQ(cut.type, 4);
    EXPECT_EQ(cut.ind, (std::vector<int>{0, 1}));
    EXPECT_NEAR(cut.val[0], 1.0, 1e-12);
    EXPECT_NEAR(cut.val[1], -10.0, 1e-12);
    EXPECT_NEAR(cut.rhs, 0.0, 1e-12);
  }
}

TEST(ImpliedBound, BinaryColumnsAreNeverTargets) {
  TestMip t = fixed_charge();
  t.types[0] = 'B';
  t.ub[0] = 1;
  CutHarness h(t, {{"Cuts", 0}, {"ImpliedCuts", 2}});
  ASSERT_EQ(boundset_add_implied_bound(h.state(), 1, 0, 0, '<', 0.0), 0);
  h.set_point({0.9, 0.05, 0});
  int count = 0;
  double work = 0;
  ASSERT_EQ(implbd_separate(h.node(), h.state(), h.point(), &count, &work), 0);
  EXPECT_EQ(count, 0);
}

// ---- Validity of each family alone on the seeded models ----

struct Setting {
  const char* name;
  std::vector<std::pair<const char*, int>> params;
};

const Setting kSettings[] = {
    {"CliqueOnly", {{"Cuts", 0}, {"CliqueCuts", 2}}},
    {"ImpliedOnly", {{"Cuts", 0}, {"ImpliedCuts", 2}}},
    {"ProjImpliedOnly", {{"Cuts", 0}, {"ProjImpliedCuts", 2}}},
};

class FamilyValidity : public ::testing::TestWithParam<std::tuple<TestMip, int>> {};

// The implications the model's two-term rows over a binary z and another column x
// state (a x + b z <= c: z at v forces a x <= c - b v), so the implied-bound families
// have something to work with.
void add_row_implications(CutHarness& h, const TestMip& t) {
  for (int i = 0; i < t.m(); ++i) {
    const auto& r = t.rows[static_cast<std::size_t>(i)];
    if (r.size() != 2) continue;
    for (int zpos = 0; zpos < 2; ++zpos) {
      const auto [z, b] = r[static_cast<std::size_t>(zpos)];
      const auto [x, a] = r[static_cast<std::size_t>(1 - zpos)];
      if (t.types[static_cast<std::size_t>(z)] != 'B' || t.types[static_cast<std::size_t>(x)] == 'B') continue;
      const char sense = t.row_sense[static_cast<std::size_t>(i)];
      for (double sg : {1.0, -1.0}) {
        if ((sg > 0 && sense == '>') || (sg < 0 && sense == '<')) continue;
        for (int v = 0; v < 2; ++v) {
          const double bound = sg * (t.rhs[static_cast<std::size_t>(i)] - b * v) / (sg * a);
          const char dir = sg * a > 0 ? '<' : '>';
          ASSERT_EQ(boundset_add_implied_bound(h.state(), z, v, x, dir, bound), 0);
        }
      }
    }
  }
}

TEST_P(FamilyValidity, EveryCutHolds) {
  const TestMip& t = std::get<0>(GetParam());
  const Setting& setting = kSettings[std::get<1>(GetParam())];
  CutHarness h(t, setting.params);
  add_row_implications(h, t);
  Oracle oracle(h.env(), t);
  const double opt = oracle.optimum();
  const double last = h.run_rounds(3).second;
  if (std::isfinite(opt)) {
    EXPECT_LE(last, opt + 1e-6 * (1 + std::fabs(opt))) << "the cuts cut off the optimum";
  }
  for (const Cut& c : h.cuts()) EXPECT_LE(oracle.max_relative_violation(c), 1e-6) << "cut of type " << c.type;
}

std::vector<std::tuple<TestMip, int>> cases() {
  std::vector<std::tuple<TestMip, int>> v;
  for (const TestMip& t : cutmodels::all_models())
    for (int s = 0; s < static_cast<int>(std::size(kSettings)); ++s) v.push_back({t, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, FamilyValidity, ::testing::ValuesIn(cases()), [](const auto& info) {
  return std::get<0>(info.param).name + "_" + kSettings[std::get<1>(info.param)].name;
});

// ---- The public road ----

// With weights 2, 3, 4 the LP optimum (all 0.5, 4.5) is fractional and the clique cut
// x1 + x2 + x3 <= 1 closes it. With equal weights the same cut lies along the
// objective, which the pool never promotes into the LP: the search branches to the
// same optimum and the summary has no clique line.
TEST(CliquePublic, TriangleClosesWithACliqueCut) {
  struct Case {
    std::vector<double> w;
    double obj;
    bool clique_line;
  };
  for (const Case& c : {Case{{2, 3, 4}, 4.0, true}, Case{{1, 1, 1}, 1.0, false}}) {
    testlog::LogLines log;
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    const TestMip t = triangle(c.w);
    QRXmodel* model = cutharness::load(env, t, true);
    QRXenv* menv = QRXgetenv(model);
    EXPECT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetdblparam(menv, "Heuristics", 0.0), 0);
    EXPECT_EQ(QRXsetintparam(menv, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetintparam(menv, "CliqueCuts", 2), 0);
    EXPECT_EQ(QRXoptimize(model), 0);
    double obj = 0;
    EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, c.obj, 1e-9);
    std::string text;
    for (const std::string& l : log.lines) text += l + "\n";
    EXPECT_EQ(log.has_prefix("  Clique: "), c.clique_line) << text;
    QRXfreemodel(model);
    QRXfreeenv(env);
  }
}

}  // namespace
