// The search's clique table and the clique routines that fill and read it: chains and
// common cliques, the fill state and its limit, cliques stored by the separator and cut
// again from the table, the violated-clique counts and the extension used by probing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cut_harness.h"
#include "cuts/clique.h"
#include "mip/cliqueset.h"
#include "mip/tree.h"
#include "model/model.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

// Pairwise conflicts x_i + x_j <= 1 over three binaries, and a free fourth binary.
TestMip triangle_and_one() {
  TestMip t;
  t.name = "clique_table";
  t.sense = QRX_MAXIMIZE;
  for (double c : {2.0, 3.0, 4.0, 1.0}) t.add_col(c, 0, 1, 'B');
  t.add_row({{0, 1}, {1, 1}}, '<', 1);
  t.add_row({{0, 1}, {2, 1}}, '<', 1);
  t.add_row({{1, 1}, {2, 1}}, '<', 1);
  t.add_row({{3, 1}}, '<', 1);
  return t;
}

std::vector<int> clique_of(const CliqueTable* t, int c) {
  return std::vector<int>(t->slot_lit + t->starts[c], t->slot_lit + t->starts[c + 1]);
}

TEST(CliqueTable, ChainsCountsAndCommonCliques) {
  const TestMip model = triangle_and_one();
  CutHarness h(model, {{"Cuts", 0}});
  CliqueTable* t = nullptr;
  SolverEnv* env = h.state()->model->Env;
  // Capacity 1: every add below grows the arrays.
  ASSERT_EQ(cliqueset_create(&t, h.state(), 1, 100), 0);
  const std::vector<std::vector<int>> cliques = {{0, 1, 2}, {~0, 3}, {1, 3}};
  for (const auto& c : cliques) ASSERT_EQ(cliqueset_add_clique(env, t, static_cast<int>(c.size()), c.data()), 0);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->members, 7);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(clique_of(t, c), cliques[static_cast<std::size_t>(c)]);
  struct Pair {
    int a, b, common;
  };
  const Pair pairs[] = {{0, 1, 0}, {2, 1, 0}, {~0, 3, 1}, {1, 3, 2}, {0, 3, -1}, {~0, 1, -1}, {~3, 3, -1}};
  double work = 0;
  for (const Pair& p : pairs) EXPECT_EQ(cliqueset_common_clique(t, p.a, p.b, &work), p.common) << p.a << " " << p.b;
  EXPECT_GT(work, 0.0);
  int pos = -1, neg = -1;
  cliqueset_literal_counts(t, 0, &pos, &neg);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(neg, 1);
  cliqueset_literal_counts(t, 3, &pos, &neg);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(neg, 0);
  cliqueset_free(env, &t);
  EXPECT_EQ(t, nullptr);
}

TEST(CliqueTable, FillStateFollowsTheLimit) {
  const TestMip model = triangle_and_one();
  CutHarness h(model, {{"Cuts", 0}});
  SolverEnv* env = h.state()->model->Env;
  CliqueTable* t = nullptr;
  ASSERT_EQ(cliqueset_create(&t, h.state(), 0, 4), 0);
  const int pair[] = {0, 1};
  EXPECT_EQ(cliqueset_fill_state(t), 0);
  ASSERT_EQ(cliqueset_add_clique(env, t, 2, pair), 0);
  EXPECT_EQ(cliqueset_fill_state(t), 0);
  ASSERT_EQ(cliqueset_add_clique(env, t, 2, pair), 0);  // 4 members: at the limit
  EXPECT_EQ(cliqueset_fill_state(t), 1);
  for (int k = 0; k < 6; ++k) ASSERT_EQ(cliqueset_add_clique(env, t, 2, pair), 0);  // 16: a quarter reaches it
  EXPECT_EQ(cliqueset_fill_state(t), 2);
  cliqueset_free(env, &t);

  // An aggressive clique level multiplies the limit by 1000, never beyond 2e9.
  CutHarness aggressive(model, {{"Cuts", 0}, {"CliqueCuts", 2}});
  SolverEnv* aenv = aggressive.state()->model->Env;
  ASSERT_EQ(cliqueset_create(&t, aggressive.state(), 0, 4), 0);
  EXPECT_EQ(t->limit, 4000);
  cliqueset_free(aenv, &t);
  ASSERT_EQ(cliqueset_create(&t, aggressive.state(), 0, 3000000), 0);
  EXPECT_EQ(t->limit, 2000000000);
  cliqueset_free(aenv, &t);
}

TEST(CliqueTable, SeparatorStoresCliquesOnceAndCutsThemFromTheTable) {
  const TestMip model = triangle_and_one();
  CutHarness h(model, {{"Cuts", 0}, {"CliqueCuts", 2}});
  const CliqueTable* t = h.state()->cliques;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 0);
  h.set_point({0.5, 0.5, 0.5, 1.0});
  for (int pass = 0; pass < 2; ++pass) {
    h.cuts().clear();
    int count = 0;
    double work = 0;
    ASSERT_EQ(clique_separate(h.node(), h.state(), h.point(), nullptr, &count, &work), 0);
    h.collect();
    EXPECT_EQ(count, 1) << pass;
    EXPECT_EQ(t->count, 1) << pass;  // the second pass finds it again but stores nothing
    EXPECT_EQ(clique_of(t, 0), (std::vector<int>{0, 1, 2}));
  }

  // Counts of violated table cliques per literal, added to what the counters hold.
  std::vector<int> plain(4, 0), complemented(4, 0);
  const CliqueCounters counters{plain.data(), complemented.data()};
  double work = 0;
  EXPECT_EQ(clique_count_violated(h.node(), h.state(), h.point(), &counters, &work), 0);
  EXPECT_EQ(plain, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(complemented, (std::vector<int>{0, 0, 0, 0}));
  // At value exactly 1.01 the clique is not violated.
  const std::vector<double> edge = {1.0, 0.01, 0.0, 0.0};
  EXPECT_EQ(clique_count_violated(h.node(), h.state(), edge.data(), &counters, &work), 0);
  EXPECT_EQ(plain, (std::vector<int>{1, 1, 1, 0}));
}

TEST(CliqueTable, ExtensionStoresTheMaximalClique) {
  const TestMip model = triangle_and_one();
  CutHarness h(model, {{"Cuts", 0}});
  CliqueTable* t = h.state()->cliques;
  ASSERT_NE(t, nullptr);
  h.set_point({0.2, 0.3, 0.4, 1.0});
  const int start[] = {0};
  std::vector<int> plain(4, 0), complemented(4, 0);
  const CliqueCounters counted{plain.data(), complemented.data()};
  double work = 0;

  // Nothing: a literal naming no column; every start literal already counted.
  const int outside[] = {4};
  EXPECT_EQ(clique_extend(h.node(), h.state(), h.point(), nullptr, nullptr, 1, outside, &work), 0);
  plain[0] = 1;
  EXPECT_EQ(clique_extend(h.node(), h.state(), h.point(), nullptr, &counted, 1, start, &work), 0);
  EXPECT_EQ(t->count, 0);

  // From x0 through both conflicts to the triangle, ordered by reduced cost; once only.
  plain[0] = 0;
  const std::vector<double> rc = {0.0, 2.0, 1.0, 0.0};
  EXPECT_EQ(clique_extend(h.node(), h.state(), h.point(), rc.data(), &counted, 1, start, &work), 0);
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(clique_of(t, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(clique_extend(h.node(), h.state(), h.point(), nullptr, nullptr, 1, start, &work), 0);
  EXPECT_EQ(t->count, 1);
}

// Cliques read from single rows at set-up, each row the only row of its model.
TEST(CliqueTable, RowCliques) {
  struct Case {
    const char* what;
    std::vector<double> coef;
    char sense;
    double rhs;
    double lb0;  // lower bound of the first column (an integer column when not 0)
    std::vector<std::vector<int>> cliques;
  };
  const Case cases[] = {
      {"3 3 3 <= 4", {3, 3, 3}, '<', 4, 0, {{0, 1, 2}}},
      {"2 2 1 <= 2.5", {2, 2, 1}, '<', 2.5, 0, {{0, 1, 2}}},
      {"2 2 1 <= 3", {2, 2, 1}, '<', 3, 0, {{0, 1}}},
      {"unbounded minimum activity", {3, 3, 3}, '<', 4, -1e100, {}},
      {"-x0 - x1 - x2 >= -1, stored negated", {-1, -1, -1}, '>', -1, 0, {{0, 1, 2}}},
      {"x0 + x1 + x2 >= 1 has none", {1, 1, 1}, '>', 1, 0, {}},
      {"equation: both sides", {1, 1, 1}, '=', 1, 0, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    TestMip t;
    t.name = "row_cliques";
    for (std::size_t j = 0; j < c.coef.size(); ++j)
      t.add_col(1.0, j == 0 ? c.lb0 : 0.0, 1.0, j == 0 && c.lb0 != 0 ? 'I' : 'B');
    std::vector<std::pair<int, double>> row;
    for (std::size_t j = 0; j < c.coef.size(); ++j) row.push_back({static_cast<int>(j), c.coef[j]});
    t.add_row(row, c.sense, c.rhs);
    CutHarness h(t, {{"Cuts", 0}, {"Presolve", 0}});
    const CliqueTable* table = h.state()->row_cliques;
    ASSERT_NE(table, nullptr) << c.what;
    std::vector<std::vector<int>> got;
    for (int k = 0; k < table->count; ++k) {
      std::vector<int> lits = clique_of(table, k);
      std::sort(lits.begin(), lits.end());
      got.push_back(lits);
    }
    if (c.sense == '=') {
      // The '<' side gives the clique; the '>' side (-x <= -1) none.
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(got[0], c.cliques[0]) << c.what;
      continue;
    }
    EXPECT_EQ(got, c.cliques) << c.what;
  }
}

}  // namespace
